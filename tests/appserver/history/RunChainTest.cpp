// The chain over the run record on SQLite and PostgreSQL: a clean record verifies, every kind of
// change by an outside writer who dropped the triggers is found and named, a head kept earlier
// proves what came before it, and the rows recorded before the chain are sealed late, in order.

#include "appserver/history/RunRecord.h"
#include "appserver/history/RunVerify.h"
#include "framework/data/SDatabase.h"
#include "framework/data/schema/Schema.h"
#include "platform/Exception.h"
#include "tests/support/TestDatabase.h"

#include <QProcess>
#include <QSqlQuery>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <functional>
#include <string_view>

namespace nm::history {
namespace {

using test::Backend;

// The number is padded with zeros to twelve digits, so Guid(2) ends in 000000000002 and the text
// keeps the length of a real identifier.
QString Guid(int n) {
  return QStringLiteral("{7B1D0E2B-3D4F-4A5B-9C8D-%1}").arg(n, 12, 10, QChar(u'0'));
}

// Run n: a file (of about three pieces for run 2) for even runs, none for odd ones.
RunRecord Sample(int n) {
  // The parity of n sets more than the file: an even run belongs to company 1 and succeeds, an odd
  // one to company 2 and fails. Among runs 1 to 5 both files, those of runs 2 and 4, are therefore
  // company 1's, and the company checks below rely on it. n is also the day of February, so it
  // must stay between 1 and 28.
  RunRecord r;
  r.runId = Guid(n);
  r.company = static_cast<int16_t>(n % 2 + 1);
  r.user = QStringLiteral("ANA");
  r.program = QStringLiteral("QNmIcEnt");
  r.session = 700 + n;
  r.document = QStringLiteral("1001");
  r.firstDate = EncodeDate(2027, 1, 1);
  r.lastDate = EncodeDate(2027, 1, 31);
  // Dates off the millisecond: what is hashed is what the database keeps.
  r.startedAt = EncodeDateTime(2027, 2, n, 8, 30, 15, 250) + 0.4 / 86400000;
  r.endedAt = r.startedAt + 1.0 / 86400;
  r.movementsRead = 171;
  r.detailsWritten = 147;
  r.movements = {147, 9876543210123, 9876543210122};
  r.encoding = QStringLiteral("windows-1252");
  if (n % 2 == 0) {
    r.outcome = Outcome::Success;
    r.details = r.movements;
    r.control = r.movements;
    r.hasFile = true;
    r.fileName = QStringLiteral("InterfazContable_1001_%1.txt").arg(n);
    // 5 << 19 is 2621440, so run 2's file has 2621447 bytes, enough to have the piece numbered 2
    // that the tampering below rewrites. Run 4 gets 300 bytes.
    r.file = QByteArray(n == 2 ? (5 << 19) + 7 : 300, 'x');
    r.fingerprint = QByteArray("huella ") + QByteArray::number(n);
  } else {
    r.outcome = Outcome::Failed;
    r.cause = QStringLiteral("La base de datos no respondió.\nSegunda línea, ñandú.");
  }
  return r;
}

// Drops every trigger of the record's tables, as someone who owns them can.
void DropTriggers(SDatabase &db) {
  QStringList drops;
  // The catalogue query writes the DROP statements itself. PostgreSQL wants the table named in
  // DROP TRIGGER and keeps unquoted names in lower case, hence the different spelling of the two
  // name lists. The tgisinternal condition leaves out triggers the server made for constraints.
  QSqlQuery q = db.Execute(
      db.Dialect() == TSqlDialect::SQLite
          ? QStringLiteral("SELECT 'DROP TRIGGER ' || name FROM sqlite_master WHERE type = "
                           "'trigger' AND UPPER(tbl_name) IN ('NM_ICHIS', 'NM_ICHAR')")
          : QStringLiteral("SELECT 'DROP TRIGGER ' || t.tgname || ' ON ' || c.relname FROM "
                           "pg_trigger t JOIN pg_class c ON c.oid = t.tgrelid WHERE NOT "
                           "t.tgisinternal AND c.relname IN ('nm_ichis', 'nm_ichar')"),
      TParams());
  while (q.next())
    drops << q.value(0).toString();
  // The statements are read to the end and the query is closed before the first drop, so the
  // catalogue does not change while it is being read.
  q.finish();
  // An empty list would mean that the query no longer matches the tables, and the tampering after
  // it would run into triggers still in place. ASSERT leaves this function only, not the test that
  // called it.
  ASSERT_FALSE(drops.isEmpty());
  for (const QString &drop : drops)
    db.ExecSQL(drop);
}

// Two connections share one test database: db_ records and verifies as the program does, outside_
// does the tampering. A verification therefore reads what another connection has committed.
class RunChain : public ::testing::TestWithParam<Backend> {
protected:
  // The schema is not applied here, because one test needs the current one and the other starts
  // from an older level.
  void SetUp() override {
    tdb_ = std::make_unique<test::TestDatabase>(GetParam(), QStringLiteral("cad"));
    NM_REQUIRE_DB(*tdb_);
    tdb_->configure(db_);
    db_.Open();
    // The outside writer: a connection of its own.
    tdb_->configure(outside_);
    outside_.Open();
  }

  struct Checked {
    VerifyResult result;
    QStringList lines;
  };
  // Runs the verification on db_ and keeps each reported line in the order it came, so that a test
  // can compare the wording as well as the counts. The options are given by position: company,
  // first date, head kept earlier as text.
  Checked Verify(const VerifyOptions &options = {}) {
    Checked c;
    c.result = VerifyChain(db_, options, [&c](const QString &line) { c.lines << line; });
    return c;
  }

  void Exec(const QString &sql, const TParams &params = TParams()) {
    outside_.ExecSQL(sql, params);
  }

  // Members are destroyed in reverse order, so both connections are gone before the database they
  // use. Keep tdb_ declared first.
  std::unique_ptr<test::TestDatabase> tdb_;
  SDatabase db_, outside_;
};

TEST_P(RunChain, EveryChangeOfAnOutsideWriterIsFoundAndNamed) {
  // Changes one byte of run 2's second piece and leaves its length alone. The file is all 'x', so
  // the 'y' is sure to differ, and the size still agrees while the SHA-256 does not. The parameter
  // set p already holds R from the SELECT and gains B for the UPDATE.
  const auto byte = [this] {
    TParams p;
    p.CreateParam(TFieldType::ftString, QStringLiteral("R")).SetAsString(Guid(2));
    QSqlQuery q = outside_.Execute(QStringLiteral("SELECT BYT_PART FROM NM_ICHAR WHERE RMT_EJEC "
                                                  "= :R AND NRO_PART = 2"),
                                   p);
    EXPECT_TRUE(q.next());
    QByteArray piece = q.value(0).toByteArray();
    q.finish();
    piece[1000] = 'y';
    p.CreateParam(TFieldType::ftBlob, QStringLiteral("B")).SetAsBlob(piece);
    Exec(QStringLiteral("UPDATE NM_ICHAR SET BYT_PART = :B WHERE RMT_EJEC = :R AND NRO_PART = 2"),
         p);
  };
  // Moves the stored head back to position 4 with the hash that row 4 already carries. Once row 5
  // is gone, head and last row agree again, so the chain alone shows no gap.
  const QString rewindHead = QStringLiteral(
      "UPDATE NM_ICCAD SET NRO_CADE = 4, HSH_CADE = (SELECT HSH_CADE FROM NM_ICHIS WHERE "
      "NRO_CADE = 4)");
  // Each case holds one kind of tampering and the lines it must produce. The lambdas capture the
  // test's locals by reference, so the table must not outlive this test body.
  struct Case {
    const char *what;
    std::function<void()> tamper;
    bool expectEarlierHead;
    QStringList found; // one per line, in order
  } cases[] = {
      {"untouched", [] {}, false, {}},
      {"one byte of a stored file piece",
       byte,
       false,
       {QStringLiteral("ejecución %1 (posición 2): su archivo guardado no coincide con su tamaño "
                       "y su SHA-256 registrados")
            .arg(Guid(2))}},
      {"one amount of a row",
       [&] {
         // One line is expected, not two: the damage stays in row 3's content, and the link from
         // row 4 is not reported.
         Exec(QStringLiteral("UPDATE NM_ICHIS SET DEB_MOVI = DEB_MOVI + 1 WHERE NRO_CADE = 3"));
       },
       false,
       {QStringLiteral("ejecución %1 (posición 3): su contenido no coincide con su SHA-256")
            .arg(Guid(3))}},
      // On SQLite a text that is no date; PostgreSQL takes only dates, one a millisecond later.
      {"a date of a row",
       [&] {
         // The dates are hashed as text with three decimals of a second, so one millisecond is the
         // smallest change that shows.
         Exec(GetParam() == Backend::SQLite
                  ? QStringLiteral("UPDATE NM_ICHIS SET FEC_COMI = '2027-02-30 08:30:15.250' "
                                   "WHERE NRO_CADE = 3")
                  : QStringLiteral("UPDATE NM_ICHIS SET FEC_COMI = FEC_COMI + INTERVAL '1 "
                                   "millisecond' WHERE NRO_CADE = 3"));
       },
       false,
       {QStringLiteral("ejecución %1 (posición 3): su contenido no coincide con su SHA-256")
            .arg(Guid(3))}},
      {"a row deleted from the middle",
       [&] { Exec(QStringLiteral("DELETE FROM NM_ICHIS WHERE NRO_CADE = 3")); },
       false,
       {QStringLiteral("ejecución %1 (posición 4): falta la fila de la posición 3 antes de ella "
                       "(la anterior es la ejecución %2, posición 2); la cadena deja de coincidir "
                       "desde la posición 4")
            .arg(Guid(4), Guid(2)),
        QStringLiteral("ejecución %1 (posición 4): su enlace con la fila anterior no coincide")
            .arg(Guid(4))}},
      {"two rows swapped",
       [&] {
         // Position -1 is a parking place. Moving row 3 straight to 2 would leave two rows at
         // position 2, and the next update could not tell them apart. Afterwards run 3 sits at 2
         // and run 2 at 3. Both contents fail because the position is part of what is hashed, and
         // row 4's link fails because its predecessor is now another row.
         Exec(QStringLiteral("UPDATE NM_ICHIS SET NRO_CADE = -1 WHERE NRO_CADE = 2"));
         Exec(QStringLiteral("UPDATE NM_ICHIS SET NRO_CADE = 2 WHERE NRO_CADE = 3"));
         Exec(QStringLiteral("UPDATE NM_ICHIS SET NRO_CADE = 3 WHERE NRO_CADE = -1"));
       },
       false,
       {QStringLiteral("ejecución %1 (posición 2): su contenido no coincide").arg(Guid(3)),
        QStringLiteral("ejecución %1 (posición 2): su enlace con la fila anterior").arg(Guid(3)),
        QStringLiteral("ejecución %1 (posición 3): su contenido no coincide").arg(Guid(2)),
        QStringLiteral("ejecución %1 (posición 3): su enlace con la fila anterior").arg(Guid(2)),
        QStringLiteral("ejecución %1 (posición 4): su enlace con la fila anterior").arg(Guid(4))}},
      {"the last row removed",
       [&] { Exec(QStringLiteral("DELETE FROM NM_ICHIS WHERE NRO_CADE = 5")); },
       false,
       {QStringLiteral("ejecución %1 (posición 4): la cabeza registrada está en la posición 5 "
                       "(")
            .arg(Guid(4))}},
      // The head moved back with it: only a head kept earlier tells.
      {"the last row removed, checked against an earlier head",
       [&] {
         Exec(QStringLiteral("DELETE FROM NM_ICHIS WHERE NRO_CADE = 5"));
         Exec(rewindHead);
       },
       true,
       {QStringLiteral("la cabeza esperada 5:")}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh record of five runs each time.
    db_.Close();
    // Both connections must be closed before the next line replaces the database under them. The
    // new database is built before the old one is destroyed, so the two exist side by side for a
    // moment.
    outside_.Close();
    tdb_ = std::make_unique<test::TestDatabase>(GetParam(), QStringLiteral("cad"));
    tdb_->configure(db_);
    tdb_->configure(outside_);
    db_.Open();
    outside_.Open();
    ApplySchema(db_);
    ChainHead head;
    // Run n lands at position n, which lets the cases name rows by position and expect Guid of the
    // same number. The last head returned is the one kept for the earlier-head case.
    for (int n = 1; n <= 5; ++n)
      head = InsertRunRecord(db_, Sample(n));
    EXPECT_EQ(head.position, 5);
    EXPECT_EQ(head.value, ReadHead(db_).value);
    // The view compares the characters; == on two char pointers would compare addresses.
    const bool clean = std::string_view(c.what) == "untouched";
    if (!clean) {
      DropTriggers(outside_);
      c.tamper();
    }

    // The plain verification is made in each case. With an earlier head a second one is made;
    // otherwise checked is a copy, so the trigger lines have to be taken out of both.
    Checked plain = Verify();
    Checked checked =
        c.expectEarlierHead ? Verify({std::nullopt, std::nullopt, head.Text(), {}}) : plain;
    // The dropped triggers are named, each on a line of its own after the chain's.
    for (Checked *v : {&plain, &checked}) {
      const QStringList triggers = v->lines.filter(QStringLiteral("registro: falta el disparador"));
      EXPECT_EQ(triggers.size(), clean ? 0 : 6) << v->lines.join(u'\n').toStdString();
      for (const QString &line : triggers)
        v->lines.removeOne(line);
      // The missing triggers count as problems too. Taking them off leaves Holds() to judge the
      // chain alone, which the shortened record needs in order to pass below.
      v->result.problems -= triggers.size();
    }
    EXPECT_EQ(checked.lines.size(), c.found.size()) << checked.lines.join(u'\n').toStdString();
    // A wrong number of lines has already been reported without stopping the test, so the loop
    // stays within the shorter list.
    for (qsizetype i = 0; i < std::min(checked.lines.size(), c.found.size()); ++i)
      EXPECT_TRUE(checked.lines[i].startsWith(c.found[i]) || checked.lines[i].contains(c.found[i]))
          << "line:     " << checked.lines[i].toStdString()
          << "\nexpected: " << c.found[i].toStdString();
    EXPECT_EQ(checked.result.Holds(), c.found.isEmpty());
    if (c.expectEarlierHead) {
      // Without the earlier head the shortened record looks whole.
      EXPECT_TRUE(plain.result.Holds()) << plain.lines.join(u'\n').toStdString();
      EXPECT_EQ(plain.result.head.position, 4);
    }
    if (c.found.isEmpty()) {
      // Every row and every file's bytes were checked; a head kept at run 3 is still there.
      EXPECT_EQ(plain.result.rows, 5);
      EXPECT_EQ(plain.result.files, 2);
      // Runs 2 and 4 have files: 2621447 + 300 = 2621747 bytes.
      EXPECT_EQ(plain.result.bytes, (5 << 19) + 7 + 300);
      EXPECT_EQ(plain.result.head.Text(), head.Text());
      // The head as it stood after run 3 is rebuilt from row 3's hash, written as position, colon
      // and hash.
      QSqlQuery q = db_.Execute(QStringLiteral("SELECT HSH_CADE FROM NM_ICHIS WHERE NRO_CADE = 3"),
                                TParams());
      ASSERT_TRUE(q.next());
      const Checked earlier =
          Verify({std::nullopt, std::nullopt, QStringLiteral("3:") + q.value(0).toString(), {}});
      EXPECT_TRUE(earlier.result.Holds()) << earlier.lines.join(u'\n').toStdString();
      EXPECT_EQ(earlier.result.expectedAt, 3);
      // A head that never was is refused by name.
      const Checked never = Verify({std::nullopt, std::nullopt, QString(64, u'a'), {}});
      // Sixty-four letters 'a' have the length of a SHA-256 in hexadecimal, here given without a
      // position, but no row carries that value.
      EXPECT_FALSE(never.result.Holds());
      // The company's files only; --since starts at run 4 (the record's fourth place).
      const Checked company = Verify({int16_t(1), std::nullopt, {}, {}});
      EXPECT_EQ(company.result.files, 2);
      EXPECT_EQ(Verify({int16_t(2), std::nullopt, {}, {}}).result.files, 0);
      const Checked since = Verify({std::nullopt, EncodeDate(2027, 2, 4), {}, {}});
      EXPECT_TRUE(since.result.Holds()) << since.lines.join(u'\n').toStdString();
      // Run n starts on n February, so from the 4th on there are runs 4 and 5: two rows, the first
      // at position 4.
      EXPECT_EQ(since.result.firstPosition, 4);
      EXPECT_EQ(since.result.rows, 2);
    }
  }
}

// A database as the version before the chain left it: its rows are sealed by the migration, in
// the order they were recorded, marked as sealed late; the triggers are back; new runs follow.
TEST_P(RunChain, RowsRecordedBeforeAreSealedLateByTheMigrationInTheirOrder) {
  ApplySchema(db_, QStringLiteral("170"));
  // The identifiers are out of order on purpose and the dates are the same in all three rows.
  // Neither could lead the migration to 3, 1, 2; just the order of recording can.
  for (int n : {3, 1, 2}) {
    TParams p;
    p.CreateParam(TFieldType::ftString, QStringLiteral("R")).SetAsString(Guid(n));
    p.CreateParam(TFieldType::ftBlob, QStringLiteral("B"))
        .SetAsBlob(QByteArray("bytes") + char('0' + n));
    p.CreateParam(TFieldType::ftString, QStringLiteral("S"))
        .SetAsString(Sha256Hex(QByteArray("bytes") + char('0' + n)));
    // The row is written by hand because InsertRunRecord belongs to the current schema. The file
    // lies in the row itself: "bytes3" for run 3, six bytes, matching the 6 given for TAM_ARCH and
    // the hash in :S.
    db_.ExecSQL(QStringLiteral(
                    "INSERT INTO NM_ICHIS (RMT_EJEC, COD_EMPR, COD_USUA, COD_PROG, RMT_SESI, "
                    "NRO_DOCU, FEC_INIC, FEC_FINA, FEC_COMI, FEC_TERM, RES_EJEC, NRO_MOVI, "
                    "NRO_DETA, NRO_FALL, NRO_AVIS, NRO_GRUP, DEB_MOVI, CRE_MOVI, COD_CODI, "
                    "NOM_ARCH, TAM_ARCH, SHA_ARCH, BYT_ARCH, ACT_USUA, ACT_HORA, ACT_ESTA) VALUES "
                    "(:R, 1, 'ANA', 'QNmIcEnt', 1, '1001', '2026-12-01 00:00:00.000', "
                    "'2026-12-31 00:00:00.000', '2027-01-05 10:00:00.125', "
                    "'2027-01-05 10:00:01.000', 'EXITO', 1, 1, 0, 0, 1, 100, 100, 'utf-8', "
                    "'a.txt', 6, :S, :B, 'ANA', '2027-01-05 10:00:01.000', 'A')"),
                p);
  }
  // Without a level the call goes on to the current schema, and the rows are sealed on the way.
  ApplySchema(db_);
  QSqlQuery q = db_.Execute(
      QStringLiteral("SELECT RMT_EJEC, IND_SELL FROM NM_ICHIS ORDER BY NRO_CADE"), TParams());
  QStringList order;
  while (q.next()) {
    order << q.value(0).toString();
    EXPECT_EQ(q.value(1).toString(), QStringLiteral("M"));
  }
  q.finish();
  EXPECT_EQ(order, (QStringList{Guid(3), Guid(1), Guid(2)}));

  const ChainHead head = InsertRunRecord(db_, Sample(4));
  EXPECT_EQ(head.position, 4);
  const Checked c = Verify();
  EXPECT_TRUE(c.result.Holds()) << c.lines.join(u'\n').toStdString();
  EXPECT_EQ(c.result.rows, 4);
  EXPECT_EQ(c.result.sealedLate, 3);
  // Three files from the old rows and the one of Sample(4), which has an even number and so a
  // file.
  EXPECT_EQ(c.result.files, 4);
  EXPECT_TRUE(VerifySummary(c.result).contains(QStringLiteral("3 selladas tarde")));
  // An auditor's own short script (docs/examples/check-chain.py) gets the same head.
  if (GetParam() == Backend::SQLite) {
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    ASSERT_FALSE(python.isEmpty()) << "python3 (scripts/deps.sh) is not installed";
    QProcess script;
    script.start(python, {QStringLiteral(NM_CHAIN_SCRIPT), tdb_->database()});
    // The wait also returns false when the process never started, so the exit code and the output
    // below are read after a real end only.
    ASSERT_TRUE(script.waitForFinished(60000));
    EXPECT_EQ(script.exitCode(), 0) << script.readAllStandardError().toStdString();
    EXPECT_EQ(QString::fromUtf8(script.readAllStandardOutput()).trimmed(), c.result.head.Text());
  }
  // The migration put the triggers back.
  EXPECT_THROW(db_.ExecSQL(QStringLiteral("UPDATE NM_ICHIS SET DEB_MOVI = 0")), EDatabaseError);
  EXPECT_THROW(db_.ExecSQL(QStringLiteral("DELETE FROM NM_ICHIS")), EDatabaseError);
}

// The canonical content is the documented byte form, whatever the database: an auditor's own
// script gets the same row hash.
TEST(RunChainForm, TheCanonicalContentIsTheDocumentedByteForm) {
  // Some columns are left out on purpose, to show how a column without a value is written.
  RowValues row{
      {QStringLiteral("NRO_CADE"), Variant(int64_t(7))},
      {QStringLiteral("RMT_EJEC"), Variant(QStringLiteral("{X}"))},
      {QStringLiteral("COD_EMPR"), Variant(int16_t(1))},
      {QStringLiteral("FEC_COMI"), Variant::FromDate(EncodeDateTime(2027, 2, 1, 8, 30, 15, 250))},
      {QStringLiteral("DEB_MOVI"), Variant(int64_t(-9876543210123))},
      {QStringLiteral("TXT_MOTI"), Variant(QStringLiteral("ñ\n"))},
      {QStringLiteral("HUE_ARCH"), Variant(QByteArray("abc"))}};
  const QByteArray text = CanonicalContent(row);
  // Each column gives its name, the length of its value and the value. A missing one, such as
  // NRO_EJEC here, gives a dash and no length, which keeps it apart from an empty text.
  EXPECT_TRUE(
      text.startsWith("NM_ICHIS 1\nNRO_CADE 1 7\nNRO_EJEC -\nRMT_EJEC 3 {X}\nCOD_EMPR 1 1\n"))
      << text.toStdString();
  // Lengths count UTF-8 bytes: the ñ takes two and the line break one, so TXT_MOTI has 3. That
  // length tells a reader that the first line break belongs to the value and the second ends the
  // entry. Binary columns enter as their SHA-256, hence 64 for the three bytes "abc".
  for (const char *line :
       {"\nFEC_COMI 23 2027-02-01 08:30:15.250\n", "\nDEB_MOVI 14 -9876543210123\n",
        "\nTXT_MOTI 3 \xc3\xb1\n\n",
        "\nHUE_ARCH 64 ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\n",
        "\nIND_SELL -\n"})
    EXPECT_TRUE(text.contains(line)) << line;
  EXPECT_TRUE(text.endsWith("IND_SELL -\n"));
  // A link hashes the previous value followed by the row's hash, both as hexadecimal text and not
  // as raw bytes. The first row takes kChainStart as its previous value.
  EXPECT_EQ(ChainValue(kChainStart, RowHash(row)),
            Sha256Hex((kChainStart + Sha256Hex(text)).toLatin1()));
}

// Each TEST_P above runs once per database; the canonical form needs none and is a plain TEST.
INSTANTIATE_TEST_SUITE_P(Backends, RunChain, ::testing::Values(Backend::SQLite, Backend::PG),
                         [](const auto &info) {
                           return test::backendName(info.param).toStdString();
                         });

} // namespace
} // namespace nm::history

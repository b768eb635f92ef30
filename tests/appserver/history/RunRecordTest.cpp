// The run record on SQLite and PostgreSQL: what is written is read back whole, the table refuses
// every change and removal, and the readers filter and order as the commands and the screen
// rely on.

#include "appserver/history/RunRecord.h"
#include "framework/data/SDatabase.h"
#include "framework/data/schema/Schema.h"
#include "platform/Exception.h"
#include "tests/support/TestDatabase.h"

#include <QBuffer>
#include <QSqlQuery>

#include <gtest/gtest.h>

#include <vector>

namespace nm::history {
namespace {

using test::Backend;

// Pads n with zeros to twelve decimal digits, so Guid(5) ends in "000000000005}". Equal numbers
// give equal identifiers, which lets a test look up or repeat a run by its number alone.
QString Guid(int n) {
  return QStringLiteral("{3F2504E0-4F89-11D3-9A0C-%1}").arg(n, 12, 10, QChar(u'0'));
}

// Builds a record whose fields agree with its outcome: Success and Warnings carry details, control
// totals and a file, Failed carries a cause, and Errors and Cancelled carry none of these. The
// session and the identifier follow n, so records with different numbers can be told apart.
RunRecord Sample(int n, int16_t company, const QString &document, Outcome outcome,
                 TDateTime started) {
  RunRecord r;
  r.runId = Guid(n);
  r.company = company;
  r.user = QStringLiteral("ANA");
  r.program = QStringLiteral("QNmIcEnt");
  r.session = 500 + n;
  r.document = document;
  r.firstDate = EncodeDate(2027, 1, 1);
  r.lastDate = EncodeDate(2027, 1, 31);
  r.startedAt = started;
  // A TDateTime counts days, so this is one second after the start.
  r.endedAt = started + 1.0 / 86400;
  r.outcome = outcome;
  r.movementsRead = 171;
  r.detailsWritten = 147;
  r.warnings = outcome == Outcome::Warnings ? 1 : 0;
  r.faults = outcome == Outcome::Errors ? 4 : 0;
  // The two amounts need more than 32 bits and differ by one, so a truncated, rounded or swapped
  // column shows up in the comparison.
  r.movements = {147, 9876543210123, 9876543210122};
  r.encoding = QStringLiteral("windows-1252");
  if (outcome == Outcome::Success || outcome == Outcome::Warnings) {
    r.details = r.movements;
    r.control = r.movements;
    r.hasFile = true;
    r.fileName = QStringLiteral("InterfazContable_%1_20270101_20270131.txt").arg(document);
    // Every byte value, CR LF and a NUL among them: the bytes come back as they went.
    for (int i = 0; i < 256; ++i)
      r.file.append(static_cast<char>(i));
    // Brings the file to 258 bytes, the size that the round-trip test expects.
    r.file += "\r\n";
  }
  if (outcome == Outcome::Failed)
    r.cause = QStringLiteral("La base de datos no respondió.");
  return r;
}

// Each test runs once per backend, on a fixture object of its own with the schema applied. Tests
// can therefore count rows and reuse the same run numbers without seeing each other's records.
class RunRecordDb : public ::testing::TestWithParam<Backend> {
protected:
  void SetUp() override {
    tdb_ = std::make_unique<test::TestDatabase>(GetParam(), QStringLiteral("his"));
    NM_REQUIRE_DB(*tdb_);
    // The order matters: the connection gets its parameters before it is opened, and the schema is
    // applied through the open connection.
    tdb_->configure(db_);
    db_.Open();
    ApplySchema(db_);
  }

  // Gives -1 when the query returns no row, so a failed count cannot pass for an empty table.
  int Count() {
    QSqlQuery q = db_.Execute(QStringLiteral("SELECT COUNT(*) FROM NM_ICHIS"), TParams());
    return q.next() ? q.value(0).toInt() : -1;
  }

  // Declared before the connection and so destroyed after it: db_ goes away while its database
  // still exists.
  std::unique_ptr<test::TestDatabase> tdb_;
  SDatabase db_;
};

TEST_P(RunRecordDb, WhatIsWrittenIsReadBackWhole) {
  // The 250 milliseconds are there to catch a backend or a conversion that keeps only whole
  // seconds.
  const TDateTime t0 = EncodeDateTime(2027, 2, 1, 8, 30, 15, 250);
  for (Outcome o : {Outcome::Success, Outcome::Warnings, Outcome::Errors, Outcome::Cancelled,
                    Outcome::Failed}) {
    // Numbers the run after its outcome, so each pass of the loop inserts a new identifier. The
    // check after the loop needs Guid(1) to belong to an outcome that has a file.
    const int n = static_cast<int>(o) + 1;
    const RunRecord w = Sample(n, 1, QStringLiteral("1001"), o, t0 + n);
    InsertRunRecord(db_, w);
    // A null company searches across companies; the last check of this test passes one and gets
    // nothing.
    const std::optional<RunRecord> r = FindRun(db_, w.runId, std::nullopt, WithFile::Yes);
    // The lines below dereference the result, so a missing record has to end the test here. The
    // outcome is printed by hand because the trace is set only afterwards.
    ASSERT_TRUE(r) << OutcomeCode(o).toStdString();
    SCOPED_TRACE(OutcomeCode(o).toStdString());
    EXPECT_EQ(r->runId, w.runId);
    EXPECT_EQ(r->company, 1);
    EXPECT_EQ(r->user, QStringLiteral("ANA"));
    EXPECT_EQ(r->session, w.session);
    EXPECT_EQ(r->outcome, o);
    // Tolerates a difference of a few units in the last place, which a date may pick up on its way
    // through the database, but not a lost millisecond.
    EXPECT_DOUBLE_EQ(r->startedAt, w.startedAt);
    EXPECT_DOUBLE_EQ(r->lastDate, w.lastDate);
    EXPECT_EQ(r->movementsRead, 171);
    EXPECT_EQ(r->movements, w.movements); // beyond 32 bits, to the cent
    EXPECT_EQ(r->details, w.details);
    EXPECT_EQ(r->control, w.control);
    EXPECT_EQ(r->hasFile, w.hasFile);
    EXPECT_EQ(r->file, w.file);
    EXPECT_EQ(r->fileSize, w.file.size());
    // A run without a file has an empty hash, not the hash of zero bytes.
    EXPECT_EQ(r->sha256, w.hasFile ? Sha256Hex(w.file) : QString());
    EXPECT_EQ(r->cause, w.cause);
  }
  // Without the bytes, the rest is there.
  const std::optional<RunRecord> light = FindRun(db_, Guid(1), std::nullopt, WithFile::No);
  ASSERT_TRUE(light);
  EXPECT_TRUE(light->file.isEmpty());
  // The size is known even when the bytes were not asked for: 256 byte values plus CR LF.
  EXPECT_EQ(light->fileSize, 258);
  // A run of another company is not found for this one.
  EXPECT_FALSE(FindRun(db_, Guid(1), int16_t(2), WithFile::No));
}

// A file goes in pieces of 1 MiB, from the record's bytes or read from a device (the run's
// temporary file) from its start; a run recorded before the pieces keeps its bytes in its row.
TEST_P(RunRecordDb, AFileIsStoredInPiecesAndReadBackWholeWhereverItIsKept) {
  // Counts the NM_ICHAR rows of one run, which tells how its file was stored; reading the file
  // back cannot show that.
  const auto pieces = [&](const QString &runId) {
    TParams p;
    p.CreateParam(TFieldType::ftString, QStringLiteral("R")).SetAsString(runId);
    QSqlQuery q =
        db_.Execute(QStringLiteral("SELECT COUNT(*) FROM NM_ICHAR WHERE RMT_EJEC = :R"), p);
    return q.next() ? q.value(0).toInt() : -1;
  };
  // Grows to just over 2.5 MiB (5 << 19 is 2,621,440), which takes two full pieces and a partial
  // third. The rising numbers make the text differ from piece to piece, so pieces joined in the
  // wrong order would not compare equal.
  QByteArray large;
  for (int i = 0; large.size() < (5 << 19) + 7; ++i)
    large += QByteArray::number(i) + "\r\n";

  // The start values 46000, 46001 and 46002 are consecutive days. They make the row inserted by
  // hand the newest of the three, which the last check of this test relies on.
  RunRecord fromBytes = Sample(1, 1, QStringLiteral("1001"), Outcome::Success, 46000);
  fromBytes.file = large;
  InsertRunRecord(db_, fromBytes);
  EXPECT_EQ(pieces(fromBytes.runId), 3);

  RunRecord fromDevice = Sample(2, 1, QStringLiteral("1001"), Outcome::Success, 46001);
  // With no bytes in the record, what is stored can only have come from the device.
  fromDevice.file.clear();
  QBuffer device;
  // Exactly 1 MiB, the boundary case: it must give one piece, with no empty second one after it.
  device.setData(large.left(1 << 20));
  ASSERT_TRUE(device.open(QIODevice::ReadOnly));
  device.seek(1000); // read from its start all the same
  // The record holds just a pointer, so the buffer has to stay alive and open until the insert
  // returns.
  fromDevice.fileSource = &device;
  InsertRunRecord(db_, fromDevice);
  EXPECT_EQ(pieces(fromDevice.runId), 1);

  // As a run recorded before the pieces left it: the bytes in the row, no pieces.
  const QByteArray old = "01 antes\r\n";
  TParams p;
  const auto text = [&](const char *name, const QString &value) {
    p.CreateParam(TFieldType::ftString, QString::fromLatin1(name)).SetAsString(value);
  };
  text("R", Guid(3));
  text("S", Sha256Hex(old));
  // One value serves the five date columns of the row, since :F is repeated in the statement.
  p.CreateParam(TFieldType::ftDateTime, QStringLiteral("F")).SetAsDateTime(46002);
  p.CreateParam(TFieldType::ftLargeint, QStringLiteral("T")).SetValue(Variant(int64_t(old.size())));
  p.CreateParam(TFieldType::ftBlob, QStringLiteral("B")).SetAsBlob(old);
  // Written in plain SQL because InsertRunRecord would store pieces. The size and hash are filled
  // in by hand to match the bytes placed in BYT_ARCH.
  db_.ExecSQL(QStringLiteral("INSERT INTO NM_ICHIS (RMT_EJEC, COD_EMPR, COD_USUA, COD_PROG, "
                             "RMT_SESI, NRO_DOCU, FEC_INIC, FEC_FINA, FEC_COMI, FEC_TERM, "
                             "RES_EJEC, NRO_MOVI, NRO_DETA, NRO_FALL, NRO_AVIS, NRO_GRUP, "
                             "DEB_MOVI, CRE_MOVI, COD_CODI, NOM_ARCH, TAM_ARCH, SHA_ARCH, "
                             "BYT_ARCH, ACT_USUA, ACT_HORA, ACT_ESTA) VALUES (:R, 1, 'ANA', "
                             "'QNmIcEnt', 1, '1001', :F, :F, :F, :F, 'EXITO', 1, 1, 0, 0, 1, 0, "
                             "0, 'windows-1252', 'a.txt', :T, :S, :B, 'ANA', :F, 'A')"),
              p);

  const struct {
    QString runId;
    QByteArray bytes;
  } cases[] = {{fromBytes.runId, large}, {fromDevice.runId, large.left(1 << 20)}, {Guid(3), old}};
  // Three pieces, one piece and bytes in the row all go through the same FindRun call, so a caller
  // need not know where a file is kept.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.runId.toStdString());
    const std::optional<RunRecord> r = FindRun(db_, c.runId, std::nullopt, WithFile::Yes);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->file, c.bytes);
    EXPECT_EQ(r->fileSize, c.bytes.size());
    EXPECT_EQ(r->sha256, Sha256Hex(c.bytes));
  }
  // The search for the last success must also deliver bytes kept in the row; run 3 wins because it
  // started last.
  const std::optional<RunRecord> last =
      LastSuccessfulRun(db_, 1, QStringLiteral("1001"), WithFile::Yes);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->file, old);
}

TEST_P(RunRecordDb, RowsCanBeNeitherChangedNorRemoved) {
  // A successful run leaves a row in both tables. Without one, an UPDATE or DELETE would touch
  // nothing and could pass without being refused.
  InsertRunRecord(db_, Sample(1, 1, QStringLiteral("1001"), Outcome::Success, 46000));
  // Every column a record must have, and the same values with the outcome turned into a failure.
  const QString columns = QStringLiteral(
      "RMT_EJEC, COD_EMPR, COD_USUA, COD_PROG, RMT_SESI, NRO_DOCU, FEC_INIC, FEC_FINA, FEC_COMI, "
      "FEC_TERM, RES_EJEC, NRO_MOVI, NRO_DETA, NRO_FALL, NRO_AVIS, NRO_GRUP, DEB_MOVI, CRE_MOVI, "
      "COD_CODI, ACT_USUA, ACT_HORA, ACT_ESTA");
  // Works on a copy, because replace changes the string in place and the unmodified list is still
  // needed as the insert's target columns.
  const QString failed =
      QString(columns).replace(QStringLiteral("RES_EJEC"), QStringLiteral("'FALLIDA'"));
  // Has no leading verb, so that both the upsert and INSERT OR REPLACE can be built from it.
  const QString rewrite =
      QStringLiteral("INTO NM_ICHIS (%1) SELECT %2 FROM NM_ICHIS").arg(columns, failed);
  // The two fragments differ so that each statement is matched with the table that must refuse it.
  const QString recordRefused = QStringLiteral("NM_ICHIS no admite");
  const QString pieceRefused = QStringLiteral("NM_ICHAR) no admite");
  struct Statement {
    QString sql;
    QString refusal;
  };
  // The WHERE 1 = 1 in the upserts is for SQLite: after INSERT ... SELECT its parser would
  // otherwise take ON CONFLICT for the ON of a join.
  std::vector<Statement> statements = {
      {QStringLiteral("UPDATE NM_ICHIS SET RES_EJEC = 'ERRORES'"), recordRefused},
      {QStringLiteral("UPDATE NM_ICHIS SET BYT_ARCH = NULL WHERE COD_EMPR = 1"), recordRefused},
      {QStringLiteral("DELETE FROM NM_ICHIS"), recordRefused},
      {QStringLiteral("DELETE FROM NM_ICHIS WHERE COD_EMPR = 1"), recordRefused},
      // The file's pieces are as definitive as the record.
      {QStringLiteral("UPDATE NM_ICHAR SET NRO_PART = 9"), pieceRefused},
      {QStringLiteral("DELETE FROM NM_ICHAR"), pieceRefused},
      // An upsert of a recorded key: a failure in place of the success, a piece overwritten.
      {QStringLiteral("INSERT %1 WHERE 1 = 1 ON CONFLICT (RMT_EJEC) DO UPDATE SET RES_EJEC = "
                      "excluded.RES_EJEC")
           .arg(rewrite),
       recordRefused},
      {QStringLiteral("INSERT INTO NM_ICHAR (RMT_EJEC, NRO_PART, BYT_PART) SELECT RMT_EJEC, "
                      "NRO_PART, BYT_PART FROM NM_ICHAR WHERE 1 = 1 ON CONFLICT (RMT_EJEC, "
                      "NRO_PART) DO UPDATE SET BYT_PART = excluded.BYT_PART"),
       pieceRefused},
  };
  if (GetParam() == Backend::SQLite) {
    // SQLite's own ways to replace a row: they delete the row they clash with, and no delete
    // trigger sees that.
    statements.push_back({QStringLiteral("INSERT OR REPLACE ") + rewrite, recordRefused});
    statements.push_back(
        {QStringLiteral("INSERT OR REPLACE INTO NM_ICHIS SELECT * FROM NM_ICHIS"), recordRefused});
    // Here the new content differs from the stored one, so a replacement that got through would
    // also break the hash comparison further down.
    statements.push_back({QStringLiteral("REPLACE INTO NM_ICHAR (RMT_EJEC, NRO_PART, BYT_PART) "
                                         "SELECT RMT_EJEC, NRO_PART, X'00' FROM NM_ICHAR"),
                          pieceRefused});
  }
  for (const Statement &s : statements) {
    SCOPED_TRACE(s.sql.toStdString());
    // The message is examined and not just the exception type, since a syntax error would raise
    // EDatabaseError too and must not count as a refusal.
    try {
      db_.ExecSQL(s.sql);
      ADD_FAILURE() << "the statement ran";
    } catch (const EDatabaseError &e) {
      EXPECT_TRUE(e.Message().contains(s.refusal)) << e.Message().toStdString();
    }
  }
  // PostgreSQL does not fire DELETE triggers on TRUNCATE, so it is tried separately on both
  // tables.
  if (GetParam() == Backend::PG) {
    EXPECT_THROW(db_.ExecSQL(QStringLiteral("TRUNCATE NM_ICHIS")), EDatabaseError);
    EXPECT_THROW(db_.ExecSQL(QStringLiteral("TRUNCATE NM_ICHAR")), EDatabaseError);
  }
  EXPECT_EQ(Count(), 1);
  const std::optional<RunRecord> r = FindRun(db_, Guid(1), std::nullopt, WithFile::Yes);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->outcome, Outcome::Success);
  // Hashes the bytes just read and compares them with the recorded hash, which shows that the
  // pieces survived every attempt above.
  EXPECT_EQ(Sha256Hex(r->file), r->sha256);

  // A run identifier is recorded once.
  EXPECT_THROW(InsertRunRecord(db_, Sample(1, 1, QStringLiteral("1001"), Outcome::Errors, 46001)),
               EDatabaseError);
  EXPECT_EQ(Count(), 1);
}

TEST_P(RunRecordDb, ListsNewestFirstAndFindsTheLastSuccessfulRun) {
  const TDateTime day = EncodeDate(2027, 2, 1);
  // Start times rise with n, so newest first means descending numbers. Run 3 belongs to another
  // company and run 4 to another document, so that each filter has something to leave out.
  struct Row {
    int n;
    int16_t company;
    const char *document;
    Outcome outcome;
    double at; // days after `day`
  } rows[] = {
      {1, 1, "1001", Outcome::Success, 0.1}, {2, 1, "1001", Outcome::Errors, 0.2},
      {3, 2, "1001", Outcome::Success, 0.3}, {4, 1, "1002", Outcome::Warnings, 1.1},
      {5, 1, "1001", Outcome::Success, 2.1}, {6, 1, "1001", Outcome::Cancelled, 3.1},
  };
  for (const Row &r : rows)
    InsertRunRecord(db_,
                    Sample(r.n, r.company, QString::fromLatin1(r.document), r.outcome, day + r.at));

  // Reduces each identifier to the digit before its closing brace, "5}" giving "5", and joins them
  // into one string that shows both content and order. It works for run numbers below ten.
  const auto ids = [](const QVector<RunRecord> &runs) {
    QStringList out;
    for (const RunRecord &r : runs)
      out << r.runId.right(2).left(1);
    return out.join(QString());
  };
  EXPECT_EQ(ids(ListRuns(db_, {})), QStringLiteral("654321"));
  EXPECT_EQ(ids(ListRuns(db_, {int16_t(1), std::nullopt, std::nullopt})), QStringLiteral("65421"));
  // The blanks around the document number are ignored: runs 6, 5, 2 and 1 match, and run 4 drops
  // out for its document.
  EXPECT_EQ(ids(ListRuns(db_, {int16_t(1), QStringLiteral(" 1001 "), std::nullopt})),
            QStringLiteral("6521"));
  // Run 4 started 1.1 days after the base day and is kept; run 3, at 0.3, is not.
  EXPECT_EQ(ids(ListRuns(db_, {std::nullopt, std::nullopt, day + 1})), QStringLiteral("654"));
  // Quotes in the document are plain text to compare. If they reached the SQL as a condition, rows
  // would come back.
  EXPECT_TRUE(ListRuns(db_, {int16_t(1), QStringLiteral("1' OR '1'='1"), std::nullopt}).isEmpty());

  // Run 6 is newer but was cancelled, so run 5 is the answer.
  std::optional<RunRecord> last = LastSuccessfulRun(db_, 1, QStringLiteral("1001"), WithFile::Yes);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->runId, Guid(5));
  EXPECT_FALSE(last->file.isEmpty());
  // The extra identifier asks for the last success before that run. From run 5 the search passes
  // over run 3, of another company, and run 2, which ended in errors.
  last = LastSuccessfulRun(db_, 1, QStringLiteral("1001"), WithFile::No, Guid(5));
  ASSERT_TRUE(last);
  EXPECT_EQ(last->runId, Guid(1));
  // Run 5 is a success too but came later, so the argument means "before this run" and not "other
  // than this run".
  EXPECT_FALSE(LastSuccessfulRun(db_, 1, QStringLiteral("1001"), WithFile::No, Guid(1)));
  // The one run of document 1002 ended with warnings. It has a file, yet it does not count as
  // successful here.
  EXPECT_FALSE(LastSuccessfulRun(db_, 1, QStringLiteral("1002"), WithFile::No));
  EXPECT_EQ(LastSuccessfulRun(db_, 2, QStringLiteral("1001"), WithFile::No)->runId, Guid(3));
}

// The backend's name becomes part of the test name, which makes a failure on one database
// recognizable in the output.
INSTANTIATE_TEST_SUITE_P(Backends, RunRecordDb, ::testing::Values(Backend::SQLite, Backend::PG),
                         [](const auto &info) {
                           return test::backendName(info.param).toStdString();
                         });

} // namespace
} // namespace nm::history

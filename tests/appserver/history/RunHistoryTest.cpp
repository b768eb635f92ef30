// Whole "Procesar" runs on SQLite and PostgreSQL with the demo data set, as far as the run record
// goes: one record for every outcome with its figures, the three-way control of the totals, what
// changed since the last file, and the run identifier that names one run only.

#include "appserver/generation/DemoData.h"
#include "appserver/generation/Generation.h"
#include "appserver/generation/Validation.h"
#include "appserver/history/FileFingerprint.h"
#include "appserver/history/RunRecord.h"
#include "appserver/history/StoredRunHistory.h"
#include "framework/data/SDatabase.h"
#include "framework/data/schema/Schema.h"
#include "framework/remote/RunMessages.h"
#include "library/data/Statements.h"
#include "platform/DateFormat.h"
#include "platform/Exception.h"
#include "platform/Guid.h"
#include "tests/support/PreviewText.h"
#include "tests/support/TestDatabase.h"

#include <QSqlQuery>

#include <gtest/gtest.h>

namespace nm::history {
namespace {

using generation::GenerationService;
using generation::Login;
using test::Backend;

// All runs here share this session, and the error log is read by it, so entries of several runs
// mix unless the log is emptied between them.
constexpr int32_t kSession = 700;

// The period is fixed to January 2027, so a movement added by a test must be dated within it to be
// read.
Variant Procesar(const QString &runId, const QString &document) {
  return ProcesarRequest{
      kSession, runId, test::ClientPreviewText(), EncodeDate(2027, 1, 1), EncodeDate(2027, 1, 31),
      document}
      .ToVariant();
}

Login LoginOf(int16_t company) {
  return {company, QStringLiteral("ANA"), QStringLiteral("QNmIcEnt")};
}

class RunHistory : public ::testing::TestWithParam<Backend> {
protected:
  void SetUp() override {
    tdb_ = std::make_unique<test::TestDatabase>(GetParam(), QStringLiteral("hrun"));
    NM_REQUIRE_DB(*tdb_);
    tdb_->configure(db_);
    db_.Open();
    ApplySchema(db_);
    generation::FillDemoData(db_, EncodeDate(2027, 1, 10));
    // A fixed clock makes the start times in the log predictable. Each run gets its service built
    // from settings_, so a test can change the clock or progressEvery between two runs.
    settings_.clock = [] { return EncodeDateTime(2027, 2, 1, 8, 30, 15, 0); };
  }

  // Inside the fixture this name hides the outcome enumeration of the record, which is why the
  // tests spell that one history::Outcome. A result still at -1 means that the run raised an
  // exception before returning.
  struct Outcome {
    int32_t result = -1;
    Variant reply;
    QString runId;
    QString error; // the run's exception, when it raised one

    ProcesarReply Reply() const { return ProcesarReply::FromVariant(reply); }
  };

  // Makes one run with a service and an identifier of its own. The identifier is set before the
  // call, so the record can be looked up even if the run throws. An exception ends up in error
  // instead of ending the test. Without a cancelled function the run is never asked to stop.
  Outcome Run(int16_t company, const QString &document, std::function<bool()> cancelled = {}) {
    const TProviderDef *preview = FindProvider(QStringLiteral("DtsPNmIcEnt"));
    GenerationService service(db_, preview->statements.front().text, history_, settings_);
    Outcome o;
    o.runId = CreateGuidText();
    try {
      o.result = service.Procesar(LoginOf(company), Procesar(o.runId, document), o.reply,
                                  std::move(cancelled));
    } catch (const Exception &e) {
      o.error = e.Message();
    }
    return o;
  }

  // Loads the record with its file bytes. When there is none, the failure is noted and an empty
  // record returned, so the caller's checks fail one by one instead of reading an empty optional.
  RunRecord RecordOf(const QString &runId) {
    std::optional<RunRecord> r = FindRun(db_, runId, std::nullopt, WithFile::Yes);
    EXPECT_TRUE(r) << runId.toStdString();
    return r.value_or(RunRecord{});
  }

  // The run's error log entries, in order.
  QStringList LogTexts(int16_t company = 1) {
    TParams p;
    p.CreateParam(TFieldType::ftSmallint, QStringLiteral("E")).SetAsSmallInt(company);
    p.CreateParam(TFieldType::ftInteger, QStringLiteral("S")).SetAsInteger(kSession);
    QSqlQuery q = db_.Execute(QStringLiteral("SELECT TXT_ERRO FROM GN_DLOGE WHERE COD_EMPR = :E "
                                             "AND RMT_LOGP = :S ORDER BY RMT_ERRO"),
                              p);
    QStringList out;
    // One log row can hold several lines parted by CR LF; each becomes an entry of its own, so the
    // size of the list counts lines and not rows.
    while (q.next())
      out += q.value(0).toString().split(QStringLiteral("\r\n"));
    return out;
  }

  // Binds the values by position to :P0, :P1 and so on, so the statement must number its
  // parameters from zero in the order of the list.
  void Exec(const QString &sql, std::initializer_list<Variant> values = {}) {
    TParams p;
    int i = 0;
    for (const Variant &v : values)
      p.CreateParam(TFieldType::ftUnknown, QStringLiteral("P%1").arg(i++)).SetValue(v);
    db_.ExecSQL(sql, p);
  }

  // A movement of company 1's document `document` on 15 January 2027.
  void AddMovement(const QString &document, const char *account, const char *nature, double third,
                   double amount) {
    Exec(QStringLiteral("INSERT INTO NM_NCMOV (COD_EMPR, NRO_DOCU, COD_CONT, COD_IPRO, FEC_PROC, "
                        "COD_CUEN, TIP_CONT, NAT_TRAN, COD_CCOS, COD_TERC, CAM_RELA, VAL_TRAN) "
                        "VALUES (1, :P0, 1, 1, :P1, :P2, 'N', :P3, 10, :P4, '', :P5)"),
         {Variant(document), Variant::FromDate(EncodeDate(2027, 1, 15)),
          Variant(QString::fromLatin1(account)), Variant(QString::fromLatin1(nature)),
          Variant(third), Variant(amount)});
  }

  // Declared before db_, so that it is destroyed after the connection to it is gone.
  std::unique_ptr<test::TestDatabase> tdb_;
  SDatabase db_;
  generation::Settings settings_;
  const StoredRunHistory history_;
};

TEST_P(RunHistory, EveryOutcomeLeavesOneRecordWithItsFigures) {
  // All five runs are made before the first check, so each record is read with the later ones
  // already beside it.
  const Outcome success = Run(1, QStringLiteral("1001"));
  const Outcome warnings = Run(1, QStringLiteral("1002"));
  const Outcome errors = Run(1, QStringLiteral("1003"));
  // With 1 the run asks whether to stop as early as the first movement. The cancelled case below
  // expects just that: one movement read and one detail written. The value is put back so that the
  // next run works as usual.
  settings_.progressEvery = 1;
  const Outcome cancelled = Run(1, QStringLiteral("1001"), [] { return true; });
  settings_.progressEvery = 1000;
  const Outcome failed = Run(7, QStringLiteral("1001")); // no such company in GN_EMPRE
  // A cancelled run and one that fails on its company still return normally; what went wrong is in
  // the record and not in an exception.
  for (const Outcome *o : {&success, &warnings, &errors, &cancelled, &failed})
    EXPECT_TRUE(o->error.isEmpty()) << o->error.toStdString();

  // The rows refer to the runs above and do not copy them. Movements outnumber details because
  // several can be grouped into one record: 168 read give 144 for document 1001. Warnings still
  // deliver a file, errors do not.
  struct Case {
    const Outcome &run;
    history::Outcome outcome;
    int16_t company;
    const char *document;
    int32_t movements, details, faults, warnings;
    bool file;
  } cases[] = {
      {success, history::Outcome::Success, 1, "1001", 168, 144, 0, 0, true},
      {warnings, history::Outcome::Warnings, 1, "1002", 171, 147, 0, 1, true},
      {errors, history::Outcome::Errors, 1, "1003", 46, 40, 4, 0, false},
      {cancelled, history::Outcome::Cancelled, 1, "1001", 1, 1, 1, 0, false},
      {failed, history::Outcome::Failed, 7, "1001", 0, 0, 1, 0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(OutcomeCode(c.outcome).toStdString());
    const RunRecord r = RecordOf(c.run.runId);
    EXPECT_EQ(r.runId, c.run.runId);
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_EQ(r.company, c.company);
    EXPECT_EQ(r.user, QStringLiteral("ANA"));
    EXPECT_EQ(r.session, kSession);
    EXPECT_EQ(r.document, QString::fromLatin1(c.document));
    EXPECT_DOUBLE_EQ(r.firstDate, EncodeDate(2027, 1, 1));
    EXPECT_DOUBLE_EQ(r.lastDate, EncodeDate(2027, 1, 31));
    // Not a strict comparison: with the fixed clock the start and the end may be the same moment.
    EXPECT_LE(r.startedAt, r.endedAt);
    EXPECT_EQ(r.movementsRead, c.movements);
    EXPECT_EQ(r.detailsWritten, c.details);
    EXPECT_EQ(r.faults, c.faults);
    EXPECT_EQ(r.warnings, c.warnings);
    EXPECT_EQ(r.encoding, QStringLiteral("windows-1252"));
    EXPECT_EQ(r.hasFile, c.file);
    if (c.file) {
      // The bytes delivered are the bytes kept.
      const QByteArray delivered = c.run.Reply().bytes;
      EXPECT_EQ(r.file, delivered);
      EXPECT_EQ(r.fileSize, delivered.size());
      EXPECT_EQ(r.sha256, Sha256Hex(delivered));
      EXPECT_EQ(r.fileName, c.run.Reply().fileName);
    }
    // A run with errors delivers nothing, yet it got to the end of its file, so its control
    // figures are recorded as well.
    if (c.outcome == history::Outcome::Success || c.outcome == history::Outcome::Warnings ||
        c.outcome == history::Outcome::Errors) {
      // The three figures of the control, kept: the file was built whole.
      ASSERT_TRUE(r.details && r.control);
      EXPECT_EQ(r.movements.details, c.details);
      EXPECT_EQ(*r.details, r.movements);
      EXPECT_EQ(*r.control, r.movements);
    } else {
      // A run that was cancelled or failed never reached the control record, so there is no third
      // figure to keep.
      EXPECT_FALSE(r.control);
    }
  }
  // The amounts are in cents: document 1002 has 200.00 more in debits than 1001.
  EXPECT_EQ(RecordOf(warnings.runId).movements.debitCents,
            RecordOf(success.runId).movements.debitCents + 20000);
  EXPECT_EQ(RecordOf(cancelled.runId).cause, QStringLiteral("La generación fue cancelada."));
  EXPECT_EQ(RecordOf(failed.runId).cause, QStringLiteral("La empresa 7 no existe en GN_EMPRE."));
  // Five runs, five records: an empty filter lists company 7's failed run along with those of
  // company 1.
  EXPECT_EQ(ListRuns(db_, {}).size(), 5);
}

TEST_P(RunHistory, TotalsThatDisagreeEndInErrorsWithTheThreeFigures) {
  // An amount wider than the detail record's 16 digits is cut there (a warning) while the
  // movements and the control record keep it whole: the three totals cannot agree.
  AddMovement(QStringLiteral("7001"), "510506", "D", 1000017, 1e15);
  // The credit matches the debit, so each of the three figures is balanced in itself and the
  // disagreement lies between them. In cents the amount is a 1 followed by 17 zeros, 18 digits;
  // the 16 that fit are all zeros, hence the 0.00 of the detail records.
  AddMovement(QStringLiteral("7001"), "250505", "C", 1000017, 1e15);
  const Outcome o = Run(1, QStringLiteral("7001"));
  ASSERT_TRUE(o.error.isEmpty()) << o.error.toStdString();
  EXPECT_EQ(o.result, 1);
  // Nothing is delivered when the totals disagree, although the file had been built.
  EXPECT_TRUE(o.Reply().bytes.isEmpty());
  const QStringList log = LogTexts();
  const QString mismatch = QStringLiteral(
      "<b>304:</b>  Los totales no coinciden: movimientos leídos (agrupados) 2 registros, débitos "
      "1000000000000000.00, créditos 1000000000000000.00; registros de detalle del archivo 2 "
      "registros, débitos 0.00, créditos 0.00; registro de control 2 registros, débitos "
      "1000000000000000.00, créditos 1000000000000000.00.");
  // The log is searched for the line and not compared whole, because the cut amounts leave their
  // own warnings in it.
  EXPECT_TRUE(log.contains(mismatch)) << log.join(QStringLiteral("\n")).toStdString();

  const RunRecord r = RecordOf(o.runId);
  EXPECT_EQ(r.outcome, history::Outcome::Errors);
  // The record keeps cents as 64-bit integers, so 1000000000000000.00 is stored exactly.
  EXPECT_EQ(r.movements, (Totals{2, 100000000000000000, 100000000000000000}));
  EXPECT_EQ(r.details, (Totals{2, 0, 0}));
  EXPECT_EQ(r.control, (Totals{2, 100000000000000000, 100000000000000000}));
  EXPECT_FALSE(r.hasFile);
}

TEST_P(RunHistory, ACorrectionIsSummarisedAndAReRunIsIdentical) {
  const Outcome first = Run(1, QStringLiteral("1001"));
  ASSERT_EQ(first.result, 0) << first.error.toStdString();
  EXPECT_TRUE(LogTexts().isEmpty()) << "the first file has nothing to be compared with";

  // The correction: one salary one peso higher, and its counterpart as one new movement.
  Exec(QStringLiteral("UPDATE NM_NCMOV SET VAL_TRAN = VAL_TRAN + 1 WHERE RMT_NCMO = (SELECT "
                      "MIN(RMT_NCMO) FROM NM_NCMOV WHERE COD_EMPR = 1 AND NRO_DOCU = '1001' AND "
                      "NAT_TRAN = 'D')"));
  // The credit of 1.00 balances the raised salary. It comes out as a detail record of its own, so
  // the comparison shows one added and one changed, and 144 records become 145.
  AddMovement(QStringLiteral("1001"), "250505", "C", 99999999, 1.0);
  // The entries carry the session and not the run, so the log is emptied for the next reading to
  // show the new run alone.
  db_.ExecSQL(QStringLiteral("DELETE FROM GN_DLOGE"));
  const Outcome corrected = Run(1, QStringLiteral("1001"));
  ASSERT_EQ(corrected.result, 0) << corrected.error.toStdString();
  EXPECT_EQ(corrected.Reply().warnings, 0) << "information is no warning";
  EXPECT_EQ(corrected.Reply().faults, 0) << "information is no fault";
  const RunRecord before = RecordOf(first.runId);
  const RunRecord after = RecordOf(corrected.runId);
  EXPECT_EQ(after.outcome, history::Outcome::Success);
  const QStringList log = LogTexts();
  // Stops the test here when the size is wrong, since log[0] is read next.
  ASSERT_EQ(log.size(), 1);
  EXPECT_TRUE(log[0].startsWith(
      QStringLiteral("<b>401:</b>  Cambios desde la última ejecución exitosa (%1, ")
          .arg(first.runId)))
      << log[0].toStdString();
  // Debits and credits are equal in both runs, so one marker serves for the two of them: %1 for
  // the earlier run, %2 for the later.
  EXPECT_TRUE(log[0].contains(
      QStringLiteral(
          "registros de detalle agregados 1, retirados 0, modificados 1. Antes: 144 registros, "
          "débitos %1, créditos %1. Después: 145 registros, débitos %2, créditos %2.")
          .arg(generation::CentsText(before.movements.debitCents),
               generation::CentsText(after.movements.debitCents))))
      << log[0].toStdString();
  // One peso is 100 cents, the raise of the one salary.
  EXPECT_EQ(after.movements.debitCents, before.movements.debitCents + 100);

  // The same movements again: the file is the same but for its generation moment.
  settings_.clock = [] { return EncodeDateTime(2027, 2, 2, 9, 0, 0, 0); };
  db_.ExecSQL(QStringLiteral("DELETE FROM GN_DLOGE"));
  const Outcome rerun = Run(1, QStringLiteral("1001"));
  ASSERT_EQ(rerun.result, 0) << rerun.error.toStdString();
  // The comparison names the corrected run and its start, not the first one: the latest successful
  // run is the reference. The clock has moved to the next day, so the generation moment differs
  // and must be left out of the comparison for the files to count as identical.
  EXPECT_EQ(
      LogTexts(),
      QStringList{QStringLiteral("<b>401:</b>  El archivo es idéntico al de la última "
                                 "ejecución exitosa (%1, %2), salvo el momento de "
                                 "generación.")
                      .arg(corrected.runId, FormatDateTime(QStringLiteral("dd/mm/yyyy hh:nn:ss"),
                                                           after.startedAt))});

  // Another company's runs of the same document number are not its history.
  db_.ExecSQL(QStringLiteral("DELETE FROM GN_DLOGE"));
  const Outcome other = Run(2, QStringLiteral("2001"));
  ASSERT_EQ(other.result, 0);
  EXPECT_TRUE(LogTexts(2).isEmpty());
}

// The comparison from the kept fingerprints, and from the files' bytes for a run recorded before
// fingerprints were kept: the same counts and totals either way.
TEST_P(RunHistory, ARunRecordedWithoutFingerprintIsComparedFromItsFile) {
  const Outcome first = Run(1, QStringLiteral("1001"));
  ASSERT_EQ(first.result, 0) << first.error.toStdString();
  const RunRecord original = RecordOf(first.runId);
  const std::optional<QByteArray> kept = RunFingerprint(db_, first.runId);
  // Both sides are compared as optional values, so a run that kept no fingerprint fails here too.
  EXPECT_EQ(kept, FingerprintOf(original.file, generation::FileEncoding::Windows1252))
      << "the fingerprint is the one of the delivered bytes";
  Exec(QStringLiteral("UPDATE NM_NCMOV SET VAL_TRAN = VAL_TRAN + 1 WHERE RMT_NCMO = (SELECT "
                      "MIN(RMT_NCMO) FROM NM_NCMOV WHERE COD_EMPR = 1 AND NRO_DOCU = '1001' AND "
                      "NAT_TRAN = 'D')"));
  AddMovement(QStringLiteral("1001"), "250505", "C", 99999999, 1.0);

  // The first file recorded again under another identifier, without and then with its
  // fingerprint; the corrected movements compared with each copy in turn.
  QStringList texts;
  // In each pass the copy is recorded last and so becomes the reference for the run after it. In
  // the second pass it also comes after the corrected run of the first; were that one taken
  // instead, the log would say identical and not one added and one changed.
  for (bool withFingerprint : {false, true}) {
    SCOPED_TRACE(withFingerprint ? "from the fingerprints" : "from the bytes");
    RunRecord copy = original;
    // A new identifier is needed because a recorded one cannot be used again.
    copy.runId = CreateGuidText();
    // An empty fingerprint is how a record without one is made; the check after the insert makes
    // sure it is read back as missing.
    copy.fingerprint = withFingerprint ? kept.value_or(QByteArray()) : QByteArray();
    InsertRunRecord(db_, copy);
    ASSERT_EQ(RunFingerprint(db_, copy.runId).has_value(), withFingerprint);
    db_.ExecSQL(QStringLiteral("DELETE FROM GN_DLOGE"));
    const Outcome run = Run(1, QStringLiteral("1001"));
    ASSERT_EQ(run.result, 0) << run.error.toStdString();
    const QStringList log = LogTexts();
    ASSERT_EQ(log.size(), 1);
    // The copies differ in their identifier but share the original's start time. With the
    // identifier replaced by the same words, the two texts can be compared whole.
    texts << QString(log[0]).replace(copy.runId, QStringLiteral("{la copia}"));
  }
  EXPECT_TRUE(texts[0].contains(QStringLiteral("registros de detalle agregados 1, retirados 0, "
                                               "modificados 1. Antes: 144 registros")))
      << texts[0].toStdString();
  EXPECT_EQ(texts[1], texts[0]);
}

TEST_P(RunHistory, ARunIdentifierNamesOneRunOnly) {
  const TProviderDef *preview = FindProvider(QStringLiteral("DtsPNmIcEnt"));
  // The service is built here and not through Run, because Run makes a new identifier each time
  // and this test needs the same one twice.
  GenerationService service(db_, preview->statements.front().text, history_, settings_);
  const QString id = CreateGuidText();
  Variant reply;
  ASSERT_EQ(service.Procesar(LoginOf(1), Procesar(id, QStringLiteral("1001")), reply), 0);
  try {
    service.Procesar(LoginOf(1), Procesar(id, QStringLiteral("1002")), reply);
    // Reached only when the second call did not throw. The refusal itself is checked in the
    // handler by its wording, so another exception does not pass for it.
    ADD_FAILURE() << "a second run under a recorded identifier was accepted";
  } catch (const Exception &e) {
    EXPECT_TRUE(e.Message().contains(QStringLiteral("ya terminó y está registrada")))
        << e.Message().toStdString();
  }
  // The document is still 1001 and not 1002, so the refused run has neither replaced the first
  // record nor added one.
  const RunRecord r = RecordOf(id);
  EXPECT_EQ(r.document, QStringLiteral("1001"));
  EXPECT_EQ(ListRuns(db_, {}).size(), 1);
}

INSTANTIATE_TEST_SUITE_P(Backends, RunHistory, ::testing::Values(Backend::SQLite, Backend::PG),
                         [](const auto &info) {
                           // The database's name becomes part of the test's name, so a failure
                           // tells which of the two it came from.
                           return test::backendName(info.param).toStdString();
                         });

} // namespace
} // namespace nm::history

// Whole runs of "Procesar" and "Progreso" on a real database holding the demo data set: the
// three outcomes, the error log rows, the process registry row, the counters, the refused
// requests and the progress that a monitor sees while a run reads.

#include "appserver/generation/DemoData.h"
#include "appserver/generation/Generation.h"
#include "appserver/generation/InterfaceFile.h"
#include "appserver/generation/Operations.h"
#include "appserver/generation/PartitionedScan.h"
#include "appserver/generation/Validation.h"
#include "appserver/history/StoredRunHistory.h"
#include "appserver/login/Sessions.h"
#include "appserver/providers/GenericOperations.h"
#include "framework/data/SDatabase.h"
#include "framework/data/SQuery.h"
#include "framework/data/schema/Schema.h"
#include "framework/remote/RunMessages.h"
#include "framework/remote/ServerErrors.h"
#include "library/data/Statements.h"
#include "platform/Exception.h"
#include "platform/Guid.h"
#include "tests/support/PreviewText.h"
#include "tests/support/TestDatabase.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QSqlQuery>
#include <QSysInfo>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <numeric>
#include <random>
#include <thread>

#include <unistd.h>

#include <gtest/gtest.h>

namespace nm::generation {
namespace {

using test::Backend;
using test::ClientPreviewText;

// The run identifier that requests carry unless a test passes another. A test that starts several
// runs in one database gives the later ones their own GUID, because RunLine returns the first log
// line of an identifier and would otherwise find the earlier run.
const QString kRun = QStringLiteral("{3F2504E0-4F89-11D3-9A0C-0305E82C3301}");
// The session number ends up in RMT_LOGP of the error log rows and in RMT_IPRO of the registry
// row, so LogTexts and the registry checks find a run by it. Calls made directly on the service
// use it without creating a session; the tests that go through the generic hook create real ones.
constexpr int32_t kSession = 500;

// Looks up the statement the server has registered for the preview's provider, which the service
// is given as the one to accept. An unknown provider gives an empty text rather than a null
// access; a known one must have at least one statement, because front() is read unchecked.
QString RegisteredPreview() {
  const TProviderDef *p = FindProvider(QStringLiteral("DtsPNmIcEnt"));
  return p ? p->statements.front().text : QString();
}

// Builds the request as the client would send it, with the date range fixed to January 2027, where
// the demo movements lie. It takes no company: that comes from the login. The function has the
// same name as the request type and hides it here, so the body has to write nm::ProcesarRequest to
// reach the type.
Variant ProcesarRequest(const QString &document, const QString &sql = ClientPreviewText(),
                        const QString &runId = kRun, int32_t session = kSession) {
  return nm::ProcesarRequest{session, runId, sql, EncodeDate(2027, 1, 1), EncodeDate(2027, 1, 31),
                             document}
      .ToVariant();
}

// Company and user are passed separately from the login that makes the call, so a test can let the
// two disagree and see the request refused. The program is fixed to the one LoginOf uses.
Variant ProgresoRequest(int32_t company, const QString &user, const QString &runId = kRun,
                        int32_t session = kSession) {
  return nm::ProgresoRequest{company, session, QStringLiteral("QNmIcEnt"), user, runId}.ToVariant();
}

Login LoginOf(int16_t company) {
  return {company, QStringLiteral("ADMIN"), QStringLiteral("QNmIcEnt")};
}

// The lines the server logs under nm.server while it lives.
class ServerLog {
public:
  // The generation line of a run; empty when there is none.
  QString RunLine(const QString &runId) const {
    // The first matching line wins, so two runs under one identifier cannot be told apart here.
    // The object must exist before the run starts, since the capture begins with its member.
    for (const QString &l : log_.Lines())
      if (l.startsWith(QStringLiteral("generation run=") + runId))
        return l;
    return QString();
  }

private:
  test::LogCapture log_{"nm.server"};
};

// Each test gets its own database with schema and demo data, on the backend given as parameter.
// Tests adjust settings_ or the tables first and then call Service(). SplitRead builds on the same
// fixture and adds its own runs.
class GenerationRun : public ::testing::TestWithParam<Backend> {
protected:
  // The order matters: the connection is configured from the test database before it is opened,
  // and the tables must exist before the demo rows go in. The fixture has no TearDown of its own;
  // its members clean up as they are destroyed.
  void SetUp() override {
    tdb_ = std::make_unique<test::TestDatabase>(GetParam(), QStringLiteral("gen"));
    NM_REQUIRE_DB(*tdb_);
    tdb_->configure(db_);
    db_.Open();
    ApplySchema(db_);
    FillDemoData(db_, EncodeDate(2027, 1, 10));
    // The clock stands still at 1 February 2027, 08:30:15. The header record carries this time as
    // 20270201083015, so two runs over the same movements can be compared byte for byte; with the
    // real clock their headers would differ.
    settings_.clock = [] { return EncodeDateTime(2027, 2, 1, 8, 30, 15, 0); };
  }

  // Builds a new service from the settings as they are at the call. Tests that change settings_ do
  // it before they call this, and those that change it between runs build another service.
  GenerationService Service() {
    return GenerationService(db_, RegisteredPreview(), history_, settings_);
  }

  // Returns the error log texts of one company under kSession, in entry order. The run identifier
  // is not part of the condition, so entries of successive runs would come back mixed; tests that
  // run more than once in a database empty GN_DLOGE in between.
  QStringList LogTexts(int16_t company = 1) {
    TParams p;
    p.CreateParam(TFieldType::ftSmallint, QStringLiteral("E")).SetAsSmallInt(company);
    p.CreateParam(TFieldType::ftInteger, QStringLiteral("S")).SetAsInteger(kSession);
    QSqlQuery q = db_.Execute(QStringLiteral("SELECT TXT_ERRO FROM GN_DLOGE WHERE COD_EMPR = :E "
                                             "AND RMT_LOGP = :S ORDER BY RMT_ERRO"),
                              p);
    QStringList out;
    while (q.next())
      out << q.value(0).toString();
    return out;
  }

  // Members are destroyed in reverse order of declaration, so the connection db_ goes before the
  // test database it was configured from. Keep tdb_ declared first.
  std::unique_ptr<test::TestDatabase> tdb_;
  SDatabase db_;
  Settings settings_;
  const history::StoredRunHistory history_;
};

// The three outcomes are success (result 0, no warnings), success with a warning (result 0, one
// warning, the file still delivered) and failure (result 1, no file). Both companies go through
// all three, with their own document numbers and sizes.
TEST_P(GenerationRun, TheDemoDocumentsShowTheThreeOutcomes) {
  struct Case {
    int16_t company;
    const char *document;
    int32_t result, warnings, details, movements;
    std::vector<int> codes; // of the error log entries, in order
  } cases[] = {
      {1, "1001", 0, 0, 144, 168, {}},
      {1, "1002", 0, 1, 147, 171, {kDocumentoDescuadrado}},
      {1,
       "1003",
       1,
       0,
       40,
       46,
       {kCuentaVacia, kNaturalezaInvalida, kCuentaRelacionadaVacia, kCentroCostosRequerido}},
      {2, "2001", 0, 0, 96, 112, {}},
      {2, "2002", 0, 1, 99, 115, {kDocumentoDescuadrado}},
      {2,
       "2003",
       1,
       0,
       40,
       46,
       {kCuentaVacia, kNaturalezaInvalida, kCuentaRelacionadaVacia, kCentroCostosRequerido}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.document);
    // All cases log under the same session, so the entries of the previous document have to go
    // before the codes of the next one are compared.
    db_.ExecSQL(QStringLiteral("DELETE FROM GN_DLOGE"));
    GenerationService service = Service();
    Variant reply;
    EXPECT_EQ(service.Procesar(LoginOf(c.company),
                               ProcesarRequest(QString::fromLatin1(c.document), ClientPreviewText(),
                                               CreateGuidText()),
                               reply),
              c.result);
    // The reply has its seven elements for failed runs as well, so FromVariant can read it
    // whatever the outcome.
    ASSERT_EQ(reply.Count(), 7);
    const ProcesarReply r = ProcesarReply::FromVariant(reply);
    EXPECT_EQ(r.warnings, c.warnings);
    EXPECT_EQ(r.detailsWritten, c.details);
    EXPECT_EQ(r.movementsRead, c.movements);
    std::vector<int> codes;
    // An entry starts with its code in bold, as in "<b>102:</b>". Skipping the three characters of
    // the tag and taking the next three gives "102", which toInt turns into the number to compare.
    for (const QString &t : LogTexts(c.company))
      codes.push_back(t.mid(3, 3).toInt());
    EXPECT_EQ(codes, c.codes);
    const QByteArray &bytes = r.bytes;
    // A run with faults delivers neither bytes nor a file name, although its counters still tell
    // what was read and written: 46 movements and 40 details for document 1003.
    if (c.result != 0) {
      EXPECT_TRUE(bytes.isEmpty());
      EXPECT_EQ(r.fileName, QString());
      continue;
    }
    EXPECT_EQ(r.fileName, QStringLiteral("InterfazContable_%1_20270101_20270131.txt")
                              .arg(QString::fromLatin1(c.document)));
    // Records are 130 bytes long and the file has two besides the details, the header and the
    // control record. Document 1001 with 144 details gives 146 * 130 = 18980 bytes, document 1002
    // with 147 gives 149 * 130 = 19370.
    EXPECT_EQ(bytes.size(), (c.details + 2) * 130);
    // The control record counts the details; it balances unless the run warned.
    const QByteArray control = bytes.right(130);
    // The nine digits from offset 2 of the control record are the detail count. The two
    // 19-character fields that follow, at offsets 11 and 30, are the totals compared below;
    // comparing them as text is enough, because both have the same width and format.
    EXPECT_EQ(control.mid(2, 9).toInt(), c.details);
    EXPECT_EQ(control.mid(11, 19) == control.mid(30, 19), c.warnings == 0) << control.toStdString();
  }
}

TEST_P(GenerationRun, TheHeaderCarriesTheCompanyInTheConfiguredEncoding) {
  // The literals are split in two because a hexadecimal escape takes in all the hex digits that
  // follow: written together, the "a" after \xED or \xAD would become part of the escape. The same
  // name is 15 bytes in Windows-1252 and 17 in UTF-8.
  for (auto [encoding, name] : {std::pair{FileEncoding::Windows1252, QByteArray("Compa\xF1\xED"
                                                                                "a Andina")},
                                std::pair{FileEncoding::Utf8, QByteArray("Compa\xC3\xB1\xC3\xAD"
                                                                         "a Andina")}}) {
    settings_.encoding = encoding;
    Variant reply;
    GenerationService service = Service();
    ASSERT_EQ(service.Procesar(
                  LoginOf(1),
                  ProcesarRequest(QStringLiteral("1001"), ClientPreviewText(), CreateGuidText()),
                  reply),
              0);
    const QByteArray bytes = ProcesarReply::FromVariant(reply).bytes;
    EXPECT_EQ(bytes.left(22), QByteArray("0100001000000900123456"));
    // The name starts at offset 22, straight after the fixed prefix checked above. Its length is
    // taken from the expected bytes, because it depends on the encoding.
    EXPECT_EQ(bytes.mid(22, name.size()), name);
    // The document number is padded with blanks to its field width and followed by the first date,
    // the last date and the time of the run, which is the fixture's fixed clock.
    EXPECT_TRUE(bytes.contains("1001                2027010120270131"
                               "20270201083015"));
  }
}

// Checks the complete wording of the entries, not just their codes. The four faults come in the
// order of the movements they name (35, 38, 39, 40), so the codes are not in ascending order, and
// an empty value is written as "(vacío)".
TEST_P(GenerationRun, FaultsAndTheImbalanceAreLoggedWithTheirEntryTexts) {
  Variant reply;
  GenerationService service = Service();
  ASSERT_EQ(service.Procesar(LoginOf(1), ProcesarRequest(QStringLiteral("1003")), reply), 1);
  EXPECT_EQ(
      LogTexts(),
      (QStringList{
          "<b>102:</b>  Movimiento 35 (Contabilización 1, Proceso 2, Fecha 15/01/2027, Cuenta "
          "(vacío), "
          "Naturaleza D, Centro de costos 10, Tercero 33333333): la cuenta está vacía.",
          "<b>101:</b>  Movimiento 38 (Contabilización 1, Proceso 2, Fecha 15/01/2027, Cuenta "
          "510595, "
          "Naturaleza X, Centro de costos 10, Tercero 33333333): la naturaleza «X» no es D "
          "(débito) "
          "ni C (crédito).",
          "<b>104:</b>  Movimiento 39 (Contabilización 1, Proceso 2, Fecha 31/01/2027, Cuenta "
          "250505, "
          "Naturaleza C, Centro de costos 99, Tercero 44444444): la cuenta relacionada configurada "
          "para la contabilización 1 y el centro de costos 99 está vacía.",
          "<b>103:</b>  Movimiento 40 (Contabilización 1, Proceso 2, Fecha 31/01/2027, Cuenta "
          "510506, "
          "Naturaleza D, Centro de costos (vacío), Tercero 44444444): la cuenta 510506 exige "
          "centro "
          "de costos y el movimiento no lo tiene.",
      }));

  // The second run uses the same session as the first, so the log is emptied to leave the
  // imbalance as the only entry. It also has its own run identifier.
  db_.ExecSQL(QStringLiteral("DELETE FROM GN_DLOGE"));
  const QString other = QStringLiteral("{3F2504E0-4F89-11D3-9A0C-0305E82C3302}");
  ASSERT_EQ(service.Procesar(LoginOf(1),
                             ProcesarRequest(QStringLiteral("1002"), ClientPreviewText(), other),
                             reply),
            0);
  // The difference is debits minus credits: 32200596.50 - 32200596.51 = -0.01. A single cent is
  // enough for the warning, yet the run still returns 0.
  EXPECT_EQ(LogTexts(), (QStringList{"<b>203:</b>  El documento 1002 no cuadra: débitos "
                                     "32200596.50, créditos 32200596.51, diferencia -0.01."}));
}

// Compares two views of one finished run: the row in GN_RGPRO, which a monitor reads directly, and
// the reply of Progreso. Both must give the same 168 movements as read and as total.
TEST_P(GenerationRun, TheRegistryRowAndProgresoTellTheCountersOfTheRun) {
  Variant reply;
  GenerationService service = Service();
  ASSERT_EQ(service.Procesar(LoginOf(1), ProcesarRequest(QStringLiteral("1001")), reply), 0);

  QSqlQuery q = db_.Execute(QStringLiteral("SELECT RMT_IPRO, COD_EMPR, COD_USUA, COD_PROG, "
                                           "NRO_REGI, NUM_RGPR, DES_RGPR, RES_RGPR, COD_EMPL, "
                                           "NOM_EMPL FROM GN_RGPRO"),
                            TParams());
  ASSERT_TRUE(q.next());
  EXPECT_EQ(q.value(0).toInt(), kSession);
  EXPECT_EQ(q.value(1).toInt(), 1);
  EXPECT_EQ(q.value(2).toString(), QStringLiteral("ADMIN"));
  EXPECT_EQ(q.value(3).toString(), QStringLiteral("QNmIcEnt"));
  EXPECT_EQ(q.value(4).toInt(), 168);
  EXPECT_EQ(q.value(5).toDouble(), 168.0);
  EXPECT_EQ(q.value(6).toString(), kPasoTerminado);
  EXPECT_EQ(q.value(7).toString(), QStringLiteral("G"));
  // The last movement read: the overtime of the twelfth employee.
  EXPECT_EQ(q.value(8).toDouble(), 1100187.0);
  EXPECT_EQ(q.value(9).toString(), QStringLiteral("510515"));
  EXPECT_FALSE(q.next()) << "one row per run";

  Variant progress;
  // The request names the user in lower case while the run was started by ADMIN, and it is still
  // answered: the user's case makes no difference.
  EXPECT_EQ(service.Progreso(LoginOf(1), ProgresoRequest(1, QStringLiteral("admin")), progress), 0);
  ASSERT_EQ(progress.Count(), 7);
  const ProgresoReply p = ProgresoReply::FromVariant(progress);
  EXPECT_EQ(p.step, kPasoTerminado);
  EXPECT_EQ(p.detailsWritten, 144);
  EXPECT_EQ(p.movementsRead, 168);
  EXPECT_EQ(p.movementsTotal, 168);
  EXPECT_EQ(p.faults, 0);
  EXPECT_EQ(p.warnings, 0);

  // Another login, another company, another run: not found, and nothing told.
  const struct {
    Login login;
    Variant request;
  } refused[] = {
      {{1, QStringLiteral("OTRO"), QStringLiteral("QNmIcEnt")}, ProgresoRequest(1, "OTRO")},
      {LoginOf(2), ProgresoRequest(2, "ADMIN")},
      {LoginOf(1), ProgresoRequest(2, "ADMIN")},
      {LoginOf(1),
       ProgresoRequest(1, "ADMIN", QStringLiteral("{00000000-0000-0000-0000-000000000000}"))},
  };
  for (const auto &r : refused) {
    try {
      service.Progreso(r.login, r.request, progress);
      // Reached only when Progreso returned instead of throwing. Without this line, a request that
      // was answered would let the test pass with nothing checked.
      ADD_FAILURE() << "counters told to " << r.login.user.toStdString();
    } catch (const Exception &e) {
      EXPECT_TRUE(e.Message().startsWith(QStringLiteral("No se encontró la ejecución {")))
          << e.Message().toStdString();
    }
  }
}

// The service compares the statement in the request with the registered one. Differences in blanks
// and line breaks are accepted; a changed condition, an appended statement, another table or an
// empty text is refused before any movement is read.
TEST_P(GenerationRun, ARequestWithAnotherStatementIsRefusedAndNothingIsRead) {
  const QString preview = ClientPreviewText();
  const struct {
    const char *what;
    QString sql;
    bool accepted;
  } cases[] = {
      {"as sent", preview, true},
      {"on one line with other blanks",
       QString(preview).replace(QStringLiteral("\r\n"), QStringLiteral("   ")), true},
      {"widened condition",
       QString(preview).replace(QStringLiteral("(NRO_DOCU = :P_NRO_DOCU)"),
                                QStringLiteral("(NRO_DOCU = :P_NRO_DOCU) OR 1=1")),
       false},
      {"second statement", preview + QStringLiteral("; DELETE FROM GN_DLOGE"), false},
      {"other table",
       QString(preview).replace(QStringLiteral("NM_NCMOV"), QStringLiteral("GN_USUAR")), false},
      {"empty", QString(), false},
  };
  int run = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    db_.ExecSQL(QStringLiteral("DELETE FROM GN_DLOGE"));
    // Gives each case an identifier of its own: the counter is written with two digits, so the
    // first case ends in 3301 and the sixth in 3306.
    const QString runId =
        QStringLiteral("{3F2504E0-4F89-11D3-9A0C-0305E82C33%1}").arg(++run, 2, 10, QChar(u'0'));
    Variant reply;
    GenerationService service = Service();
    const int32_t result =
        service.Procesar(LoginOf(1), ProcesarRequest(QStringLiteral("1001"), c.sql, runId), reply);
    const ProcesarReply r = ProcesarReply::FromVariant(reply);
    if (c.accepted) {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(r.movementsRead, 168);
      continue;
    }
    // A refused statement is an outcome of the run and not an exception: Procesar returns 1, the
    // reply has zero movements and no bytes, and entry 301 in the error log gives the reason.
    EXPECT_EQ(result, 1);
    EXPECT_EQ(r.movementsRead, 0);
    EXPECT_TRUE(r.bytes.isEmpty());
    EXPECT_EQ(LogTexts(), QStringList{"<b>301:</b>  La consulta de la solicitud no es la consulta "
                                      "de movimientos registrada en el servidor; no se leyó "
                                      "ningún movimiento."});
  }
}

TEST_P(GenerationRun, AMonitorSeesTheRunAdvanceAndACancelledRunStops) {
  // Progress is written after every 20 movements, and the zero interval keeps elapsed time from
  // holding an update back. Both are needed for the exact sequence of counters expected below,
  // however fast the machine is.
  settings_.progressEvery = 20;
  settings_.progressIntervalMs = 0;
  // A connection of its own sees only what the run has committed, as a real monitor would. Reading
  // through db_ would not prove that.
  SDatabase monitor;
  tdb_->configure(monitor);
  monitor.Open();
  std::vector<int> seen, totals;
  bool cancel = false;
  // The service calls this during the run and stops when it returns true. It captures cancel by
  // reference, so the same function serves both runs. A missing registry row is recorded as -1,
  // which would show up as a mismatch in the expected values.
  const auto poll = [&] {
    QSqlQuery q =
        monitor.Execute(QStringLiteral("SELECT NRO_REGI, NUM_RGPR FROM GN_RGPRO"), TParams());
    const bool row = q.next();
    seen.push_back(row ? q.value(0).toInt() : -1);
    totals.push_back(row ? q.value(1).toInt() : -1);
    return cancel;
  };
  GenerationService service = Service();
  Variant reply;
  ASSERT_EQ(service.Procesar(LoginOf(1), ProcesarRequest(QStringLiteral("1001")), reply, poll), 0);
  // Asked before each update: the row holds what the previous update wrote.
  EXPECT_EQ(seen, (std::vector<int>{0, 20, 40, 60, 80, 100, 120, 140}));
  // The total is not known while the movements are read: 0, so a monitor keeps its own count
  // instead of showing the run as finished at every look.
  EXPECT_EQ(totals, std::vector<int>(seen.size(), 0));

  cancel = true;
  seen.clear();
  db_.ExecSQL(QStringLiteral("DELETE FROM GN_DLOGE"));
  const QString other = QStringLiteral("{3F2504E0-4F89-11D3-9A0C-0305E82C3399}");
  EXPECT_EQ(service.Procesar(LoginOf(1),
                             ProcesarRequest(QStringLiteral("1001"), ClientPreviewText(), other),
                             reply, poll),
            1);
  // The first look already asks to stop, so there is no second one. The cancelled run returns 1,
  // delivers no bytes and leaves entry 303 as its reason.
  EXPECT_EQ(seen.size(), 1u);
  EXPECT_TRUE(ProcesarReply::FromVariant(reply).bytes.isEmpty());
  EXPECT_EQ(LogTexts(), QStringList{"<b>303:</b>  La generación fue cancelada."});
}

// Document 1001 belongs to company 1. The login of company 2 asks for it with the same statement
// and dates and gets no movements, because the condition on the company is filled from the login
// and the request has no say in it.
TEST_P(GenerationRun, ALoginReadsOnlyItsOwnCompanysMovements) {
  Variant reply;
  GenerationService service = Service();
  EXPECT_EQ(service.Procesar(LoginOf(2), ProcesarRequest(QStringLiteral("1001")), reply), 0);
  const ProcesarReply r = ProcesarReply::FromVariant(reply);
  EXPECT_EQ(r.movementsRead, 0);
  EXPECT_EQ(r.detailsWritten, 0);
}

// A document without movements (none in the range, another company's, a number that does not
// exist) is not a success with an empty file: the run warns, so the screen offers nothing to save.
TEST_P(GenerationRun, ARunWithoutMovementsEndsWithAWarning) {
  // The first document exists, but for the other company; the second exists for none. Both must
  // look the same to the user, apart from the numbers in the message.
  const struct {
    int16_t company;
    const char *document;
  } cases[] = {{2, "1001"}, {1, "9999"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.document);
    db_.ExecSQL(QStringLiteral("DELETE FROM GN_DLOGE"));
    Variant reply;
    GenerationService service = Service();
    EXPECT_EQ(service.Procesar(LoginOf(c.company),
                               ProcesarRequest(QString::fromLatin1(c.document), ClientPreviewText(),
                                               CreateGuidText()),
                               reply),
              0);
    const ProcesarReply r = ProcesarReply::FromVariant(reply);
    EXPECT_EQ(r.warnings, 1);
    EXPECT_EQ(r.detailsWritten, 0);
    EXPECT_EQ(r.movementsRead, 0);
    EXPECT_EQ(r.faults, 0);
    EXPECT_EQ(LogTexts(c.company),
              QStringList{QStringLiteral("<b>205:</b>  El documento %1 no tiene movimientos de la "
                                         "empresa %2 entre el 01/01/2027 y el 31/01/2027; el "
                                         "archivo no tiene registros de detalle.")
                              .arg(QString::fromLatin1(c.document))
                              .arg(c.company)});
    // The file that was checked (header and control record) still comes back, as with any
    // warning.
    EXPECT_EQ(r.bytes.size(), 2 * 130);
  }
}

// The database groups and sums; the file must be the one that grouping the movements one by one
// in the same order gives (the way the run worked before), whatever order the rows were stored
// in: nulls and empty texts apart, and amounts of whole cents giving the same cents however
// they are added up, since the currency rounding absorbs the error of any order of addition.
TEST_P(GenerationRun, TheDatabasesGroupsAreThoseOfGroupingTheMovementsOneByOne) {
  // The fixed seed repeats the same rows on every execution with the same library, so a failure
  // can be reproduced.
  std::mt19937 random(4242);
  struct Row {
    Variant tip, nat, ccos, terc;
    QString cuen;
    int16_t ipro;
    int day;
    int64_t cents;
  };
  std::vector<Row> rows;
  const Variant null = Null();
  // Keys that differ only by a null: separate groups that write the same field values.
  for (const Variant &tip : {null, Variant(QString()), Variant(QStringLiteral("N"))})
    for (const Variant &ccos : {null, Variant(int32_t(0)), Variant(int32_t(7))})
      rows.push_back(
          {tip, Variant(QStringLiteral("D")), ccos, null, QStringLiteral("5105"), 1, 3, 100});
  // One credit balances the nine debits: rows.size() is still 9 when the amount is computed, so it
  // is 900 cents.
  rows.push_back({Variant(QStringLiteral("N")), Variant(QStringLiteral("C")), null, Variant(0.0),
                  QStringLiteral("2370"), 1, 3, 100 * static_cast<int64_t>(rows.size())});
  for (int i = 0; i < 3000; ++i) {
    // All the varying columns derive from a group number below 60. Its remainders by 3, 4, 5 and 7
    // tell apart up to 420 numbers, so different groups cannot share a key. Amounts run from
    // -500000.00 to 1499999.99. Debits and credits need not balance, since an imbalance is a
    // warning and the result stays 0.
    const int group = static_cast<int>(random() % 60);
    rows.push_back({Variant(QStringLiteral("N")),
                    Variant(group % 2 ? QStringLiteral("C") : QStringLiteral("D")),
                    Variant(int32_t(group % 3)), Variant(1000000.0 + group % 7),
                    QStringLiteral("51%1").arg(group % 5), static_cast<int16_t>(group % 4),
                    1 + group % 28, static_cast<int64_t>(random() % 200000000) - 50000000});
  }
  // Stores the rows in random order, so that neither the database nor the service can rely on
  // equal keys having been inserted together.
  std::shuffle(rows.begin(), rows.end(), random);
  // One transaction holds all 3010 inserts, which spares a commit for each row. It has to be
  // committed before the run, which must find the rows.
  db_.StartTransaction();
  for (const Row &r : rows) {
    TParams p;
    // SetValue passes a null on as a null, while the typed setters used for the other columns take
    // a plain value. The parameter's type is set either way, so the database knows it even when
    // the value is null.
    p.CreateParam(TFieldType::ftString, QStringLiteral("T")).SetValue(r.tip);
    p.CreateParam(TFieldType::ftSmallint, QStringLiteral("I")).SetAsSmallInt(r.ipro);
    p.CreateParam(TFieldType::ftDateTime, QStringLiteral("F"))
        .SetAsDateTime(EncodeDate(2027, 1, r.day));
    p.CreateParam(TFieldType::ftString, QStringLiteral("C")).SetAsString(r.cuen);
    p.CreateParam(TFieldType::ftString, QStringLiteral("N")).SetValue(r.nat);
    p.CreateParam(TFieldType::ftSmallint, QStringLiteral("O")).SetValue(r.ccos);
    p.CreateParam(TFieldType::ftFloat, QStringLiteral("R")).SetValue(r.terc);
    p.CreateParam(TFieldType::ftFloat, QStringLiteral("V"))
        .SetAsFloat(static_cast<double>(r.cents) / 100.0);
    db_.ExecSQL(QStringLiteral("INSERT INTO NM_NCMOV (COD_EMPR, NRO_DOCU, COD_CONT, COD_IPRO, "
                               "FEC_PROC, COD_CUEN, TIP_CONT, NAT_TRAN, COD_CCOS, COD_TERC, "
                               "CAM_RELA, VAL_TRAN) VALUES (1, 'SUMAS', 9, :I, :F, :C, :T, :N, "
                               ":O, :R, '', :V)"),
                p);
  }
  db_.Commit();

  // The reference: every movement read in the grouping order and grouped one by one, the way
  // the run grouped before the database did.
  QString order = QStringLiteral(
      "TIP_CONT, COD_CONT, COD_IPRO, FEC_PROC, COD_CUEN, NAT_TRAN, COD_CCOS, COD_TERC");
  // PostgreSQL puts nulls last in an ascending order and SQLite puts them first. Joining with "
  // NULLS FIRST, " and adding it once more at the end gives all eight columns the same rule, so
  // the reference has one order on both backends.
  if (db_.Dialect() == TSqlDialect::PG)
    order = order.split(QStringLiteral(", ")).join(QStringLiteral(" NULLS FIRST, ")) +
            QStringLiteral(" NULLS FIRST");
  QSqlQuery q = db_.Execute(QStringLiteral("SELECT TIP_CONT, COD_CONT, COD_IPRO, FEC_PROC, "
                                           "COD_CUEN, NAT_TRAN, COD_CCOS, COD_TERC, VAL_TRAN "
                                           "FROM NM_NCMOV WHERE NRO_DOCU = 'SUMAS' ORDER BY ") +
                                order,
                            TParams());
  // Keeps a database null as an empty optional instead of converting it. A plain toString or toInt
  // would turn null into an empty text or 0 and merge groups that must stay apart.
  const auto opt = [](const QVariant &v, auto f) {
    return v.isNull() ? std::nullopt : std::optional(f(v));
  };
  // Adjacent equal keys make one group; each amount is added as it comes.
  std::vector<GroupedMovement> groups;
  while (q.next()) {
    const auto text = [](const QVariant &v) { return v.toString(); };
    const auto small = [](const QVariant &v) { return static_cast<int16_t>(v.toInt()); };
    const auto real = [](const QVariant &v) { return v.toDouble(); };
    const GroupKey key{
        opt(q.value(0), text),
        opt(q.value(1), small),
        opt(q.value(2), small),
        FromSqlValue(q.value(3), TFieldType::ftDateTime, QStringLiteral("FEC_PROC")).AsDate(),
        opt(q.value(4), text),
        opt(q.value(5), text),
        opt(q.value(6), small),
        opt(q.value(7), real)};
    const double amount = real(q.value(8));
    // Comparing with the last group is enough because the rows come sorted by the whole key, so
    // equal keys are next to each other. A new key opens a group numbered from 1 with this
    // movement as its first.
    if (groups.empty() || !(groups.back().key == key)) {
      groups.push_back({static_cast<int32_t>(groups.size()) + 1, key, amount, 1});
    } else {
      *groups.back().valTran += amount;
      ++groups.back().movements;
    }
  }
  QByteArray expected;
  int32_t movements = 0;
  for (const GroupedMovement &g : groups) {
    // The reference records go through the same BuildDetail and EncodeRecord as the service's.
    // What is compared is therefore the grouping, the order and the sums, and not the layout of a
    // record.
    expected += EncodeRecord(BuildDetail(g, QString(), FileEncoding::Windows1252).text,
                             FileEncoding::Windows1252);
    movements += g.movements;
  }
  // Makes sure the reference covers all the inserted rows before anything is compared with it; a
  // reference that lost rows would prove nothing.
  ASSERT_EQ(movements, static_cast<int32_t>(rows.size()));

  Variant reply;
  GenerationService service = Service();
  ASSERT_EQ(service.Procesar(LoginOf(1), ProcesarRequest(QStringLiteral("SUMAS")), reply), 0)
      << LogTexts().join(u'\n').toStdString();
  const ProcesarReply r = ProcesarReply::FromVariant(reply);
  EXPECT_EQ(r.detailsWritten, static_cast<int32_t>(groups.size()));
  EXPECT_EQ(r.movementsRead, movements);
  const QByteArray &file = r.bytes;
  ASSERT_EQ(file.size(), expected.size() + 2 * 130);
  // Compares record by record so that a failure names the detail. The header takes the first 130
  // bytes of the file, so the third detail is at 260 in the reference and at 390 in the file.
  for (qsizetype at = 0; at < expected.size(); at += 130)
    ASSERT_EQ(file.mid(130 + at, 130), expected.mid(at, 130)) << "detail " << at / 130 + 1;

  // Whole cents, added in any order, round to the same cents.
  for (int trial = 0; trial < 50; ++trial) {
    std::vector<int64_t> group;
    for (int i = 0; i < 200; ++i)
      group.push_back(static_cast<int64_t>(random() % 200000000) - 50000000);
    // The exact sum is kept in whole cents as integers. Adding 200 amounts below 1500000.00 stays
    // under 300000000, where a double's rounding error per addition is some hundred-millionths;
    // the total error is far below the half cent that would change the result.
    const int64_t exact = std::accumulate(group.begin(), group.end(), int64_t(0));
    for (int order = 0; order < 5; ++order) {
      std::shuffle(group.begin(), group.end(), random);
      double sum = 0;
      for (int64_t c : group)
        sum += static_cast<double>(c) / 100.0;
      ASSERT_EQ(AmountCents(sum), exact) << "trial " << trial;
    }
  }
}

TEST_P(GenerationRun, AValueTooLongForItsFieldIsReportedNotCutSilently) {
  // The new name has 46 characters for a field of 40. The cut falls after the blank behind
  // "Temporales", which is why the text expected below ends in a blank before the closing quote.
  db_.ExecSQL(QStringLiteral("UPDATE GN_EMPRE SET NOM_EMPR = 'Compañía Andina de Servicios "
                             "Temporales S.A.S.' WHERE COD_EMPR = 1"));
  Variant reply;
  GenerationService service = Service();
  EXPECT_EQ(service.Procesar(LoginOf(1), ProcesarRequest(QStringLiteral("1001")), reply), 0);
  const ProcesarReply r = ProcesarReply::FromVariant(reply);
  // A cut value is a warning and not a fault: the run returns 0 and the file is delivered, with
  // entry 201 telling both the full and the written value.
  EXPECT_EQ(r.warnings, 1);
  EXPECT_FALSE(r.bytes.isEmpty());
  EXPECT_EQ(LogTexts(), QStringList{"<b>201:</b>  Encabezado del archivo: el valor «Compañía "
                                    "Andina de Servicios Temporales S.A.S.» no cabe en el campo "
                                    "«Nombre de la empresa» (40 caracteres); se escribió «Compañía "
                                    "Andina de Servicios Temporales »."});
}

// A request that cannot be read is refused with an exception, unlike a wrong statement, which ends
// a run with a logged fault. The last check confirms that such requests leave nothing in the error
// log.
TEST_P(GenerationRun, MalformedRequestsAreRefusedWithAClearMessage) {
  GenerationService service = Service();
  Variant shortRequest = Variant::CreateArray(0, 3);
  // The first element names the operation correctly, so what is refused is the length of the array
  // and nothing else.
  shortRequest.Put(0, Variant("Procesar"));
  Variant badDate = ProcesarRequest(QStringLiteral("1001"));
  // Starts from a valid request and spoils a single element, the first date, so the message must
  // point at position 4. The text after that position is left out of the comparison.
  badDate.Put(4, Variant("mañana"));
  const struct {
    Variant request;
    const char *message;
  } cases[] = {
      {shortRequest, "La solicitud «Procesar» no es válida: debe tener 8 elementos."},
      {ProcesarRequest(QStringLiteral("1001"), ClientPreviewText(), QStringLiteral("run-1")),
       "La solicitud «Procesar» no es válida: el identificador de ejecución «run-1» no es un "
       "GUID."},
      {badDate, "La solicitud «Procesar» no es válida: el elemento 4: "},
  };
  for (const auto &c : cases) {
    Variant reply;
    try {
      service.Procesar(LoginOf(1), c.request, reply);
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const EInvalidRequest &e) {
      EXPECT_TRUE(e.Message().startsWith(QString::fromUtf8(c.message)))
          << e.Message().toStdString();
    }
  }
  EXPECT_TRUE(LogTexts().isEmpty());
}

// Goes through the server's dispatcher instead of calling the service. The session in the request
// and the one of the login may differ as long as both belong to the same user; a session of
// another user ends in EAccessDenied.
TEST_P(GenerationRun, ThroughTheServersGenericHook) {
  TGenericOperations operations;
  RegisterGenerationOperations(operations, db_, history_);
  TSessionStore sessions(db_);
  const int32_t session = sessions.Create(QStringLiteral("ADMIN"), 1);
  TLoginContext login;
  login.user = QStringLiteral("ADMIN");
  login.company = 1;
  login.program = QStringLiteral("QNmIcEnt");
  // The worker's own login: another session than the one the request names.
  login.sessionId = sessions.Create(QStringLiteral("ADMIN"), 1);

  const Variant request =
      ProcesarRequest(QStringLiteral("1001"), ClientPreviewText(), kRun, session);
  Variant reply;
  TGenericCall procesar(login, db_, sessions, {}, request, reply);
  EXPECT_EQ(operations.Dispatch(procesar), 0);
  EXPECT_EQ(ProcesarReply::FromVariant(reply).detailsWritten, 144);

  const Variant progreso = ProgresoRequest(1, QStringLiteral("ADMIN"), kRun, session);
  Variant counters;
  TGenericCall progress(login, db_, sessions, {}, progreso, counters);
  EXPECT_EQ(operations.Dispatch(progress), 0);
  const ProgresoReply p = ProgresoReply::FromVariant(counters);
  EXPECT_EQ(p.detailsWritten, 144);
  EXPECT_EQ(p.movementsRead, 168);

  // A session of another user is refused by the hook before the run starts.
  const int32_t foreign = sessions.Create(QStringLiteral("OTRO"), 1);
  const Variant foreignRequest =
      ProcesarRequest(QStringLiteral("1001"), ClientPreviewText(),
                      QStringLiteral("{3F2504E0-4F89-11D3-9A0C-0305E82C3388}"), foreign);
  TGenericCall refused(login, db_, sessions, {}, foreignRequest, reply);
  EXPECT_THROW(operations.Dispatch(refused), EAccessDenied);
}

// A small run once more on the same connections prepares nothing (each statement with parameters is
// kept on its connection) and sends a known number of statements: the count is printed and
// bounded, so a statement added to every run is seen.
TEST_P(GenerationRun, ASmallRunOnceMorePreparesNothingAndSendsFewStatements) {
  if (GetParam() != Backend::PG)
    GTEST_SKIP() << "statements are kept prepared on PostgreSQL";
  TGenericOperations operations;
  RegisterGenerationOperations(operations, db_, history_);
  TSessionStore sessions(db_);
  TLoginContext login;
  login.user = QStringLiteral("ADMIN");
  login.company = 1;
  login.program = QStringLiteral("QNmIcEnt");
  login.sessionId = sessions.Create(login.user, 1);
  // Runs through the hook as a client's call would, and checks the result of each run, so a low
  // statement count cannot come from a run that did less work. Registration and session creation
  // stay outside the measured call.
  const auto run = [&](const QString &runId) {
    const Variant request =
        ProcesarRequest(QStringLiteral("1001"), ClientPreviewText(), runId, login.sessionId);
    Variant reply;
    TGenericCall procesar(login, db_, sessions, {}, request, reply);
    EXPECT_EQ(operations.Dispatch(procesar), 0);
    EXPECT_EQ(ProcesarReply::FromVariant(reply).detailsWritten, 144);
  };
  // The first run has no last file to compare with; the second one has.
  run(QStringLiteral("{3F2504E0-4F89-11D3-9A0C-0305E82C3501}"));
  run(QStringLiteral("{3F2504E0-4F89-11D3-9A0C-0305E82C3502}"));
  const SDatabase::TSent sent = test::SentDuring("a run of 1001 once more", [&] {
    run(QStringLiteral("{3F2504E0-4F89-11D3-9A0C-0305E82C3503}"));
  });
  EXPECT_EQ(sent.prepared, 0);
  // A run's statements today, its transactions' BEGIN and COMMIT included (its 168 movements
  // write no progress between its steps); a change that makes every run send more moves this
  // number and says why.
  EXPECT_LE(sent.statements, 42);
}

// Two threads share one service and one database object. The first job ends with a warning and the
// second with faults, so a counter, log entry or registry row that went to the wrong company would
// show in the checks after the join.
TEST_P(GenerationRun, RunsOfTwoCompaniesAtOnceKeepTheirOwnRowsAndCounters) {
  GenerationService service = Service();
  struct Job {
    int16_t company;
    QString document, runId;
    int32_t result = -1, details = 0;
    QString error;
  } jobs[] = {
      {1,
       QStringLiteral("1002"),
       QStringLiteral("{3F2504E0-4F89-11D3-9A0C-0305E82C3401}"),
       -1,
       0,
       {}},
      {2,
       QStringLiteral("2003"),
       QStringLiteral("{3F2504E0-4F89-11D3-9A0C-0305E82C3402}"),
       -1,
       0,
       {}},
  };
  std::vector<std::thread> threads;
  for (Job &job : jobs)
    threads.emplace_back([&service, &job] {
      // An exception that left a thread's function would end the whole process. It is kept as text
      // in the job and checked on the main thread once both threads are joined.
      try {
        Variant reply;
        job.result =
            service.Procesar(LoginOf(job.company),
                             ProcesarRequest(job.document, ClientPreviewText(), job.runId), reply);
        job.details = ProcesarReply::FromVariant(reply).detailsWritten;
      } catch (const Exception &e) {
        job.error = e.Message();
      }
    });
  for (std::thread &t : threads)
    t.join();
  EXPECT_EQ(jobs[0].error, QString());
  EXPECT_EQ(jobs[1].error, QString());
  EXPECT_EQ(jobs[0].result, 0);
  EXPECT_EQ(jobs[0].details, 147);
  EXPECT_EQ(jobs[1].result, 1);
  EXPECT_EQ(jobs[1].details, 40);
  EXPECT_EQ(LogTexts(1).size(), 1);
  EXPECT_EQ(LogTexts(2).size(), 4);
  QSqlQuery q = db_.Execute(
      QStringLiteral("SELECT COD_EMPR, NRO_REGI, DES_RGPR FROM GN_RGPRO ORDER BY COD_EMPR"),
      TParams());
  QStringList rows;
  while (q.next())
    rows << QStringLiteral("%1 %2 %3")
                .arg(q.value(0).toInt())
                .arg(q.value(1).toInt())
                .arg(q.value(2).toString());
  EXPECT_EQ(rows, (QStringList{"1 171 Terminado", "2 46 Terminado con errores"}));
}

// FillDemoData can run on a database that already has its data. It must neither duplicate rows nor
// overwrite a row somebody changed, which the renamed company shows.
TEST_P(GenerationRun, LoadingTheDemoAgainAddsNothingAndKeepsWhatIsThere) {
  db_.ExecSQL(QStringLiteral("UPDATE GN_EMPRE SET NOM_EMPR = 'Nombre propio' WHERE COD_EMPR = 2"));
  const auto count = [&](const char *table) {
    QSqlQuery q = db_.Execute(
        QStringLiteral("SELECT COUNT(*) FROM %1").arg(QString::fromLatin1(table)), TParams());
    return q.next() ? q.value(0).toInt() : -1;
  };
  const int movements = count("NM_NCMOV"), parameters = count("NM_NCMCO") + count("NM_NCRCO");
  // The six numbers are the movements of the six demo documents, as in the outcomes test: 658 rows
  // in all.
  EXPECT_EQ(movements, 168 + 171 + 46 + 112 + 115 + 46);
  FillDemoData(db_, EncodeDate(2027, 1, 10));
  EXPECT_EQ(count("NM_NCMOV"), movements);
  EXPECT_EQ(count("NM_NCMCO") + count("NM_NCRCO"), parameters);
  EXPECT_EQ(count("GN_EMPRE"), 2);
  QSqlQuery q =
      db_.Execute(QStringLiteral("SELECT NOM_EMPR FROM GN_EMPRE WHERE COD_EMPR = 2"), TParams());
  ASSERT_TRUE(q.next());
  EXPECT_EQ(q.value(0).toString(), QStringLiteral("Nombre propio"));
}

TEST_P(GenerationRun, EachRunWritesOneServerLogLineAtItsEnd) {
  ServerLog log;
  Variant reply;
  GenerationService service = Service();
  ASSERT_EQ(service.Procesar(LoginOf(1), ProcesarRequest(QStringLiteral("1001")), reply), 0);
  const QString line = log.RunLine(kRun);
  // The byte count is (144 + 2) * 130 = 18980. The duration varies, so the comparison stops at
  // "ms=". A successful run has no cause in its line.
  EXPECT_TRUE(line.contains(QStringLiteral(" user=ADMIN company=1 document=\"1001\" "
                                           "dates=2027-01-01..2027-01-31 outcome=success read=168 "
                                           "written=144 bytes=18980 ms=")))
      << line.toStdString();
  EXPECT_FALSE(line.contains(QStringLiteral("cause="))) << line.toStdString();

  // A client's text cannot break the line in two.
  const QString other = QStringLiteral("{3F2504E0-4F89-11D3-9A0C-0305E82C3311}");
  // The line break in the document number is logged as a blank. No such document exists, so the
  // run ends with the warning for no movements and returns 0.
  ASSERT_EQ(service.Procesar(LoginOf(1),
                             ProcesarRequest(QStringLiteral("10\n03"), ClientPreviewText(), other),
                             reply),
            0);
  EXPECT_TRUE(log.RunLine(other).contains(QStringLiteral("document=\"10 03\" ")))
      << log.RunLine(other).toStdString();
}

// Without its row in GN_PROGR the program's code cannot be used in the log rows. The run must
// still save its four messages, now under an empty code; RTRIM makes the comparison hold even if
// the column pads with blanks.
TEST_P(GenerationRun, WithTheProgramMissingFromTheMasterTheLogKeepsEveryMessage) {
  db_.ExecSQL(QStringLiteral("DELETE FROM GN_PROGR"));
  Variant reply;
  GenerationService service = Service();
  EXPECT_EQ(service.Procesar(LoginOf(1), ProcesarRequest(QStringLiteral("1003")), reply), 1);
  EXPECT_EQ(LogTexts().size(), 4);
  QSqlQuery q = db_.Execute(
      QStringLiteral("SELECT COUNT(*) FROM GN_DLOGE WHERE RTRIM(COD_PROG) = ''"), TParams());
  ASSERT_TRUE(q.next());
  EXPECT_EQ(q.value(0).toInt(), 4) << "written under the empty program code";
}

// A trigger that refuses every error log row with the database's own message.
void RefuseLogRows(SDatabase &db) {
  if (db.Dialect() == TSqlDialect::PG) {
    db.ExecSQL(QStringLiteral("CREATE FUNCTION NM_NO_LOG() RETURNS trigger AS $$ BEGIN RAISE "
                              "EXCEPTION 'el registro de errores está lleno'; END $$ LANGUAGE "
                              "plpgsql"));
    db.ExecSQL(QStringLiteral("CREATE TRIGGER NM_NO_LOG BEFORE INSERT ON GN_DLOGE FOR EACH ROW "
                              "EXECUTE FUNCTION NM_NO_LOG()"));
  } else {
    db.ExecSQL(QStringLiteral("CREATE TRIGGER NM_NO_LOG BEFORE INSERT ON GN_DLOGE BEGIN SELECT "
                              "RAISE(ABORT, 'el registro de errores está lleno'); END"));
  }
}

TEST_P(GenerationRun, ALogThatCannotBeWrittenKeepsTheDatabasesReasonAndTheCounters) {
  RefuseLogRows(db_);
  // The two documents cover the singular and the plural wording: 1002 loses one message and 1003
  // loses four. In both cases Procesar throws, even for 1002, which has no faults of its own.
  const struct {
    const char *document;
    const char *lost;
    int32_t details, movements, faults, warnings;
  } cases[] = {
      {"1002", "No se pudo grabar en GN_DLOGE 1 mensaje de la ejecución %1: ", 147, 171, 0, 1},
      {"1003", "No se pudieron grabar en GN_DLOGE los 4 mensajes de la ejecución %1: ", 40, 46, 4,
       0},
  };
  int run = 20;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.document);
    ServerLog log;
    const QString runId =
        QStringLiteral("{3F2504E0-4F89-11D3-9A0C-0305E82C33%1}").arg(++run, 2, 10, QChar(u'0'));
    GenerationService service = Service();
    Variant reply;
    try {
      service.Procesar(LoginOf(1),
                       ProcesarRequest(QString::fromLatin1(c.document), ClientPreviewText(), runId),
                       reply);
      ADD_FAILURE() << "a run whose log was lost reported no error";
    } catch (const Exception &e) {
      EXPECT_TRUE(e.Message().startsWith(QString::fromUtf8(c.lost).arg(runId)))
          << e.Message().toStdString();
      EXPECT_TRUE(e.Message().contains(QStringLiteral("el registro de errores está lleno")))
          << e.Message().toStdString();
    }
    // Asked afterwards (by the screen, on any server): the movements the run did read.
    Variant progress;
    ASSERT_EQ(
        service.Progreso(LoginOf(1), ProgresoRequest(1, QStringLiteral("ADMIN"), runId), progress),
        0);
    const ProgresoReply p = ProgresoReply::FromVariant(progress);
    // The lost log turns the step into the one with errors, while the counters keep what the run
    // really did. For 1002 that means 171 movements, no faults and one warning.
    EXPECT_EQ(p.step, kPasoConErrores);
    EXPECT_EQ(p.detailsWritten, c.details);
    EXPECT_EQ(p.movementsRead, c.movements);
    EXPECT_EQ(p.faults, c.faults);
    EXPECT_EQ(p.warnings, c.warnings);
    const QString line = log.RunLine(runId);
    EXPECT_TRUE(line.contains(QStringLiteral("outcome=failed read=%1 written=%2 bytes=0")
                                  .arg(c.movements)
                                  .arg(c.details)))
        << line.toStdString();
    EXPECT_TRUE(line.contains(QStringLiteral("el registro de errores está lleno")))
        << line.toStdString();
  }
}

TEST_P(GenerationRun, ALockedDatabaseStillTellsTheRunsCause) {
  // Another connection takes the database's writes away once the run has started reading: the
  // run's progress row and its error log can then not be written.
  SDatabase other;
  tdb_->configure(other);
  other.Open();
  const bool pg = GetParam() == Backend::PG;
  if (pg) {
    // Connections opened from now on wait a moment for a lock, then fail.
    other.ExecSQL(
        QStringLiteral("ALTER DATABASE \"%1\" SET lock_timeout = '300ms'").arg(tdb_->database()));
  } else {
    // The busy timeout is an option of the connection and takes effect when it is opened, hence
    // the close and reopen. With 300 ms the run gives up on the lock soon instead of stalling the
    // test.
    db_.Close();
    db_.SetParam(QStringLiteral("Options"), QStringLiteral("QSQLITE_BUSY_TIMEOUT=300"));
    db_.Open();
  }
  bool locked = false;
  db_.SetStatementHook([&](const QString &sql) {
    // The first statement that reads the company master triggers the lock, so the run has passed
    // its start when its writes are blocked. The flag is set first and the lock is taken only
    // once. The transaction on the other connection stays open until the run has ended.
    if (!locked && sql.contains(QStringLiteral("FROM GN_EMPRE"))) {
      locked = true;
      other.StartTransaction();
      if (pg)
        other.ExecSQL(
            QStringLiteral("LOCK TABLE GN_RGPRO, GN_DLOGE, NM_ICEJE IN ACCESS EXCLUSIVE MODE"));
      else
        other.ExecSQL(QStringLiteral("UPDATE GN_PROGR SET NOM_PROG = NOM_PROG"));
    }
    return TStatementAction::Run;
  });
  ServerLog log;
  GenerationService service = Service();
  Variant reply;
  QString message;
  try {
    service.Procesar(LoginOf(1), ProcesarRequest(QStringLiteral("1001")), reply);
  } catch (const Exception &e) {
    message = e.Message();
  }
  // The hook refers to local variables, so it is removed before they go out of scope. The rollback
  // then gives up the locks the other connection held during the run.
  db_.SetStatementHook({});
  other.Rollback();
  ASSERT_TRUE(locked);
  const QString cause = pg ? QStringLiteral("lock") : QStringLiteral("database is locked");
  EXPECT_TRUE(message.startsWith(QStringLiteral("La ejecución %1 falló: ").arg(kRun)))
      << message.toStdString();
  // The cause must appear at least twice: once for the write that failed the run and once for the
  // error log that could not be saved either. The first reason must not be replaced by the second.
  EXPECT_GE(message.count(cause), 2) << "the run's cause and the log's: " << message.toStdString();
  EXPECT_TRUE(log.RunLine(kRun).contains(QStringLiteral("outcome=failed")))
      << log.RunLine(kRun).toStdString();
  EXPECT_TRUE(log.RunLine(kRun).contains(cause)) << log.RunLine(kRun).toStdString();
}

TEST_P(GenerationRun, AReadOnlyDatabaseRefusesTheRunWithItsOwnReason) {
  const bool pg = GetParam() == Backend::PG;
  if (pg) {
    db_.ExecSQL(QStringLiteral("ALTER DATABASE \"%1\" SET default_transaction_read_only = on")
                    .arg(tdb_->database()));
  } else {
    db_.Close();
    // Read-only is an option for opening the database, so the connection is closed and opened
    // again with it. Schema and demo data are already in place, and what fails is the run's first
    // write.
    db_.SetParam(QStringLiteral("Options"), QStringLiteral("QSQLITE_OPEN_READONLY"));
    db_.Open();
  }
  ServerLog log;
  QString message;
  try {
    Variant reply;
    Service().Procesar(LoginOf(1), ProcesarRequest(QStringLiteral("1001")), reply);
  } catch (const Exception &e) {
    message = e.Message();
  }
  const QString cause = pg ? QStringLiteral("read-only transaction")
                           : QStringLiteral("attempt to write a readonly database");
  EXPECT_TRUE(message.contains(cause)) << message.toStdString();
  EXPECT_TRUE(log.RunLine(kRun).contains(QStringLiteral("outcome=failed")))
      << log.RunLine(kRun).toStdString();
  EXPECT_TRUE(log.RunLine(kRun).contains(cause)) << log.RunLine(kRun).toStdString();
}

TEST_P(GenerationRun, ProgresoAnswersFromTheDatabaseOnAnotherConnectionAndService) {
  Variant reply;
  // The first service is a temporary and is gone after this statement. Whatever the second one
  // answers can therefore come only from the database and not from counters held in memory.
  ASSERT_EQ(Service().Procesar(LoginOf(1), ProcesarRequest(QStringLiteral("1001")), reply), 0);
  // Another server process on the same database: its own connection, its own service.
  SDatabase second;
  tdb_->configure(second);
  second.Open();
  GenerationService restarted(second, RegisteredPreview(), history_, settings_);
  Variant progress;
  ASSERT_EQ(restarted.Progreso(LoginOf(1), ProgresoRequest(1, QStringLiteral("ADMIN")), progress),
            0);
  const ProgresoReply p = ProgresoReply::FromVariant(progress);
  EXPECT_EQ(p.step, kPasoTerminado);
  EXPECT_EQ(p.detailsWritten, 144);
  EXPECT_EQ(p.movementsRead, 168);
  EXPECT_EQ(p.movementsTotal, 168);
}

TEST_P(GenerationRun, RunsLeftByAStoppedProcessAreMarkedInterrupted) {
  const QString host = QSysInfo::machineHostName();
  const struct {
    const char *runId;
    QString process;
    bool oldHeartbeat;
    bool interrupted;
  } rows[] = {
      {"{00000000-0000-0000-0000-000000000001}", host + QStringLiteral(":2147483646:1"), false,
       true},
      {"{00000000-0000-0000-0000-000000000002}", RunRegistry::ThisProcess(), true, false},
      {"{00000000-0000-0000-0000-000000000003}", QStringLiteral("otra-maquina:10:5"), true, true},
      {"{00000000-0000-0000-0000-000000000004}", QStringLiteral("otra-maquina:11:5"), false, false},
  };
  // Incremented before use, so the rows get sessions 901 to 904. The request for the first row
  // below therefore names 901.
  int session = 900;
  for (const auto &r : rows) {
    TParams p;
    p.CreateParam(TFieldType::ftString, QStringLiteral("ID"))
        .SetAsString(QString::fromLatin1(r.runId));
    p.CreateParam(TFieldType::ftInteger, QStringLiteral("S")).SetAsInteger(++session);
    p.CreateParam(TFieldType::ftString, QStringLiteral("P")).SetAsString(r.process);
    // A TDateTime counts in days, so subtracting 1.0 makes the heartbeat one day old.
    p.CreateParam(TFieldType::ftDateTime, QStringLiteral("L"))
        .SetAsDateTime(Now() - (r.oldHeartbeat ? 1.0 : 0.0));
    db_.ExecSQL(QStringLiteral("INSERT INTO NM_ICEJE (COD_EJEC, COD_EMPR, COD_USUA, COD_PROG, "
                               "RMT_SESI, DES_PASO, NRO_DETA, NRO_LEID, NRO_TOTA, NRO_FALL, "
                               "NRO_AVIS, IND_TERM, NOM_PROC, FEC_LATI, FEC_INIC) VALUES (:ID, 1, "
                               "'ADMIN', 'QNmIcEnt', :S, 'Leyendo movimientos', 0, 20, 168, 0, 0, "
                               "'N', :P, :L, :L)"),
                p);
    db_.ExecSQL(QStringLiteral("INSERT INTO GN_RGPRO (RMT_IPRO, COD_EMPR, COD_USUA, COD_PROG, "
                               "RES_RGPR, DES_RGPR, NRO_REGI) VALUES (:S, 1, 'ADMIN', 'QNmIcEnt', "
                               "'G', 'Leyendo movimientos', 20)"),
                p);
  }
  GenerationService service = Service();
  Variant reply;
  const Variant request = ProcesarRequest(QStringLiteral("1001"), ClientPreviewText(),
                                          QString::fromLatin1(rows[0].runId), 901);
  // The row still says the run is working, and before MarkInterrupted nobody has declared it dead.
  // The same request is accepted further down, once the run is marked.
  EXPECT_THROW(service.Procesar(LoginOf(1), request, reply), EInvalidRequest)
      << "a run still in progress is not started twice";

  EXPECT_EQ(service.MarkInterrupted(), 2);
  // Starts the numbering again so that each row is matched with the session it was inserted with.
  session = 900;
  for (const auto &r : rows) {
    SCOPED_TRACE(r.runId);
    ++session;
    const Variant progreso =
        ProgresoRequest(1, QStringLiteral("ADMIN"), QString::fromLatin1(r.runId), session);
    Variant progress;
    ASSERT_EQ(service.Progreso(LoginOf(1), progreso, progress), 0);
    const QString step = r.interrupted ? kPasoInterrumpido : kPasoLeyendo;
    const ProgresoReply p = ProgresoReply::FromVariant(progress);
    // Both tables must tell the same step, because Progreso answers from one and a monitor may
    // read the other. The count of 20 movements read survives the marking.
    EXPECT_EQ(p.step, step);
    EXPECT_EQ(p.movementsRead, 20);
    QSqlQuery q = db_.Execute(
        QStringLiteral("SELECT DES_RGPR FROM GN_RGPRO WHERE RMT_IPRO = %1").arg(session),
        TParams());
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toString(), step);
  }
  EXPECT_EQ(service.Procesar(LoginOf(1), request, reply), 0)
      << "an interrupted run may be started again";

  // Without a restart: "Progreso" of a run whose server process is gone tells so at once.
  db_.ExecSQL(QStringLiteral("UPDATE NM_ICEJE SET IND_TERM = 'N', DES_PASO = 'Leyendo "
                             "movimientos', NOM_PROC = '%1' WHERE COD_EJEC = '%2'")
                  .arg(rows[0].process, QString::fromLatin1(rows[0].runId)));
  const Variant progreso =
      ProgresoRequest(1, QStringLiteral("ADMIN"), QString::fromLatin1(rows[0].runId), 901);
  Variant progress;
  ASSERT_EQ(service.Progreso(LoginOf(1), progreso, progress), 0);
  EXPECT_EQ(ProgresoReply::FromVariant(progress).step, kPasoInterrumpido);
}

TEST_P(GenerationRun, TheDatabaseKeepsTheCountersOfTheLastFinishedRuns) {
  // This registry keeps two finished runs. When the third one finishes, the others have end dates
  // of 1 and 2 January 2020, so the run of the first day is the one to go.
  const RunRegistry registry(2);
  const RunOwner owner{1, QStringLiteral("ADMIN"), QStringLiteral("QNmIcEnt"), kSession};
  RunCounters counters;
  counters.step = kPasoTerminado;
  const QStringList ids{QStringLiteral("{00000000-0000-0000-0000-0000000000A1}"),
                        QStringLiteral("{00000000-0000-0000-0000-0000000000A2}"),
                        QStringLiteral("{00000000-0000-0000-0000-0000000000A3}")};
  int day = 0;
  for (const QString &id : ids) {
    ASSERT_TRUE(registry.Start(db_, id, owner, counters));
    EXPECT_FALSE(registry.Start(db_, id, owner, counters)) << "still working";
    // The end date that Finish writes is replaced below. Three runs finished within a moment of
    // each other could have equal times, and which one is oldest would then be left to chance.
    registry.Finish(db_, id, counters);
    // Finished on days of their own, in this order, so the oldest is plain.
    TParams p;
    p.CreateParam(TFieldType::ftDateTime, QStringLiteral("F"))
        .SetAsDateTime(EncodeDate(2020, 1, ++day));
    p.CreateParam(TFieldType::ftString, QStringLiteral("ID")).SetAsString(id);
    db_.ExecSQL(QStringLiteral("UPDATE NM_ICEJE SET FEC_FINA = :F WHERE COD_EJEC = :ID"), p);
  }
  EXPECT_FALSE(registry.Find(db_, ids[0], owner)) << "the oldest finished run goes";
  EXPECT_TRUE(registry.Find(db_, ids[1], owner));
  EXPECT_TRUE(registry.Find(db_, ids[2], owner));
  EXPECT_TRUE(registry.Start(db_, ids[2], owner, counters)) << "a finished run may start again";
  // Started again, it is working once more: its end is gone and another start is refused.
  TParams id;
  id.CreateParam(TFieldType::ftString, QStringLiteral("ID")).SetAsString(ids[2]);
  QSqlQuery q = db_.Execute(
      QStringLiteral("SELECT IND_TERM, FEC_FINA FROM NM_ICEJE WHERE COD_EJEC = :ID"), id);
  ASSERT_TRUE(q.next());
  EXPECT_EQ(q.value(0).toString(), QStringLiteral("N"));
  EXPECT_TRUE(q.value(1).isNull());
  // Ends the SELECT before the registry writes to the same table through the same connection.
  q.finish();
  EXPECT_FALSE(registry.Start(db_, ids[2], owner, counters)) << "working again";
}

// The frames of a SQLite database's write-ahead log, and those of them already copied into the
// database: mxFrame of the WAL-index header and nBackfill of the checkpoint information after its
// two copies, in the -shm file (native byte order).
std::pair<uint32_t, uint32_t> LogFrames(const QString &database) {
  QFile shm(database + QStringLiteral("-shm"));
  if (!shm.open(QIODevice::ReadOnly))
    return {0, 0};
  const QByteArray head = shm.read(100);
  if (head.size() < 100)
    return {0, 0};
  uint32_t frames = 0, backfilled = 0;
  std::memcpy(&frames, head.constData() + 16, 4);
  std::memcpy(&backfilled, head.constData() + 96, 4);
  return {frames, backfilled};
}

TEST_P(GenerationRun, WhatARunWroteIsCheckpointedAfterIt) {
  if (GetParam() != Backend::SQLite)
    GTEST_SKIP() << "a write-ahead log of SQLite's";
  GenerationService service = Service();
  // Taken before the run, because creating the schema and the demo data has written to the log
  // too. Only the growth from here on belongs to the run.
  const uint32_t before = LogFrames(tdb_->database()).first;
  Variant reply;
  ASSERT_EQ(service.Procesar(LoginOf(1), ProcesarRequest(QStringLiteral("1001")), reply), 0);
  // The run's own commits never copy pages into the database (its log only grows by them)...
  const auto [frames, backfilled] = LogFrames(tdb_->database());
  ASSERT_GT(frames, before) << "the run's rows are in the log";
  // ...the checkpoint after it does, on its own thread, while this one holds the database open.
  const QDeadlineTimer deadline(10000);
  std::pair<uint32_t, uint32_t> now{frames, backfilled};
  // Polls every 5 ms for up to ten seconds, since the checkpoint runs on a thread that the test
  // cannot join. The frame count is read again each time along with the copied ones, so both
  // numbers come from the same look.
  while (now.second < now.first && !deadline.hasExpired()) {
    QThread::msleep(5);
    now = LogFrames(tdb_->database());
  }
  EXPECT_EQ(now.second, now.first) << "every frame of the run's log copied into the database";
}

// Runs of documents read in parts: their data, and what a run gave.
class SplitRead : public GenerationRun {
protected:
  struct Outcome {
    int32_t result = -1;
    QByteArray file;
    int32_t details = 0, movements = 0, faults = 0, warnings = 0;
    QStringList log;
  };

  // 600 movements: groups under empty and set accounting types, three accountings and five
  // days, so the read is split between groups that share their leading values; a non-ASCII
  // account (a record the run formats itself) now and then; in FALLAS an invalid nature every 40
  // rows.
  void AddDocument(const char *document) {
    // The date is an expression of the row counter in each backend's own form. The days go from 1
    // to 5, so the leading zero in the SQLite text is enough to keep two digits. The doubled
    // percent signs are reduced to one after the text has been inserted in the statement.
    const QString day =
        GetParam() == Backend::PG
            ? QStringLiteral("TIMESTAMP '2027-01-01' + ((i / 9) %% 5) * INTERVAL '1 day'")
            : QStringLiteral("'2027-01-0' || (1 + (i / 9) %% 5) || ' 00:00:00.000'");
    db_.ExecSQL(
        QStringLiteral(
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 599) "
            "INSERT INTO NM_NCMOV (COD_EMPR, NRO_DOCU, COD_CONT, COD_IPRO, FEC_PROC, COD_CUEN, "
            "TIP_CONT, NAT_TRAN, COD_CCOS, COD_TERC, CAM_RELA, VAL_TRAN) "
            "SELECT 1, '%1', 1 + (i / 3) %% 3, 1, %2, "
            "CASE WHEN i %% 50 = 7 THEN 'CUENTAÑ' ELSE '5105' || (i %% 4) END, "
            "CASE i %% 3 WHEN 0 THEN NULL WHEN 1 THEN 'A' ELSE 'N' END, "
            "CASE WHEN '%1' = 'FALLAS' AND i %% 40 = 3 THEN 'X' WHEN i %% 2 = 0 THEN 'D' "
            "ELSE 'C' END, 10, 1000 + i %% 7, '', (i %% 13) * 1.25 FROM n")
            .arg(QString::fromLatin1(document), day)
            .replace(QStringLiteral("%%"), QStringLiteral("%")),
        TParams());
  }

  // Runs one document with the given number of connections and collects what must not depend on
  // it. With partitionFrom at 1 even 600 movements qualify for a split, so the number of
  // connections alone decides. A new session for each run keeps its log entries apart without
  // emptying the table.
  Outcome Run(int connections, const char *document) {
    settings_.scanConnections = connections;
    settings_.partitionFrom = 1;
    GenerationService service = Service();
    ++session_;
    Variant reply;
    Outcome o;
    o.result = service.Procesar(LoginOf(1),
                                ProcesarRequest(QString::fromLatin1(document), ClientPreviewText(),
                                                CreateGuidText(), session_),
                                reply);
    const ProcesarReply r = ProcesarReply::FromVariant(reply);
    o.file = r.bytes;
    o.details = r.detailsWritten;
    o.movements = r.movementsRead;
    o.faults = r.faults;
    o.warnings = r.warnings;
    TParams p;
    p.CreateParam(TFieldType::ftInteger, QStringLiteral("S")).SetAsInteger(session_);
    QSqlQuery q = db_.Execute(
        QStringLiteral("SELECT TXT_ERRO FROM GN_DLOGE WHERE RMT_LOGP = :S ORDER BY RMT_ERRO"), p);
    while (q.next())
      o.log << q.value(0).toString();
    // Only the note naming the last run differs from one run to the next.
    o.log.removeIf([](const QString &t) { return t.contains(QStringLiteral("última")); });
    return o;
  }

  int32_t session_ = kSession;
};

TEST_P(SplitRead, AReadSplitOverConnectionsGivesTheFileOfOneScan) {
  for (const char *document : {"PARTES", "FALLAS"})
    AddDocument(document);
  // Counts the statements that carry the parameter of a part's first key value; a single scan has
  // none. The counter is atomic because the parts are read over several connections at once, and
  // the hook may be called from more than one thread.
  std::atomic<int> split{0};
  db_.SetStatementHook([&](const QString &sql) {
    if (sql.contains(QStringLiteral(":P_K0")))
      ++split;
    return TStatementAction::Run;
  });
  for (const char *document : {"PARTES", "FALLAS"}) {
    SCOPED_TRACE(document);
    split = 0;
    const Outcome once = Run(1, document);
    EXPECT_EQ(split.load(), 0) << "one scan";
    ASSERT_GT(once.details, 100);
    EXPECT_EQ(once.movements, 600);
    // PARTES has no faults and must give a file; FALLAS has faults and must give none. The split
    // reads are then compared with this single scan, so both outcomes are covered.
    EXPECT_EQ(once.file.isEmpty(), once.faults > 0);
    for (const int connections : {3, 16}) {
      SCOPED_TRACE(connections);
      split = 0;
      const Outcome parts = Run(connections, document);
      EXPECT_GT(split.load(), 1) << "read in parts";
      EXPECT_EQ(parts.result, once.result);
      EXPECT_TRUE(parts.file == once.file) << "the same bytes";
      EXPECT_EQ(parts.details, once.details);
      EXPECT_EQ(parts.movements, once.movements);
      EXPECT_EQ(parts.faults, once.faults);
      EXPECT_EQ(parts.warnings, once.warnings);
      EXPECT_EQ(parts.log, once.log);
    }
  }
  db_.SetStatementHook({});
}

TEST_P(SplitRead, OnPostgreSqlARowCommittedWhileThePartsAreReadEntersNone) {
  if (GetParam() != Backend::PG)
    GTEST_SKIP() << "the parts share one snapshot on PostgreSQL";
  AddDocument("PARTES");
  const Outcome before = Run(1, "PARTES");
  ASSERT_EQ(before.movements, 600);
  ASSERT_FALSE(before.file.isEmpty());
  // When the first part is about to be read, another connection commits a movement into the
  // groups of the last one (accounting type N, accounting 3, the fifth day), which two
  // connections reach only slices later; no part is read before the commit is done.
  SDatabase other;
  tdb_->configure(other);
  // The mutex makes the other parts wait in the hook until the insert is committed, and it guards
  // the flag that lets the insert happen once. Without it a part could be read before the commit,
  // and the test would not show that the snapshot is older than the row.
  std::mutex order;
  bool committed = false;
  db_.SetStatementHook([&](const QString &sql) {
    if (sql.contains(QStringLiteral("GROUP BY"))) {
      std::lock_guard lock(order);
      if (!committed) {
        other.ExecSQL(QStringLiteral(
            "INSERT INTO NM_NCMOV (COD_EMPR, NRO_DOCU, COD_CONT, COD_IPRO, FEC_PROC, COD_CUEN, "
            "TIP_CONT, NAT_TRAN, COD_CCOS, COD_TERC, CAM_RELA, VAL_TRAN) VALUES (1, 'PARTES', 3, "
            "1, TIMESTAMP '2027-01-05', '51052', 'N', 'D', 10, 1002, '', 99.75)"));
        other.Close();
        committed = true;
      }
    }
    return TStatementAction::Run;
  });
  const Outcome during = Run(2, "PARTES");
  db_.SetStatementHook({});
  ASSERT_TRUE(committed) << "read in parts";
  // All the parts read the database as it was when the snapshot was taken, so the new movement is
  // missing from the count, the details and the file. A part with a later view would give 601
  // movements.
  EXPECT_EQ(during.movements, 600);
  EXPECT_EQ(during.details, before.details);
  EXPECT_TRUE(during.file == before.file) << "the file of the database before the commit";
  // The movement was there for the next run.
  EXPECT_EQ(Run(2, "PARTES").movements, 601);
}

TEST_P(SplitRead, AFailingStepOfTheSplitReadFailsTheRunAndLeavesNoTransactionOpen) {
  AddDocument("PARTES");
  const Outcome clean = Run(3, "PARTES");
  ASSERT_EQ(clean.result, 0);
  ASSERT_FALSE(clean.file.isEmpty());
  // Statements of the read, each made to fail once: finding the prefixes, sharing the snapshot,
  // a part's setting and a part's read (the fifth, with two before it on its connection).
  struct Step {
    const char *what;
    int which; // the occurrence that fails
    bool postgres;
  };
  const Step steps[] = {{"MIN(FEC_PROC)", 1, false},
                        {"pg_export_snapshot", 1, true},
                        {"SET TRANSACTION SNAPSHOT", 2, true},
                        {"enable_sort", 3, true},
                        {"GROUP BY", 5, false}};
  for (const Step &step : steps) {
    if (step.postgres && GetParam() != Backend::PG)
      continue;
    SCOPED_TRACE(step.what);
    std::atomic<int> seen{0};
    db_.SetStatementHook([&](const QString &sql) {
      // The counter goes up only for statements that contain the text, and the error is thrown at
      // one exact occurrence. Later ones pass, so a single step fails in a run. The counter is
      // atomic for the parts read at the same time.
      if (sql.contains(QLatin1String(step.what)) && ++seen == step.which)
        throw ESqlError(QStringLiteral("falla inyectada"));
      return TStatementAction::Run;
    });
    const Outcome failed = Run(3, "PARTES");
    db_.SetStatementHook({});
    // If the statement was not sent often enough, nothing was injected and the checks below would
    // be judging an ordinary run.
    ASSERT_GE(seen.load(), step.which) << "the step was reached";
    EXPECT_NE(failed.result, 0);
    EXPECT_TRUE(failed.file.isEmpty());
    EXPECT_TRUE(std::any_of(failed.log.begin(), failed.log.end(), [](const QString &t) {
      return t.contains(QStringLiteral("falla inyectada"));
    })) << failed.log.join(u'\n').toStdString();
    // The connection the service keeps is outside any transaction, and the next run reads the
    // same file as before.
    EXPECT_FALSE(db_.InTransaction());
    // The same service settings and three connections again: a transaction or snapshot left over
    // from the failure would show here as an error or a different file.
    const Outcome after = Run(3, "PARTES");
    EXPECT_EQ(after.result, 0);
    EXPECT_TRUE(after.file == clean.file);
  }
}

// SplitRead is a suite of its own and needs its own instantiation. The tests written for
// GenerationRun are not repeated for it, although it derives from that fixture.
INSTANTIATE_TEST_SUITE_P(Backends, SplitRead, ::testing::Values(Backend::SQLite, Backend::PG),
                         [](const auto &info) {
                           return test::backendName(info.param).toStdString();
                         });

TEST_P(GenerationRun, OnPostgreSqlTheGroupedReadFollowsTheIndexWithoutASort) {
  if (GetParam() != Backend::PG)
    GTEST_SKIP() << "PostgreSQL's plan";
  // A document large enough for the planner to weigh a sort against the index, vacuumed and
  // analysed as autovacuum leaves a table after a bulk insert.
  db_.ExecSQL(
      QStringLiteral(
          "INSERT INTO NM_NCMOV (COD_EMPR, NRO_DOCU, COD_CONT, COD_IPRO, FEC_PROC, COD_CUEN, "
          "TIP_CONT, NAT_TRAN, COD_CCOS, COD_TERC, CAM_RELA, VAL_TRAN) "
          "SELECT 1, 'PLAN', 1, 1, TIMESTAMP '2027-01-01' + (i %% 28) * INTERVAL '1 day', "
          "'5105' || (i %% 10), 'N', CASE WHEN i %% 2 = 0 THEN 'D' ELSE 'C' END, 10, "
          "1000000 + i / 280, '', (i %% 1000) / 100.0 FROM generate_series(0, 199999) i")
          .replace(QStringLiteral("%%"), QStringLiteral("%")),
      TParams());
  // VACUUM cannot run inside a transaction, so this comes before the one opened below for the
  // plan.
  db_.ExecSQL(QStringLiteral("VACUUM ANALYZE NM_NCMOV"), TParams());
  // The whole read, and the reads of a part: a prefix of values, one whose first is NULL.
  const Prefix deep{QStringLiteral("N"), QStringLiteral("1"), QStringLiteral("1"),
                    QStringLiteral("2027-01-05 00:00:00")};
  const Prefix empty{QVariant(), QStringLiteral("1")};
  for (const Prefix &prefix : {Prefix{}, deep, empty}) {
    SCOPED_TRACE(prefix.size());
    // EXPLAIN is not prepared: the values as literals, which the first runs of a prepared
    // statement plan for as well.
    QString sql = GroupedStatement(TSqlDialect::PG, prefix);
    // Values are put in as quoted literals, whose type PostgreSQL takes from the column they are
    // compared with. The longest prefix here has four values, so replacing :P_K1 cannot damage a
    // longer name such as :P_K10.
    for (size_t i = 0; i < prefix.size(); ++i)
      sql.replace(QStringLiteral(":P_K%1").arg(i),
                  QStringLiteral("'%1'").arg(prefix[i].toString()));
    sql.replace(QStringLiteral(":P_FEC_INIC"), QStringLiteral("'2027-01-01 00:00:00'"))
        .replace(QStringLiteral(":P_FEC_FINA"), QStringLiteral("'2027-01-31 00:00:00'"))
        .replace(QStringLiteral(":P_NRO_DOCU"), QStringLiteral("'PLAN'"))
        .replace(QStringLiteral(":P_COD_EMPR"), QStringLiteral("1"));
    QStringList plan;
    // The setting of the grouped read applies inside this transaction, and the rollback undoes it
    // before the next prefix. The inner block destroys the query first, so no result is open when
    // the transaction ends.
    db_.StartTransaction();
    db_.ExecSQL(GroupedReadSetting(TSqlDialect::PG), TParams());
    {
      QSqlQuery q = db_.Execute(QStringLiteral("EXPLAIN ") + sql, TParams());
      while (q.next())
        plan << q.value(0).toString();
    }
    db_.Rollback();
    const QString text = plan.join(u'\n');
    // PostgreSQL stores unquoted names in lower case, hence the comparison without regard to case.
    // The second check rejects full and incremental sorts alike, since both have "Sort" in the
    // plan's text.
    EXPECT_TRUE(text.contains(QStringLiteral("nm_ncmov_gene"), Qt::CaseInsensitive))
        << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("Sort"))) << text.toStdString();
  }
}

TEST_P(GenerationRun, OnPostgreSqlTheRecordsPiecesAreCompressedWithLz4WhereTheServerHasIt) {
  if (GetParam() != Backend::PG)
    GTEST_SKIP() << "PostgreSQL's column compression";
  QSqlQuery has = db_.Execute(QStringLiteral("SELECT 'lz4' = ANY(enumvals) FROM pg_settings "
                                             "WHERE name = 'default_toast_compression'"),
                              TParams());
  // A server without lz4 does not list it among the allowed values, and one without the setting
  // returns no row. Both count as not having it, and the column must then be left at the default.
  const bool lz4 = has.next() && has.value(0).toBool();
  has.finish();
  QSqlQuery column =
      db_.Execute(QStringLiteral("SELECT attcompression FROM pg_attribute WHERE attrelid = "
                                 "'nm_ichar'::regclass AND attname = 'byt_part'"),
                  TParams());
  ASSERT_TRUE(column.next());
  // 'l' for lz4; nothing set (the server's default) without it.
  EXPECT_EQ(column.value(0).toString().trimmed(), lz4 ? QStringLiteral("l") : QString());
}

INSTANTIATE_TEST_SUITE_P(Backends, GenerationRun, ::testing::Values(Backend::SQLite, Backend::PG),
                         [](const auto &info) {
                           return test::backendName(info.param).toStdString();
                         });

} // namespace
} // namespace nm::generation

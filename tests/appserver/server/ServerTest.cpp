// The application server over a real loopback socket on a real SQLite file: login, every
// provider, EjecutarSQL, DiviPol, Generic's hook, and bad input answered while the server keeps
// serving.

#include "ServerFixture.h"

#include "appserver/service/ServerSettings.h"
#include "framework/remote/WireFormat.h"
#include "platform/DateTime.h"
#include "tests/support/PreviewText.h"
#include "tests/support/SameElements.h"

#include "proto/appserver.grpc.pb.h"

#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>

#include <QDeadlineTimer>
#include <QThread>

#include <atomic>
#include <future>

namespace nm::test {
namespace {

// Sent as element 0 of EjecutarSQL's data. Its four placeholders take the elements after it in
// order: company, run, user and program. The refusal cases append text to this same constant and
// expect the server to turn it down.
const QString kDeleteLog = QStringLiteral(
    " DELETE FROM GN_DLOGE  WHERE (COD_EMPR = :PSM_COD_EMPR)    AND (RMT_LOGP = :PIN_RMT_LOGP)  "
    "  AND (UPPER(RTRIM(COD_USUA)) = UPPER(RTRIM(:PST_COD_USUA)))    AND "
    "(UPPER(RTRIM(COD_PROG)) = UPPER(RTRIM(:PST_COD_PROG))) ");
// Has the same four placeholders in the same order as kDeleteLog, so the cleanup test can send
// both with one list of values and swap just element 0.
const QString kDeleteHeader = QStringLiteral(
    " DELETE FROM GN_LOGPR  WHERE (COD_EMPR = :PSM_COD_EMPR)    AND (RMT_LOGP = :PIN_RMT_LOGP)  "
    "  AND (UPPER(RTRIM(COD_USUA)) = UPPER(RTRIM(:PST_COD_USUA)))    AND "
    "(UPPER(RTRIM(COD_PROG)) = UPPER(RTRIM(:PST_COD_PROG))) ");
// Finds its rows by RMT_IPRO instead of RMT_LOGP, and compares user and program through UPPER
// without RTRIM. A row stored as 'ana' and 'QNmIcEnt' matches whatever the case of the values
// sent, but trailing blanks are not trimmed here.
const QString kDeleteRegistry = QStringLiteral(
    " DELETE FROM GN_RGPRO  WHERE (COD_EMPR = :PSM_COD_EMPR) AND        (RMT_IPRO = "
    ":PIN_RMT_IPRO) AND        (UPPER (COD_USUA) = UPPER (:PST_COD_USUA)) AND        (UPPER "
    "(COD_PROG) = UPPER (:PST_COD_PROG)) ");

// Outcome of one EjecutarSQL call. The tests read result 1 as a refusal, with the reason in
// message, and anything else as done.
struct ExecResult {
  int32_t result;
  QString message;
};

// Calls EjecutarSQL with data[0] as the statement and the remaining elements as its values. A
// refusal comes back as a result and a message; an error raised by the call itself passes through
// to the test.
ExecResult ejecutarSql(SDCOMConnection &cnx, const TVariantList &data) {
  // Invoke takes pointers to its arguments and may write replies into them, so all three are named
  // locals that outlive the call. The message must be read after Invoke returns.
  Variant statement = VarArrayOf(data);
  Variant unused;
  Variant message = Variant(QString());
  const int32_t rc = cnx.AppServer()
                         .Invoke(QStringLiteral("EjecutarSQL"), {&statement, &unused, &message})
                         .AsInteger();
  return {rc, VarToStr(message)};
}

// Every case on a SQLite file and on the PostgreSQL test server.
class ServerTest : public ServerFixture, public ::testing::WithParamInterface<bool> {
protected:
  // GetParam is static and gtest sets the parameter before it constructs the fixture, so it can be
  // read here although the WithParamInterface base is constructed after ServerFixture. False
  // selects SQLite, true PostgreSQL.
  ServerTest() : ServerFixture(plain(GetParam())) {}

  // Adds the rows that the tests below count on. Their exact numbers matter: another movement, log
  // or registry row for company 1 can change an expected count in several tests.
  void SetUp() override {
    ServerFixture::SetUp();
    // A skip or a failed ASSERT in the base SetUp returns from that function alone. Without this
    // check the inserts would still run, with no PostgreSQL server to take them or without a
    // session for the run traces.
    if (IsSkipped() || HasFatalFailure())
      return;
    // Movements of document 1001: three inside February 2024 (both bounds included), one after.
    for (const char *date : {"2024-02-01 00:00:00.000", "2024-02-15 10:30:00.000",
                             "2024-02-29 00:00:00.000", "2024-03-01 00:00:00.000"})
      Exec(
          QStringLiteral("INSERT INTO NM_NCMOV (COD_EMPR, NRO_DOCU, COD_CONT, COD_IPRO, FEC_PROC, "
                         "COD_CUEN, TIP_CONT, NAT_TRAN, COD_CCOS, COD_TERC, CAM_RELA, VAL_TRAN) "
                         "VALUES (1, '1001', 1, 2, '%1', '510506', 'N', 'D', 10, 800, 'X', 1500.5)")
              .arg(QLatin1String(date)));
    // The same document and dates in another company: never shown to this login.
    Exec(QStringLiteral("INSERT INTO NM_NCMOV (COD_EMPR, NRO_DOCU, COD_CONT, COD_IPRO, FEC_PROC, "
                        "COD_CUEN, TIP_CONT, NAT_TRAN, COD_CCOS, COD_TERC, CAM_RELA, VAL_TRAN) "
                        "VALUES (2, '1001', 1, 2, '2024-02-10 00:00:00.000', '999999', 'N', 'D', "
                        "10, 800, 'X', 99)"));
    // The account 510506 and contract code 1 repeat those of the movements above, and the
    // DtsPNmNcmco case asks for this same key. Change them together.
    Exec(QStringLiteral("INSERT INTO NM_NCMCO (COD_EMPR, COD_CONT, COD_CUEN, MAN_CCOS) VALUES (1, "
                        "1, '510506', 'S')"));
    // Keyed by cost centre 10, the one the movements carry; the DtsPNmNcrco case looks it up and
    // expects 250505.
    Exec(QStringLiteral("INSERT INTO NM_NCRCO (COD_EMPR, COD_CONT, COD_CCOS, COD_CREL) VALUES (1, "
                        "1, 10, '250505')"));
    Exec(QStringLiteral(
        "INSERT INTO NM_NCIPR (COD_EMPR, COD_IPRO, NOM_IPRO) VALUES (1, 2, 'NOMINA QUINCENAL')"));
    Exec(QStringLiteral("INSERT INTO NM_PARCO (COD_EMPR, COD_INTC) VALUES (1, 7)"));
    Exec(QStringLiteral("INSERT INTO NM_BEPRO (COD_EMPR, IND_PROV, COD_PROV, NOM_PROV, TIP_BENE) "
                        "VALUES (1, 'P', 3, 'FONDO DE PENSIONES', 'E')"));
    // Needs the session that the base SetUp stored, so it must stay after that call. The login's
    // session identifier serves as the run number in the log and registry tables.
    addRunTraces(session);
  }

  // Error log rows, log header and process registry rows of a run.
  void addRunTraces(int32_t run) {
    // Two rows per run, numbered in the text: the first reads '<b>1:</b>  Cuenta sin centro de
    // costos'. The first arg call fills %1 with the run and the second fills %2 with i, so their
    // order matters.
    for (int i = 1; i <= 2; ++i)
      Exec(
          QStringLiteral("INSERT INTO GN_DLOGE (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, RMT_LOGP, "
                         "COD_USUA, COD_PROG, FEC_PROC, RMT_THRD, TXT_ERRO) VALUES ('ANA', "
                         "'2024-02-01 00:00:00.000', 'A', 1, %1, 'ANA', 'QNMICENT', "
                         "'2024-02-01 00:00:00.000', 1, '<b>%2:</b>  Cuenta sin centro de costos')")
              .arg(run)
              .arg(i));
    // User and program are stored in upper case here and in the error log, while the registry row
    // below keeps mixed case. The cleanup statements compare through UPPER, so both spellings are
    // exercised.
    Exec(QStringLiteral("INSERT INTO GN_LOGPR (COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG) VALUES (1, "
                        "%1, 'ANA', 'QNMICENT')")
             .arg(run));
    // One row per run, with the run in RMT_IPRO. The value 3 in NRO_REGI is what the DtsPGnRgpro
    // case expects to read back.
    Exec(
        QStringLiteral("INSERT INTO GN_RGPRO (RMT_IPRO, COD_EMPR, COD_EMPL, NOM_EMPL, NRO_REGI, "
                       "COD_USUA, COD_PROG, RES_RGPR, DES_RGPR, FEC_RGPR, NUM_RGPR) VALUES (%1, 1, "
                       "0, '', 3, 'ana', 'QNmIcEnt', 'G', 'Leyendo movimientos', "
                       "'2024-02-01 00:00:00.000', 4)")
            .arg(run));
  }
};

// Tries each combination on a connection of its own, so the fixture's login on cnx plays no part
// and no case inherits the state of the one before.
TEST_P(ServerTest, LoginIsAcceptedOnlyWithTheRightPasswordAndCompany) {
  struct Case {
    const char *why;
    QString user;
    QString password;
    int company;
    // 0 is an accepted login, 1 a wrong user or password, and 2 a valid user without access to the
    // company.
    int32_t result;
    QString message;
  };
  const QString pw = server.Password();
  // A wrong password, an empty one and an unknown user share the same result and text, so the
  // answer does not tell whether the user exists. The company is named in a message only when the
  // password was right.
  const Case cases[] = {
      {"right password", QStringLiteral("ana"), pw, 1, 0, QString()},
      {"user code in another case and with blanks", QStringLiteral(" ANA "), pw, 1, 0, QString()},
      {"no company yet", QStringLiteral("ana"), pw, 0, 0, QString()},
      {"wrong password", QStringLiteral("ana"), pw + QLatin1Char('x'), 1, 1,
       QStringLiteral("Usuario o contraseña incorrectos")},
      {"empty password", QStringLiteral("ana"), QStringLiteral(""), 1, 1,
       QStringLiteral("Usuario o contraseña incorrectos")},
      {"unknown user", QStringLiteral("pedro"), pw, 1, 1,
       QStringLiteral("Usuario o contraseña incorrectos")},
      {"company the user may not enter", QStringLiteral("ana"), pw, 2, 2,
       QStringLiteral("El usuario ana no tiene acceso a la empresa 2")},
  };
  for (const Case &c : cases) {
    SDCOMConnection other;
    server.Configure(other);
    // The server helper builds login data for its own user, so the array is parsed, given the user
    // of the case and turned back into a Variant. This keeps the other elements as the helper set
    // them.
    LoginData data = LoginData::FromVariant(server.LoginData(c.company, c.password));
    data.user = c.user;
    const LoginResult r = Login(other, data.ToVariant());
    EXPECT_EQ(r.result, c.result) << c.why << ": " << r.message.toStdString();
    EXPECT_EQ(r.message, c.message) << c.why;
    if (c.result == 0) {
      // Checked with ASSERT because the lines below parse the reply, which makes sense only for an
      // array of the expected size.
      ASSERT_EQ(r.reply.Count(), 4) << c.why;
      const LoginReply reply = LoginReply::FromVariant(r.reply);
      EXPECT_GT(reply.sessionId, 0) << c.why << ": session identifier";
      // Each element of the builder's type (the session a 32-bit integer, whatever the parser
      // would accept).
      EXPECT_TRUE(SameElements(r.reply, reply.ToVariant())) << c.why;
      EXPECT_EQ(reply.userType, QStringLiteral("A")) << c.why << ": user type";
      // With company 0 the login is accepted and the reply says 0 too: the server does not choose
      // a company in its place.
      EXPECT_EQ(reply.company, c.company) << c.why;
    } else {
      // Login passes in an empty array, so a refused login must leave it without elements, and no
      // session identifier reaches the caller.
      EXPECT_EQ(r.reply.Count(), 0) << c.why;
    }
  }
}

TEST_P(ServerTest, EveryLoginGetsItsOwnSessionOwnedByTheUserAndCompany) {
  // Connect has already logged this connection in, so the Login below is a second one on the same
  // connection. The identifier compared with the fixture's is the one from that second login.
  auto second = Connect(1);
  Variant data = server.LoginData(1);
  const LoginResult again = Login(*second, data);
  ASSERT_EQ(again.result, 0);
  EXPECT_NE(again.Session(), session);
  // Looks up the first session after the later logins, so it also shows that they neither removed
  // its row nor gave it to another owner.
  QSqlQuery q = server.Database().Execute(
      QStringLiteral("SELECT COD_USUA, COD_EMPR FROM GN_SESRV WHERE RMT_SESI = %1").arg(session),
      TParams());
  ASSERT_TRUE(q.next());
  EXPECT_EQ(q.value(0).toString(), QStringLiteral("ana"));
  EXPECT_EQ(q.value(1).toInt(), 1);
}

// Opens each provider with the parameters of its case and compares the row count and one field of
// the first row. The expected values come from the rows inserted in SetUp and from those the test
// server creates.
TEST_P(ServerTest, EachProviderReturnsTheRowsOfItsParameters) {
  // Both bounds count. Of the movements of company 1, those of 1, 15 and 29 February fall inside
  // and that of 1 March outside. The row of 10 February belongs to company 2, so three rows
  // remain.
  const TDateTime feb1 = EncodeDate(2024, 2, 1), feb29 = EncodeDate(2024, 2, 29);
  // Captures the dates by reference. That holds because the cases and the std::function copies
  // made from it are used before this test returns.
  auto movementParams = [&](TParams &p) {
    p.CreateParam(TFieldType::ftDateTime, QStringLiteral("P_FEC_INIC")).SetAsDateTime(feb1);
    p.CreateParam(TFieldType::ftDateTime, QStringLiteral("P_FEC_FINA")).SetAsDateTime(feb29);
    p.CreateParam(TFieldType::ftString, QStringLiteral("P_NRO_DOCU"))
        .SetAsString(QStringLiteral("1001"));
  };
  // Builds the parameter callback for providers that need just a company. The name is held as a
  // pointer, so it must be a string literal or something else that outlives the callback.
  auto company = [](const char *name) {
    return [name](TParams &p) {
      p.CreateParam(TFieldType::ftSmallint, QString::fromLatin1(name)).SetAsSmallInt(1);
    };
  };
  // A local copy of the member, so that the lambdas below can capture it by value by name.
  const int32_t run = session;
  struct Case {
    const char *provider;
    QString commandText;
    // May be null for statements without parameters; OpenProvider checks it before calling.
    std::function<void(TParams &)> params;
    int rows;
    const char *field;
    QString value; // DisplayText of the field on the first row
  };
  const Case cases[] = {
      {"DtsPNmIcEnt", ClientPreviewText(), movementParams, 3, "COD_CUEN", QStringLiteral("510506")},
      // Grouped per date as well: three dates, three groups.
      {"DtsPAgrupado", QString(), movementParams, 3, "VAL_TRAN", QStringLiteral("1500.5")},
      {"DtsPNmNcmco", QString(),
       [](TParams &p) {
         p.CreateParam(TFieldType::ftSmallint, QStringLiteral("P_COD_EMPR")).SetAsSmallInt(1);
         p.CreateParam(TFieldType::ftSmallint, QStringLiteral("P_COD_CONT")).SetAsSmallInt(1);
         p.CreateParam(TFieldType::ftString, QStringLiteral("P_COD_CUEN"))
             .SetAsString(QStringLiteral("510506"));
       },
       1, "MAN_CCOS", QStringLiteral("S")},
      {"DtsPNmNcrco", QString(),
       [](TParams &p) {
         p.CreateParam(TFieldType::ftSmallint, QStringLiteral("P_COD_EMPR")).SetAsSmallInt(1);
         p.CreateParam(TFieldType::ftSmallint, QStringLiteral("P_COD_CONT")).SetAsSmallInt(1);
         p.CreateParam(TFieldType::ftSmallint, QStringLiteral("P_COD_CCOS")).SetAsSmallInt(10);
       },
       1, "COD_CREL", QStringLiteral("250505")},
      {"DtsPNmNcipr", QString(),
       [](TParams &p) {
         p.CreateParam(TFieldType::ftSmallint, QStringLiteral("P_COD_EMPR")).SetAsSmallInt(1);
         p.CreateParam(TFieldType::ftSmallint, QStringLiteral("P_COD_IPRO")).SetAsSmallInt(2);
       },
       1, "NOM_IPRO", QStringLiteral("NOMINA QUINCENAL")},
      {"DtsPGnEmpre", QString(), company("P_COD_EMPR"), 1, "COD_DIFL", QStringLiteral("1")},
      {"DtsPNmBepro", QString(),
       [](TParams &p) {
         p.CreateParam(TFieldType::ftSmallint, QStringLiteral("P_COD_EMPR")).SetAsSmallInt(1);
         p.CreateParam(TFieldType::ftString, QStringLiteral("P_IND_PROV"))
             .SetAsString(QStringLiteral("P"));
         p.CreateParam(TFieldType::ftSmallint, QStringLiteral("P_COD_PROV")).SetAsSmallInt(3);
       },
       1, "NOM_PROV", QStringLiteral("FONDO DE PENSIONES")},
      {"DtsPNmParco", QString(), company("P_COD_EMPR"), 1, "COD_INTC", QStringLiteral("7")},
      {"DtsPError", QString(),
       [run](TParams &p) {
         p.CreateParam(TFieldType::ftSmallint, QStringLiteral("PSM_COD_EMPR")).SetAsSmallInt(1);
         p.CreateParam(TFieldType::ftInteger, QStringLiteral("PIN_RMT_LOGP")).SetAsInteger(run);
       },
       2, "TXT_ERRO", QStringLiteral("<b>1:</b>  Cuenta sin centro de costos")},
      {"DtsPGnRgpro", QString(),
       [run](TParams &p) {
         p.CreateParam(TFieldType::ftSmallint, QStringLiteral("PSM_COD_EMPR")).SetAsSmallInt(1);
         p.CreateParam(TFieldType::ftInteger, QStringLiteral("PIN_RMT_IPRO")).SetAsInteger(run);
         // This parameter and the next are created without a value, and the row of the run is
         // still expected.
         p.CreateParam(TFieldType::ftString, QStringLiteral("PST_COD_PROG"));
         p.CreateParam(TFieldType::ftString, QStringLiteral("PST_COD_USUA"));
       },
       1, "NRO_REGI", QStringLiteral("3")},
      // The library sends company 0: the logged-in company is taken.
      {"DtsPGnDloge", QString(),
       [run](TParams &p) {
         p.CreateParam(TFieldType::ftSmallint, QStringLiteral("PSM_COD_EMPR")).SetAsSmallInt(0);
         p.CreateParam(TFieldType::ftInteger, QStringLiteral("PIN_RMT_LOGP")).SetAsInteger(run);
         // Created without a value as well. Both log rows of the run must come back, and the field
         // checked is the company: 1, although the parameter said 0.
         p.CreateParam(TFieldType::ftString, QStringLiteral("PST_COD_PROG"));
       },
       2, "COD_EMPR", QStringLiteral("1")},
      {"DtsPTemporal", QStringLiteral("select * from gn_paise"), nullptr, 2, "nom_pais",
       QStringLiteral("COLOMBIA")},
      {"DtsPTemporal",
       QStringLiteral("select  cod_pais,cod_dpto,nom_mpio from gn_divip where  cod_mpio =  0"),
       nullptr, 2, "nom_mpio", QStringLiteral("ANTIOQUIA")},
      {"DtsPTemporal",
       QStringLiteral("select   cod_pais,cod_dpto,cod_mpio,nom_mpio from gn_divip where   cod_mpio "
                      " >  0 and cod_loca = 0"),
       nullptr, 3, "nom_mpio", QStringLiteral("MEDELLIN")},
      {"DtsPTemporal",
       QStringLiteral("select cod_pais,cod_dpto,cod_mpio,cod_loca,nom_mpio from gn_divip where "
                      "cod_loca > 0"),
       nullptr, 1, "nom_mpio", QStringLiteral("SAN ANTONIO DE PRADO")},
      {"DtsPGnUsuem", QString(), nullptr, 1, "NOM_EMPR", QStringLiteral("EMPRESA DE PRUEBA")},
  };
  for (const Case &c : cases) {
    // DtsPTemporal appears in several cases, so the start of its statement is added to tell them
    // apart in a failure.
    SCOPED_TRACE(std::string(c.provider) + " " + c.commandText.left(40).toStdString());
    // An exception is recorded as the failure of this case and the loop goes on, so one refused
    // provider does not hide the results of the others.
    try {
      auto ds = OpenProvider(cnx, QString::fromLatin1(c.provider), c.commandText, c.params);
      EXPECT_EQ(ds->RecordCount(), c.rows);
      ds->First();
      if (c.rows > 0) {
        // Trimmed so that blanks padding a fixed-width column do not make the backends differ.
        EXPECT_EQ(ds->FieldByName(QString::fromLatin1(c.field)).DisplayText().trimmed(), c.value);
      }
    } catch (const Exception &e) {
      ADD_FAILURE() << e.Message().toStdString();
    }
  }
}

// The range runs from midnight of the 15th to midnight of the 16th, so of the four movements it
// holds the one of 15 February at 10:30. The checks below then apply to a known row.
TEST_P(ServerTest, PreviewKeepsTheTypesOfItsFields) {
  auto ds = OpenProvider(cnx, QStringLiteral("DtsPNmIcEnt"), ClientPreviewText(), [](TParams &p) {
    p.CreateParam(TFieldType::ftDateTime, QStringLiteral("P_FEC_INIC"))
        .SetAsDateTime(EncodeDate(2024, 2, 15));
    p.CreateParam(TFieldType::ftDateTime, QStringLiteral("P_FEC_FINA"))
        .SetAsDateTime(EncodeDate(2024, 2, 16));
    p.CreateParam(TFieldType::ftString, QStringLiteral("P_NRO_DOCU"))
        .SetAsString(QStringLiteral("1001"));
  });
  ASSERT_EQ(ds->RecordCount(), 1);
  EXPECT_EQ(ds->FieldByName(QStringLiteral("COD_CONT")).DataType(), TFieldType::ftSmallint);
  EXPECT_EQ(ds->FieldByName(QStringLiteral("FEC_PROC")).DataType(), TFieldType::ftDateTime);
  // The time of day must survive the trip: a date cut to its day would be 0.4375 lower, since
  // 10:30 is 10.5 of 24 hours.
  EXPECT_DOUBLE_EQ(ds->FieldByName(QStringLiteral("FEC_PROC")).AsDateTime(),
                   EncodeDateTime(2024, 2, 15, 10, 30, 0, 0));
  // 1500.5 has an exact binary form, so a difference here points to a lost decimal or a wrong
  // type, not to rounding.
  EXPECT_DOUBLE_EQ(ds->FieldByName(QStringLiteral("VAL_TRAN")).AsFloat(), 1500.5);
}

// Gives two sessions of one user and company the same traces, cleans up those of the first and
// checks that the rows of the second remain. Only the run number separates them, so a cleanup that
// ignored it would fail here.
TEST_P(ServerTest, EjecutarSqlRunsTheErrorLogCleanupOfTheRunOnly) {
  // Another session of the same user and company keeps its traces.
  auto other = Connect(1);
  // A further login on a connection that Connect already logged in, made because Connect does not
  // return the session identifier.
  const int32_t otherRun = Login(*other, server.LoginData(1)).Session();
  addRunTraces(otherRun);
  // Element 0 is a blank that the loop below fills with each statement. The rest follow the order
  // of the placeholders: company, run, user and program.
  const TVariantList logValues = {Variant(QString()), Variant(int16_t(1)), Variant(session),
                                  Variant(QStringLiteral("ANA")),
                                  Variant(QStringLiteral("QNMICENT"))};
  for (const QString &sql : {kDeleteLog, kDeleteHeader}) {
    TVariantList data = logValues;
    data[0] = Variant(sql);
    const ExecResult r = ejecutarSql(cnx, data);
    // Checks for a value other than 1, the refusal, and leaves open what a successful call
    // returns. The counts below prove that the rows are gone.
    EXPECT_NE(r.result, 1) << r.message.toStdString();
  }
  // The registry cleanup sends the user and program unchanged.
  const ExecResult r =
      ejecutarSql(cnx, {Variant(kDeleteRegistry), Variant(int16_t(1)), Variant(session),
                        Variant(QStringLiteral("ana")), Variant(QStringLiteral("QNmIcEnt"))});
  EXPECT_NE(r.result, 1) << r.message.toStdString();
  // Both tables are checked for both runs: zero rows for the cleaned one and at least one for the
  // other.
  for (const char *table : {"GN_DLOGE", "GN_LOGPR"}) {
    EXPECT_EQ(Count(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE RMT_LOGP = %2")
                        .arg(QLatin1String(table))
                        .arg(session)),
              0)
        << table;
    EXPECT_GT(Count(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE RMT_LOGP = %2")
                        .arg(QLatin1String(table))
                        .arg(otherRun)),
              0)
        << table << " of the other run";
  }
  EXPECT_EQ(Count(QStringLiteral("SELECT COUNT(*) FROM GN_RGPRO WHERE RMT_IPRO = %1").arg(session)),
            0);
  // Exactly the one row that addRunTraces inserted for the other run.
  EXPECT_EQ(
      Count(QStringLiteral("SELECT COUNT(*) FROM GN_RGPRO WHERE RMT_IPRO = %1").arg(otherRun)), 1);
}

// Each case must be refused with its own message. The counts after the loop then show that no part
// of a refused statement ran, including a second statement joined by a semicolon.
TEST_P(ServerTest, EjecutarSqlRefusesWhatIsNotRegisteredAndRunsNothing) {
  struct Case {
    const char *why;
    TVariantList data;
    QString message;
  };
  // The values of a call that would be accepted. Each case changes one thing from it, so the
  // message expected can come from that change alone.
  const Variant co(int16_t(1)), run(session), user(QStringLiteral("ANA")),
      prog(QStringLiteral("QNMICENT"));
  const QString notRegistered = QStringLiteral(
      "La instrucción enviada no está registrada en el servidor; no se ejecutó nada");
  // The counts in the message leave out the statement itself: company and run are two values where
  // the statement has four placeholders. The value with quotes is refused because it is compared
  // with the user of the session.
  const Case cases[] = {
      {"another statement", {Variant(QStringLiteral("DELETE FROM GN_USUAR"))}, notRegistered},
      {"a registered statement with a second one after it",
       {Variant(kDeleteLog + QStringLiteral("; DELETE FROM GN_USUAR")), co, run, user, prog},
       notRegistered},
      {"a registered statement with a condition added",
       {Variant(kDeleteLog + QStringLiteral(" OR 1=1")), co, run, user, prog},
       notRegistered},
      {"a value trying to close the quotes",
       {Variant(kDeleteLog), co, run, Variant(QStringLiteral("x') OR ('1'='1")), prog},
       QStringLiteral("El usuario x') OR ('1'='1 no es el usuario de la sesión")},
      {"too few values",
       {Variant(kDeleteLog), co, run},
       QStringLiteral("La instrucción espera 4 valores y se enviaron 2; no se ejecutó nada")},
      {"a company not logged into",
       {Variant(kDeleteLog), Variant(int16_t(2)), run, user, prog},
       QStringLiteral("No ha iniciado sesión en la empresa 2")},
      {"a session that is not the user's",
       {Variant(kDeleteLog), co, Variant(int32_t(12345)), user, prog},
       QStringLiteral("La sesión 12345 no pertenece al usuario ana en la empresa 1")},
  };
  for (const Case &c : cases) {
    const ExecResult r = ejecutarSql(cnx, c.data);
    EXPECT_EQ(r.result, 1) << c.why;
    EXPECT_EQ(r.message, c.message) << c.why;
  }
  // The single user is still there although two cases carried DELETE FROM GN_USUAR, and so are the
  // two log rows of SetUp. This must come after the loop, since it covers all its cases at once.
  EXPECT_EQ(Count(QStringLiteral("SELECT COUNT(*) FROM GN_USUAR")), 1);
  EXPECT_EQ(Count(QStringLiteral("SELECT COUNT(*) FROM GN_DLOGE")), 2);
}

// Codes go from country down to locality and each gets one name at the same position. A code 0
// gives an empty name and an unknown one gives NO EXISTE.
TEST_P(ServerTest, DiviPolNamesEachLevelOfTheCodes) {
  struct Case {
    TVariantList codes;
    QStringList names;
  };
  // In the third case municipality 2 is unknown, and locality 9 below it is reported as NO EXISTE
  // too, while the two levels above keep their names. The last case shows that a shorter list of
  // codes gives an equally short list of names.
  const Case cases[] = {
      {{Variant(int32_t(169)), Variant(int32_t(5)), Variant(int32_t(1)), Variant(int32_t(7))},
       {"COLOMBIA", "ANTIOQUIA", "MEDELLIN", "SAN ANTONIO DE PRADO"}},
      {{Variant(int32_t(169)), Variant(int32_t(5)), Variant(int32_t(1)), Variant(int32_t(0))},
       {"COLOMBIA", "ANTIOQUIA", "MEDELLIN", ""}},
      {{Variant(int32_t(169)), Variant(int32_t(5)), Variant(int32_t(2)), Variant(int32_t(9))},
       {"COLOMBIA", "ANTIOQUIA", "NO EXISTE", "NO EXISTE"}},
      {{Variant(int32_t(999))}, {"NO EXISTE"}},
  };
  for (const Case &c : cases) {
    // The names start as an empty array and are replaced by the reply, so they are read after the
    // call.
    Variant codes = VarArrayOf(c.codes), names = VarArrayOf(TVariantList{}),
            message = Variant(QString());
    const int32_t rc =
        cnx.AppServer().Invoke(QStringLiteral("DiviPol"), {&codes, &names, &message}).AsInteger();
    ASSERT_EQ(rc, 0) << VarToStr(message).toStdString();
    QStringList got;
    for (int i = 0; i < names.Count(); ++i)
      got << names.At(i).AsString();
    EXPECT_EQ(got, c.names) << c.names.join(QLatin1Char(',')).toStdString();
  }
  // Codes that must be refused with result 1. The message is matched as a part of the reply, not
  // as the whole text.
  struct Bad {
    const char *why;
    Variant codes;
    QString message;
  };
  const Bad bad[] = {
      {"not an array", Variant(int32_t(5)), QStringLiteral("deben ser un arreglo")},
      // 169 + 65536 would be cut to 169, COLOMBIA.
      {"a country code beyond 16 bits", VarArrayOf({Variant(int32_t(169 + 65536))}),
       QStringLiteral("DiviPol: el código 0 (65705) está fuera del rango de 16 bits")},
      {"a locality code below 16 bits",
       VarArrayOf({Variant(int32_t(169)), Variant(int32_t(5)), Variant(int32_t(1)),
                   Variant(int32_t(-40000))}),
       QStringLiteral("DiviPol: el código 3 (-40000) está fuera del rango de 16 bits")},
  };
  for (const Bad &b : bad) {
    // Copied because Invoke needs pointers to modifiable Variants and the cases are const.
    Variant codes = b.codes, names, message = Variant(QString());
    EXPECT_EQ(
        cnx.AppServer().Invoke(QStringLiteral("DiviPol"), {&codes, &names, &message}).AsInteger(),
        1)
        << b.why;
    EXPECT_TRUE(VarToStr(message).contains(b.message))
        << b.why << ": " << VarToStr(message).toStdString();
  }
}

// The fixture's user is 'ana', so 'ANA' collides with it. The second insert fills the same columns
// with the same hash and succeeds, which shows that the first fails because of its code and not
// for a missing column.
TEST_P(ServerTest, UserCodesAreUniqueWithoutRegardToCase) {
  EXPECT_THROW(
      Exec(QStringLiteral("INSERT INTO GN_USUAR (COD_USUA, PAS_HASH) VALUES ('ANA', 'x')")),
      EDatabaseError);
  EXPECT_NO_THROW(
      Exec(QStringLiteral("INSERT INTO GN_USUAR (COD_USUA, PAS_HASH) VALUES ('ANAB', 'x')")));
}

TEST_P(ServerTest, BuscarFechaServidorGivesTheServerTime) {
  const TDateTime before = Now();
  const Variant t = cnx.AppServer().BuscarFechaServidor();
  EXPECT_EQ(t.VarType(), varDate);
  // Dates count in days, so 1.0 / 86400 is one second. The answer may lie up to one second outside
  // the interval between the two local readings.
  EXPECT_GE(t.AsDate(), before - 1.0 / 86400);
  EXPECT_LE(t.AsDate(), Now() + 1.0 / 86400);
}

// Sends wrong calls through the normal client, one after another on the same connection. Each must
// raise a remote error with a recognisable text, and a plain call after it must succeed.
TEST_P(ServerTest, BadInputIsAnsweredClearlyAndTheServerKeepsServing) {
  struct Case {
    const char *why;
    std::function<void()> call;
    QString contains;
  };
  // Returns a call to be made later. The arguments are held by value, and the lambda is mutable
  // because Invoke takes pointers to modifiable Variants.
  auto invoke = [this](const char *method, TVariantList args) {
    return [this, method, args]() mutable {
      // The pointers are collected when the call runs. Taken earlier, they would point into a
      // closure that has since been copied into the std::function, not into the arguments held by
      // this one.
      QVector<Variant *> refs;
      for (Variant &a : args)
        refs.push_back(&a);
      cnx.AppServer().Invoke(QString::fromLatin1(method), refs);
    };
  };
  // Opens a provider without parameters. The text is captured by value, so the temporary passed in
  // may end before the call runs.
  auto fetch = [this](const char *provider, const QString &text) {
    return
        [this, provider, text] { OpenProvider(cnx, QString::fromLatin1(provider), text, nullptr); };
  };
  const Case cases[] = {
      {"unknown method", invoke("BorrarTodo", {}),
       QStringLiteral("Método desconocido: BorrarTodo")},
      {"too few arguments", invoke("EjecutarSQL", {Variant()}),
       QStringLiteral("El método EjecutarSQL recibe 3 argumentos y se enviaron 1")},
      {"arguments to a method that takes none", invoke("BuscarFechaServidor", {Variant(1)}),
       QStringLiteral("recibe 0 argumentos")},
      {"login data that is not an array",
       invoke("ProgramLogin", {Variant(QStringLiteral("ana")), Variant(), Variant(QString())}),
       QStringLiteral("arreglo de 9 elementos")},
      {"statement data that is not an array",
       invoke("EjecutarSQL", {Variant(int32_t(3)), Variant(), Variant(QString())}),
       QStringLiteral("la instrucción en el elemento 0")},
      {"Generic without an operation", invoke("Generic", {Variant(int32_t(3)), Variant()}),
       QStringLiteral("elemento 0 nombre la operación")},
      {"unknown Generic operation",
       invoke("Generic", {VarArrayOf({Variant(QStringLiteral("Borrar"))}), Variant()}),
       QStringLiteral("Operación Generic desconocida: Borrar")},
      {"unknown provider", fetch("DtsPNada", QString()),
       QStringLiteral("Proveedor desconocido: DtsPNada")},
      {"provider statement that is not registered",
       fetch("DtsPTemporal", QStringLiteral("select * from gn_usuar")),
       QStringLiteral("El proveedor DtsPTemporal no admite la instrucción enviada")},
      {"registered statement with an injection",
       fetch("DtsPTemporal", QStringLiteral("select * from gn_paise union select cod_usua, "
                                            "pas_hash, 0, 0, 0, 0, 0, 0 from gn_usuar")),
       QStringLiteral("no admite la instrucción enviada")},
      {"parameter the statement does not have",
       [this] {
         // P_COD_EMPR is valid here, so that the refusal can only concern the extra P_OTRO.
         OpenProvider(cnx, QStringLiteral("DtsPNmParco"), QString(), [](TParams &p) {
           p.CreateParam(TFieldType::ftSmallint, QStringLiteral("P_COD_EMPR")).SetAsSmallInt(1);
           p.CreateParam(TFieldType::ftString, QStringLiteral("P_OTRO")).SetAsString("x");
         });
       },
       QStringLiteral("El parámetro P_OTRO no pertenece")},
      {"parameter of the wrong type",
       [this] {
         // The name is right but 'uno' is no number, so this reaches the check of the value and
         // not that of the name.
         OpenProvider(cnx, QStringLiteral("DtsPNmParco"), QString(), [](TParams &p) {
           p.CreateParam(TFieldType::ftString, QStringLiteral("P_COD_EMPR"))
               .SetAsString(QStringLiteral("uno"));
         });
       },
       QStringLiteral("El parámetro P_COD_EMPR no tiene un valor válido")},
      {"company not logged into",
       [this] {
         OpenProvider(cnx, QStringLiteral("DtsPNmParco"), QString(), [](TParams &p) {
           p.CreateParam(TFieldType::ftSmallint, QStringLiteral("P_COD_EMPR")).SetAsSmallInt(2);
         });
       },
       QStringLiteral("No ha iniciado sesión en la empresa 2")},
      {"log of a session that is not the user's",
       [this] {
         // Company 0 is accepted by this provider as the logged-in one, as the DtsPGnDloge case of
         // the provider test shows. What is refused is session 777.
         OpenProvider(cnx, QStringLiteral("DtsPGnDloge"), QString(), [](TParams &p) {
           p.CreateParam(TFieldType::ftSmallint, QStringLiteral("PSM_COD_EMPR")).SetAsSmallInt(0);
           p.CreateParam(TFieldType::ftInteger, QStringLiteral("PIN_RMT_LOGP")).SetAsInteger(777);
         });
       },
       QStringLiteral("La sesión 777 no pertenece al usuario ana")},
      {"company the server fills in",
       [this] {
         // Refused for being sent at all: this provider's company comes from the login. Compare
         // DtsPNmParco above, which takes the parameter and then checks its value.
         OpenProvider(cnx, QStringLiteral("DtsPNmIcEnt"), QString(), [](TParams &p) {
           p.CreateParam(TFieldType::ftSmallint, QStringLiteral("P_COD_EMPR")).SetAsSmallInt(2);
         });
       },
       QStringLiteral("lo fija el servidor")},
      {"user the server fills in",
       [this] {
         OpenProvider(cnx, QStringLiteral("DtsPGnUsuem"), QString(), [](TParams &p) {
           p.CreateParam(TFieldType::ftString, QStringLiteral("PST_COD_USUA"))
               .SetAsString(QStringLiteral("otro"));
         });
       },
       QStringLiteral("lo fija el servidor")},
      {"message larger than the server takes",
       invoke("EjecutarSQL", {VarArrayOf({Variant(QString(5 * 1024 * 1024, QLatin1Char('x')))}),
                              Variant(), Variant(QString())}),
       QStringLiteral("exceder el tamaño permitido")},
  };
  for (const Case &c : cases) {
    // For a transport failure this text also holds the technical detail in brackets, so the check
    // below looks for a part of it. A call that wrongly succeeds is reported by RemoteErrorOf
    // itself.
    const QString message = RemoteErrorOf(c.call);
    EXPECT_TRUE(message.contains(c.contains))
        << c.why << ": got «" << message.toStdString() << "», expected it to contain «"
        << c.contains.toStdString() << "»";
    // The same connection still works.
    EXPECT_NO_THROW(cnx.AppServer().BuscarFechaServidor()) << c.why;
  }
}

// Talks to the server through gRPC directly, to send messages that the normal client would not
// build. The fixture's own connection is used at the end to see that the server still answers.
TEST_P(ServerTest, RawMessagesWithABadTokenOrBadBytesAreRefused) {
  auto channel =
      grpc::CreateChannel(QStringLiteral("127.0.0.1:%1").arg(server.Port()).toStdString(),
                          grpc::InsecureChannelCredentials());
  auto stub = rpc::AppServer::NewStub(channel);
  struct Case {
    const char *why;
    std::string token;
    grpc::StatusCode code;
  };
  const Case cases[] = {
      {"unknown token", "0123456789abcdef0123456789abcdef", grpc::StatusCode::UNAUTHENTICATED},
      {"empty token", "", grpc::StatusCode::UNAUTHENTICATED}};
  for (const Case &c : cases) {
    rpc::InvokeRequest request;
    request.set_token(c.token);
    request.set_method("BuscarFechaServidor");
    rpc::InvokeReply reply;
    // A ClientContext serves a single call, so each request in this test gets a new one.
    grpc::ClientContext ctx;
    const grpc::Status st = stub->Invoke(&ctx, request, &reply);
    EXPECT_EQ(st.error_code(), c.code) << c.why << ": " << st.error_message();
    EXPECT_NE(st.error_message().find("no existe o ha caducado"), std::string::npos) << c.why;
  }
  // Bytes that are no message at all.
  grpc::GenericStub generic(channel);
  grpc::ClientContext ctx;
  // The wait for the status below has no limit of its own. The deadline makes gRPC end the call
  // after ten seconds even if the server gives no answer.
  ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
  const char garbage[] = "\xff\xff\xff\xff not a protobuf message";
  grpc::Slice slice(garbage, sizeof garbage);
  grpc::ByteBuffer request(&slice, 1), response;
  // The callback runs on a gRPC thread and hands the status over through this promise. The
  // context, the buffers and the promise are used by reference, so they must live until get
  // returns.
  std::promise<grpc::Status> done;
  generic.UnaryCall(&ctx, "/nm.rpc.AppServer/Invoke", grpc::StubOptions(), &request, &response,
                    [&](grpc::Status s) { done.set_value(s); });
  const grpc::Status st = done.get_future().get();
  EXPECT_FALSE(st.ok());
  // A variant that names no kind.
  rpc::InvokeRequest bad;
  bad.set_token("x");
  // Adds an argument and sets none of its kinds.
  bad.add_args();
  rpc::InvokeReply reply;
  grpc::ClientContext ctx2;
  EXPECT_FALSE(stub->Invoke(&ctx2, bad, &reply).ok());
  // Array bounds that do not fit 32 bits, before any login: an empty array at the lowest bound
  // would wrap its high bound into 2^32 elements.
  for (const int32_t low : {INT32_MIN, INT32_MAX}) {
    // The token is unknown, yet the code expected is INVALID_ARGUMENT and not UNAUTHENTICATED, so
    // the bounds must be refused before the token is looked at.
    rpc::InvokeRequest bounds;
    bounds.set_token("x");
    bounds.set_method("ProgramLogin");
    rpc::VariantArray *array = bounds.add_args()->mutable_array();
    array->set_low_bound(low);
    // The high bound is low + count - 1. With the lowest bound and no items it would be
    // -2147483649. With the highest bound it takes two items to overflow, giving 2147483648; a
    // single one would still fit.
    if (low == INT32_MAX) {
      array->add_items()->set_i4(1);
      array->add_items()->set_i4(2);
    }
    grpc::ClientContext ctx3;
    const grpc::Status st3 = stub->Invoke(&ctx3, bounds, &reply);
    EXPECT_EQ(st3.error_code(), grpc::StatusCode::INVALID_ARGUMENT)
        << low << ": " << st3.error_message();
    EXPECT_NE(QString::fromStdString(st3.error_message())
                  .indexOf(QStringLiteral("mensaje mal formado"), 0, Qt::CaseInsensitive),
              -1)
        << st3.error_message();
  }
  EXPECT_NO_THROW(cnx.AppServer().BuscarFechaServidor());
}

// Uses a connection that is configured but not logged in. The first two calls must work without a
// login, while the methods in the table and the opening of a provider must be refused.
TEST_P(ServerTest, EveryMethodButTheOpenOnesNeedsALogin) {
  SDCOMConnection fresh;
  server.Configure(fresh);
  EXPECT_NO_THROW(fresh.AppServer().BuscarFechaServidor());
  QString protocol = QStringLiteral("TCP"), host = QStringLiteral("127.0.0.1");
  EXPECT_NO_THROW(fresh.AppServer().Set_Appserver(protocol, host));
  struct Case {
    const char *method;
    int args;
  };
  // The argument counts are those the methods take, so that the refusal is for the missing login
  // and not for a wrong number of arguments.
  for (const Case &c : {Case{"Generic", 2}, Case{"EjecutarSQL", 3}, Case{"DiviPol", 3}}) {
    // Parentheses create that many empty Variants; their content does not matter. The vector has
    // its final size before the pointers are taken, so they stay valid.
    TVariantList args(static_cast<size_t>(c.args));
    QVector<Variant *> refs;
    for (Variant &a : args)
      refs.push_back(&a);
    const QString message =
        RemoteErrorOf([&] { fresh.AppServer().Invoke(QString::fromLatin1(c.method), refs); });
    EXPECT_EQ(message, QStringLiteral("Debe iniciar sesión (ProgramLogin) antes de llamar a %1")
                           .arg(QLatin1String(c.method)));
  }
  // A provider is opened by another route than Invoke, so it needs its own check. The text is
  // searched for a part because the error may carry more around it.
  EXPECT_TRUE(RemoteErrorOf([&] {
                OpenProvider(fresh, QStringLiteral("DtsPGnUsuem"), QString(), nullptr);
              }).contains(QStringLiteral("Debe iniciar sesión")));
}

// Runs each test twice. The PostgreSQL run is skipped in SetUp when no test server is configured,
// so a passing suite may have covered SQLite alone.
INSTANTIATE_TEST_SUITE_P(Backends, ServerTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                           // Names the runs in the test output, in place of the index gtest would
                           // use. gtest accepts just letters, digits and underscores here, and the
                           // names must differ.
                           return info.param ? std::string("PostgreSQL") : std::string("SQLite");
                         });

} // namespace
} // namespace nm::test

// "Procesar" and "Progreso" as the worker and the screen call them: over a real connection to a
// real application server holding the demo data set.

#include "appserver/history/RunRecord.h"
#include "appserver/service/ServerSettings.h"
#include "framework/remote/RunMessages.h"
#include "framework/remote/SDCOMConnection.h"
#include "framework/remote/WireFormat.h"
#include "platform/Exception.h"
#include "proto/appserver.grpc.pb.h"
#include "tests/support/PreviewText.h"
#include "tests/support/TestServer.h"

#include <QUuid>

#include <grpcpp/grpcpp.h>

#include <gtest/gtest.h>

namespace nm {
namespace {

// The default run id of Procesar(). The first test sends it again with Progreso, so the counters
// it reads belong to the run it has just made.
const QString kRun = QStringLiteral("{9B2D6C1A-0F3E-4A5B-8C7D-112233445566}");

class GenerationOverTheWire : public ::testing::Test {
protected:
  // Runs once for the suite: the tests share this server, while each gets its own fixture object
  // and so its own connection and login.
  static void SetUpTestSuite() {
    test::TestServerOptions options;
    options.companies = {1, 2};
    server_ = new test::TestServer(options);
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    server_->Configure(cnx_);
    Variant login = server_->LoginData(1), reply;
    QString message;
    ASSERT_EQ(cnx_.AppServer().ProgramLogin(login, reply, message).AsInteger(), 0)
        << message.toStdString();
    session_ = LoginReply::FromVariant(reply).sessionId;
    // The demo documents fall in the month the server was filled in.
    int y, m, d;
    DecodeDate(Date(), y, m, d);
    first_ = EncodeDate(y, m, 1);
    last_ = EncodeDate(y, m, DaysInAMonth(y, m));
  }

  ProcesarRequest Procesar(const QString &document, const QString &sql,
                           const QString &runId = kRun) const {
    return {session_, runId, sql, first_, last_, document};
  }

  static test::TestServer *server_;
  SDCOMConnection cnx_;
  int32_t session_ = 0;
  TDateTime first_ = 0, last_ = 0;
};

test::TestServer *GenerationOverTheWire::server_ = nullptr;

TEST_F(GenerationOverTheWire, ARunDeliversTheFileAndProgresoItsCounters) {
  Variant request = Procesar(QStringLiteral("1001"), test::ClientPreviewText()).ToVariant(), reply;
  ASSERT_EQ(cnx_.AppServer().Generic(request, reply).AsInteger(), 0);
  const ProcesarReply r = ProcesarReply::FromVariant(reply);
  EXPECT_EQ(r.warnings, 0);
  EXPECT_TRUE(r.fileName.startsWith(QStringLiteral("InterfazContable_1001_")));
  const QByteArray &bytes = r.bytes;
  EXPECT_EQ(bytes.size(), 146 * 130);
  EXPECT_TRUE(bytes.startsWith("0100001000000900123456Compa\xF1\xED"
                               "a Andina"));

  Variant progress = ProgresoRequest{1, session_, QStringLiteral("QNmIcEnt"), server_->User(), kRun}
                         .ToVariant(),
          counters;
  cnx_.AppServer().Generic(progress, counters);
  const ProgresoReply p = ProgresoReply::FromVariant(counters);
  EXPECT_EQ(p.detailsWritten, 144);
  EXPECT_EQ(p.movementsRead, 168);
}

TEST_F(GenerationOverTheWire, FaultsAndForeignStatementsEndWithoutAFile) {
  const QString other = QStringLiteral("{9B2D6C1A-0F3E-4A5B-8C7D-112233445567}");
  const QString third = QStringLiteral("{9B2D6C1A-0F3E-4A5B-8C7D-112233445568}");
  for (const auto &[document, sql, runId] :
       {std::tuple{QStringLiteral("1003"), test::ClientPreviewText(), other},
        std::tuple{QStringLiteral("1001"), test::ClientPreviewText() + QStringLiteral(" OR 1=1"),
                   third}}) {
    SCOPED_TRACE(document.toStdString());
    Variant request = Procesar(document, sql, runId).ToVariant(), reply;
    EXPECT_EQ(cnx_.AppServer().Generic(request, reply).AsInteger(), 1);
    EXPECT_TRUE(ProcesarReply::FromVariant(reply).bytes.isEmpty());
  }
  // Another user's session, or none, is refused before anything runs.
  ProcesarRequest foreign = Procesar(QStringLiteral("1001"), test::ClientPreviewText());
  foreign.sessionId = session_ + 1;
  Variant request = foreign.ToVariant(), reply;
  EXPECT_THROW(cnx_.AppServer().Generic(request, reply), ERemoteError);
}

// A document of 20,000 groups (a file of 2.6 MB): its file crosses the wire as several pieces of
// a streamed reply, put back together in the reply's element [3] as every caller reads it.
class LargeFileOverTheWire : public ::testing::Test {
protected:
  static constexpr int kGroups = 20000;

  static void SetUpTestSuite() {
    test::TestServerOptions options;
    options.process = true;
    options.bridge = true;
    server_ = new test::TestServer(options);
    int y, m, d;
    DecodeDate(Date(), y, m, d);
    // One row a group: ten accounts, even rows debit and odd ones credit with the amount of the
    // row before, 28 days, a third party every 280 rows.
    server_->Database().ExecSQL(
        QStringLiteral(
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
            "INSERT INTO NM_NCMOV (COD_EMPR, NRO_DOCU, COD_CONT, COD_IPRO, FEC_PROC, COD_CUEN, "
            "TIP_CONT, NAT_TRAN, COD_CCOS, COD_TERC, CAM_RELA, VAL_TRAN) "
            "SELECT 1, 'GRANDE', 1, 1, '%2-' || substr('0' || ((i / 10) % 28 + 1), -2) || "
            "' 00:00:00.000', '5105' || (i % 10), 'N', CASE WHEN i % 2 = 0 THEN 'D' ELSE 'C' END, "
            "10, 1000000 + i / 280, '', (((i / 2) * 7919) % 100000) / 100.0 FROM n")
            .arg(kGroups - 1)
            .arg(QStringLiteral("%1-%2")
                     .arg(y, 4, 10, QLatin1Char('0'))
                     .arg(m, 2, 10, QLatin1Char('0'))),
        TParams());
    first_ = EncodeDate(y, m, 1);
    last_ = EncodeDate(y, m, DaysInAMonth(y, m));
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  // Logs in on the connection (through the bridge when asked); the session.
  static int32_t LogIn(SDCOMConnection &cnx, bool bridge) {
    if (bridge) {
      server_->ConfigureBridge(cnx);
      QString protocol = QStringLiteral("TCP"), host = QStringLiteral("127.0.0.1");
      cnx.AppServer().Set_Appserver(protocol, host);
    } else {
      server_->Configure(cnx);
    }
    Variant login = server_->LoginData(1), reply;
    QString message;
    EXPECT_EQ(cnx.AppServer().ProgramLogin(login, reply, message).AsInteger(), 0)
        << message.toStdString();
    return LoginReply::FromVariant(reply).sessionId;
  }

  static ProcesarRequest Procesar(int32_t session, const QString &runId) {
    return {session, runId, test::ClientPreviewText(), first_, last_, QStringLiteral("GRANDE")};
  }

  static QString NewRun() { return QUuid::createUuid().toString(QUuid::WithBraces).toUpper(); }

  // The run's file as its record keeps it.
  static QString RecordedSha(const QString &runId) {
    const auto r =
        history::FindRun(server_->Database(), runId, std::nullopt, history::WithFile::No);
    return r ? r->sha256 : QString();
  }

  // The file without its header, whose moment of generation differs from run to run.
  static QByteArray Body(const QByteArray &file) { return file.mid(file.indexOf("\r\n") + 2); }

  static test::TestServer *server_;
  static TDateTime first_, last_;
};

test::TestServer *LargeFileOverTheWire::server_ = nullptr;
TDateTime LargeFileOverTheWire::first_ = 0, LargeFileOverTheWire::last_ = 0;

TEST_F(LargeFileOverTheWire, TheFileComesInPiecesAndIsPutTogetherInTheReply) {
  QByteArray body;
  for (const bool bridge : {false, true}) {
    SCOPED_TRACE(bridge ? "through the bridge" : "from the server");
    SDCOMConnection cnx;
    const int32_t session = LogIn(cnx, bridge);

    // As the screen and the worker call it: the reply whole.
    const QString whole = NewRun();
    Variant request = Procesar(session, whole).ToVariant(), reply;
    ASSERT_EQ(cnx.AppServer().Generic(request, reply).AsInteger(), 0);
    const QByteArray file = ProcesarReply::FromVariant(reply).bytes;
    EXPECT_EQ(file.size(), (kGroups + 2) * 130);
    EXPECT_EQ(history::Sha256Hex(file), RecordedSha(whole)) << "the bytes the run recorded";
    if (body.isEmpty())
      body = Body(file);
    EXPECT_EQ(Body(file), body);

    // The pieces as they come, and where they belong.
    const QString pieces = NewRun();
    request = Procesar(session, pieces).ToVariant();
    QByteArray joined;
    int count = 0;
    qsizetype largest = 0;
    TAppServer::TStreamedPlace place;
    ASSERT_EQ(cnx.AppServer()
                  .InvokeStreamed(
                      QStringLiteral("Generic"), {&request, &reply},
                      [&](QByteArrayView piece) {
                        ++count;
                        largest = std::max(largest, piece.size());
                        joined.append(piece);
                      },
                      place)
                  .AsInteger(),
              0);
    EXPECT_GT(count, 1);
    EXPECT_LE(largest, qsizetype(1) << 20);
    EXPECT_EQ(place.argument, 1);
    EXPECT_EQ(place.element, 3);
    EXPECT_TRUE(ProcesarReply::FromVariant(reply).bytes.isEmpty()) << "left out of the reply";
    EXPECT_EQ(Body(joined), body);
    EXPECT_EQ(history::Sha256Hex(joined), RecordedSha(pieces));
  }
}

TEST_F(LargeFileOverTheWire, TheUnstreamedCallStillCarriesTheWholeFile) {
  // A client from before streamed calls: Invoke, the file in the reply.
  auto stub = rpc::AppServer::NewStub(
      grpc::CreateChannel(QStringLiteral("127.0.0.1:%1").arg(server_->Port()).toStdString(),
                          grpc::InsecureChannelCredentials()));
  rpc::CreateInstanceRequest create;
  create.set_class_id(kServerClassId.toStdString());
  rpc::Instance instance;
  {
    grpc::ClientContext ctx;
    ASSERT_TRUE(stub->CreateInstance(&ctx, create, &instance).ok());
  }
  const auto invoke = [&](const char *method, std::vector<Variant> args) {
    rpc::InvokeRequest request;
    request.set_token(instance.token());
    request.set_method(method);
    for (const Variant &a : args)
      ToWire(a, *request.add_args());
    rpc::InvokeReply reply;
    grpc::ClientContext ctx;
    const grpc::Status status = stub->Invoke(&ctx, request, &reply);
    EXPECT_TRUE(status.ok()) << status.error_message();
    std::vector<Variant> out;
    for (const rpc::Variant &a : reply.args())
      out.push_back(FromWire(a));
    return out;
  };
  const std::vector<Variant> login =
      invoke("ProgramLogin", {server_->LoginData(1), Variant(), Variant(QString())});
  ASSERT_EQ(login.size(), 3u);
  const QString runId = NewRun();
  const std::vector<Variant> generic =
      invoke("Generic",
             {Procesar(LoginReply::FromVariant(login[1]).sessionId, runId).ToVariant(), Variant()});
  ASSERT_EQ(generic.size(), 2u);
  const QByteArray file = ProcesarReply::FromVariant(generic[1]).bytes;
  EXPECT_EQ(file.size(), (kGroups + 2) * 130);
  EXPECT_EQ(history::Sha256Hex(file), RecordedSha(runId));
}

} // namespace
} // namespace nm

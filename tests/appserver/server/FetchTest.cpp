// A million-row provider fetch from a real server: it arrives whole, in packets, with no message
// size failure. Its speed and memory peak are measured in bench/remote.

#include "ServerFixture.h"

#include "appserver/login/Passwords.h"
#include "appserver/login/Users.h"

#include "framework/remote/WireFormat.h"
#include "platform/DateTime.h"

#include "proto/appserver.grpc.pb.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QThread>

#include <grpcpp/grpcpp.h>

#include <functional>
#include <memory>

namespace nm::test {
namespace {

class PacketCounter : public TRecordSink {
public:
  long rows = 0, packets = 0, largest = 0, fieldCount = 0;
  double lastValue = 0;
  void Fields(const TFieldDefs &defs) override { fieldCount = defs.Count(); }
  void Rows(std::vector<TRow> &&packet) override {
    rows += static_cast<long>(packet.size());
    largest = std::max(largest, static_cast<long>(packet.size()));
    ++packets;
    lastValue = packet.back().back().AsDouble();
  }
  // Packets come by column: counted as they are, without a variant per value.
  void Columns(TRowStore &&packet) override {
    const auto n = static_cast<long>(packet.RowCount());
    rows += n;
    largest = std::max(largest, n);
    ++packets;
    lastValue = packet.Value(packet.RowCount() - 1, packet.ColumnCount() - 1).AsDouble();
  }
};

TEST(ProviderFetch, AMillionRowsArriveWholeInPackets) {
  constexpr int kRows = 1000000;
  TestServerOptions options = ServerFixture::plain();
  options.packetRows = 5000;
  TestServer server(options);
  server.Database().ExecSQL(
      QStringLiteral("INSERT INTO NM_NCMOV (COD_EMPR, NRO_DOCU, COD_CONT, COD_IPRO, FEC_PROC, "
                     "COD_CUEN, TIP_CONT, NAT_TRAN, COD_CCOS, COD_TERC, CAM_RELA, VAL_TRAN) "
                     "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                     "SELECT 1, 'NOM-01', i % 7, 3, '2024-03-15 00:00:00.000', '51050601', 'N', "
                     "'D', 10, 80012345, 'REL', i FROM n")
          .arg(kRows));
  SDCOMConnection cnx;
  server.Configure(cnx);
  // What counts here is that every row arrives, not how fast: under the thread sanitizer a
  // million rows take minutes (their speed is measured in bench/remote).
  cnx.SetFetchTimeoutMs(900000);
  ASSERT_EQ(Login(cnx, server.LoginData(1)).result, 0);
  TParams params;
  params.CreateParam(TFieldType::ftDateTime, QStringLiteral("P_FEC_INIC"))
      .SetAsDateTime(EncodeDate(2024, 3, 1));
  params.CreateParam(TFieldType::ftDateTime, QStringLiteral("P_FEC_FINA"))
      .SetAsDateTime(EncodeDate(2024, 3, 31));
  params.CreateParam(TFieldType::ftString, QStringLiteral("P_NRO_DOCU"))
      .SetAsString(QStringLiteral("NOM-01"));
  PacketCounter sink;
  cnx.FetchRecords(QStringLiteral("DtsPNmIcEnt"), QString(), params, sink);
  EXPECT_EQ(sink.fieldCount, 10);
  EXPECT_EQ(sink.rows, kRows);
  EXPECT_EQ(sink.packets, kRows / 5000);
  EXPECT_EQ(sink.largest, 5000);
  EXPECT_DOUBLE_EQ(sink.lastValue, kRows); // in order, to the last row
}

// Refuses the rows after the first packet, as a dataset that fails to store one would.
class FailingSink : public TRecordSink {
public:
  long rows = 0;
  void Fields(const TFieldDefs &) override {}
  void Rows(std::vector<TRow> &&packet) override {
    rows += static_cast<long>(packet.size());
    throw EDatabaseError(QStringLiteral("no cabe"));
  }
};

TEST(ProviderFetch, AClientThatGivesUpMidwayStopsTheFetchAndCanCallAgain) {
  TestServerOptions options = ServerFixture::plain();
  options.packetRows = 100;
  TestServer server(options);
  server.Database().ExecSQL(QStringLiteral(
      "INSERT INTO GN_DIVIP (COD_PAIS, COD_DPTO, COD_MPIO, COD_LOCA, NOM_MPIO) "
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
      "SELECT 1, 1 + i / 10000, 1 + (i / 100) % 100, 1 + i % 100, 'L' || i FROM n"));
  SDCOMConnection cnx;
  server.Configure(cnx);
  ASSERT_EQ(Login(cnx, server.LoginData(1)).result, 0);
  FailingSink sink;
  EXPECT_THROW(
      cnx.FetchRecords(QStringLiteral("DtsPTemporal"),
                       QStringLiteral("select cod_pais,cod_dpto,cod_mpio,cod_loca,nom_mpio "
                                      "from gn_divip where cod_loca > 0"),
                       TParams(), sink),
      EDatabaseError);
  EXPECT_EQ(sink.rows, 100);
  EXPECT_NO_THROW(cnx.AppServer().BuscarFechaServidor());
  auto ds = OpenProvider(cnx, QStringLiteral("DtsPTemporal"),
                         QStringLiteral("select * from gn_paise"), nullptr);
  EXPECT_EQ(ds->RecordCount(), 2);
}

// A raw client on one logged-in instance: it can open a record stream and stop reading it.
class RawClient {
public:
  // Logged in as the server's user, or with the login data given.
  explicit RawClient(TestServer &server, const Variant &loginData = Variant())
      : channel_(
            grpc::CreateChannel(QStringLiteral("127.0.0.1:%1").arg(server.Port()).toStdString(),
                                grpc::InsecureChannelCredentials())),
        stub_(rpc::AppServer::NewStub(channel_)) {
    rpc::CreateInstanceRequest create;
    create.set_class_id(kServerClassId.toStdString());
    rpc::Instance instance;
    grpc::ClientContext cctx;
    EXPECT_TRUE(stub_->CreateInstance(&cctx, create, &instance).ok());
    token_ = instance.token();
    rpc::InvokeRequest login;
    login.set_token(token_);
    login.set_method("ProgramLogin");
    ToWire(loginData.IsEmpty() ? server.LoginData(1) : loginData, *login.add_args());
    ToWire(Variant(), *login.add_args());
    ToWire(Variant(QString()), *login.add_args());
    rpc::InvokeReply reply;
    grpc::ClientContext ictx;
    EXPECT_TRUE(stub_->Invoke(&ictx, login, &reply).ok());
    EXPECT_EQ(FromWire(reply.result()).AsInteger(), 0);
  }

  struct Stream {
    grpc::ClientContext ctx;
    std::unique_ptr<grpc::ClientReader<rpc::RecordPacket>> reader;
  };

  // Opens the preview's stream of every movement of NOM-01.
  std::unique_ptr<Stream> Open() {
    auto s = std::make_unique<Stream>();
    s->ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(60));
    rpc::GetRecordsRequest request;
    request.set_token(token_);
    request.set_provider("DtsPNmIcEnt");
    TParams params;
    params.CreateParam(TFieldType::ftDateTime, QStringLiteral("P_FEC_INIC"))
        .SetAsDateTime(EncodeDate(2024, 3, 1));
    params.CreateParam(TFieldType::ftDateTime, QStringLiteral("P_FEC_FINA"))
        .SetAsDateTime(EncodeDate(2024, 3, 31));
    params.CreateParam(TFieldType::ftString, QStringLiteral("P_NRO_DOCU"))
        .SetAsString(QStringLiteral("NOM-01"));
    ToWire(params, *request.mutable_params());
    s->reader = stub_->GetRecords(&s->ctx, request);
    return s;
  }

private:
  std::shared_ptr<grpc::Channel> channel_;
  std::unique_ptr<rpc::AppServer::Stub> stub_;
  std::string token_;
};

// A server with far more movements of NOM-01 than the transport buffers hold, and a logged-in
// client whose stream of them has handed over its first packet and reads no more.
struct StalledStream {
  static TestServerOptions options(const std::function<void(TServerSettings &)> &settings) {
    TestServerOptions o = ServerFixture::plain();
    o.packetRows = 1000;
    o.settings = settings;
    return o;
  }

  explicit StalledStream(const std::function<void(TServerSettings &)> &settings)
      : server(options(settings)), client(server) {
    server.Database().ExecSQL(
        QStringLiteral("INSERT INTO NM_NCMOV (COD_EMPR, NRO_DOCU, COD_CONT, COD_IPRO, FEC_PROC, "
                       "COD_CUEN, TIP_CONT, NAT_TRAN, COD_CCOS, COD_TERC, CAM_RELA, VAL_TRAN) "
                       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < "
                       "100000) SELECT 1, 'NOM-01', i % 7, 3, '2024-03-15 00:00:00.000', "
                       "'51050601', 'N', 'D', 10, 80012345, 'REL', i FROM n"));
    stream = client.Open();
    rpc::RecordPacket packet;
    firstPacket = stream->reader->Read(&packet);
  }

  TestServer server;
  RawClient client;
  std::unique_ptr<RawClient::Stream> stream;
  bool firstPacket = false;
};

TEST(ProviderFetch, AClientThatStopsReadingLosesItsStreamAndStreamsAreCappedPerInstance) {
  StalledStream fixture([](TServerSettings &s) {
    s.streamStallMs = 300;
    s.maxStreamsPerInstance = 1;
  });
  ASSERT_TRUE(fixture.firstPacket);
  RawClient &client = fixture.client;
  auto &stalled = fixture.stream;
  rpc::RecordPacket packet;
  // It reads no more. A second stream of the same instance is refused while the first is open.
  {
    auto second = client.Open();
    while (second->reader->Read(&packet)) {
    }
    const grpc::Status st = second->reader->Finish();
    EXPECT_EQ(st.error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED) << st.error_message();
  }
  // The stalled stream is cut: its thread and its place are free again (a new stream gets its
  // first packet instead of the refusal).
  bool served = false;
  grpc::Status refused;
  const QDeadlineTimer deadline(60000);
  do {
    QThread::msleep(100);
    auto again = client.Open();
    if (again->reader->Read(&packet)) {
      served = true;
      again->ctx.TryCancel();
      again->reader->Finish();
      break;
    }
    refused = again->reader->Finish();
    EXPECT_EQ(refused.error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED)
        << refused.error_message();
  } while (!deadline.hasExpired());
  EXPECT_TRUE(served) << "the stalled stream still holds its place: " << refused.error_message();
  stalled->ctx.TryCancel();
}

// A stream whose client stops reading holds a thread of the streams, never one that logins and
// runs wait for: with one thread of each, a login goes through while the stream stalls.
TEST(ProviderFetch, AStalledStreamHoldsUpNoLogin) {
  StalledStream fixture([](TServerSettings &s) {
    s.streamStallMs = 60000;
    s.databaseThreads = 1;
  });
  ASSERT_TRUE(fixture.firstPacket);
  QElapsedTimer clock;
  clock.start();
  SDCOMConnection cnx;
  fixture.server.Configure(cnx);
  EXPECT_EQ(Login(cnx, fixture.server.LoginData(1)).result, 0);
  EXPECT_LT(clock.elapsed(), 30000) << "the login waited for the stalled stream";
  fixture.stream->ctx.TryCancel();
}

// Logged in as another user of company 1, PEDRO.
RawClient OtherUser(TestServer &server) {
  SaveUser(server.Database(), QStringLiteral("PEDRO"), QStringLiteral("Pedro"), QStringLiteral("A"),
           HashPassword(QStringLiteral("clave de pedro")), {1});
  LoginData data = LoginData::FromVariant(server.LoginData(1));
  data.user = QStringLiteral("PEDRO");
  data.password = QStringLiteral("clave de pedro");
  return RawClient(server, data.ToVariant());
}

// Whether the stream hands over its first packet; it is then left.
bool FirstPacket(RawClient::Stream &s) {
  rpc::RecordPacket packet;
  const bool got = s.reader->Read(&packet);
  if (got)
    s.ctx.TryCancel();
  s.reader->Finish();
  return got;
}

// One user's streams are capped over all its instances; another user's are not.
TEST(ProviderFetch, StreamsAreCappedPerUserOverItsInstances) {
  StalledStream fixture([](TServerSettings &s) {
    s.streamStallMs = 60000;
    s.maxStreamsPerUser = 2;
  });
  ASSERT_TRUE(fixture.firstPacket);
  RawClient second(fixture.server), third(fixture.server);
  auto held = second.Open();
  rpc::RecordPacket packet;
  ASSERT_TRUE(held->reader->Read(&packet));
  auto refused = third.Open();
  while (refused->reader->Read(&packet)) {
  }
  const grpc::Status st = refused->reader->Finish();
  EXPECT_EQ(st.error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED) << st.error_message();
  EXPECT_TRUE(
      QString::fromStdString(st.error_message()).contains(QStringLiteral("MaxStreamsPerUser")))
      << st.error_message();
  RawClient pedro = OtherUser(fixture.server);
  EXPECT_TRUE(FirstPacket(*pedro.Open()));
  held->ctx.TryCancel();
  fixture.stream->ctx.TryCancel();
}

// A stream whose client stops reading gives its thread up to another user's stream that waits
// for one, long before the stall limit.
TEST(ProviderFetch, AStalledStreamHoldsUpNoOtherUsersStream) {
  StalledStream fixture([](TServerSettings &s) {
    s.streamStallMs = 60000;
    s.databaseThreads = 1; // one stream thread, which the stalled stream holds
  });
  ASSERT_TRUE(fixture.firstPacket);
  RawClient pedro = OtherUser(fixture.server);
  QElapsedTimer clock;
  clock.start();
  EXPECT_TRUE(FirstPacket(*pedro.Open()));
  EXPECT_LT(clock.elapsed(), 30000) << "the stream waited for the stalled one's stall limit";
  fixture.stream->ctx.TryCancel();
}

} // namespace
} // namespace nm::test

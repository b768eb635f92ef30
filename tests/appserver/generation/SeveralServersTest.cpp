// Several `nmicent-server serve` processes on one PostgreSQL database: a run started through one
// is answered by "Progreso" on another, a restart between the calls loses nothing, and a client
// that lists two servers keeps working when one of them stops.

#include "appserver/history/RunVerify.h"
#include "appserver/service/ServerSettings.h"
#include "framework/remote/RunMessages.h"
#include "framework/remote/SDCOMConnection.h"
#include "platform/Exception.h"
#include "tests/support/PreviewText.h"
#include "tests/support/TestServer.h"

#include <QFile>
#include <QSqlQuery>
#include <QTextStream>

#include <gtest/gtest.h>

#include <thread>

namespace nm {
namespace {

const QString kRun = QStringLiteral("{6A1C0E2B-3D4F-4A5B-9C8D-7E6F5A4B3C21}");

class SeveralServers : public ::testing::Test {
protected:
  void SetUp() override {
    test::TestServerOptions options;
    options.process = true;
    options.postgres = true;
    server_ = std::make_unique<test::TestServer>(options);
    if (!server_->Available())
      GTEST_SKIP() << "NMICENT_TEST_PG is not set: no PostgreSQL server to test against";
    second_ = server_->ServeAnother();
    int y, m, d;
    DecodeDate(Date(), y, m, d);
    first_ = EncodeDate(y, m, 1);
    last_ = EncodeDate(y, m, DaysInAMonth(y, m));
  }

  // A class registry naming the application server's class on these ports: one port, or
  // several endpoints of one class.
  QString Registry(const QString &name, const QList<int> &ports) {
    const QString file = dir_.file(name);
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
      throw Exception(QStringLiteral("no se pudo escribir %1").arg(file));
    QTextStream text(&out);
    text << "[" << kServerClassId << "]\nProgID=" << kServerProgId << "\n";
    if (ports.size() == 1) {
      text << "Port=" << ports.front() << "\n";
    } else {
      QStringList endpoints;
      for (int p : ports)
        endpoints << QStringLiteral("127.0.0.1:%1").arg(p);
      text << "Endpoints=" << endpoints.join(QStringLiteral(", ")) << "\n";
    }
    text << "\n[Timeouts]\nCallMs=15000\nGenericMs=60000\nFetchMs=60000\n";
    return file;
  }

  void Connect(SDCOMConnection &cnx, const QString &registry) {
    cnx.SetRegistryFile(registry);
    cnx.SetComputerName(QStringLiteral("127.0.0.1"));
    cnx.SetServerGUID(kServerClassId);
    cnx.SetServerName(kServerProgId);
  }

  int32_t LogIn(SDCOMConnection &cnx) {
    Variant login = server_->LoginData(1), reply;
    QString message;
    EXPECT_EQ(cnx.AppServer().ProgramLogin(login, reply, message).AsInteger(), 0)
        << message.toStdString();
    return LoginReply::FromVariant(reply).sessionId;
  }

  ProgresoReply Counters(SDCOMConnection &cnx, int32_t session) {
    Variant request = ProgresoRequest{1, session, QStringLiteral("QNmIcEnt"), server_->User(), kRun}
                          .ToVariant(),
            counters;
    EXPECT_EQ(cnx.AppServer().Generic(request, counters).AsInteger(), 0);
    return ProgresoReply::FromVariant(counters);
  }

  test::TempDir dir_;
  std::unique_ptr<test::TestServer> server_;
  std::unique_ptr<test::TestServer::ServeProcess> second_;
  TDateTime first_ = 0, last_ = 0;
};

TEST_F(SeveralServers, ARunOnOneIsAnsweredByTheOtherAlsoAfterARestart) {
  SDCOMConnection onFirst, onSecond;
  Connect(onFirst, Registry(QStringLiteral("first.ini"), {server_->Port()}));
  Connect(onSecond, Registry(QStringLiteral("second.ini"), {second_->port}));
  const int32_t session = LogIn(onFirst);
  Variant request = ProcesarRequest{session, kRun,  test::ClientPreviewText(),
                                    first_,  last_, QStringLiteral("1003")}
                        .ToVariant(),
          reply;
  ASSERT_EQ(onFirst.AppServer().Generic(request, reply).AsInteger(), 1);

  // The worker logged in on the first server; the screen asks the second.
  LogIn(onSecond);
  ProgresoReply counters = Counters(onSecond, session);
  EXPECT_EQ(counters.step, QStringLiteral("Terminado con errores"));
  EXPECT_EQ(counters.detailsWritten, 40);
  EXPECT_EQ(counters.movementsRead, 46);
  EXPECT_EQ(counters.faults, 4);

  // The second server restarts on its port; the screen's instance and the run are still there.
  const int port = second_->port;
  second_->Stop();
  second_ = server_->ServeAnother(port);
  counters = Counters(onSecond, session);
  EXPECT_EQ(counters.detailsWritten, 40);
  EXPECT_EQ(counters.movementsRead, 46);
}

TEST_F(SeveralServers, AClientOfTwoServersKeepsWorkingWhenOneStops) {
  SDCOMConnection both;
  Connect(both, Registry(QStringLiteral("both.ini"), {server_->Port(), second_->port}));
  const int32_t session = LogIn(both);
  EXPECT_TRUE(both.Endpoint().contains(QStringLiteral(", "))) << both.Endpoint().toStdString();
  for (int i = 0; i < 10; ++i)
    ASSERT_NO_THROW(both.AppServer().BuscarFechaServidor()) << "call " << i;
  // The calls are spread: runs of one instance are served by both processes.
  for (int i = 0; i < 4; ++i) {
    const QString runId = QStringLiteral("{6A1C0E2B-3D4F-4A5B-9C8D-7E6F5A4B3C3%1}").arg(i);
    Variant request = ProcesarRequest{session, runId, test::ClientPreviewText(),
                                      first_,  last_, QStringLiteral("1001")}
                          .ToVariant(),
            reply;
    ASSERT_EQ(both.AppServer().Generic(request, reply).AsInteger(), 0);
  }
  QSqlQuery served = server_->Database().Execute(
      QStringLiteral("SELECT COUNT(DISTINCT NOM_PROC) FROM NM_ICEJE"), TParams());
  ASSERT_TRUE(served.next());
  EXPECT_EQ(served.value(0).toInt(), 2) << "every run went to the same server";
  served.finish();

  server_->Stop();
  // Every call goes on through the server that is left, with the same instance and login.
  for (int i = 0; i < 20; ++i) {
    try {
      both.AppServer().BuscarFechaServidor();
      Variant statement = VarArrayOf(
                  {Variant(QStringLiteral(" DELETE FROM GN_RGPRO  WHERE (COD_EMPR = :PSM_COD_EMPR) "
                                          "AND        (RMT_IPRO = :PIN_RMT_IPRO) AND        "
                                          "(UPPER (COD_USUA) = UPPER (:PST_COD_USUA)) AND        "
                                          "(UPPER (COD_PROG) = UPPER (:PST_COD_PROG)) ")),
                   Variant(int16_t(1)), Variant(session), Variant(server_->User()),
                   Variant("QNmIcEnt")}),
              unused;
      QString message;
      EXPECT_EQ(both.AppServer().EjecutarSQL(statement, unused, message).AsInteger(), 0)
          << message.toStdString();
    } catch (const Exception &e) {
      FAIL() << "call " << i << " after one server stopped: " << e.Message().toStdString();
    }
  }

  // A new connection to the pair finds the server that is left.
  SDCOMConnection later;
  Connect(later, Registry(QStringLiteral("both.ini"), {server_->Port(), second_->port}));
  LogIn(later);
}

// Runs recorded at the same moment through both servers wait for each other on the chain's head:
// one chain, every place once, every row verified.
TEST_F(SeveralServers, RunsRecordedAtOnceThroughBothKeepOneChain) {
  const QString registries[] = {Registry(QStringLiteral("first.ini"), {server_->Port()}),
                                Registry(QStringLiteral("second.ini"), {second_->port})};
  constexpr int kRunsEach = 6;
  std::vector<std::thread> clients;
  std::atomic<int> recorded{0};
  for (int server = 0; server < 2; ++server)
    clients.emplace_back([&, server] {
      SDCOMConnection cnx;
      Connect(cnx, registries[server]);
      const int32_t session = LogIn(cnx);
      for (int i = 0; i < kRunsEach; ++i) {
        const QString runId = QStringLiteral("{6A1C0E2B-3D4F-4A5B-9C8D-7E6F5A4B%1%2}")
                                  .arg(server)
                                  .arg(i, 3, 10, QChar(u'0'));
        Variant request = ProcesarRequest{session, runId, test::ClientPreviewText(),
                                          first_,  last_, QStringLiteral("1001")}
                              .ToVariant(),
                reply;
        if (cnx.AppServer().Generic(request, reply).AsInteger() == 0)
          ++recorded;
      }
    });
  for (std::thread &c : clients)
    c.join();
  ASSERT_EQ(recorded.load(), 2 * kRunsEach);

  QStringList lines;
  const history::VerifyResult r = history::VerifyChain(
      server_->Database(), {}, [&lines](const QString &line) { lines << line; });
  EXPECT_TRUE(r.Holds()) << lines.join(u'\n').toStdString();
  EXPECT_EQ(r.rows, 2 * kRunsEach);
  EXPECT_EQ(r.head.position, 2 * kRunsEach);
  EXPECT_EQ(r.files, 2 * kRunsEach);
  // Both servers wrote into it.
  QSqlQuery served = server_->Database().Execute(
      QStringLiteral("SELECT COUNT(DISTINCT NOM_PROC) FROM NM_ICEJE"), TParams());
  ASSERT_TRUE(served.next());
  EXPECT_EQ(served.value(0).toInt(), 2);
}

} // namespace
} // namespace nm

// The standard health service of a real `nmicent-server serve` process, as `nmicent-server
// status` reads it: SERVING while the database answers, NOT_SERVING once it has gone away, on
// SQLite (the file removed) and on PostgreSQL (the database dropped under the server).

#include "ServerFixture.h"

#include "tests/support/TestDatabase.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>

namespace nm::test {
namespace {

struct CommandOutput {
  int code;
  QString out;
};

CommandOutput runServer(const QStringList &args) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(ServerBinary(), args);
  if (!p.waitForFinished(60000))
    p.kill();
  return {p.exitCode(), QString::fromLocal8Bit(p.readAll())};
}

// `status` until it reports the state (its health comes from the standard health service);
// the last run's output. A child process each time: the test process starts no gRPC threads, so
// its later forks stay clean under the thread sanitizer.
CommandOutput waitFor(const QStringList &status, const QString &state) {
  QDeadlineTimer deadline(20000);
  CommandOutput r{};
  do {
    r = runServer(status);
    if (r.out.contains(QStringLiteral("Estado: ") + state + QLatin1Char('\n')))
      break;
    QThread::msleep(50);
  } while (!deadline.hasExpired());
  return r;
}

class ServerHealth : public ::testing::TestWithParam<Backend> {};

TEST_P(ServerHealth, ServingThenNotServingWhenTheDatabaseGoesAway) {
  auto database = std::make_unique<TestDatabase>(GetParam(), QStringLiteral("nm_health"));
  NM_REQUIRE_DB(*database);
  TempDir dir;
  QString ini = QStringLiteral("[Database]\nDriverID=%1\nDatabase=%2\n")
                    .arg(backendName(GetParam()), database->database());
  if (GetParam() == Backend::PG) {
    const QString cnx = *pgConnection();
    ini += QStringLiteral("Server=%1\nPort=%2\nUser_Name=%3\n")
               .arg(pgKeyword(cnx, QStringLiteral("host")), pgKeyword(cnx, QStringLiteral("port")),
                    pgKeyword(cnx, QStringLiteral("user")));
  }
  ini += QStringLiteral("[Server]\nHealthCheckMs=100\n");
  const QString config = dir.file(QStringLiteral("nmicent-server.ini"));
  {
    QFile f(config);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(ini.toUtf8());
  }
  const CommandOutput init =
      runServer({QStringLiteral("init"), QStringLiteral("--config"), config});
  ASSERT_EQ(init.code, 0) << init.out.toStdString();
  {
    // Two runs, one still going: what status counts.
    SDatabase db;
    database->configure(db);
    db.ExecSQL(QStringLiteral(
        "INSERT INTO NM_ICEJE (COD_EJEC, COD_EMPR, COD_USUA, COD_PROG, RMT_SESI, DES_PASO, "
        "NRO_DETA, NRO_LEID, NRO_TOTA, NRO_FALL, NRO_AVIS, IND_TERM, NOM_PROC, FEC_LATI, FEC_INIC) "
        "VALUES ('{1}', 1, 'ana', 'QNmIcEnt', 7, 'Terminado', 2, 2, 2, 0, 0, 'S', 'x', "
        "'2027-01-15 10:00:00.000', '2027-01-15 10:00:00.000'), "
        "('{2}', 1, 'ana', 'QNmIcEnt', 7, 'Leyendo', 0, 1, 2, 0, 0, 'N', 'x', "
        "'2027-01-15 10:00:00.000', '2027-01-15 10:00:00.000')"));
  }

  const QString socket = dir.file(QStringLiteral("run/server.sock"));
  QProcess server;
  server.setProcessChannelMode(QProcess::MergedChannels);
  server.start(ServerBinary(), {QStringLiteral("serve"), QStringLiteral("--config"), config,
                                QStringLiteral("--socket"), socket});
  ASSERT_TRUE(server.waitForStarted());
  const auto stop = qScopeGuard([&] {
    server.terminate();
    if (!server.waitForFinished(10000))
      server.kill();
  });
  const QStringList status = {QStringLiteral("status"),
                              QStringLiteral("--config"),
                              config,
                              QStringLiteral("--socket"),
                              socket,
                              QStringLiteral("--timeout"),
                              QStringLiteral("2")};
  CommandOutput r = waitFor(status, QStringLiteral("SERVING"));
  EXPECT_EQ(r.code, 0) << r.out.toStdString();
  for (const QString &line :
       {QStringLiteral("Estado: SERVING"), QStringLiteral("Versión: " NM_VERSION),
        QStringLiteral("Base de datos: ") + backendName(GetParam()),
        QStringLiteral("Corridas: 2 (1 sin terminar)")})
    EXPECT_TRUE(r.out.contains(line)) << line.toStdString() << " in:\n" << r.out.toStdString();

  // The database goes away under the running server.
  if (GetParam() == Backend::SQLite)
    ASSERT_TRUE(QFile::rename(database->database(), dir.file(QStringLiteral("elsewhere.db"))));
  else
    database.reset(); // drops the database, closing the server's connections
  r = waitFor(status, QStringLiteral("NOT_SERVING"));
  EXPECT_EQ(r.code, 1) << r.out.toStdString();
  EXPECT_TRUE(r.out.contains(QStringLiteral("Estado: NOT_SERVING\n")))
      << r.out.toStdString() << server.readAll().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Backends, ServerHealth, ::testing::Values(Backend::SQLite, Backend::PG),
                         [](const auto &info) { return backendName(info.param).toStdString(); });

TEST(ServerStatus, NamesTheServerItCannotReach) {
  TempDir dir;
  const CommandOutput r = runServer(
      {QStringLiteral("status"), QStringLiteral("--config"), dir.file(QStringLiteral("none.ini")),
       QStringLiteral("--socket"), dir.file(QStringLiteral("nadie.sock")),
       QStringLiteral("--timeout"), QStringLiteral("1")});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.out.contains(QStringLiteral("No se pudo consultar el servidor en unix:")))
      << r.out.toStdString();
}

} // namespace
} // namespace nm::test

#pragma once

// A real application server for tests: its own SQLite file with the schema, the demo companies
// and geography, and one user; served on a free loopback port, in this process or as a child
// nmicent-server process, with an optional bridge on a private local socket. A class registry
// file names both, so a connection finds them as a screen would:
//
//   nm::test::TestServer server;                    // in-process, user "ana", company 1
//   nm::SDCOMConnection cnx;
//   server.Configure(cnx);                          // registry, computer, DCOM identity
//   nm::Variant login = server.LoginData(), reply, message = QString();
//   cnx.AppServer().Invoke("ProgramLogin", {&login, &reply, &message});
//
// The server stops when the object goes (or at Stop()); the files go with it.

#include "appserver/providers/GenericOperations.h"
#include "appserver/service/ServerSettings.h"
#include "framework/data/SDatabase.h"
#include "framework/remote/SDCOMConnection.h"
#include "tests/support/TestDatabase.h"
#include "tests/support/TestSupport.h"

#include <QList>
#include <QProcess>
#include <QString>

#include <functional>
#include <memory>

namespace nm::test {

struct TestServerOptions {
  // Run nmicent-server as a child process instead of serving from this process.
  bool process = false;
  // Also run a bridge (a child `nmicent-server bridge` in process mode).
  bool bridge = false;
  // The demo data set of `init --demo` (companies 1 and 2, their documents and parameters);
  // without it only company 1 "EMPRESA DE PRUEBA" and the geography are there.
  bool demo = true;
  // A fresh database on the PostgreSQL test server (NMICENT_TEST_PG) instead of a SQLite file;
  // without that server the object stays unavailable (Available() false) and serves nothing.
  bool postgres = false;
  QString user = QStringLiteral("ana");
  QList<int16_t> companies = {1};
  int packetRows = 1000;
  // Idle time after which an instance is dropped (in-process only); 0: the server's default.
  int instanceIdleMs = 0;
  // TLS on the server's port (in-process only): PEM files of its certificate and key, and of the
  // authority the registry names for checking it (MakeTestCertificates makes them).
  QString tlsCert, tlsKey, tlsCa;
  // Lines of the [Server] section of a server process's settings file, "Key=Value\n" each
  // (process mode; ServeAnother's servers read it too).
  QString processSettings;
  // Extra Generic operations (in-process only), registered before the server starts.
  std::function<void(TGenericOperations &)> operations;
  // Changes to the server's settings (in-process only). The delays after failed logins start
  // off here, so tables of wrong passwords do not wait for each other; a test of them sets them.
  std::function<void(TServerSettings &)> settings;
};

class TestServer {
public:
  explicit TestServer(TestServerOptions options = {});
  ~TestServer();
  TestServer(const TestServer &) = delete;
  TestServer &operator=(const TestServer &) = delete;

  // False only for a PostgreSQL server that is not configured.
  bool Available() const { return available_; }
  QString Backend() const {
    return options_.postgres ? QStringLiteral("PG") : QStringLiteral("SQLite");
  }

  // Registry naming the server's class on its port and the bridge's class on its socket.
  const QString &RegistryFile() const { return registryFile_; }
  // Sets NIVARA_CLASS_REGISTRY to it, for code that uses the default registry.
  void ExportRegistry() const;
  const QString &DatabaseFile() const { return databaseFile_; }
  // The test's own connection to the server's database, for fixtures and checks.
  SDatabase &Database() { return *db_; }
  // The database object the in-process server runs its statements on (its statement hook sees
  // them); null for a server process.
  SDatabase *ServerDatabase();
  int Port() const { return port_; }
  // The server's process id (process mode; 0 for a server in this process).
  qint64 ProcessId() const { return server_ ? server_->processId() : 0; }
  QString Endpoint() const { return QStringLiteral("tcp://127.0.0.1:%1").arg(port_); }
  const QString &User() const { return options_.user; }
  const QString &Password() const { return password_; }

  // The 9-element login data the worker sends, with this server's user and password (or the
  // password given).
  Variant LoginData(int company = 1, const QString &password = QString()) const;

  // Points a connection at the application server (DCOM identity) or at the bridge.
  void Configure(SDCOMConnection &cnx) const;
  void ConfigureBridge(SDCOMConnection &cnx) const;

  // Stops the server now; calls in flight fail.
  void Stop();

  // Another `nmicent-server serve` process on this server's database (process mode), listening
  // on a free loopback port or the one given; stopped when the object goes.
  struct ServeProcess {
    std::unique_ptr<QProcess> process;
    int port = 0;
    // Asks it to stop (SIGTERM) and waits until it has.
    void Stop();
    ~ServeProcess() { Stop(); }
  };
  std::unique_ptr<ServeProcess> ServeAnother(int port = 0) const;

private:
  struct InProcess;
  void startProcess();
  // The settings file of the server processes (one that does not exist when there are none).
  QString processConfig() const;
  void startBridgeProcess();

  TestServerOptions options_;
  bool available_ = true;
  TempDir dir_;
  std::unique_ptr<TestDatabase> pg_;
  QString databaseFile_;
  QString registryFile_;
  QString socketPath_;
  QString password_;
  int port_ = 0;
  std::unique_ptr<SDatabase> db_;
  std::unique_ptr<InProcess> inProcess_;
  std::unique_ptr<QProcess> server_;
  std::unique_ptr<QProcess> bridge_;
};

// Path of the nmicent-server built with the tests.
QString ServerBinary();

// A certificate authority (<prefix>ca.pem) and a server certificate for localhost and 127.0.0.1
// (<prefix>srv.pem, <prefix>srv.key) in the folder, made with the openssl tool. False when the
// tool is missing or fails.
bool MakeTestCertificates(const TempDir &dir, const QString &prefix);

} // namespace nm::test

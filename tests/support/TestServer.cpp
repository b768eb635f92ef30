/*
 * Sets up a complete installation for a test: a filled database with one user, a server inside the
 * test program or as a child process, a class registry file and, on request, a bridge. The
 * constructor's order matters: the data exists before the server starts, the server's port is
 * known before the registry is written, and the registry is written before the bridge is given its
 * path. Configure(), ConfigureBridge() and LoginData() then prepare a client for the result, and
 * Stop() takes the bridge down before the server.
 */
#include "tests/support/TestServer.h"

#include "appserver/bridge/BridgeService.h"
#include "appserver/commands/DemoDatabase.h"
#include "appserver/commands/ServerOperations.h"
#include "appserver/login/Passwords.h"
#include "appserver/login/Users.h"
#include "appserver/service/AppServerService.h"
#include "appserver/service/ServerHost.h"
#include "appserver/service/ServerObjects.h"
#include "appserver/service/ServerSettings.h"
#include "framework/data/schema/Schema.h"
#include "framework/remote/RunMessages.h"
#include "platform/Exception.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTextStream>

#include <sodium.h>
#include <sys/stat.h>

namespace nm::test {

// Declared in dependency order: the objects are built on the database and the operations, the
// service on the objects, the host on the service. Destruction runs in reverse, so nothing
// outlives what it was built on.
struct TestServer::InProcess {
  SDatabase db;
  TGenericOperations operations;
  std::unique_ptr<TServerObjects> objects;
  std::unique_ptr<AppServerService> service;
  std::unique_ptr<TServerHost> host;
  std::unique_ptr<BridgeService> bridgeService;
  std::unique_ptr<TServerHost> bridgeHost;
};

QString ServerBinary() {
  return QStringLiteral(NM_SERVER_BINARY);
}

namespace {

// Twelve random bytes give 24 hexadecimal characters. sodium_init() returns 1 when the library is
// already initialised, so only a negative result is a failure.
QString randomPassword() {
  if (sodium_init() < 0)
    throw Exception(QStringLiteral("libsodium"));
  unsigned char bytes[12];
  randombytes_buf(bytes, sizeof bytes);
  return QString::fromLatin1(QByteArray(reinterpret_cast<char *>(bytes), sizeof bytes).toHex());
}

// Waits for the line in which a child names where it listens.
QString waitForListening(QProcess &p, const char *what) {
  // The 30 seconds cover the whole wait, while each read waits at most 200 ms so that a child that
  // exits early is noticed soon. Pending lines are read before the state is checked, and they are
  // kept for the error message.
  const QDeadlineTimer deadline(30000);
  QByteArray seen;
  while (!deadline.hasExpired()) {
    if (p.canReadLine() || p.waitForReadyRead(200)) {
      while (p.canReadLine()) {
        const QString line = QString::fromLocal8Bit(p.readLine()).trimmed();
        seen += line.toLocal8Bit() + '\n';
        if (line.contains(QLatin1String("atendiendo en")))
          return line;
      }
    }
    if (p.state() == QProcess::NotRunning)
      break;
  }
  // The last part is empty for a child whose error channel is forwarded, as in ServeAnother(); the
  // bridge's error output does appear here.
  throw Exception(QStringLiteral("%1 no arrancó: %2 %3")
                      .arg(QLatin1String(what), QString::fromLocal8Bit(seen),
                           QString::fromLocal8Bit(p.readAllStandardError())));
}

} // namespace

TestServer::TestServer(TestServerOptions options) : options_(std::move(options)) {
  databaseFile_ = dir_.file(QStringLiteral("server.db"));
  registryFile_ = dir_.file(QStringLiteral("Clases.ini"));
  // The socket gets a folder of its own, closed to other users before anything listens in it.
  const QString socketDir = dir_.file(QStringLiteral("sock"));
  QDir().mkpath(socketDir);
  ::chmod(QFile::encodeName(socketDir).constData(), 0700);
  socketPath_ = socketDir + QStringLiteral("/bridge.sock");
  // New for each object. The database receives only its hash, so LoginData() needs this plain
  // copy.
  password_ = randomPassword();

  db_ = std::make_unique<SDatabase>();
  if (options_.postgres) {
    pg_ = std::make_unique<TestDatabase>(test::Backend::PG, QStringLiteral("nmsrv"));
    // Without a PostgreSQL server construction ends here: no schema, user, registry or server
    // exists, and a test must check availability before going on.
    if (!pg_->available()) {
      available_ = false;
      return;
    }
    pg_->configure(*db_);
    // From here on the member holds a database name instead of a path; ServeAnother() passes
    // either one as --database.
    databaseFile_ = pg_->database();
  } else {
    db_->SetDriverName(QStringLiteral("SQLite"));
    db_->SetParam(QStringLiteral("Database"), databaseFile_);
  }
  ApplySchema(*db_);
  if (options_.demo) {
    FillServerDemoData(*db_);
  } else {
    // The small alternative to the demo data: a single company with code 1, plus the demo
    // geography.
    db_->ExecSQL(QStringLiteral("INSERT INTO GN_EMPRE (COD_EMPR, NOM_EMPR, NIT_EMPR, COD_DIFL, "
                                "ACT_ESTA) VALUES (1, 'EMPRESA DE PRUEBA', 900123456, 1, 'A')"));
    FillDemoGeography(*db_);
  }
  SaveUser(*db_, options_.user, QStringLiteral("Usuaria de prueba"), QStringLiteral("A"),
           HashPassword(password_), options_.companies);

  if (options_.process) {
    startProcess();
  } else {
    // The server works through its own SDatabase, pointed at the same database as db_, which stays
    // with the test.
    inProcess_ = std::make_unique<InProcess>();
    if (pg_) {
      pg_->configure(inProcess_->db);
    } else {
      inProcess_->db.SetDriverName(QStringLiteral("SQLite"));
      inProcess_->db.SetParam(QStringLiteral("Database"), databaseFile_);
    }
    // The standard operations are registered first and the test's own after them, both before the
    // server objects are built on the set.
    RegisterServerOperations(inProcess_->operations, inProcess_->db);
    if (options_.operations)
      options_.operations(inProcess_->operations);
    TServerSettings settings;
    settings.packetRows = options_.packetRows;
    settings.instanceIdleMs = options_.instanceIdleMs;
    settings.loginDelayMs = 0;
    // Runs after the values above are assigned, so a test can override any of them, the zero login
    // delay included.
    if (options_.settings)
      options_.settings(settings);
    inProcess_->objects =
        std::make_unique<TServerObjects>(inProcess_->db, inProcess_->operations, settings);
    inProcess_->service = std::make_unique<AppServerService>(*inProcess_->objects);
    TListenSettings listen;
    // Port 0 lets the system pick a free port, which Port() reports once the host exists; programs
    // running side by side therefore do not collide.
    listen.tcp = QStringLiteral("127.0.0.1:0");
    listen.tlsCert = options_.tlsCert;
    listen.tlsKey = options_.tlsKey;
    inProcess_->host = std::make_unique<TServerHost>(*inProcess_->service, listen);
    port_ = inProcess_->host->Port();
  }

  // The registry is how clients and the bridge find the server. The server's section gets TLS=1
  // only when a certificate was given, and the [TLS] section appears only with a CA file; the
  // blank line written between them closes the first section either way.
  QFile reg(registryFile_);
  if (!reg.open(QIODevice::WriteOnly | QIODevice::Truncate))
    throw Exception(QStringLiteral("no se pudo escribir %1").arg(registryFile_));
  QTextStream out(&reg);
  out << "[" << kServerClassId << "]\nProgID=" << kServerProgId << "\nPort=" << port_ << "\n";
  if (!options_.tlsCert.isEmpty())
    out << "TLS=1\n";
  out << "\n";
  if (!options_.tlsCa.isEmpty())
    out << "[TLS]\nCAFile=" << options_.tlsCa << "\n\n";
  out << "[" << kBridgeClassId << "]\nProgID=" << kBridgeProgId << "\nSocket=" << socketPath_
      << "\n\n[Timeouts]\nCallMs=15000\nGenericMs=60000\nFetchMs=120000\n";
  // The text stream buffers, so its content is pushed out before the file is closed and the bridge
  // is handed the path.
  out.flush();
  reg.close();

  if (options_.bridge) {
    if (options_.process) {
      startBridgeProcess();
    } else {
      TBridgeSettings bridge = DefaultBridgeSettings();
      bridge.registryFile = registryFile_;
      inProcess_->bridgeService = std::make_unique<BridgeService>(bridge);
      TListenSettings listen;
      listen.socket = socketPath_;
      inProcess_->bridgeHost = std::make_unique<TServerHost>(*inProcess_->bridgeService, listen);
    }
  }
}

// Starts a further server process on this object's database and returns once it listens. The
// caller owns the result; TestServer::Stop() does not reach it unless its process is moved into
// server_.
std::unique_ptr<TestServer::ServeProcess> TestServer::ServeAnother(int port) const {
  auto serve = std::make_unique<ServeProcess>();
  serve->process = std::make_unique<QProcess>();
  serve->process->setProgram(ServerBinary());
  // Its log goes with the test's own output, and never fills a pipe nobody reads.
  serve->process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  QStringList args = {QStringLiteral("serve"),
                      QStringLiteral("--database"),
                      databaseFile_,
                      QStringLiteral("--listen"),
                      QStringLiteral("127.0.0.1:%1").arg(port),
                      QStringLiteral("--config"),
                      processConfig()};
  if (pg_) {
    // Never used for a query: configure() is the way to get at the host, port and user, which are
    // read back from it as command-line arguments.
    SDatabase probe;
    pg_->configure(probe);
    args << QStringLiteral("--driver") << QStringLiteral("PG") << QStringLiteral("--db-server")
         << probe.Param(QStringLiteral("Server")) << QStringLiteral("--db-port")
         << probe.Param(QStringLiteral("Port")) << QStringLiteral("--db-user")
         << probe.Param(QStringLiteral("User_Name"));
  }
  serve->process->setArguments(args);
  serve->process->start();
  const QString line = waitForListening(*serve->process, "nmicent-server serve");
  static const QRegularExpression portAt(QStringLiteral(":(\\d+)\\s*$"));
  const auto m = portAt.match(line);
  if (!m.hasMatch())
    throw Exception(QStringLiteral("no se encontró el puerto en: %1").arg(line));
  serve->port = m.captured(1).toInt();
  return serve;
}

// Asks the process to end and allows it 10 seconds before killing it. An empty or finished process
// is left alone, so repeated calls do no harm.
void TestServer::ServeProcess::Stop() {
  if (process && process->state() != QProcess::NotRunning) {
    process->terminate();
    if (!process->waitForFinished(10000)) {
      process->kill();
      process->waitForFinished(5000);
    }
  }
}

// With no settings to pass on, the path names a file that is not written here. Otherwise the file
// is written on the first call and reused later, so every process started from this object gets
// the same settings.
QString TestServer::processConfig() const {
  if (options_.processSettings.isEmpty())
    return dir_.file(QStringLiteral("none.ini"));
  const QString file = dir_.file(QStringLiteral("nmicent-server.ini"));
  QFile f(file);
  if (!f.exists() && f.open(QIODevice::WriteOnly))
    f.write(QStringLiteral("[Server]\n%1").arg(options_.processSettings).toUtf8());
  return file;
}

void TestServer::startProcess() {
  auto serve = ServeAnother();
  port_ = serve->port;
  // Ownership moves to server_, which makes Stop() responsible for this process; the emptied
  // ServeProcess has nothing left to stop.
  server_ = std::move(serve->process);
}

void TestServer::startBridgeProcess() {
  bridge_ = std::make_unique<QProcess>();
  bridge_->setProgram(ServerBinary());
  // Neither socket nor server port is passed as an argument: the registry file holds both, so it
  // must already be written.
  bridge_->setArguments({QStringLiteral("bridge"), QStringLiteral("--registry"), registryFile_,
                         QStringLiteral("--config"), dir_.file(QStringLiteral("none.ini"))});
  bridge_->start();
  waitForListening(*bridge_, "nmicent-server bridge");
}

TestServer::~TestServer() {
  Stop();
}

// The bridge goes first because it is a client of the server. It can be called again, as the
// destructor does: finished processes are skipped and the hosts are null after the first call. The
// in-process database and services remain, so ServerDatabase() stays valid until destruction.
void TestServer::Stop() {
  for (QProcess *p : {bridge_.get(), server_.get()}) {
    if (p && p->state() != QProcess::NotRunning) {
      p->terminate();
      if (!p->waitForFinished(10000)) {
        p->kill();
        p->waitForFinished(5000);
      }
    }
  }
  if (inProcess_) {
    if (inProcess_->bridgeHost)
      inProcess_->bridgeHost->Shutdown(0);
    if (inProcess_->host)
      inProcess_->host->Shutdown(0);
    inProcess_->bridgeHost.reset();
    inProcess_->host.reset();
  }
}

// Makes a throwaway authority, then a server key with its request, and signs the request with the
// authority. File names are the prefix plus a fixed ending, so "a" gives aca.pem and asrv.pem in
// the folder. The chain stops at the first step that fails, including when openssl cannot be
// started.
bool MakeTestCertificates(const TempDir &dir, const QString &prefix) {
  auto run = [&](const QStringList &args) {
    QProcess p;
    p.setWorkingDirectory(dir.path());
    p.start(QStringLiteral("openssl"), args);
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
  };
  QFile ext(dir.file(prefix + QStringLiteral("ext.cnf")));
  if (!ext.open(QIODevice::WriteOnly))
    return false;
  // Clients match the host they dialled against these names, so the certificate serves both
  // localhost and 127.0.0.1.
  ext.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n");
  ext.close();
  return run({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", prefix + "ca.key", "-out",
              prefix + "ca.pem", "-days", "2", "-subj", "/CN=Autoridad de prueba"}) &&
         run({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", prefix + "srv.key", "-out",
              prefix + "srv.csr", "-subj", "/CN=localhost"}) &&
         run({"x509", "-req", "-in", prefix + "srv.csr", "-CA", prefix + "ca.pem", "-CAkey",
              prefix + "ca.key", "-CAcreateserial", "-out", prefix + "srv.pem", "-days", "2",
              "-extfile", prefix + "ext.cnf"}) &&
         // A server refuses a private key others may read.
         QFile::setPermissions(dir.file(prefix + QStringLiteral("srv.key")),
                               QFile::ReadOwner | QFile::WriteOwner);
}

// Null when the server runs as a child process, since its database object then lives in that
// process.
SDatabase *TestServer::ServerDatabase() {
  return inProcess_ ? &inProcess_->db : nullptr;
}

// Changes the environment of the whole test program: it outlasts this object, and child processes
// started later inherit it.
void TestServer::ExportRegistry() const {
  qputenv("NIVARA_CLASS_REGISTRY", registryFile_.toLocal8Bit());
}

// A null password stands for the user's real one, while an empty but non-null string is sent as it
// is, which lets a test try a blank password.
Variant TestServer::LoginData(int company, const QString &password) const {
  return nm::LoginData{QStringLiteral("NIVARA"),
                       options_.user,
                       password.isNull() ? password_ : password,
                       QStringLiteral("A"),
                       company,
                       QStringLiteral("QNmIcEnt"),
                       QStringLiteral("127.0.0.1"),
                       QStringLiteral("DCOM")}
      .ToVariant();
}

// The SServer fields and the key token are cleared so that a connection earlier set up by
// ConfigureBridge() goes straight to the server.
void TestServer::Configure(SDCOMConnection &cnx) const {
  cnx.SetRegistryFile(registryFile_);
  cnx.SetComputerName(QStringLiteral("127.0.0.1"));
  cnx.SetServerGUID(kServerClassId);
  cnx.SetServerName(kServerProgId);
  cnx.SetSServerGUID(QString());
  cnx.SetSServerName(QString());
  cnx.SetSPublicKeyToken(QString());
}

// Names the bridge in both the server and the SServer fields and leaves the computer name empty;
// the registry entry for this class gives a socket path instead of a port.
void TestServer::ConfigureBridge(SDCOMConnection &cnx) const {
  cnx.SetRegistryFile(registryFile_);
  cnx.SetComputerName(QString());
  cnx.SetServerGUID(kBridgeClassId);
  cnx.SetServerName(kBridgeProgId);
  cnx.SetSServerGUID(kBridgeClassId);
  cnx.SetSServerName(kBridgeProgId);
  cnx.SetSPublicKeyToken(kBridgePublicKeyToken);
}

} // namespace nm::test

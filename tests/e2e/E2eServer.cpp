/*
 * Builds a throwaway server set-up in a temporary folder and drives the server program as child
 * processes. The constructor writes the class registry and the settings, fills the database
 * through one-shot commands, then launches the two long-running processes and waits for their
 * sockets. Registry, settings and socket waits all derive their paths from the same folder, so the
 * pieces find each other. Any failed step reports a test failure and returns early, which leaves
 * the ready flag false.
 */
#include "tests/e2e/E2eServer.h"

#include "framework/remote/ServerIdentity.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <csignal>
#include <sys/types.h>

namespace nm::test {

namespace {

bool Escribir(const QString &ruta, const QString &texto) {
  QFile f(ruta);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
    return false;
  return f.write(texto.toUtf8()) >= 0;
}

// Asks politely first, then kills, so stopping takes up to 10 s for each step. A bridge frozen by
// FreezeBridge() cannot act on the terminate request and goes through the kill, which works on a
// stopped process too.
void Detener(QProcess *p) {
  if (p == nullptr || p->state() == QProcess::NotRunning)
    return;
  p->terminate();
  if (!p->waitForFinished(10000)) {
    p->kill();
    p->waitForFinished(10000);
  }
}

} // namespace

QString E2eServer::Program() {
  return QStringLiteral(NM_SERVER_PATH);
}

E2eServer::E2eServer(Database cual, const Preparation &preparar)
    : clave_(QUuid::createUuid().toString(QUuid::WithoutBraces)) {
  if (!dir_.isValid()) {
    ADD_FAILURE() << "no temporary folder";
    return;
  }
  const QString registro =
      QStringLiteral("[%1]\nProgID=%2\nSocket=%3\n[%4]\nProgID=%5\nSocket=%6\n")
          .arg(kServerClassId, kServerProgId, File(QStringLiteral("server.sock")), kBridgeClassId,
               kBridgeProgId, File(QStringLiteral("bridge.sock")));
  QString base = QStringLiteral("DriverID=SQLite\nDatabase=%1\n").arg(DatabaseFile());
  // The variable counts only when the caller left the choice to the environment, and must be
  // exactly `PG`; any other value gives SQLite.
  if (cual == Database::PG || (cual == Database::FromEnvironment &&
                               qEnvironmentVariable("NM_E2E_BACKEND") == QLatin1String("PG"))) {
    const auto cnx = pgConnection();
    if (!cnx) {
      ADD_FAILURE() << "NM_E2E_BACKEND=PG needs the PostgreSQL test server (NMICENT_TEST_PG)";
      return;
    }
    pg_ = std::make_unique<TestDatabase>(Backend::PG, QStringLiteral("nm_e2e"));
    base =
        QStringLiteral("DriverID=PG\nDatabase=%1\nServer=%2\nPort=%3\nUser_Name=%4\n")
            .arg(pg_->database(), pgKeyword(*cnx, QStringLiteral("host")),
                 pgKeyword(*cnx, QStringLiteral("port")), pgKeyword(*cnx, QStringLiteral("user")));
  }
  const QString ajustes = QStringLiteral("[Database]\n%1"
                                         "[Server]\nListen=\nSocket=%2\n"
                                         "[Bridge]\nSocket=%3\nRegistry=%4\n")
                              .arg(base, File(QStringLiteral("server.sock")),
                                   File(QStringLiteral("bridge.sock")), Registry());
  // Both files must be on disk before the database is filled, because Run() passes their paths to
  // the command through Environment().
  if (!Escribir(Registry(), registro) ||
      !Escribir(File(QStringLiteral("nmicent-server.ini")), ajustes)) {
    ADD_FAILURE() << "cannot write the settings in " << Folder().toStdString();
    return;
  }
  // The password goes in on standard input, ended by a newline, and so stays out of the argument
  // list.
  const auto demo = [this] {
    return Run({QStringLiteral("init"), QStringLiteral("--demo")}) &&
           Run({QStringLiteral("adduser"), User(), QStringLiteral("--company"), QStringLiteral("1"),
                QStringLiteral("--company"), QStringLiteral("2")},
               clave_.toUtf8() + '\n');
  };
  // An empty std::function tests false, so leaving out the preparation selects the demo data.
  if (!(preparar ? preparar(*this) : demo()))
    return;
  // Launch() returns only once the socket exists, so the server is up before the bridge starts.
  servidor_ = Launch(QStringLiteral("serve"), File(QStringLiteral("server.sock")));
  puente_ = Launch(QStringLiteral("bridge"), File(QStringLiteral("bridge.sock")));
  listo_ = servidor_ && puente_;
}

// The processes stop here, before the members go: the PostgreSQL database and then the folder are
// destroyed after them, being declared earlier.
E2eServer::~E2eServer() {
  Detener(puente_.get());
  Detener(servidor_.get());
}

QSqlDatabase E2eServer::OpenSql(const QString &nombre) const {
  if (!pg_) {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), nombre);
    db.setDatabaseName(DatabaseFile());
    return db;
  }
  const QString cnx = pgConnection().value_or(QString());
  QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), nombre);
  db.setHostName(pgKeyword(cnx, QStringLiteral("host")));
  db.setPort(pgKeyword(cnx, QStringLiteral("port")).toInt());
  db.setUserName(pgKeyword(cnx, QStringLiteral("user")));
  db.setDatabaseName(pg_->database());
  return db;
}

QProcessEnvironment E2eServer::Environment() const {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("NMICENT_CONFIG"), File(QStringLiteral("nmicent-server.ini")));
  env.insert(QStringLiteral("NIVARA_CLASS_REGISTRY"), Registry());
  env.insert(QStringLiteral("NIVARA_ROOT"), Folder());
  return env;
}

void E2eServer::Activate() const {
  qputenv("NIVARA_CLASS_REGISTRY", Registry().toUtf8());
}

bool E2eServer::Run(const QStringList &args, const QByteArray &entrada) {
  QProcess p;
  p.setProcessEnvironment(Environment());
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(Program(), args);
  if (!p.waitForStarted(30000)) {
    ADD_FAILURE() << "nmicent-server did not start: " << p.errorString().toStdString();
    return false;
  }
  p.write(entrada);
  p.closeWriteChannel();
  // The exit status is checked before the code because the code means nothing after a crash.
  if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
    ADD_FAILURE() << "nmicent-server " << args.join(' ').toStdString() << " failed:\n"
                  << p.readAll().toStdString();
    return false;
  }
  return true;
}

std::unique_ptr<QProcess> E2eServer::Launch(const QString &orden, const QString &socket) {
  auto p = std::make_unique<QProcess>();
  p->setProcessEnvironment(Environment());
  p->setProcessChannelMode(QProcess::MergedChannels);
  p->start(Program(), {orden});
  if (!p->waitForStarted(30000)) {
    ADD_FAILURE() << "nmicent-server " << orden.toStdString()
                  << " did not start: " << p->errorString().toStdString();
    return nullptr;
  }
  // Up once its socket exists; polled with a deadline.
  const QDeadlineTimer plazo(60000);
  while (!QFileInfo::exists(socket)) {
    if (p->state() == QProcess::NotRunning || plazo.hasExpired()) {
      ADD_FAILURE() << "nmicent-server " << orden.toStdString() << " did not come up:\n"
                    << p->readAll().toStdString();
      Detener(p.get());
      return nullptr;
    }
    // Doubles as the pause between polls and as what lets QProcess notice output or an exit, since
    // no event loop runs here.
    p->waitForReadyRead(50);
  }
  return p;
}

// The QProcess object is kept, so its output can still be read and the destructor finds it already
// stopped.
void E2eServer::KillServer() {
  if (servidor_) {
    servidor_->kill();
    servidor_->waitForFinished(10000);
  }
}

void E2eServer::KillBridge() {
  if (puente_) {
    puente_->kill();
    puente_->waitForFinished(10000);
  }
}

void E2eServer::FreezeBridge() {
  // The pid is 0 when the process is not running, and kill() with 0 would stop the test's own
  // process group.
  if (puente_ && puente_->processId() > 0)
    ::kill(static_cast<pid_t>(puente_->processId()), SIGSTOP);
}

qint64 E2eServer::ServerPid() const {
  return servidor_ ? servidor_->processId() : 0;
}

// Reading drains the buffers, so a later call returns only newer text; the server's part comes
// first, not interleaved by time.
QString E2eServer::Output() const {
  QString out;
  for (QProcess *p : {servidor_.get(), puente_.get()})
    if (p)
      out += QString::fromUtf8(p->readAll());
  return out;
}

QString PdfTextCollapsed(const QString &pdf) {
  QProcess p;
  // The final `-` sends the text to standard output, kept apart from the error channel that feeds
  // the failure text.
  p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
  if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
    return QStringLiteral("<pdftotext %1 failed: %2>")
        .arg(pdf, QString::fromLocal8Bit(p.readAllStandardError()));
  return QString::fromUtf8(p.readAllStandardOutput()).simplified();
}

} // namespace nm::test

/*
 * Sets up a private folder holding a settings file and a class registry, then runs the server
 * program against it, either for one command or as a lasting child process. The constructor writes
 * both files first, and each process started here gets their paths through the same environment.
 * The socket path ties the parts together: the settings give it to the server, the registry gives
 * it to clients, and Start waits for it to appear.
 */
#include "bench/support/ServerProcess.h"

#include "appserver/service/ServerSettings.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace nm::bench {

namespace {
bool writeFile(const QString &path, const QString &text) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text.toUtf8()) >= 0;
}
} // namespace

ServerProcess::ServerProcess(const QString &database) : database_(database) {
  const QString socket = dir_.filePath(QStringLiteral("sock/server.sock"));
  // The server refuses a socket folder that others can reach.
  QDir(dir_.path()).mkpath(QStringLiteral("sock"));
  // mkpath leaves the mode to the umask, so the folder is narrowed to owner-only access (0700)
  // before a server sees it.
  QFile::setPermissions(dir_.filePath(QStringLiteral("sock")),
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  writeFile(dir_.filePath(QStringLiteral("nmicent-server.ini")),
            QStringLiteral("[Database]\nDriverID=SQLite\nDatabase=%1\n[Server]\nListen=\n"
                           "Socket=%2\n")
                .arg(database_, socket));
  writeFile(
      Registry(),
      QStringLiteral("[%1]\nProgID=%2\nSocket=%3\n").arg(kServerClassId, kServerProgId, socket));
  // Set in the benchmark's own process, so client code running here finds the same registry as the
  // server. It is process-wide: the object built last decides.
  qputenv("NIVARA_CLASS_REGISTRY", Registry().toLocal8Bit());
}

// Waits for the server to be gone before the members are destroyed, because dir_ then deletes the
// folder the server works in.
ServerProcess::~ServerProcess() {
  if (process_.state() != QProcess::NotRunning) {
    process_.terminate();
    if (!process_.waitForFinished(10000)) {
      process_.kill();
      process_.waitForFinished(5000);
    }
  }
}

QString ServerProcess::Registry() const {
  return dir_.filePath(QStringLiteral("Clases.ini"));
}

QProcessEnvironment ServerProcess::environment() const {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("NMICENT_CONFIG"), dir_.filePath(QStringLiteral("nmicent-server.ini")));
  env.insert(QStringLiteral("NIVARA_CLASS_REGISTRY"), Registry());
  env.insert(QStringLiteral("NIVARA_ROOT"), dir_.path());
  return env;
}

bool ServerProcess::Command(const QStringList &args, const QByteArray &input) {
  QProcess p;
  p.setProcessEnvironment(environment());
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(QStringLiteral(NM_SERVER_PATH), args);
  p.write(input);
  // Signals end of input; a command that reads standard input to its end would otherwise wait
  // until the timeout.
  p.closeWriteChannel();
  if (!p.waitForFinished(300000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
    std::fprintf(stderr, "nmicent-server %s: %s\n",
                 args.join(QLatin1Char(' ')).toUtf8().constData(), p.readAll().constData());
    return false;
  }
  return true;
}

bool ServerProcess::Start() {
  const QString socket = dir_.filePath(QStringLiteral("sock/server.sock"));
  process_.setProcessEnvironment(environment());
  process_.setProcessChannelMode(QProcess::ForwardedChannels);
  process_.start(QStringLiteral(NM_SERVER_PATH), {QStringLiteral("serve")});
  const QDeadlineTimer deadline(60000);
  while (!QFileInfo::exists(socket)) {
    if (process_.state() == QProcess::NotRunning || deadline.hasExpired()) {
      std::fprintf(stderr, "nmicent-server serve did not start\n");
      return false;
    }
    // Serves as the pause between polls, and also updates the process state without an event loop,
    // so an early exit is noticed at once.
    process_.waitForFinished(20);
  }
  return true;
}

// For a line "VmHWM:   5120 kB", dropping the six-character label and trimming leaves "5120 kB",
// whose first word gives 5120. Returns 0 when the status file or the line is absent, as when no
// server runs.
long ServerProcess::PeakKb() const {
  QFile f(QStringLiteral("/proc/%1/status").arg(process_.processId()));
  if (!f.open(QIODevice::ReadOnly))
    return 0;
  for (const QByteArray &line : f.readAll().split('\n'))
    if (line.startsWith("VmHWM:"))
      return line.mid(6).trimmed().split(' ').front().toLong();
  return 0;
}

} // namespace nm::bench

/*
 * Runs the test server as a child process and reads what a test needs from its standard output.
 * The constructor gathers the registry, user and password from the start-up lines, WaitForLine
 * reads on from there, and both add what they read to output_. The destructor ends the process.
 */
#include "tests/module/ModuleServer.h"

#include <QDeadlineTimer>

namespace nm::test {

ModuleServer::ModuleServer(const QStringList &arguments) {
  process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process_.start(QStringLiteral(NM_MODULE_TEST_SERVER), arguments);
  if (!process_.waitForStarted(10000))
    return;
  QDeadlineTimer deadline(60000);
  // The password ends the wait, so the registry and user lines must have arrived by then.
  while (password_.isNull() && !deadline.hasExpired() && process_.state() == QProcess::Running) {
    if (!process_.canReadLine() && !process_.waitForReadyRead(500))
      continue;
    while (process_.canReadLine()) {
      const QString line = QString::fromUtf8(process_.readLine()).trimmed();
      output_ += line + u'\n';
      if (line.startsWith(QStringLiteral("REGISTRY ")))
        registry_ = line.mid(9);
      else if (line.startsWith(QStringLiteral("USER ")))
        user_ = line.mid(5);
      else if (line.startsWith(QStringLiteral("PASSWORD ")))
        password_ = line.mid(9);
    }
  }
  // Without a password the start failed; an empty registry_ is what makes Started() return false.
  if (password_.isNull())
    registry_.clear();
  else
    qputenv("NIVARA_CLASS_REGISTRY", registry_.toLocal8Bit());
}

bool ModuleServer::WaitForLine(const QString &wanted, int ms) {
  QDeadlineTimer deadline(ms);
  while (!deadline.hasExpired() && process_.state() == QProcess::Running) {
    while (process_.canReadLine()) {
      const QString line = QString::fromUtf8(process_.readLine()).trimmed();
      output_ += line + u'\n';
      if (line == wanted)
        return true;
    }
    process_.waitForReadyRead(200);
  }
  return false;
}

void ModuleServer::Kill() {
  process_.kill();
  process_.waitForFinished(5000);
}

ModuleServer::~ModuleServer() {
  // Closing the server's input asks it to end by itself; it is killed only if it is still running
  // after 10 seconds.
  process_.closeWriteChannel();
  if (!process_.waitForFinished(10000)) {
    process_.kill();
    process_.waitForFinished(5000);
  }
}

} // namespace nm::test

#pragma once

// A real nmicent-server process for the benchmarks that measure a client against it: serves a
// SQLite database file on a local socket of a private folder, with a class registry that points
// the server's class there. The process ends with the object.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace nm::bench {

class ServerProcess {
public:
  // database: the SQLite file (created by `init` when it does not exist yet).
  explicit ServerProcess(const QString &database);
  ~ServerProcess();

  // Runs `nmicent-server ARGS` with the same settings, input on standard input; false (and the
  // output printed) when it fails.
  bool Command(const QStringList &args, const QByteArray &input = {});
  // Starts `serve` and waits for its socket; false when it does not come up.
  bool Start();
  // The class registry that names the server (Clases.ini); also set as NIVARA_CLASS_REGISTRY.
  QString Registry() const;
  qint64 Pid() const { return process_.processId(); }
  // Peak resident size of the server so far, in kB (VmHWM).
  long PeakKb() const;

private:
  QProcessEnvironment environment() const;
  QTemporaryDir dir_;
  QString database_;
  QProcess process_;
};

} // namespace nm::bench

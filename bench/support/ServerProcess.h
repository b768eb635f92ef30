#pragma once

// A real nmicent-server process for the benchmarks that measure a client against it: serves a
// SQLite database file, or a fresh database of its own on a PostgreSQL server, on a local socket
// of a private folder, with a class registry that points the server's class there. The process
// ends with the object, and a PostgreSQL database it made is dropped then.

#include <QByteArray>
#include <QProcess>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace nm::bench {

class ServerProcess {
public:
  struct Options {
    // The SQLite file (created by `init` when it does not exist yet); with `postgres`, the name
    // of the database to create there.
    QString database;
    // The libpq keywords of a PostgreSQL server (host=... port=... user=... dbname=..., as
    // NMICENT_TEST_PG gives them): the object creates the database `database` on it, which must
    // not exist yet. Empty: SQLite.
    QString postgres;
    // More lines of the server's [Server] section, each "Key=Value\n".
    QString serverSettings;
    // More sections of the class registry, for example "[Timeouts]\nCallMs=60000\n".
    QString registrySettings;
    // The server's output goes to LogFile() instead of this program's.
    bool logToFile = false;
    // With `postgres`: the database exists already (another object's, for several servers on one
    // database): neither created nor dropped by this object.
    bool existing = false;
  };

  // database: the SQLite file.
  explicit ServerProcess(const QString &database);
  explicit ServerProcess(Options options);
  ~ServerProcess();
  ServerProcess(const ServerProcess &) = delete;
  ServerProcess &operator=(const ServerProcess &) = delete;

  // False when the PostgreSQL database could not be created (the reason printed).
  bool Ready() const { return ready_; }
  // Runs `nmicent-server ARGS` with the same settings, input on standard input; false (and the
  // output printed) when it fails.
  bool Command(const QStringList &args, const QByteArray &input = {});
  // Starts `serve` and waits for its socket; false when it does not come up.
  bool Start();
  bool Running() const { return process_.state() != QProcess::NotRunning; }
  // The server's database, connected from this process (its thread only); not open when it
  // could not connect (its lastError says why).
  QSqlDatabase Database();
  // Runs a statement on the server's database from this process (its thread only); false (and
  // the database's reason printed) when it fails.
  bool Execute(const QString &sql);
  // The class registry that names the server (Clases.ini); also set as NIVARA_CLASS_REGISTRY.
  QString Registry() const;
  // The local socket the server listens on.
  QString Socket() const;
  QString LogFile() const;
  qint64 Pid() const { return process_.processId(); }
  // Peak resident size of the server so far, in kB (VmHWM).
  long PeakKb() const;

private:
  QProcessEnvironment environment() const;
  bool createDatabase();
  void dropDatabase();

  Options options_;
  bool ready_ = true;
  QTemporaryDir dir_;
  QString connection_; // the QtSql connection to the database (and, for PG, to the server's own)
  QProcess process_;
};

} // namespace nm::bench

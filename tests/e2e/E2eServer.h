#pragma once

// A real application server and a real bridge, each its own nmicent-server process, on local
// sockets of a private folder, over a fresh SQLite file with the demo data and one demo user.
// The class registry that reaches them is written beside them; Activate() points this process at
// it (NIVARA_CLASS_REGISTRY), so connections and child processes find both.
// With NM_E2E_BACKEND=PG the server's database is a fresh one on the PostgreSQL test server
// (NMICENT_TEST_PG) instead, dropped at the end; OpenSql() reaches it either way.

#include "tests/support/TestDatabase.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QSqlDatabase>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace nm::test {

class E2eServer {
public:
  // Where the server keeps its data: as NM_E2E_BACKEND says (PG, or SQLite when unset), or
  // the one named.
  enum class Database { FromEnvironment, SQLite, PG };

  // Fills the database before the processes start, with commands run by Run; false stops.
  using Preparation = std::function<bool(E2eServer &servidor)>;

  // Starts both processes; fails the current test (and leaves Ready() false) when they do not
  // come up. Without a preparation the database gets `init --demo` and the user User() of
  // companies 1 and 2.
  explicit E2eServer(Database base = Database::FromEnvironment, const Preparation &preparar = {});
  ~E2eServer();
  E2eServer(const E2eServer &) = delete;
  E2eServer &operator=(const E2eServer &) = delete;

  bool Ready() const { return listo_; }
  QString Folder() const { return dir_.path(); }
  QString File(const QString &nombre) const { return dir_.filePath(nombre); }
  QString DatabaseFile() const { return File(QStringLiteral("nmicent.db")); }
  QString Registry() const { return File(QStringLiteral("Clases.ini")); }
  // A connection (named `nombre`, not yet open) to the server's database, SQLite or PostgreSQL.
  QSqlDatabase OpenSql(const QString &nombre) const;
  bool OnPostgres() const { return pg_ != nullptr; }
  QString User() const { return QStringLiteral("DEMO"); }
  QString Password() const { return clave_; }

  // The environment of a child process that reaches this server (class registry, suite root).
  QProcessEnvironment Environment() const;
  // Sets this process's class registry to this server's.
  void Activate() const;

  // Kill the application server or the bridge at once, as a crash would.
  void KillServer();
  void KillBridge();
  // Freezes the bridge (SIGSTOP): connections to it hang until it is killed.
  void FreezeBridge();
  qint64 ServerPid() const;
  // What both processes wrote so far.
  QString Output() const;

  // The built nmicent-server.
  static QString Program();

  // Runs one nmicent-server command on this server's settings; fails the current test (with the
  // command's output) and returns false unless it ends with 0.
  bool Run(const QStringList &args, const QByteArray &entrada = {});

private:
  std::unique_ptr<QProcess> Launch(const QString &orden, const QString &socket);

  QTemporaryDir dir_;
  std::unique_ptr<TestDatabase> pg_;
  QString clave_;
  std::unique_ptr<QProcess> servidor_;
  std::unique_ptr<QProcess> puente_;
  bool listo_ = false;
};

// The text of a PDF file as pdftotext reads it, blanks collapsed; a text naming the failure when
// pdftotext fails.
QString PdfTextCollapsed(const QString &pdf);

} // namespace nm::test

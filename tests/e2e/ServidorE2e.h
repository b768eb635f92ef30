#pragma once

// A real application server and a real bridge, each its own nmicent-server process, on local
// sockets of a private folder, over a fresh SQLite file with the demo data and one demo user.
// The class registry that reaches them is written beside them; Activar() points this process at
// it (NIVARA_CLASS_REGISTRY), so connections and child processes find both.
// With NM_E2E_BACKEND=PG the server's database is a fresh one on the PostgreSQL test server
// (NMICENT_TEST_PG) instead, dropped at the end; AbrirSql() reaches it either way.

#include "tests/support/TestDatabase.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QSqlDatabase>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace nm::test {

class TServidorE2e {
public:
  // Where the server keeps its data: as NM_E2E_BACKEND says (PG, or SQLite when unset), or
  // the one named.
  enum class TBase { Entorno, SQLite, PG };

  // Fills the database before the processes start, with commands run by Ejecutar; false stops.
  using TPreparacion = std::function<bool(TServidorE2e &servidor)>;

  // Starts both processes; fails the current test (and leaves Listo() false) when they do not
  // come up. Without a preparation the database gets `init --demo` and the user Usuario() of
  // companies 1 and 2.
  explicit TServidorE2e(TBase base = TBase::Entorno, const TPreparacion &preparar = {});
  ~TServidorE2e();
  TServidorE2e(const TServidorE2e &) = delete;
  TServidorE2e &operator=(const TServidorE2e &) = delete;

  bool Listo() const { return listo_; }
  QString Carpeta() const { return dir_.path(); }
  QString Archivo(const QString &nombre) const { return dir_.filePath(nombre); }
  QString BaseDeDatos() const { return Archivo(QStringLiteral("nmicent.db")); }
  QString Registro() const { return Archivo(QStringLiteral("Clases.ini")); }
  // A connection (named `nombre`, not yet open) to the server's database, SQLite or PostgreSQL.
  QSqlDatabase AbrirSql(const QString &nombre) const;
  bool EnPostgres() const { return pg_ != nullptr; }
  QString Usuario() const { return QStringLiteral("DEMO"); }
  QString Clave() const { return clave_; }

  // The environment of a child process that reaches this server (class registry, suite root).
  QProcessEnvironment Entorno() const;
  // Sets this process's class registry to this server's.
  void Activar() const;

  // Kill the application server or the bridge at once, as a crash would.
  void MatarServidor();
  void MatarPuente();
  // Freezes the bridge (SIGSTOP): connections to it hang until it is killed.
  void CongelarPuente();
  qint64 PidServidor() const;
  // What both processes wrote so far.
  QString Salida() const;

  // The built nmicent-server.
  static QString Programa();

  // Runs one nmicent-server command on this server's settings; fails the current test (with the
  // command's output) and returns false unless it ends with 0.
  bool Ejecutar(const QStringList &args, const QByteArray &entrada = {});

private:
  std::unique_ptr<QProcess> Iniciar(const QString &orden, const QString &socket);

  QTemporaryDir dir_;
  std::unique_ptr<TestDatabase> pg_;
  QString clave_;
  std::unique_ptr<QProcess> servidor_;
  std::unique_ptr<QProcess> puente_;
  bool listo_ = false;
};

// The text of a PDF file as pdftotext reads it, blanks collapsed; a text naming the failure when
// pdftotext fails.
QString TextoDelPdf(const QString &pdf);

} // namespace nm::test

#pragma once

// A throwaway database with the suite's schema, on SQLite (a file in a temporary folder) or on the
// PostgreSQL test server (a database of its own, dropped at the end), and scalar read helpers.

#include "framework/data/SDatabase.h"
#include "tests/support/TestSupport.h"

#include <QString>
#include <QVariant>

#include <memory>

namespace nm::test {

enum class TMotor { SQLite, PG };

const char *NombreMotor(TMotor motor);

class BaseDePrueba {
public:
  explicit BaseDePrueba(TMotor motor);
  ~BaseDePrueba();
  BaseDePrueba(const BaseDePrueba &) = delete;
  BaseDePrueba &operator=(const BaseDePrueba &) = delete;

  // The test's own connection, open.
  SDatabase &Db() { return *db_; }
  // Another connection to the same database, open on the calling thread.
  std::unique_ptr<SDatabase> Conectar() const;
  TempDir &Carpeta() { return dir_; }

  // First column of the first row of a statement (invalid when there is no row).
  QVariant Valor(const QString &sql);
  int Entero(const QString &sql) { return Valor(sql).toInt(); }
  void Ejecutar(const QString &sql);

private:
  void Configurar(SDatabase &db) const;

  TMotor motor_;
  TempDir dir_;
  QString nombrePg_;
  std::unique_ptr<SDatabase> db_;
};

} // namespace nm::test

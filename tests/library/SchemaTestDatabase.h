#pragma once

// A throwaway database with the suite's schema (SQLite file or PostgreSQL database of its own, see
// TestDatabase), its connection, and scalar read helpers for the checks.

#include "framework/data/SDatabase.h"
#include "tests/support/TestDatabase.h"

#include <QString>
#include <QVariant>

#include <memory>

namespace nm::test {

class SchemaTestDatabase {
public:
  explicit SchemaTestDatabase(Backend motor);
  SchemaTestDatabase(const SchemaTestDatabase &) = delete;
  SchemaTestDatabase &operator=(const SchemaTestDatabase &) = delete;

  // The test's own connection, open.
  SDatabase &Db() { return *db_; }
  // Gives a connection this database's parameters (not opened).
  void Configurar(SDatabase &db) const { base_.configure(db); }
  // Another connection to the same database, open on the calling thread.
  std::unique_ptr<SDatabase> Conectar() const;
  TempDir &Carpeta() { return dir_; }

  // First column of the first row of a statement (invalid when there is no row).
  QVariant Valor(const QString &sql);
  int Entero(const QString &sql) { return Valor(sql).toInt(); }
  void Ejecutar(const QString &sql);

private:
  TestDatabase base_;
  TempDir dir_;
  std::unique_ptr<SDatabase> db_;
};

} // namespace nm::test

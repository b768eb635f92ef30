/*
 * Opens a connection to a database of its own and applies the schema before any other statement;
 * Valor and Ejecutar then share that connection, while Conectar opens a further one for each
 * caller.
 */
#include "tests/library/SchemaTestDatabase.h"

#include "framework/data/schema/Schema.h"

#include <QSqlQuery>

namespace nm::test {

SchemaTestDatabase::SchemaTestDatabase(Backend motor) : base_(motor, QStringLiteral("nmlog")) {
  db_ = Conectar();
  ApplySchema(*db_);
}

std::unique_ptr<SDatabase> SchemaTestDatabase::Conectar() const {
  auto db = std::make_unique<SDatabase>();
  base_.configure(*db);
  db->Open();
  return db;
}

QVariant SchemaTestDatabase::Valor(const QString &sql) {
  QSqlQuery q = db_->Execute(sql, TParams());
  return q.next() ? q.value(0) : QVariant();
}

void SchemaTestDatabase::Ejecutar(const QString &sql) {
  db_->ExecSQL(sql);
}

} // namespace nm::test

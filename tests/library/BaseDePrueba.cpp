/*
 * Opens a connection to a throwaway database, applies the schema through it, and uses that same
 * connection for later statements.
 */
#include "tests/library/BaseDePrueba.h"

#include "appserver/schema/Schema.h"

#include <QSqlQuery>

namespace nm::test {

BaseDePrueba::BaseDePrueba(Backend motor) : base_(motor, QStringLiteral("nmlog")) {
  db_ = Conectar();
  ApplySchema(*db_);
}

std::unique_ptr<SDatabase> BaseDePrueba::Conectar() const {
  auto db = std::make_unique<SDatabase>();
  base_.configure(*db);
  db->Open();
  return db;
}

QVariant BaseDePrueba::Valor(const QString &sql) {
  QSqlQuery q = db_->Execute(sql, TParams());
  // next() must reach the first row before value(0) can be read.
  return q.next() ? q.value(0) : QVariant();
}

void BaseDePrueba::Ejecutar(const QString &sql) {
  db_->ExecSQL(sql);
}

} // namespace nm::test

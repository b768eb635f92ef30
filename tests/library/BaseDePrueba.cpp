#include "tests/library/BaseDePrueba.h"

#include "appserver/schema/Schema.h"
#include "platform/Exception.h"

#include <QRandomGenerator>
#include <QSqlQuery>

#include <gtest/gtest.h>

namespace nm::test {

namespace {

void ConfigurarPg(SDatabase &db, const QString &conninfo, const QString &nombre) {
  db.SetDriverName(QStringLiteral("PG"));
  db.SetParam(QStringLiteral("Server"), pgKeyword(conninfo, QStringLiteral("host")));
  db.SetParam(QStringLiteral("Port"), pgKeyword(conninfo, QStringLiteral("port")));
  db.SetParam(QStringLiteral("User_Name"), pgKeyword(conninfo, QStringLiteral("user")));
  db.SetParam(QStringLiteral("Database"), nombre);
}

} // namespace

const char *NombreMotor(TMotor motor) {
  return motor == TMotor::SQLite ? "SQLite" : "PG";
}

BaseDePrueba::BaseDePrueba(TMotor motor) : motor_(motor) {
  if (motor_ == TMotor::PG) {
    nombrePg_ = QStringLiteral("nmlog_%1").arg(QRandomGenerator::global()->generate64(), 0, 16);
    SDatabase admin;
    ConfigurarPg(admin, *pgConnection(), pgKeyword(*pgConnection(), QStringLiteral("dbname")));
    admin.ExecSQL(QStringLiteral("CREATE DATABASE ") + nombrePg_);
    admin.Close();
  }
  db_ = std::make_unique<SDatabase>();
  Configurar(*db_);
  db_->Open();
  ApplySchema(*db_);
}

BaseDePrueba::~BaseDePrueba() {
  db_.reset();
  if (motor_ == TMotor::PG) {
    try {
      SDatabase admin;
      ConfigurarPg(admin, *pgConnection(), pgKeyword(*pgConnection(), QStringLiteral("dbname")));
      admin.ExecSQL(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(nombrePg_));
    } catch (const Exception &e) {
      ADD_FAILURE() << "could not drop the test database: " << e.what();
    }
  }
}

void BaseDePrueba::Configurar(SDatabase &db) const {
  if (motor_ == TMotor::PG) {
    ConfigurarPg(db, *pgConnection(), nombrePg_);
  } else {
    db.SetDriverName(QStringLiteral("SQLite"));
    db.SetParam(QStringLiteral("Database"), dir_.file(QStringLiteral("suite.db")));
  }
}

std::unique_ptr<SDatabase> BaseDePrueba::Conectar() const {
  auto db = std::make_unique<SDatabase>();
  Configurar(*db);
  db->Open();
  return db;
}

QVariant BaseDePrueba::Valor(const QString &sql) {
  QSqlQuery q = db_->Execute(sql, TParams());
  return q.next() ? q.value(0) : QVariant();
}

void BaseDePrueba::Ejecutar(const QString &sql) {
  db_->ExecSQL(sql);
}

} // namespace nm::test

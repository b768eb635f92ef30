#include "framework/data/SDatabase.h"

#include "framework/data/SqliteFunctions.h"
#include "platform/DateTime.h"
#include "platform/Exception.h"
#include "platform/IniFile.h"

#include <QLoggingCategory>
#include <QMutex>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>

#include <atomic>
#include <map>
#include <thread>
#include <utility>
#include <vector>

Q_LOGGING_CATEGORY(lcData, "nm.data", QtWarningMsg)

namespace nm {

// Connections of one SDatabase, one per thread that used it.
struct SDatabase::Registry {
  QMutex mutex;
  QString baseName;
  std::map<std::thread::id, QString> names;
  std::map<std::thread::id, bool> inTransaction;
};

namespace {

std::atomic<int> gNextConnection{1};

void DropConnection(const QString &name) {
  {
    QSqlDatabase db = QSqlDatabase::database(name, false);
    if (db.isValid())
      db.close();
  }
  QSqlDatabase::removeDatabase(name);
}

// Removes, when a thread ends, the connections it opened of databases still alive.
struct ThreadConnections {
  std::vector<std::pair<std::weak_ptr<SDatabase::Registry>, QString>> entries;
  ~ThreadConnections() {
    for (auto &[weak, name] : entries) {
      if (auto reg = weak.lock()) {
        {
          QMutexLocker lock(&reg->mutex);
          reg->names.erase(std::this_thread::get_id());
          reg->inTransaction.erase(std::this_thread::get_id());
        }
        DropConnection(name);
      }
    }
  }
};

// Statements that failed inside a PostgreSQL transaction, kept until it ends: the server refuses
// to free a prepared statement while the transaction is aborted. By connection name.
std::map<QString, std::vector<QSqlQuery>> &FailedInTransaction() {
  thread_local std::map<QString, std::vector<QSqlQuery>> failed;
  return failed;
}

ThreadConnections &ThisThreadConnections() {
  thread_local ThreadConnections connections;
  return connections;
}

QString DbMessage(const QSqlError &e) {
  QString text = e.databaseText().trimmed();
  if (text.isEmpty())
    text = e.text().trimmed();
  if (text.isEmpty())
    text = e.driverText().trimmed();
  return text;
}

QString IsoDateTime(TDateTime value) {
  int y, m, d, h, mi, s, ms;
  DecodeDateTime(value, y, m, d, h, mi, s, ms);
  return QStringLiteral("%1-%2-%3 %4:%5:%6.%7")
      .arg(y, 4, 10, QLatin1Char('0'))
      .arg(m, 2, 10, QLatin1Char('0'))
      .arg(d, 2, 10, QLatin1Char('0'))
      .arg(h, 2, 10, QLatin1Char('0'))
      .arg(mi, 2, 10, QLatin1Char('0'))
      .arg(s, 2, 10, QLatin1Char('0'))
      .arg(ms, 3, 10, QLatin1Char('0'));
}

TFieldType TypeOfValue(const Variant &v) {
  switch (v.VarType()) {
  case varSmallint:
    return TFieldType::ftSmallint;
  case varInteger:
    return TFieldType::ftInteger;
  case varInt64:
    return TFieldType::ftLargeint;
  case varSingle:
  case varDouble:
  case varCurrency:
    return TFieldType::ftFloat;
  case varDate:
    return TFieldType::ftDateTime;
  case varBoolean:
    return TFieldType::ftBoolean;
  case varUString:
    return TFieldType::ftString;
  default:
    return v.IsByteArray() ? TFieldType::ftBlob : TFieldType::ftString;
  }
}

QMetaType MetaTypeOf(TFieldType type, TSqlDialect dialect) {
  if (IsTextType(type))
    return QMetaType(QMetaType::QString);
  if (type == TFieldType::ftLargeint)
    return QMetaType(QMetaType::LongLong);
  if (IsIntegerType(type))
    return QMetaType(QMetaType::Int);
  if (IsFloatType(type))
    return QMetaType(QMetaType::Double);
  if (IsDateTimeType(type))
    return QMetaType(dialect == TSqlDialect::MSSQL || dialect == TSqlDialect::ORA
                         ? QMetaType::QDateTime
                         : QMetaType::QString);
  if (type == TFieldType::ftBoolean)
    return QMetaType(QMetaType::Bool);
  if (type == TFieldType::ftBlob)
    return QMetaType(QMetaType::QByteArray);
  return QMetaType(QMetaType::QString);
}

} // namespace

QVariant ToSqlValue(const TParam &param, TSqlDialect dialect) {
  const Variant &v = param.Value();
  TFieldType type = param.DataType();
  if (type == TFieldType::ftUnknown)
    type = TypeOfValue(v);
  if (param.IsNull())
    return QVariant(MetaTypeOf(type, dialect));
  if (IsTextType(type)) {
    QString text = v.IsByteArray() ? QString::fromUtf8(v.AsBytes()) : v.AsString();
    // Qt binds a null QString as SQL NULL; an empty text is a value (an empty code into a NOT
    // NULL column stays an empty code), only a null parameter is NULL.
    if (text.isNull())
      text = QStringLiteral("");
    return text;
  }
  if (type == TFieldType::ftLargeint)
    return QVariant(static_cast<qlonglong>(v.AsInt64()));
  if (IsIntegerType(type))
    return QVariant(static_cast<int>(v.AsInteger()));
  if (IsFloatType(type))
    return QVariant(v.AsDouble());
  if (IsDateTimeType(type)) {
    // One text form for every date on SQLite and PostgreSQL, so stored values compare as they
    // should; ODBC binds a real timestamp, which no session date format can misread.
    if (dialect == TSqlDialect::MSSQL || dialect == TSqlDialect::ORA)
      return QVariant(ToQDateTime(v.AsDate()));
    return QVariant(IsoDateTime(v.AsDate()));
  }
  if (type == TFieldType::ftBoolean)
    return QVariant(v.AsBoolean());
  if (type == TFieldType::ftBlob)
    return QVariant(v.IsByteArray() ? v.AsBytes() : v.AsString().toUtf8());
  return QVariant(v.AsString());
}

SDatabase::SDatabase(QObject *owner) : QObject(owner), registry_(std::make_shared<Registry>()) {
  registry_->baseName = QStringLiteral("nm_db_%1").arg(gNextConnection.fetch_add(1));
}

SDatabase::~SDatabase() {
  std::map<std::thread::id, QString> names;
  {
    QMutexLocker lock(&registry_->mutex);
    names.swap(registry_->names);
  }
  for (const auto &[thread, name] : names) {
    FailedInTransaction().erase(name);
    DropConnection(name);
  }
}

void SDatabase::SetDriverName(const QString &name) {
  if (name.compare(driverName_, Qt::CaseInsensitive) != 0)
    Close();
  driverName_ = name;
}

TSqlDialect SDatabase::Dialect() const {
  const QString id = driverName_.trimmed().toUpper();
  if (id == u"SQLITE")
    return TSqlDialect::SQLite;
  if (id == u"PG")
    return TSqlDialect::PG;
  if (id == u"MSSQL")
    return TSqlDialect::MSSQL;
  if (id == u"ORA")
    return TSqlDialect::ORA;
  return TSqlDialect::Unknown;
}

QString SDatabase::QtDriver() const {
  switch (Dialect()) {
  case TSqlDialect::SQLite:
    return QStringLiteral("QSQLITE");
  case TSqlDialect::PG:
    return QStringLiteral("QPSQL");
  case TSqlDialect::MSSQL:
  case TSqlDialect::ORA:
    return QStringLiteral("QODBC");
  case TSqlDialect::Unknown:
    break;
  }
  throw EDatabaseError(
      QStringLiteral("Controlador de base de datos desconocido: '%1' (se esperaba SQLite, PG, "
                     "MSSQL u ORA)")
          .arg(driverName_));
}

QString SDatabase::Param(const QString &key) const {
  return params_.value(key.toUpper());
}

void SDatabase::SetParam(const QString &key, const QString &value) {
  if (key.compare(u"DriverID", Qt::CaseInsensitive) == 0) {
    SetDriverName(value);
    return;
  }
  params_[key.toUpper()] = value;
}

void SDatabase::ClearParams() {
  params_.clear();
}

void SDatabase::LoadParams(const QString &iniFile, const QString &section) {
  const TIniFile ini(iniFile);
  if (!ini.Loaded())
    throw EInOutError(
        QStringLiteral("No se pudo leer el archivo de configuración '%1'").arg(iniFile));
  if (!ini.SectionExists(section))
    throw EInOutError(QStringLiteral("El archivo de configuración '%1' no tiene la sección [%2]")
                          .arg(iniFile, section));
  const char *keys[] = {"DriverID",  "Database", "Server",  "Port",
                        "User_Name", "Password", "Options", "OdbcDriver"};
  for (const char *key : keys) {
    const QString k = QString::fromLatin1(key);
    if (ini.ValueExists(section, k))
      SetParam(k, ini.ReadString(section, k, QString()));
  }
}

QString SDatabase::ConnectionNameForThisThread() const {
  const auto id = std::this_thread::get_id();
  QMutexLocker lock(&registry_->mutex);
  auto it = registry_->names.find(id);
  if (it != registry_->names.end())
    return it->second;
  const QString name =
      QStringLiteral("%1_t%2").arg(registry_->baseName).arg(gNextConnection.fetch_add(1));
  registry_->names[id] = name;
  ThisThreadConnections().entries.emplace_back(registry_, name);
  return name;
}

void SDatabase::Configure(QSqlDatabase &db) const {
  const QString database = Param(QStringLiteral("Database"));
  const QString server = Param(QStringLiteral("Server"));
  const QString port = Param(QStringLiteral("Port"));
  QString options = Param(QStringLiteral("Options"));
  switch (Dialect()) {
  case TSqlDialect::SQLite:
    if (database.isEmpty())
      throw EDatabaseError(QStringLiteral("No se ha configurado el archivo de la base de datos"));
    db.setDatabaseName(database);
    // Other processes (the server, the bridge) share the file: wait for their locks.
    if (!options.contains(u"QSQLITE_BUSY_TIMEOUT"))
      options = options.isEmpty() ? QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000")
                                  : options + QStringLiteral(";QSQLITE_BUSY_TIMEOUT=10000");
    break;
  case TSqlDialect::PG:
    db.setDatabaseName(database);
    db.setHostName(server);
    if (!port.isEmpty())
      db.setPort(port.toInt());
    break;
  case TSqlDialect::MSSQL:
  case TSqlDialect::ORA: {
    // A Database holding "KEY=value;..." is a complete ODBC connection string.
    if (database.contains(u'=')) {
      db.setDatabaseName(database);
    } else {
      const bool mssql = Dialect() == TSqlDialect::MSSQL;
      QString driver = Param(QStringLiteral("OdbcDriver"));
      if (driver.isEmpty())
        driver = mssql ? QStringLiteral("ODBC Driver 18 for SQL Server") : QStringLiteral("Oracle");
      QString cs = QStringLiteral("DRIVER={%1};").arg(driver);
      if (mssql)
        cs += QStringLiteral("SERVER=%1%2;DATABASE=%3;")
                  .arg(server, port.isEmpty() ? QString() : QStringLiteral(",") + port, database);
      else
        cs += QStringLiteral("DBQ=%1%2%3;")
                  .arg(server, port.isEmpty() ? QString() : QStringLiteral(":") + port,
                       database.isEmpty() ? QString() : QStringLiteral("/") + database);
      db.setDatabaseName(cs);
    }
    break;
  }
  case TSqlDialect::Unknown:
    break;
  }
  db.setUserName(Param(QStringLiteral("User_Name")));
  db.setPassword(Param(QStringLiteral("Password")));
  db.setConnectOptions(options);
}

QSqlDatabase SDatabase::Connection() {
  Open();
  return QSqlDatabase::database(ConnectionNameForThisThread(), false);
}

bool SDatabase::Connected() const {
  const auto id = std::this_thread::get_id();
  QString name;
  {
    QMutexLocker lock(&registry_->mutex);
    auto it = registry_->names.find(id);
    if (it == registry_->names.end())
      return false;
    name = it->second;
  }
  if (!QSqlDatabase::contains(name))
    return false;
  return QSqlDatabase::database(name, false).isOpen();
}

void SDatabase::Open() {
  if (Connected())
    return;
  const QString driver = QtDriver();
  const QString name = ConnectionNameForThisThread();
  {
    QSqlDatabase db = QSqlDatabase::contains(name) ? QSqlDatabase::database(name, false)
                                                   : QSqlDatabase::addDatabase(driver, name);
    if (!db.isValid() || !db.driver() || db.driver()->lastError().type() != QSqlError::NoError)
      throw EDatabaseError(
          QStringLiteral("El controlador %1 de la base de datos no está instalado").arg(driver));
    Configure(db);
    if (!db.open()) {
      const QString why = DbMessage(db.lastError());
      throw EDatabaseError(QStringLiteral("No se pudo conectar a la base de datos '%1' (%2): %3")
                               .arg(Param(QStringLiteral("Database")), driverName_, why));
    }
    if (Dialect() == TSqlDialect::SQLite) {
      try {
        RegisterSqliteFunctions(db);
      } catch (...) {
        db.close();
        throw;
      }
    }
  }
  {
    QMutexLocker lock(&registry_->mutex);
    registry_->inTransaction[std::this_thread::get_id()] = false;
  }
  if (AfterConnect) {
    try {
      AfterConnect(*this);
    } catch (...) {
      // The session settings were not applied: the next use connects and tries again.
      QSqlDatabase::database(name, false).close();
      throw;
    }
  }
}

void SDatabase::Close() {
  const auto id = std::this_thread::get_id();
  QString name;
  {
    QMutexLocker lock(&registry_->mutex);
    auto it = registry_->names.find(id);
    if (it == registry_->names.end())
      return;
    name = it->second;
    registry_->inTransaction[id] = false;
  }
  FailedInTransaction().erase(name);
  if (!QSqlDatabase::contains(name))
    return;
  QSqlDatabase db = QSqlDatabase::database(name, false);
  if (db.isOpen())
    db.close();
}

bool SDatabase::InTransaction() const {
  QMutexLocker lock(&registry_->mutex);
  auto it = registry_->inTransaction.find(std::this_thread::get_id());
  return it != registry_->inTransaction.end() && it->second;
}

void SDatabase::StartTransaction() {
  QSqlDatabase db = Connection();
  if (InTransaction())
    throw EDatabaseError(QStringLiteral("Ya hay una transacción activa en la conexión"));
  if (!db.transaction())
    throw EDatabaseError(
        QStringLiteral("No se pudo iniciar la transacción: %1").arg(DbMessage(db.lastError())));
  QMutexLocker lock(&registry_->mutex);
  registry_->inTransaction[std::this_thread::get_id()] = true;
}

void SDatabase::Commit() {
  if (!InTransaction())
    throw EDatabaseError(QStringLiteral("No hay una transacción activa que confirmar"));
  QSqlDatabase db = Connection();
  const bool ok = db.commit();
  FailedInTransaction().erase(ConnectionNameForThisThread());
  {
    QMutexLocker lock(&registry_->mutex);
    registry_->inTransaction[std::this_thread::get_id()] = false;
  }
  if (!ok)
    throw EDatabaseError(
        QStringLiteral("No se pudo confirmar la transacción: %1").arg(DbMessage(db.lastError())));
}

void SDatabase::Rollback() {
  if (!InTransaction())
    return;
  QSqlDatabase db = Connection();
  const bool ok = db.rollback();
  FailedInTransaction().erase(ConnectionNameForThisThread());
  {
    QMutexLocker lock(&registry_->mutex);
    registry_->inTransaction[std::this_thread::get_id()] = false;
  }
  if (!ok)
    throw EDatabaseError(
        QStringLiteral("No se pudo deshacer la transacción: %1").arg(DbMessage(db.lastError())));
}

QSqlQuery SDatabase::Execute(const QString &sql, const TParams &params, bool forwardOnly) {
  if (hook_ && hook_(sql) == TStatementAction::Skip)
    return QSqlQuery();
  QSqlDatabase db = Connection();
  const TParsedSql parsed = ParseSqlParams(sql);
  QSqlQuery q(db);
  q.setForwardOnly(forwardOnly);
  qCDebug(lcData) << "SQL" << parsed.sql;
  bool ok;
  if (parsed.names.isEmpty()) {
    // Statements without parameters run as they are (the server may not prepare DDL).
    ok = q.exec(parsed.sql);
  } else {
    if (!q.prepare(parsed.sql))
      throw EDatabaseError(DbMessage(q.lastError()));
    const TSqlDialect dialect = Dialect();
    for (const QString &name : parsed.names) {
      const TParam *p = params.FindParam(name);
      if (!p)
        throw EDatabaseError(
            QStringLiteral("No se ha dado valor al parámetro '%1' de la sentencia").arg(name));
      q.addBindValue(ToSqlValue(*p, dialect));
    }
    ok = q.exec();
  }
  if (!ok) {
    const QString why = DbMessage(q.lastError());
    qCDebug(lcData) << "SQL failed:" << why;
    if (Dialect() == TSqlDialect::PG && InTransaction())
      FailedInTransaction()[db.connectionName()].push_back(std::move(q));
    throw EDatabaseError(why);
  }
  return q;
}

int SDatabase::ExecSQL(const QString &sql, const TParams &params) {
  QSqlQuery q = Execute(sql, params, true);
  return q.isActive() ? q.numRowsAffected() : 0;
}

} // namespace nm

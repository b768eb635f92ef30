#include "framework/data/SDatabase.h"

#include "framework/data/SqliteFunctions.h"
#include "platform/DateTime.h"
#include "platform/Exception.h"
#include "platform/IniFile.h"

#include <QHash>
#include <QLoggingCategory>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlRecord>
#include <mutex>

#include <sqlite3.h>

#include <atomic>
#include <list>
#include <map>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

Q_LOGGING_CATEGORY(lcData, "nm.data", QtWarningMsg)

namespace nm {

// Connections of one SDatabase, one per thread that used it.
struct SDatabase::Registry {
  // Guards the two maps. It is held only for the lookup or change itself and never while a
  // connection is opened, closed or removed, so a slow server does not hold up the other threads.
  std::mutex mutex;
  QString baseName;
  std::map<std::thread::id, QString> names;
  std::map<std::thread::id, bool> inTransaction;
};

namespace {

// One counter serves both database objects and connections, which keeps the names unique in the
// process. The first object may be nm_db_1 and its first connection nm_db_1_t2.
std::atomic<int> gNextConnection{1};

std::atomic<int64_t> gStatementsSent{0}, gStatementsPrepared{0};

void CountSent(bool prepares = false) {
  CountStatementSent(prepares);
}

void DropConnection(const QString &name) {
  {
    // The inner block destroys this handle before removeDatabase is called; Qt warns that the
    // connection is still in use if a copy is alive. The false argument keeps Qt from opening it
    // just to close it.
    QSqlDatabase db = QSqlDatabase::database(name, false);
    if (db.isValid())
      db.close();
  }
  QSqlDatabase::removeDatabase(name);
}

// Removes, when a thread ends, the connections it opened of databases still alive.
struct ThreadConnections {
  // The pointers are weak so that a long-lived thread does not keep the registry of a destroyed
  // database. If lock() fails, there is nothing left to remove from it.
  std::vector<std::pair<std::weak_ptr<SDatabase::Registry>, QString>> entries;
  ~ThreadConnections() {
    for (auto &[weak, name] : entries) {
      if (auto reg = weak.lock()) {
        {
          std::lock_guard lock(reg->mutex);
          // A thread id can be reused once its thread has ended. A stale entry would hand a new
          // thread the connection of the old one.
          reg->names.erase(std::this_thread::get_id());
          reg->inTransaction.erase(std::this_thread::get_id());
        }
        DropConnection(name);
      }
    }
  }
};

// Statements with parameters on PostgreSQL, kept prepared on their connection by their text: each
// is prepared once (PREPARE) and then only executed (EXECUTE with its values), where Qt's driver
// prepares, executes and frees every statement, three round trips and a plan each time. A
// connection is used by one thread only: the statements are kept by the thread, by connection
// name, and forgotten when their connection closes or opens again (a new server process knows
// none). Prepared statements outlive a transaction rolled back, so a failed transaction leaves
// them usable.
struct KeptStatements {
  struct Entry {
    QString name;
    std::list<QString>::iterator use;
  };
  QHash<QString, Entry> bySql;
  std::list<QString> recent; // the texts, the last used first
  QStringList unused;        // names to free once outside a transaction
  int next = 0;
};

// The statements one connection keeps at most; the least recently used goes first. Every
// statement text of the suite fits many times over; texts built with values in them do not
// accumulate.
constexpr qsizetype kKeptPerConnection = 256;

std::map<QString, KeptStatements> &Kept() {
  thread_local std::map<QString, KeptStatements> kept;
  return kept;
}

ThreadConnections &ThisThreadConnections() {
  // The first call in a thread creates the object, and with it the cleanup that runs when the
  // thread ends.
  thread_local ThreadConnections connections;
  return connections;
}

// A full disk said in Spanish, the database's own words beside it: PostgreSQL's disk_full (SQLSTATE
// 53100), SQLite's SQLITE_FULL (13) and its I/O errors (10 and the extended codes over it), which
// is what a write past the process's file-size limit gives.
QString WithDiskReason(const QString &code, const QString &text) {
  if (code == u"53100")
    return QStringLiteral("la base de datos o el disco están llenos (%1)").arg(text);
  bool number = false;
  const int sqlite = code.size() < 5 ? code.toInt(&number) : 0;
  if (number && (sqlite & 0xff) == 13)
    return QStringLiteral("la base de datos o el disco están llenos (%1)").arg(text);
  if (number && (sqlite & 0xff) == 10)
    return QStringLiteral("no se pudo leer o escribir el archivo de la base de datos: disco lleno, "
                          "límite de tamaño de archivo o falla del dispositivo (%1)")
        .arg(text);
  return text;
}

QString DbMessage(const QSqlError &e) {
  QString text = e.databaseText().trimmed();
  if (text.isEmpty())
    text = e.text().trimmed();
  if (text.isEmpty())
    text = e.driverText().trimmed();
  return WithDiskReason(e.nativeErrorCode(), text);
}

// "yyyy-mm-dd hh:nn:ss.zzz", written digit by digit (every date parameter passes here).
constexpr int kIsoDateTimeLength = 23;
template <class Char> void WriteIsoDateTime(TDateTime value, Char *text) {
  int y, m, d, h, mi, s, ms;
  DecodeDateTime(value, y, m, d, h, mi, s, ms);
  const auto put = [text](int at, int width, int number) {
    for (int i = at + width - 1; i >= at; --i) {
      text[i] = static_cast<Char>('0' + number % 10);
      number /= 10;
    }
  };
  put(0, 4, y);
  text[4] = '-';
  put(5, 2, m);
  text[7] = '-';
  put(8, 2, d);
  text[10] = ' ';
  put(11, 2, h);
  text[13] = ':';
  put(14, 2, mi);
  text[16] = ':';
  put(17, 2, s);
  text[19] = '.';
  put(20, 3, ms);
}

QString IsoDateTime(TDateTime value) {
  char16_t text[kIsoDateTimeLength];
  WriteIsoDateTime(value, text);
  return QString(reinterpret_cast<const QChar *>(text), kIsoDateTimeLength);
}

// Chooses the type for a parameter that declares none. A kind not listed here is bound as text
// unless it holds a byte array.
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

// Gives the type of a NULL, which has to match what ToSqlValue binds for a real value of the same
// field type. For dates that means a timestamp over ODBC and text elsewhere. The 64-bit type is
// tested before the general integer test so that it does not end up as a plain int.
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

QString SqlErrorText(const QString &code, const QString &text) {
  return WithDiskReason(code, text);
}

QVariant ToSqlValue(const TParam &param, TSqlDialect dialect) {
  return ToSqlValue(param.Value(), param.DataType(), dialect);
}

QVariant ToSqlValue(const Variant &v, TFieldType type, TSqlDialect dialect) {
  if (type == TFieldType::ftUnknown)
    type = TypeOfValue(v);
  if (v.IsNull() || v.IsEmpty())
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
  // Only the base name is made here; a connection is opened when a thread first needs one.
  registry_->baseName = QStringLiteral("nm_db_%1").arg(gNextConnection.fetch_add(1));
}

SDatabase::~SDatabase() {
  std::map<std::thread::id, QString> names;
  {
    std::lock_guard lock(registry_->mutex);
    names.swap(registry_->names);
  }
  for (const auto &[thread, name] : names) {
    Kept().erase(name);
    DropConnection(name);
  }
}

void SDatabase::SetDriverName(const QString &name) {
  if (name.compare(driverName_, Qt::CaseInsensitive) != 0)
    Close();
  driverName_ = name;
}

// Spaces and letter case do not matter: " pg " is PostgreSQL. Other names give Unknown, which
// QtDriver turns into an error when a connection is opened.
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
  // Keys are stored in upper case, so lookups ignore case. A parameter that was not set reads as
  // an empty string.
  return params_.value(key.toUpper());
}

void SDatabase::SetParam(const QString &key, const QString &value) {
  // The driver is kept outside the parameter map, so Param does not return it and ClearParams
  // leaves it as it is.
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
    // Only keys present in the section are set. The rest keep their earlier values, so settings
    // from several files can be laid one over another.
    if (ini.ValueExists(section, k))
      SetParam(k, ini.ReadString(section, k, QString()));
  }
}

// Returns the calling thread's connection name, making one on first use. This only reserves the
// name; Open registers and opens the connection. A new name is also put on the thread's own list,
// which is what gets it removed when the thread ends.
QString SDatabase::ConnectionNameForThisThread() const {
  const auto id = std::this_thread::get_id();
  std::lock_guard lock(registry_->mutex);
  auto it = registry_->names.find(id);
  if (it != registry_->names.end())
    return it->second;
  QString name =
      QStringLiteral("%1_t%2").arg(registry_->baseName).arg(gNextConnection.fetch_add(1));
  registry_->names[id] = name;
  ThisThreadConnections().entries.emplace_back(registry_, name);
  return name;
}

// Reads the parameters at the moment of opening, so a change to them has no effect on a connection
// that is already open.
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
      // For server srv, port 1433 and database nm, SQL Server gets "SERVER=srv,1433;DATABASE=nm;"
      // after the driver. Oracle with port 1521 gets "DBQ=srv:1521/nm;". An empty port is left out
      // together with its separator.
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

// The handle belongs to the calling thread and must not be passed to another one.
QSqlDatabase SDatabase::Connection() {
  Open();
  return QSqlDatabase::database(ConnectionNameForThisThread(), false);
}

// Answers for the calling thread alone; another thread may well be connected while this returns
// false. It reads Qt's own state and does not contact the server.
bool SDatabase::Connected() const {
  const auto id = std::this_thread::get_id();
  QString name;
  {
    std::lock_guard lock(registry_->mutex);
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
    const bool added = !QSqlDatabase::contains(name);
    QSqlDatabase db =
        added ? QSqlDatabase::addDatabase(driver, name) : QSqlDatabase::database(name, false);
    // A driver that could not load says so on a connection just added; one added before keeps
    // the error of its last failed open, which is no fault of the driver.
    if (!db.isValid() || !db.driver() ||
        (added && db.driver()->lastError().type() != QSqlError::NoError))
      throw EDatabaseError(
          QStringLiteral("El controlador %1 de la base de datos no está instalado").arg(driver));
    Configure(db);
    // Whatever this connection kept was the last server process's.
    Kept().erase(name);
    if (!db.open()) {
      const QString why = DbMessage(db.lastError());
      throw ESqlError(QStringLiteral("No se pudo conectar a la base de datos '%1' (%2): %3")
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
    std::lock_guard lock(registry_->mutex);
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
    std::lock_guard lock(registry_->mutex);
    auto it = registry_->names.find(id);
    if (it == registry_->names.end())
      return;
    name = it->second;
    registry_->inTransaction[id] = false;
  }
  Kept().erase(name);
  if (!QSqlDatabase::contains(name))
    return;
  QSqlDatabase db = QSqlDatabase::database(name, false);
  if (db.isOpen())
    db.close();
}

// Knows only about transactions begun with StartTransaction; a BEGIN sent as plain SQL is not
// noticed.
bool SDatabase::InTransaction() const {
  std::lock_guard lock(registry_->mutex);
  auto it = registry_->inTransaction.find(std::this_thread::get_id());
  return it != registry_->inTransaction.end() && it->second;
}

void SDatabase::StartTransaction() {
  QSqlDatabase db = Connection();
  if (InTransaction())
    throw EDatabaseError(QStringLiteral("Ya hay una transacción activa en la conexión"));
  CountSent();
  if (!db.transaction())
    throw ESqlError(
        QStringLiteral("No se pudo iniciar la transacción: %1").arg(DbMessage(db.lastError())));
  std::lock_guard lock(registry_->mutex);
  registry_->inTransaction[std::this_thread::get_id()] = true;
}

void SDatabase::Commit() {
  if (!InTransaction())
    throw EDatabaseError(QStringLiteral("No hay una transacción activa que confirmar"));
  QSqlDatabase db = Connection();
  CountSent();
  const bool ok = db.commit();
  {
    std::lock_guard lock(registry_->mutex);
    registry_->inTransaction[std::this_thread::get_id()] = false;
  }
  if (!ok)
    throw ESqlError(
        QStringLiteral("No se pudo confirmar la transacción: %1").arg(DbMessage(db.lastError())));
}

void SDatabase::Rollback() {
  if (!InTransaction())
    return;
  QSqlDatabase db = Connection();
  CountSent();
  const bool ok = db.rollback();
  {
    std::lock_guard lock(registry_->mutex);
    registry_->inTransaction[std::this_thread::get_id()] = false;
  }
  if (!ok)
    throw ESqlError(
        QStringLiteral("No se pudo deshacer la transacción: %1").arg(DbMessage(db.lastError())));
}

std::vector<QVariant> SDatabase::BoundValues(const TParsedSql &parsed,
                                             const TParams &params) const {
  const TSqlDialect dialect = Dialect();
  std::vector<QVariant> bound;
  bound.reserve(static_cast<size_t>(parsed.names.size()));
  for (const QString &name : parsed.names) {
    const TParam *p = params.FindParam(name);
    if (!p)
      throw EDatabaseError(
          QStringLiteral("No se ha dado valor al parámetro '%1' de la sentencia").arg(name));
    bound.push_back(ToSqlValue(*p, dialect));
  }
  return bound;
}

QSqlQuery SDatabase::ExecuteKept(QSqlDatabase &db, const QString &numberedSql,
                                 const std::vector<QVariant> &values, bool forwardOnly) {
  const QString connection = db.connectionName();
  const bool inTransaction = InTransaction();
  for (int attempt = 0;; ++attempt) {
    KeptStatements &kept = Kept()[connection];
    if (!kept.unused.isEmpty() && !inTransaction) {
      // Freed in one round trip; a failure only leaves them to the connection's end.
      QSqlQuery free(db);
      CountSent();
      free.exec(QStringLiteral("DEALLOCATE ") + kept.unused.join(QStringLiteral("; DEALLOCATE ")));
      kept.unused.clear();
    }
    QString name;
    if (const auto found = kept.bySql.constFind(numberedSql); found != kept.bySql.cend()) {
      name = found->name;
      if (found->use != kept.recent.begin())
        kept.recent.splice(kept.recent.begin(), kept.recent, found->use);
    } else {
      name = QStringLiteral("nm_k%1").arg(++kept.next);
      QSqlQuery prepare(db);
      CountSent(true);
      if (!prepare.exec(QStringLiteral("PREPARE %1 AS %2").arg(name, numberedSql))) {
        const QString why = DbMessage(prepare.lastError());
        qCDebug(lcData) << "SQL failed:" << why;
        if (!db.isOpen())
          Kept().erase(connection);
        throw ESqlError(why);
      }
      kept.recent.push_front(numberedSql);
      kept.bySql.insert(numberedSql, {name, kept.recent.begin()});
      // No iterator into the table is kept over this: taking an entry moves others.
      if (kept.bySql.size() > kKeptPerConnection) {
        const QString oldest = kept.recent.back();
        kept.recent.pop_back();
        kept.unused << kept.bySql.take(oldest).name;
      }
    }
    // The values written as the driver writes them into its own EXECUTE.
    QString text = QStringLiteral("EXECUTE ") + name + QStringLiteral(" (");
    QSqlField field;
    for (size_t i = 0; i < values.size(); ++i) {
      const QVariant &v = values[i];
      field.setMetaType(v.metaType());
      if (v.isNull())
        field.clear();
      else
        field.setValue(v);
      if (i > 0)
        text += QStringLiteral(", ");
      text += db.driver()->formatValue(field);
    }
    text += u')';
    QSqlQuery q(db);
    q.setForwardOnly(forwardOnly);
    CountSent();
    if (q.exec(text))
      return q;
    const QString why = DbMessage(q.lastError());
    qCDebug(lcData) << "SQL failed:" << why;
    if (!db.isOpen()) {
      Kept().erase(connection);
      throw ESqlError(why);
    }
    // The statement itself gone (26000) or its plan no longer fitting a table changed since
    // (0A000): prepared again, at once outside a transaction; inside one, at its next use.
    const QString code = q.lastError().nativeErrorCode();
    if (code == u"26000" || code == u"0A000") {
      KeptStatements &now = Kept()[connection];
      if (now.bySql.contains(numberedSql)) {
        const KeptStatements::Entry entry = now.bySql.take(numberedSql);
        now.recent.erase(entry.use);
        if (code == u"0A000")
          now.unused << entry.name;
      }
      if (!inTransaction && attempt == 0)
        continue;
    }
    throw ESqlError(why);
  }
}

void SDatabase::SetStatementHook(TStatementHook hook) {
  auto kept = hook ? std::make_shared<const TStatementHook>(std::move(hook)) : nullptr;
  const std::lock_guard lock(hookMutex_);
  hook_ = std::move(kept);
}

SDatabase::TStatementHook SDatabase::StatementHook() const {
  const auto h = hook();
  return h ? *h : TStatementHook();
}

std::shared_ptr<const SDatabase::TStatementHook> SDatabase::hook() const {
  const std::lock_guard lock(hookMutex_);
  return hook_;
}

QSqlQuery SDatabase::Execute(const QString &sql, const TParams &params, bool forwardOnly) {
  if (const auto h = hook(); h && (*h)(sql) == TStatementAction::Skip)
    return QSqlQuery();
  QSqlDatabase db = Connection();
  const bool kept = Dialect() == TSqlDialect::PG;
  const TParsedSql parsed =
      ParseSqlParams(sql, kept ? TPlaceholders::Numbered : TPlaceholders::Question);
  qCDebug(lcData) << "SQL" << parsed.sql;
  if (kept && !parsed.names.isEmpty())
    return ExecuteKept(db, parsed.sql, BoundValues(parsed, params), forwardOnly);
  QSqlQuery q(db);
  q.setForwardOnly(forwardOnly);
  bool ok;
  if (parsed.names.isEmpty()) {
    // Statements without parameters run as they are (the server may not prepare DDL).
    CountSent();
    ok = q.exec(parsed.sql);
  } else {
    CountSent(true);
    if (!q.prepare(parsed.sql))
      throw ESqlError(DbMessage(q.lastError()));
    for (const QVariant &v : BoundValues(parsed, params))
      q.addBindValue(v);
    CountSent();
    ok = q.exec();
  }
  if (!ok) {
    const QString why = DbMessage(q.lastError());
    qCDebug(lcData) << "SQL failed:" << why;
    throw ESqlError(why);
  }
  return q;
}

struct SDatabase::Prepared::State {
  SDatabase *db;
  QString sql;
  TParsedSql parsed;
  TSqlDialect dialect = TSqlDialect::Unknown;
  // SQLite: the library's own statement on the connection's handle.
  sqlite3 *handle = nullptr;
  sqlite3_stmt *statement = nullptr;
  std::vector<QVariant> values; // bound values, alive while the statement runs
  std::vector<QString> texts;   // values bound as their text, likewise
  // PostgreSQL: the connection's kept statement; `query` holds the result of the last run.
  bool kept = false;
  // Other drivers: the Qt query.
  std::optional<QSqlQuery> query;
  // Preparation waits for the first Run; after that the flag lets later runs go straight to
  // binding.
  bool prepared = false;

  [[noreturn]] void FailSqlite() {
    const QString why = WithDiskReason(QString::number(sqlite3_errcode(handle)),
                                       QString::fromUtf8(sqlite3_errmsg(handle)).trimmed());
    qCDebug(lcData) << "SQL failed:" << why;
    if (statement)
      sqlite3_reset(statement);
    throw ESqlError(why);
  }

  [[noreturn]] void FailQt() {
    const QString why = DbMessage(query->lastError());
    qCDebug(lcData) << "SQL failed:" << why;
    throw ESqlError(why);
  }

  bool Skipped() const {
    const auto h = db->hook();
    return h && (*h)(sql) == TStatementAction::Skip;
  }

  // Prepared on the first run (PostgreSQL's kept statements by the connection).
  void Prepare() {
    if (prepared || kept)
      return;
    qCDebug(lcData) << "SQL prepared" << parsed.sql;
    CountSent(true);
    if (handle) {
      const QString &text = parsed.sql;
      if (sqlite3_prepare16_v2(handle, text.utf16(), static_cast<int>(text.size() * 2), &statement,
                               nullptr) != SQLITE_OK)
        FailSqlite();
    } else if (!query->prepare(parsed.sql)) {
      FailQt();
    }
    prepared = true;
  }

  // PostgreSQL: runs the connection's kept statement with these values; the result stays for
  // FirstRow and LastInsertId.
  void RunKept(const std::vector<QVariant> &values) {
    query.reset();
    QSqlDatabase c = db->Connection();
    query.emplace(db->ExecuteKept(c, parsed.sql, values, true));
  }

  // Runs what is bound on SQLite, to its end.
  void StepSqlite() {
    CountSent();
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE)
      FailSqlite();
    sqlite3_reset(statement);
  }

  // Runs the statement with the values Qt would bind, one per parameter.
  void RunValues(std::vector<QVariant> bound) {
    if (kept) {
      RunKept(bound);
      return;
    }
    Prepare();
    const int n = static_cast<int>(bound.size());
    if (handle) {
      sqlite3_reset(statement);
      values = std::move(bound);
      texts.clear();
      texts.reserve(values.size());
      for (int i = 0; i < n; ++i)
        BindSqlite(i + 1, values[static_cast<size_t>(i)]);
      StepSqlite();
      return;
    }
    for (int i = 0; i < n; ++i)
      query->bindValue(i, bound[static_cast<size_t>(i)]);
    CountSent();
    if (!query->exec())
      FailQt();
  }

  void Check(int rc) {
    if (rc != SQLITE_OK)
      FailSqlite();
  }

  // As the Qt SQLite driver binds each kind of value.
  void BindSqlite(int position, const QVariant &v) {
    if (v.isNull()) {
      Check(sqlite3_bind_null(statement, position));
      return;
    }
    switch (v.metaType().id()) {
    case QMetaType::QByteArray: {
      const QByteArray &b = *static_cast<const QByteArray *>(v.constData());
      Check(sqlite3_bind_blob(statement, position, b.constData(), static_cast<int>(b.size()),
                              SQLITE_STATIC));
      return;
    }
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
      Check(sqlite3_bind_int64(statement, position, v.toLongLong()));
      return;
    case QMetaType::Double:
      Check(sqlite3_bind_double(statement, position, v.toDouble()));
      return;
    case QMetaType::QString: {
      const QString &t = *static_cast<const QString *>(v.constData());
      Check(sqlite3_bind_text16(statement, position, t.utf16(),
                                static_cast<int>(t.size() * sizeof(QChar)), SQLITE_STATIC));
      return;
    }
    default: {
      texts.push_back(v.toString()); // reserved for every value: no element moves
      const QString &t = texts.back();
      Check(sqlite3_bind_text16(statement, position, t.utf16(),
                                static_cast<int>(t.size() * sizeof(QChar)), SQLITE_STATIC));
      return;
    }
    }
  }

  // One stored value, bound as ToSqlValue would give it to the Qt driver and the driver to the
  // library, straight from the column: integers and Booleans as integers, doubles, dates as
  // their text, texts from their UTF-8 bytes, byte strings as blobs.
  void BindStored(int position, const TColumn &column, size_t row) {
    if (column.IsNull(row)) {
      Check(sqlite3_bind_null(statement, position));
      return;
    }
    const auto bytes = [&column, row] {
      const std::vector<uint32_t> &ends = column.Ends();
      const uint32_t begin = row == 0 ? 0 : ends[row - 1];
      return std::pair(column.Bytes().data() + begin, static_cast<int>(ends[row] - begin));
    };
    switch (column.Kind()) {
    case TColumnKind::Int16:
    case TColumnKind::Int32:
    case TColumnKind::Int64:
    case TColumnKind::Boolean:
      Check(sqlite3_bind_int64(statement, position, column.Integer(row)));
      return;
    case TColumnKind::Double:
      Check(sqlite3_bind_double(statement, position, column.Double(row)));
      return;
    case TColumnKind::Date: {
      char text[kIsoDateTimeLength];
      WriteIsoDateTime(column.Double(row), text);
      Check(sqlite3_bind_text(statement, position, text, kIsoDateTimeLength, SQLITE_TRANSIENT));
      return;
    }
    case TColumnKind::Text: {
      const auto [data, size] = bytes();
      Check(sqlite3_bind_text(statement, position, data, size, SQLITE_STATIC));
      return;
    }
    case TColumnKind::Bytes: {
      const auto [data, size] = bytes();
      Check(sqlite3_bind_blob(statement, position, data, size, SQLITE_STATIC));
      return;
    }
    case TColumnKind::Any:
      break;
    }
    values.push_back(ToSqlValue(column.Value(row), column.Type(), dialect));
    BindSqlite(position, values.back());
  }
};

SDatabase::Prepared::Prepared(SDatabase &db, const QString &sql)
    : state_(std::make_unique<State>()) {
  state_->db = &db;
  state_->sql = sql;
  state_->dialect = db.Dialect();
  state_->kept = state_->dialect == TSqlDialect::PG;
  state_->parsed =
      ParseSqlParams(sql, state_->kept ? TPlaceholders::Numbered : TPlaceholders::Question);
  state_->kept = state_->kept && !state_->parsed.names.isEmpty();
  QSqlDatabase c = db.Connection();
  const QVariant handle = c.driver() ? c.driver()->handle() : QVariant();
  if (state_->dialect == TSqlDialect::SQLite && handle.isValid() &&
      qstrcmp(handle.typeName(), "sqlite3*") == 0)
    state_->handle = *static_cast<sqlite3 *const *>(handle.constData());
  if (!state_->handle && !state_->kept) {
    state_->query.emplace(c);
    state_->query->setForwardOnly(true);
  }
}

SDatabase::Prepared::Prepared(Prepared &&) noexcept = default;
SDatabase::Prepared &SDatabase::Prepared::operator=(Prepared &&) noexcept = default;

SDatabase::Prepared::~Prepared() {
  // The state is null after a move, so it is tested before the statement. The connection should
  // still be open when this runs.
  if (state_ && state_->statement)
    sqlite3_finalize(state_->statement);
}

bool SDatabase::Prepared::Run(const TParams &params) {
  State &s = *state_;
  if (s.Skipped())
    return false;
  s.RunValues(s.db->BoundValues(s.parsed, params));
  return true;
}

bool SDatabase::Prepared::Run(const TRowStore &rows, size_t row, const std::vector<int> &columns) {
  State &s = *state_;
  if (s.Skipped())
    return false;
  if (static_cast<qsizetype>(columns.size()) != s.parsed.names.size())
    throw EDatabaseError(QStringLiteral("La sentencia espera %1 valores y la fila da %2")
                             .arg(s.parsed.names.size())
                             .arg(columns.size()));
  if (!s.handle) {
    std::vector<QVariant> bound;
    bound.reserve(columns.size());
    for (int c : columns) {
      const TColumn &column = rows.Column(c);
      bound.push_back(ToSqlValue(column.Value(row), column.Type(), s.dialect));
    }
    s.RunValues(std::move(bound));
    return true;
  }
  s.Prepare();
  sqlite3_reset(s.statement);
  s.values.clear();
  s.values.reserve(columns.size());
  s.texts.clear();
  s.texts.reserve(columns.size());
  const int n = static_cast<int>(columns.size());
  for (int i = 0; i < n; ++i)
    s.BindStored(i + 1, rows.Column(columns[static_cast<size_t>(i)]), row);
  s.StepSqlite();
  return true;
}

// On SQLite this is the last row inserted over the connection, whichever statement did it, so read
// it right after Run.
QVariant SDatabase::Prepared::LastInsertId() const {
  const State &s = *state_;
  if (s.handle)
    return QVariant(static_cast<qlonglong>(sqlite3_last_insert_rowid(s.handle)));
  return s.query ? s.query->lastInsertId() : QVariant();
}

// Gives a row only on the Qt path; with a direct SQLite statement the result is empty. finish()
// releases the result for the next Run, so a second call also returns an empty row.
std::vector<QVariant> SDatabase::Prepared::FirstRow() {
  std::vector<QVariant> row;
  State &s = *state_;
  if (s.query && s.query->isActive() && s.query->next()) {
    const int n = s.query->record().count();
    for (int i = 0; i < n; ++i)
      row.push_back(s.query->value(i));
    s.query->finish();
  }
  return row;
}

void CountStatementSent(bool prepares) {
  gStatementsSent.fetch_add(1, std::memory_order_relaxed);
  if (prepares)
    gStatementsPrepared.fetch_add(1, std::memory_order_relaxed);
}

SDatabase::TSent SDatabase::Sent() {
  return {gStatementsSent.load(std::memory_order_relaxed),
          gStatementsPrepared.load(std::memory_order_relaxed)};
}

int SDatabase::ExecSQL(const QString &sql, const TParams &params) {
  QSqlQuery q = Execute(sql, params, true);
  // A statement skipped by the hook counts as 0 rows. Qt gives -1 when the driver cannot tell the
  // number.
  return q.isActive() ? q.numRowsAffected() : 0;
}

} // namespace nm

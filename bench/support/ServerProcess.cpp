/*
 * Runs the server program out of a private temporary folder that holds its settings, class
 * registry, socket and log. The constructor writes the files and creates a PostgreSQL database
 * when one is asked for; Command then runs the program once per call, and Start leaves it serving
 * until the destructor ends it. Both use the same environment and so the same settings. SQL from
 * this process goes over a named QtSql connection made at first use. Check Ready first, because
 * the constructor reports failure by message and flag, not by exception.
 */
#include "bench/support/ServerProcess.h"

#include "bench/support/TreeMemory.h"

#include "appserver/service/ServerSettings.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <cstdio>

namespace nm::bench {

namespace {

bool writeFile(const QString &path, const QString &text) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text.toUtf8()) >= 0;
}

// One value of libpq's "key=value key=value" connection text.
QString keyword(const QString &conninfo, const QString &key) {
  // Values must hold no spaces, since the text is split on them without regard to quotes. In
  // "host=/tmp port=5433" the key "port" gives "5433"; an absent key gives an empty string.
  for (const QString &part : conninfo.split(QLatin1Char(' '), Qt::SkipEmptyParts))
    if (part.startsWith(key + QLatin1Char('=')))
      return part.mid(key.size() + 1);
  return {};
}

void complain(const QString &text) {
  std::fprintf(stderr, "%s\n", text.toUtf8().constData());
}

// A QtSql connection (not opened) to the database `database` of the PostgreSQL server that
// `conninfo` names.
QSqlDatabase addPostgres(const QString &conninfo, const QString &connection,
                         const QString &database) {
  QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connection);
  db.setHostName(keyword(conninfo, QStringLiteral("host")));
  db.setPort(keyword(conninfo, QStringLiteral("port")).toInt());
  db.setUserName(keyword(conninfo, QStringLiteral("user")));
  db.setDatabaseName(database);
  return db;
}

} // namespace

ServerProcess::ServerProcess(const QString &database)
    : ServerProcess(Options{database, {}, {}, {}, false, false}) {}

// The object's address in the connection name keeps two living objects from sharing an entry in
// QtSql's process-wide table.
ServerProcess::ServerProcess(Options options)
    : options_(std::move(options)),
      connection_(QStringLiteral("nm-bench-server-%1").arg(reinterpret_cast<quintptr>(this))) {
  if (!dir_.isValid()) {
    complain(QStringLiteral("bench: no hay carpeta temporal"));
    ready_ = false;
    return;
  }
  // The server refuses a socket folder that others can reach.
  QDir(dir_.path()).mkpath(QStringLiteral("sock"));
  QFile::setPermissions(dir_.filePath(QStringLiteral("sock")),
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  const QString pg = options_.postgres;
  // Ends in a newline because the [Server] heading follows it directly in the settings file.
  const QString database =
      pg.isEmpty()
          ? QStringLiteral("DriverID=SQLite\nDatabase=%1\n").arg(options_.database)
          : QStringLiteral("DriverID=PG\nDatabase=%1\nServer=%2\nPort=%3\nUser_Name=%4\n")
                .arg(options_.database, keyword(pg, QStringLiteral("host")),
                     keyword(pg, QStringLiteral("port")), keyword(pg, QStringLiteral("user")));
  // One arg call with several strings replaces the places in a single pass, so a "%1" inside a
  // path or an extra setting is not replaced in turn.
  writeFile(dir_.filePath(QStringLiteral("nmicent-server.ini")),
            QStringLiteral("[Database]\n%1[Server]\nListen=\nSocket=%2\n%3")
                .arg(database, Socket(), options_.serverSettings));
  writeFile(Registry(),
            QStringLiteral("[%1]\nProgID=%2\nSocket=%3\n\n%4")
                .arg(kServerClassId, kServerProgId, Socket(), options_.registrySettings));
  // Set for this process too, so that client code here finds the server. The variable is
  // process-wide: a later object's registry takes its place.
  qputenv("NIVARA_CLASS_REGISTRY", Registry().toLocal8Bit());
  if (!pg.isEmpty() && !options_.existing)
    ready_ = createDatabase();
}

ServerProcess::~ServerProcess() {
  // The server gets 10 s to end in order before it is killed. It and this process's connection go
  // before the database is dropped.
  if (Running()) {
    process_.terminate();
    if (!process_.waitForFinished(10000)) {
      process_.kill();
      process_.waitForFinished(5000);
    }
  }
  if (QSqlDatabase::contains(connection_)) {
    // The false keeps a closed connection from being opened just to be closed.
    QSqlDatabase::database(connection_, false).close();
    QSqlDatabase::removeDatabase(connection_);
  }
  // ready_ is false when creation failed, for instance because the name was already taken; that
  // database is not this object's to drop.
  if (!options_.postgres.isEmpty() && !options_.existing && ready_)
    dropDatabase();
}

bool ServerProcess::createDatabase() {
  // The name goes into the statement's text: an identifier of ours only.
  static const QRegularExpression identifier(QStringLiteral("^[a-z_][a-z0-9_]{0,62}$"));
  if (!identifier.match(options_.database).hasMatch()) {
    complain(QStringLiteral("bench: «%1» no es un nombre de base de datos válido")
                 .arg(options_.database));
    return false;
  }
  // The target does not exist yet, so the statement runs over a second connection, to the
  // conninfo's own dbname.
  const QString admin = connection_ + QStringLiteral("-admin");
  bool created = false;
  {
    // The inner block ends db and the query before removeDatabase, which warns if a connection is
    // still in use.
    QSqlDatabase db =
        addPostgres(options_.postgres, admin, keyword(options_.postgres, QStringLiteral("dbname")));
    QString why;
    if (db.open()) {
      QSqlQuery q(db);
      created = q.exec(QStringLiteral("CREATE DATABASE %1").arg(options_.database));
      why = q.lastError().text();
    } else {
      why = db.lastError().text();
    }
    if (!created)
      complain(QStringLiteral("bench: no se pudo crear la base de datos %1: %2")
                   .arg(options_.database, why));
    db.close();
  }
  QSqlDatabase::removeDatabase(admin);
  return created;
}

// FORCE ends sessions still open on the database, which would otherwise make the drop fail.
void ServerProcess::dropDatabase() {
  const QString admin = connection_ + QStringLiteral("-admin");
  {
    QSqlDatabase db =
        addPostgres(options_.postgres, admin, keyword(options_.postgres, QStringLiteral("dbname")));
    if (db.open())
      QSqlQuery(db).exec(
          QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(options_.database));
    db.close();
  }
  QSqlDatabase::removeDatabase(admin);
}

QSqlDatabase ServerProcess::Database() {
  if (!QSqlDatabase::contains(connection_)) {
    if (options_.postgres.isEmpty())
      QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection_)
          .setDatabaseName(options_.database);
    else
      addPostgres(options_.postgres, connection_, options_.database);
  }
  // Opens the connection if it is closed, so a failed attempt is tried again on the next call.
  return QSqlDatabase::database(connection_);
}

bool ServerProcess::Execute(const QString &sql) {
  QSqlDatabase db = Database();
  QSqlQuery q(db);
  if (!db.isOpen() || !q.exec(sql)) {
    complain(
        QStringLiteral("bench: la sentencia falló en %1: %2")
            .arg(options_.database, db.isOpen() ? q.lastError().text() : db.lastError().text()));
    return false;
  }
  return true;
}

QString ServerProcess::Registry() const {
  return dir_.filePath(QStringLiteral("Clases.ini"));
}

QString ServerProcess::Socket() const {
  return dir_.filePath(QStringLiteral("sock/server.sock"));
}

QString ServerProcess::LogFile() const {
  return dir_.filePath(QStringLiteral("server.log"));
}

QProcessEnvironment ServerProcess::environment() const {
  // Starts from the inherited environment, so PATH and the like reach the server; the inserts
  // replace inherited values of the same names.
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("NMICENT_CONFIG"), dir_.filePath(QStringLiteral("nmicent-server.ini")));
  env.insert(QStringLiteral("NIVARA_CLASS_REGISTRY"), Registry());
  env.insert(QStringLiteral("NIVARA_ROOT"), dir_.path());
  return env;
}

bool ServerProcess::Command(const QStringList &args, const QByteArray &input) {
  QProcess p;
  p.setProcessEnvironment(environment());
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(QStringLiteral(NM_SERVER_PATH), args);
  p.write(input);
  // Marks the end of input, so that a command reading to the end can finish.
  p.closeWriteChannel();
  // The limit is 5 minutes. After a timeout p goes out of scope still running, and QProcess's
  // destructor kills it.
  if (!p.waitForFinished(300000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
    std::fprintf(stderr, "nmicent-server %s: %s\n",
                 args.join(QLatin1Char(' ')).toUtf8().constData(), p.readAll().constData());
    return false;
  }
  return true;
}

bool ServerProcess::Start() {
  process_.setProcessEnvironment(environment());
  if (options_.logToFile) {
    process_.setStandardOutputFile(LogFile());
    // Appends, so that error output joins standard output in one file instead of truncating it.
    process_.setStandardErrorFile(LogFile(), QIODevice::Append);
  } else {
    process_.setProcessChannelMode(QProcess::ForwardedChannels);
  }
  process_.start(QStringLiteral(NM_SERVER_PATH), {QStringLiteral("serve")});
  const QDeadlineTimer deadline(60000);
  while (!QFileInfo::exists(Socket())) {
    if (process_.state() == QProcess::NotRunning || deadline.hasExpired()) {
      std::fprintf(stderr, "nmicent-server serve did not start\n");
      return false;
    }
    // Serves as a 20 ms pause between looks at the socket that ends early if the server exits.
    process_.waitForFinished(20);
  }
  return true;
}

// Ask while the server runs: afterwards the process id is 0, which has no /proc entry, and the
// result is 0.
long ServerProcess::PeakKb() const {
  return PeakKbOf(static_cast<pid_t>(process_.processId()));
}

} // namespace nm::bench

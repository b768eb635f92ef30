/*
 * Gives each object a private database and removes it when the object dies, and counts what a
 * piece of work sends. An SQLite object only picks a file path in its own temporary folder. A PG
 * object sends CREATE DATABASE from the constructor and DROP DATABASE from the destructor, both
 * over one-use connections to the maintenance database. configure() merely copies the stored
 * parameters into an SDatabase, so for PG it makes sense only once available() is true.
 */
#include "tests/support/TestDatabase.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <cstdio>
#include <stdexcept>

namespace nm::test {

namespace {

// Runs one statement on the server's maintenance database through a short-lived connection.
void AdminExec(const QString &host, const QString &port, const QString &user, const QString &dbname,
               const QString &sql) {
  // Qt keeps connections in a process-wide table by name, and adding a name twice replaces the
  // first one, so each call takes a random name.
  const QString name =
      QStringLiteral("nm_test_admin_%1").arg(QRandomGenerator::global()->generate64());
  // Kept outside the block so that the failure is thrown only after the query and the connection
  // handle are gone; removeDatabase() needs every handle on that name destroyed first.
  QString error;
  {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
    db.setHostName(host);
    db.setPort(port.toInt());
    db.setUserName(user);
    db.setDatabaseName(dbname);
    if (!db.open()) {
      error = db.lastError().text();
    } else {
      QSqlQuery q(db);
      if (!q.exec(sql))
        error = q.lastError().text();
    }
    db.close();
  }
  QSqlDatabase::removeDatabase(name);
  if (!error.isEmpty())
    throw std::runtime_error((sql + QStringLiteral(": ") + error).toStdString());
}

} // namespace

QString backendName(Backend backend) {
  return backend == Backend::SQLite ? QStringLiteral("SQLite") : QStringLiteral("PG");
}

TestDatabase::TestDatabase(Backend backend, const QString &prefix) : backend_(backend) {
  if (backend == Backend::SQLite) {
    dir_ = std::make_unique<TempDir>();
    database_ = dir_->file(prefix + QStringLiteral(".sqlite"));
    available_ = true;
    return;
  }
  const auto conn = pgConnection();
  if (!conn)
    return;
  host_ = pgKeyword(*conn, QStringLiteral("host"));
  port_ = pgKeyword(*conn, QStringLiteral("port"));
  user_ = pgKeyword(*conn, QStringLiteral("user"));
  // For prefix "NM", process 4321 and random number 57 the name is nm_4321_57. It is lower case
  // because PostgreSQL folds the unquoted name in CREATE DATABASE, while a connection uses the
  // name exactly as given.
  database_ = QStringLiteral("%1_%2_%3")
                  .arg(prefix.toLower())
                  .arg(QCoreApplication::applicationPid())
                  .arg(QRandomGenerator::global()->bounded(1000000));
  AdminExec(host_, port_, user_, pgKeyword(*conn, QStringLiteral("dbname")),
            QStringLiteral("CREATE DATABASE %1").arg(database_));
  // Reached only when CREATE DATABASE succeeded: a failure there throws out of the constructor,
  // whereas an unconfigured server just leaves the flag false.
  available_ = true;
}

TestDatabase::~TestDatabase() {
  if (backend_ != Backend::PG || !available_)
    return;
  // A destructor must not let an exception escape. FORCE ends sessions still open on the database,
  // which would otherwise make the server refuse the drop.
  try {
    const auto conn = pgConnection();
    AdminExec(host_, port_, user_, pgKeyword(*conn, QStringLiteral("dbname")),
              QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(database_));
  } catch (const std::exception &) {
    // The throwaway server is removed with all its databases anyway.
  }
}

void TestDatabase::configure(SDatabase &db) const {
  db.SetDriverName(backendName(backend_));
  db.ClearParams();
  db.SetParam(QStringLiteral("Database"), database_);
  if (backend_ == Backend::PG) {
    db.SetParam(QStringLiteral("Server"), host_);
    db.SetParam(QStringLiteral("Port"), port_);
    db.SetParam(QStringLiteral("User_Name"), user_);
  }
}

// Takes the difference of two readings of a static counter, so a total going from 10 to 14
// statements reports 4. If the work throws, nothing is printed.
SDatabase::TSent SentDuring(const char *what, const std::function<void()> &work) {
  const SDatabase::TSent before = SDatabase::Sent();
  work();
  const SDatabase::TSent after = SDatabase::Sent();
  const SDatabase::TSent sent{after.statements - before.statements,
                              after.prepared - before.prepared};
  std::printf("%s: %lld statements sent, %lld prepared\n", what,
              static_cast<long long>(sent.statements), static_cast<long long>(sent.prepared));
  return sent;
}

} // namespace nm::test

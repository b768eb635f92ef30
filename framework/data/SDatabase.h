#pragma once

// SDatabase: one connection to the suite's database. The driver identifier picks the dialect and
// the Qt driver: "SQLite" (QSQLITE, the embedded default), "PG" (QPSQL), "MSSQL" and "ORA" (ODBC).
// The identifier is kept as given and compared upper-cased, so "mssql" is SQL Server.
//
// Connection parameters come from configuration (SetParam, LoadParams); none is built in:
//   Database   file of an SQLite database, or the database name on a server
//   Server     host name or socket folder; Port  port number
//   User_Name, Password   credentials (the password is never logged nor shown in messages)
//   Options    extra connect options of the Qt driver ("connect_timeout=5")
//
// Threading: each instance opens one Qt connection per thread that uses it, under a name of its
// own, and closes it when the thread ends or the instance goes away. AfterConnect runs on the
// thread whose connection has just been opened. Nothing else is shared between threads.

#include "framework/data/Params.h"
#include "framework/data/RowStore.h"
#include "platform/Exception.h"

#include <QMap>
#include <QObject>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace nm {

enum class TSqlDialect { SQLite, PG, MSSQL, ORA, Unknown };

// A connection, transaction or statement the database refused: the message carries the
// database's own text (in its language, with its statement's words), for logs and for the
// callers that explain it; a server does not hand it to its clients as it is.
class ESqlError : public EDatabaseError {
public:
  using EDatabaseError::EDatabaseError;
};

// What a statement hook lets happen to one statement.
enum class TStatementAction { Run, Skip };

class SDatabase : public QObject {
  Q_OBJECT

public:
  using TConnectEvent = std::function<void(SDatabase &sender)>;
  // Sees every statement before it runs (text with its ":NAME" markers); returns Skip to keep it
  // from the server, or throws to make it fail. A seam for tests and fault injection.
  using TStatementHook = std::function<TStatementAction(const QString &sql)>;

  explicit SDatabase(QObject *owner = nullptr);
  ~SDatabase() override;

  QString DriverName() const { return driverName_; }
  // Closes the connection when the driver changes.
  void SetDriverName(const QString &name);
  TSqlDialect Dialect() const;

  QString Param(const QString &key) const;
  void SetParam(const QString &key, const QString &value);
  void ClearParams();
  // Reads DriverID, Database, Server, Port, User_Name, Password and Options from a section of
  // an INI file; keys that are missing are left unset.
  void LoadParams(const QString &iniFile, const QString &section);

  // Connecting never asks for credentials; the setting is kept for the suite's components.
  bool LoginPrompt() const { return loginPrompt_; }
  void SetLoginPrompt(bool on) { loginPrompt_ = on; }
  // The package's own transaction settings, kept at their defaults.
  bool STransac = false;
  int SIsolationLevel = 0;

  // Connected on the calling thread.
  bool Connected() const;
  void SetConnected(bool on) { on ? Open() : Close(); }
  // Connects this thread's connection when it is not yet; EDatabaseError with the driver's
  // message on failure. Runs AfterConnect after each successful connect.
  void Open();
  // Closes this thread's connection (rolling back an open transaction).
  void Close();

  TConnectEvent AfterConnect;

  // Transactions of this thread's connection.
  void StartTransaction();
  void Commit();
  void Rollback();
  bool InTransaction() const;

  // Runs one statement with its parameters (bound by name); returns the rows affected.
  int ExecSQL(const QString &sql, const TParams &params = TParams());

  // This thread's Qt connection, connected. Do not keep it beyond the current call.
  QSqlDatabase Connection();
  // Prepares and runs a statement with its parameters bound by name, after the hook; the
  // statement is skipped (inactive query returned) when the hook says so. EDatabaseError with
  // the driver's message and the statement text on failure. On PostgreSQL a statement with
  // parameters is prepared once on each connection and kept there (at most a few hundred, the
  // least used freed first): later runs of the same text only execute it.
  QSqlQuery Execute(const QString &sql, const TParams &params, bool forwardOnly = true);

  // What this process has sent to its databases so far, every connection counted: statements
  // (each PREPARE, EXECUTE, BEGIN, COMMIT... one; on SQLite each statement run) and how many of
  // them prepared one. For the tests and benchmarks that keep a run's round trips in sight.
  struct TSent {
    int64_t statements = 0;
    int64_t prepared = 0;
  };
  static TSent Sent();

  // The hook may be set while other threads run statements (a test's, on a serving server).
  void SetStatementHook(TStatementHook hook);
  TStatementHook StatementHook() const;

  // One statement prepared once on this thread's connection and run many times, each time with
  // the parameters' values of that moment (a batch of rows); the hook sees every run. On SQLite it
  // goes to the library directly, as the Qt driver would, without the driver's cost per bound
  // value; on PostgreSQL it is the connection's kept statement (see Execute). Lives no longer than
  // the current call on this thread.
  class Prepared {
  public:
    Prepared(Prepared &&) noexcept;
    Prepared &operator=(Prepared &&) noexcept;
    ~Prepared();

    // Runs the statement as Execute does; false when the hook kept it from the server.
    // EDatabaseError with the driver's message on failure.
    bool Run(const TParams &params);
    // Runs it with the values of one stored row, the columns given in the statement's parameter
    // order, each bound as a parameter of its column's type would be. On SQLite the values go
    // from the columns to the library with no copy of a text.
    bool Run(const TRowStore &rows, size_t row, const std::vector<int> &columns);
    // After a run: the row id the database gave the inserted row (SQLite), or the first row a
    // statement returned (RETURNING on PostgreSQL); invalid or empty when none.
    QVariant LastInsertId() const;
    std::vector<QVariant> FirstRow();

  private:
    friend class SDatabase;
    Prepared(SDatabase &db, const QString &sql);
    struct State;
    std::unique_ptr<State> state_;
  };
  Prepared Prepare(const QString &sql) { return Prepared(*this, sql); }

  // This instance's connections per thread (shared with the threads' exit cleanup).
  struct Registry;

private:
  std::vector<QVariant> BoundValues(const TParsedSql &parsed, const TParams &params) const;
  // Runs a statement (with "$1" markers) kept prepared on this connection, preparing it first
  // when the connection does not have it yet.
  QSqlQuery ExecuteKept(QSqlDatabase &db, const QString &numberedSql,
                        const std::vector<QVariant> &values, bool forwardOnly);
  QString QtDriver() const;
  QString ConnectionNameForThisThread() const;
  void Configure(QSqlDatabase &db) const;

  QString driverName_ = QStringLiteral("SQLite");
  QMap<QString, QString> params_; // keys upper-cased
  bool loginPrompt_ = false;
  // The hook as it is now (null: none); under hookMutex_.
  std::shared_ptr<const TStatementHook> hook() const;
  mutable std::mutex hookMutex_;
  std::shared_ptr<const TStatementHook> hook_;
  std::shared_ptr<Registry> registry_;
};

// Qt's binding value for a parameter, by its declared type (or the value's kind when untyped).
QVariant ToSqlValue(const TParam &param, TSqlDialect dialect);
// The same for a value of a field type (a parameter's value and declared type).
QVariant ToSqlValue(const Variant &value, TFieldType type, TSqlDialect dialect);

// One more statement sent (or, on SQLite, run) for SDatabase::Sent, and whether it prepared one:
// for the code that sends statements on an SDatabase's connection besides SDatabase itself.
void CountStatementSent(bool prepares = false);

// The message of a database error as SDatabase gives it: the database's text, and a full disk
// said in Spanish beside it (`code`: PostgreSQL's SQLSTATE or SQLite's result code).
QString SqlErrorText(const QString &code, const QString &text);

} // namespace nm

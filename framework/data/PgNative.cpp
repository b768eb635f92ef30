/*
 * Runs SQL directly through libpq on the handle behind Qt's connection. Bind turns the statement
 * and its parameters into libpq's parallel arrays; PgRows sends them and reads the answer row by
 * row, while PgExec runs its statement in one blocking call. Both ask the statement hook before
 * they fetch the handle, and report SQL errors through Failure. A connection carries one statement
 * at a time, so results have to be read until libpq returns null before the next is sent, which is
 * what Drain does.
 */
#include "framework/data/PgNative.h"

#include "framework/data/Params.h"
#include "framework/data/SDatabase.h"
#include "platform/Exception.h"

#include <QLoggingCategory>
#include <QSqlDriver>
#include <QVariant>
#include <QtNumeric>

#include <libpq-fe.h>

#include <cstdlib>
#include <vector>

Q_DECLARE_LOGGING_CATEGORY(lcData)

namespace nm {

namespace {

constexpr Oid kByteaOid = 17;

// Reads what is left of the statement's results, so the connection takes the next one.
void Drain(PGconn *conn) {
  while (PGresult *r = PQgetResult(conn))
    PQclear(r);
}

// The statement with PostgreSQL's $n markers and its values, as libpq takes them.
struct Bound {
  QByteArray sql;
  // Owns the bytes that pointers refers to, so a Bound has to outlive the libpq call it is passed
  // to.
  std::vector<QByteArray> values;
  std::vector<const char *> pointers; // null for NULL
  std::vector<int> lengths;
  std::vector<int> formats; // 1: binary
  std::vector<Oid> types;   // 0: the server infers it, as for a quoted literal

  int Count() const { return static_cast<int>(values.size()); }
};

// ParseSqlParams' "?" markers outside quotes and comments as $1, $2, ...; `markers` of them.
QString Numbered(const QString &parsed, qsizetype markers) {
  QString out;
  out.reserve(parsed.size() + 16);
  int next = 1;
  const qsizetype n = parsed.size();
  for (qsizetype i = 0; i < n; ++i) {
    const QChar c = parsed[i];
    if (c == u'\'' || c == u'"') {
      const qsizetype end = parsed.indexOf(c, i + 1);
      const qsizetype stop = end < 0 ? n : end + 1;
      out += QStringView(parsed).mid(i, stop - i);
      i = stop - 1; // a doubled quote reopens at the next turn
      continue;
    }
    if (c == u'-' && i + 1 < n && parsed[i + 1] == u'-') {
      const qsizetype end = parsed.indexOf(u'\n', i);
      const qsizetype stop = end < 0 ? n : end;
      out += QStringView(parsed).mid(i, stop - i);
      i = stop - 1;
      continue;
    }
    if (c == u'/' && i + 1 < n && parsed[i + 1] == u'*') {
      const qsizetype end = parsed.indexOf(QStringLiteral("*/"), i + 2);
      const qsizetype stop = end < 0 ? n : end + 2;
      out += QStringView(parsed).mid(i, stop - i);
      i = stop - 1;
      continue;
    }
    if (c == u'?') {
      // With one marker and one ? operator, next ends at 3: two numbers for one name, and the
      // check after the loop refuses the statement.
      out += u'$' + QString::number(next++);
      continue;
    }
    out += c;
  }
  // A question mark of the statement's own (an operator) cannot be told from a marker.
  if (next - 1 != markers)
    throw EDatabaseError(
        QStringLiteral("La sentencia tiene signos de interrogación propios: no se puede enviar "
                       "con parámetros por su nombre"));
  return out;
}

// Makes one entry per marker, so a name used twice is bound twice; parameters the SQL does not
// name are ignored. A null goes as a null pointer with format and type 0.
Bound Bind(const QString &sql, const TParams &params) {
  const TParsedSql parsed = ParseSqlParams(sql);
  Bound b;
  b.sql = Numbered(parsed.sql, parsed.names.size()).toUtf8();
  const size_t n = static_cast<size_t>(parsed.names.size());
  b.values.reserve(n);
  for (const QString &name : parsed.names) {
    const TParam *p = params.FindParam(name);
    if (!p)
      throw EDatabaseError(
          QStringLiteral("No se ha dado valor al parámetro '%1' de la sentencia").arg(name));
    const QVariant v = ToSqlValue(*p, TSqlDialect::PG);
    int format = 0;
    Oid type = 0;
    QByteArray value;
    if (!v.isNull()) {
      switch (v.metaType().id()) {
      // Sent in binary, where libpq goes by the length, so zero bytes inside the value survive; a
      // text value would end at its first NUL.
      case QMetaType::QByteArray:
        value = v.toByteArray();
        format = 1;
        type = kByteaOid;
        break;
      case QMetaType::Bool:
        value = v.toBool() ? QByteArrayLiteral("true") : QByteArrayLiteral("false");
        break;
      case QMetaType::Double:
        value = QByteArray::number(v.toDouble(), 'g', QLocale::FloatingPointShortest);
        break;
      default:
        value = v.toString().toUtf8();
      }
    }
    b.pointers.push_back(v.isNull() ? nullptr : value.constData());
    b.lengths.push_back(static_cast<int>(value.size()));
    b.formats.push_back(format);
    b.types.push_back(type);
    b.values.push_back(std::move(value)); // its bytes stay where pointers points
  }
  return b;
}

// The failure as SDatabase tells it; `result` is cleared and what is left of the statement read.
ESqlError Failure(PGconn *conn, PGresult *result) {
  const char *state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  // Copied into a QString here because state points into result, which is cleared below.
  const QString code = QString::fromLatin1(state ? state : "");
  QString text = QString::fromUtf8(result ? PQresultErrorMessage(result) : PQerrorMessage(conn));
  if (!code.isEmpty())
    text += QStringLiteral("(%1)").arg(code);
  const QString why = SqlErrorText(code, text.trimmed());
  qCDebug(lcData) << "SQL failed:" << why;
  if (result) {
    PQclear(result);
    Drain(conn);
  }
  return ESqlError(why);
}

bool Skipped(SDatabase &db, const QString &sql) {
  const SDatabase::TStatementHook &hook = db.StatementHook();
  return hook && hook(sql) == TStatementAction::Skip;
}

PGconn *HandleOrFail(SDatabase &db) {
  PGconn *conn = PgHandleOf(db);
  if (!conn)
    throw EDatabaseError(QStringLiteral("La conexión no es de PostgreSQL"));
  return conn;
}

} // namespace

// Returns null instead of raising, so a caller can test whether this path is open to it;
// HandleOrFail is the variant that raises.
pg_conn *PgHandleOf(SDatabase &db) {
  if (db.Dialect() != TSqlDialect::PG)
    return nullptr;
  const QSqlDatabase c = db.Connection();
  const QVariant handle = c.driver() ? c.driver()->handle() : QVariant();
  // Qt names the type by the struct behind libpq's typedef.
  if (!handle.isValid() ||
      (qstrcmp(handle.typeName(), "PGconn*") != 0 && qstrcmp(handle.typeName(), "pg_conn*") != 0))
    return nullptr;
  // The variant holds the pointer itself, so constData is a pointer to that pointer. The
  // connection still belongs to Qt's driver and must not be closed through it.
  return *static_cast<PGconn *const *>(handle.constData());
}

// conn stays null for a statement the hook skipped. row is owned and holds at most the current
// row. sent is true from a successful send until Next meets the end or an error, and tells the
// destructor whether there is something to cancel.
struct PgRows::State {
  PGconn *conn = nullptr;
  PGresult *row = nullptr;
  bool sent = false; // results still to read
};

PgRows::PgRows(SDatabase &db, const QString &sql, const TParams &params, bool binary)
    : s_(std::make_unique<State>()) {
  if (Skipped(db, sql))
    return;
  s_->conn = HandleOrFail(db);
  // Built before anything is sent, so a missing parameter raises without a statement under way.
  const Bound b = Bind(sql, params);
  // What a finished Qt query left unread (its last result), discarded as libpq's own
  // synchronous calls do before they send.
  Drain(s_->conn);
  qCDebug(lcData) << "SQL" << b.sql;
  CountStatementSent();
  if (!PQsendQueryParams(s_->conn, b.sql.constData(), b.Count(), b.types.data(), b.pointers.data(),
                         b.lengths.data(), b.formats.data(), binary ? 1 : 0))
    throw Failure(s_->conn, nullptr);
  s_->sent = true;
  // Refused only when the statement could not be sent: then its results tell why.
  PQsetSingleRowMode(s_->conn);
}

PgRows::~PgRows() {
  if (s_->row)
    PQclear(s_->row);
  if (!s_->sent)
    return;
  // Abandoned: the server stops sending, and what it sent already is read and dropped.
  if (PGcancel *cancel = PQgetCancel(s_->conn)) {
    char why[256];
    // This only asks the server to stop. The pending results still have to be read, and Drain also
    // drops the error that the cancel causes.
    PQcancel(cancel, why, sizeof why);
    PQfreeCancel(cancel);
  }
  Drain(s_->conn);
}

// Frees the previous row first, so what Text and Bytes returned is valid only until the next call.
// In single-row mode each row is a result of its own, and a PGRES_TUPLES_OK without rows follows
// the last one. Calls after the end return false again.
bool PgRows::Next() {
  if (s_->row) {
    PQclear(s_->row);
    s_->row = nullptr;
  }
  if (!s_->sent)
    return false;
  PGresult *r = PQgetResult(s_->conn);
  switch (r ? PQresultStatus(r) : PGRES_TUPLES_OK) {
  case PGRES_SINGLE_TUPLE:
    s_->row = r;
    return true;
  case PGRES_TUPLES_OK:
  case PGRES_COMMAND_OK:
    if (r)
      PQclear(r);
    s_->sent = false;
    Drain(s_->conn);
    return false;
  default:
    // Cleared before the throw: Failure reads what is left, so the destructor has nothing to
    // cancel.
    s_->sent = false;
    throw Failure(s_->conn, r);
  }
}

bool PgRows::IsNull(int column) const {
  return PQgetisnull(s_->row, 0, column) != 0;
}

const char *PgRows::Text(int column) const {
  return PQgetvalue(s_->row, 0, column);
}

QByteArrayView PgRows::Bytes(int column) const {
  return QByteArrayView(PQgetvalue(s_->row, 0, column), PQgetlength(s_->row, 0, column));
}

// Small, Double and Timestamp parse PostgreSQL's text, so they need rows requested with binary
// false.
std::optional<int16_t> PgRows::Small(int column) const {
  return IsNull(column) ? std::nullopt
                        : std::optional<int16_t>(static_cast<int16_t>(std::atoi(Text(column))));
}

std::optional<double> PgRows::Double(int column) const {
  if (IsNull(column))
    return std::nullopt;
  const char *text = Text(column);
  bool ok = false;
  const double value = Bytes(column).toDouble(&ok);
  if (ok)
    return value;
  if (qstricmp(text, "NaN") == 0)
    return qQNaN();
  if (qstricmp(text, "Infinity") == 0)
    return qInf();
  if (qstricmp(text, "-Infinity") == 0)
    return -qInf();
  return std::nullopt;
}

std::optional<QString> PgRows::String(int column) const {
  return IsNull(column) ? std::nullopt : std::optional<QString>(QString::fromUtf8(Bytes(column)));
}

QDateTime PgRows::Timestamp(int column) const {
  const QString t = QString::fromLatin1(Bytes(column));
  // Skips the 10 characters of the date and the separator, as the date's hyphens would pass for a
  // negative offset. 2024-03-05 10:20:30 names no zone and gets a Z; 2024-03-05 10:20:30+02 is
  // parsed as it stands.
  const QStringView time = QStringView(t).mid(11);
  if (time.contains(u'-') || time.contains(u'+') || time.endsWith(u'Z'))
    return QDateTime::fromString(t, Qt::ISODate);
  return QDateTime::fromString(t + u'Z', Qt::ISODate);
}

int PgExec(SDatabase &db, const QString &sql, const TParams &params) {
  if (Skipped(db, sql))
    return 0;
  PGconn *conn = HandleOrFail(db);
  const Bound b = Bind(sql, params);
  qCDebug(lcData) << "SQL" << b.sql;
  CountStatementSent();
  // PQexecParams discards unread results itself, so no Drain comes before it as in PgRows.
  PGresult *r = PQexecParams(conn, b.sql.constData(), b.Count(), b.types.data(), b.pointers.data(),
                             b.lengths.data(), b.formats.data(), 0);
  const ExecStatusType status = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
    throw Failure(conn, r);
  // PQcmdTuples gives empty text for commands without a row count, such as CREATE TABLE, and toInt
  // makes that 0.
  const int rows = QByteArray(PQcmdTuples(r)).toInt();
  PQclear(r);
  return rows;
}

} // namespace nm

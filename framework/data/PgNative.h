#pragma once

// Statements run on the libpq handle of an SDatabase's PostgreSQL connection (this thread's),
// where Qt's driver costs: rows streamed as the server sends them (single-row mode: one round
// trip, nothing buffered whole) with their values as PostgreSQL writes them, and byte values bound
// in binary instead of as hexadecimal text. Parameters are the ":NAME" markers of the statement,
// as with SDatabase::Execute, and the statement hook sees every statement. What a query of Qt's
// on the same connection left unread is discarded first, as libpq's synchronous calls do: finish
// those queries before (one statement at a time on a connection).
//
//   if (PgHandleOf(db)) {
//     PgRows rows(db, "SELECT A, B FROM T WHERE C = :P_C", params);
//     while (rows.Next()) use(rows.IsNull(0), rows.Text(0));
//   }

#include <QByteArrayView>
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

struct pg_conn;

namespace nm {

class SDatabase;
class TParams;

// This thread's connection of `db` (opened when it is not) as libpq's handle; null when it is not
// a PostgreSQL connection.
pg_conn *PgHandleOf(SDatabase &db);

class PgRows {
public:
  // Sends the statement; ESqlError with the server's message when it is refused. A statement the
  // hook skips has no rows. `binary`: the values in PostgreSQL's binary form (a bytea's own bytes)
  // instead of its text.
  PgRows(SDatabase &db, const QString &sql, const TParams &params, bool binary = false);
  // Rows not read are cancelled and discarded: the connection is ready for the next statement.
  ~PgRows();
  PgRows(const PgRows &) = delete;
  PgRows &operator=(const PgRows &) = delete;

  // The next row; false after the last. ESqlError when the statement fails while it runs.
  bool Next();
  bool IsNull(int column) const;
  // The value of the current row as PostgreSQL writes it (NUL-terminated).
  const char *Text(int column) const;
  QByteArrayView Bytes(int column) const;
  // The value converted as Qt's PostgreSQL driver converts that type's text; nothing for null.
  // A smallint; a double precision or numeric (NaN and the infinities too); a text.
  std::optional<int16_t> Small(int column) const;
  std::optional<double> Double(int column) const;
  std::optional<QString> String(int column) const;
  // A timestamp that is not null: its own fields, in UTC unless the text names its zone.
  QDateTime Timestamp(int column) const;

private:
  struct State;
  std::unique_ptr<State> s_;
};

// Runs a statement without rows; ftBlob parameters go in binary. The rows it affected.
int PgExec(SDatabase &db, const QString &sql, const TParams &params);

} // namespace nm

#pragma once

// The run's grouped, ordered read split over several read connections. The groups are ordered by
// the grouping columns, so the groups that share the values of the leading columns (a prefix:
// TIP_CONT, COD_CONT, COD_IPRO, FEC_PROC, COD_CUEN, as deep as needed for enough of them) come
// one after the other; the prefixes are found on the index, one seek each, and each is read by
// the grouped statement restricted to it. Workers, each on its own connection, read runs of
// consecutive prefixes (slices) and format their plain detail records; the run takes the slices
// in key order, so its file has the bytes, order and totals of one scan. A record's sequence
// number is only known there: workers leave it for the run to write, and pass on every movement
// that needs the run's own handling (a fault to log, a field to adjust) unformatted.
//
//   GroupedRead read(db);                                            // PostgreSQL: its snapshot
//   auto prefixes = FindPrefixes(db, movementParams, settings);     // empty: read in one scan
//   PartitionedScan scan(db, movementParams, prefixes, connections, parameters,
//                        read.ExportSnapshot());
//   while (std::optional<ScannedSlice> s = scan.Next()) ...          // in key order
//
// On a SQLite file (its connections are cheap to open and read the same file at once) and on
// PostgreSQL, where every part reads in the snapshot of the run's own transaction, so rows
// committed meanwhile enter no part.

#include "appserver/generation/InterfaceFile.h"
#include "appserver/generation/Movement.h"
#include "appserver/generation/Validation.h"
#include "framework/data/Params.h"

#include <QByteArray>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace nm {
class PgRows;
class SDatabase;
enum class TSqlDialect;
} // namespace nm

namespace nm::generation {

// The values of the leading grouping columns of some groups; a null value is NULL.
using Prefix = std::vector<QVariant>;

// The grouped statement of the run (its parameters: MovementParams), restricted to the values of
// a prefix when given (parameters P_K0, P_K1, ...; a null value as IS NULL on PostgreSQL, whose
// index serves equality only).
QString GroupedStatement(TSqlDialect dialect, const Prefix &prefix = {});

// What the grouped statement is run under, inside its own transaction: on PostgreSQL the planner
// would otherwise read the whole table, group it in a hash and sort the groups, where the index
// gives them in order; empty on the other databases.
QString GroupedReadSetting(TSqlDialect dialect);

// The grouped read's transaction on this thread's connection, on PostgreSQL: sorting off
// (GroupedReadSetting) and one snapshot (repeatable read) for the prefixes and every part, which
// the parts' connections import. Rolled back (it only reads) however the read ends, so a
// connection kept for the next run never stays inside it. Nothing on the other databases.
class GroupedRead {
public:
  explicit GroupedRead(SDatabase &db);
  // A part's transaction, in the snapshot exported by the run's.
  GroupedRead(SDatabase &db, const QString &snapshot);
  ~GroupedRead();
  GroupedRead(const GroupedRead &) = delete;
  GroupedRead &operator=(const GroupedRead &) = delete;

  // The snapshot for the parts' connections; empty on the other databases.
  QString ExportSnapshot();

private:
  void Begin(const QString &snapshot);
  void End();
  SDatabase &db_;
  bool open_ = false;
};

// One row of the grouped statement into a movement (its sequence left as it is).
void ReadGroupedRow(const QSqlQuery &row, GroupedMovement &movement);

// The grouped statement's rows one at a time: on PostgreSQL from the connection's own handle as
// the server sends them, with the values converted as Qt's driver converts them; elsewhere
// through Qt's driver.
class GroupedRows {
public:
  GroupedRows(SDatabase &db, const QString &sql, const TParams &params);
  ~GroupedRows();
  GroupedRows(const GroupedRows &) = delete;
  GroupedRows &operator=(const GroupedRows &) = delete;

  // The next row into `movement` (its sequence left as it is); false after the last.
  bool Next(GroupedMovement &movement);

private:
  std::optional<QSqlQuery> query_;
  std::unique_ptr<PgRows> pg_;
  // Consecutive groups mostly share their date: converted once.
  QByteArray lastDateText_;
  TDateTime lastDate_ = 0;
};

// The prefixes, in key order, on which the document's read is split: none when it has fewer than
// `minMovements` movements, when `connections` is below 2 or when the database is neither a
// SQLite file nor PostgreSQL.
std::vector<Prefix> FindPrefixes(SDatabase &db, const TParams &movementParams, int connections,
                                 int minMovements);

// What a worker read of one slice.
struct ScannedSlice {
  // Its plain detail records, in order, their sequence digits to be written by the run.
  QByteArray plain;
  // The movements to format in the run, each after this many of the plain records.
  std::vector<std::pair<int32_t, GroupedMovement>> others;
  // The plain records' movements read and amounts.
  int32_t movements = 0;
  int64_t debitCents = 0;
  int64_t creditCents = 0;
  // The last group of the slice, for the progress row.
  std::optional<GroupKey> last;
};

class PartitionedScan {
public:
  // Starts the workers at once. The database and parameters must outlive the object. On
  // PostgreSQL each worker reads in `snapshot` (GroupedRead::ExportSnapshot), whose transaction
  // must stay open until the last slice is taken.
  PartitionedScan(SDatabase &db, TParams movementParams, std::vector<Prefix> prefixes,
                  int connections, const AccountingParameters &parameters,
                  QString snapshot = QString());
  // Stops the workers and waits for them.
  ~PartitionedScan();
  PartitionedScan(const PartitionedScan &) = delete;
  PartitionedScan &operator=(const PartitionedScan &) = delete;

  // The next slice in key order; nothing after the last. Throws what its worker threw.
  std::optional<ScannedSlice> Next();

  // Writes a plain record's sequence number (9 digits after its type).
  static void PutSequence(char *record, int32_t sequence);

private:
  void Work();
  ScannedSlice Read(size_t slice);

  SDatabase &db_;
  const TParams params_;
  const std::vector<Prefix> prefixes_;
  const AccountingParameters &parameters_;
  const QString snapshot_;
  // Slice i holds prefixes [bounds_[i], bounds_[i + 1]).
  std::vector<size_t> bounds_;
  size_t window_;

  std::mutex mutex_;
  std::condition_variable changed_;
  size_t next_ = 0;                    // the next slice a worker takes
  size_t consumed_ = 0;                // slices the run has taken
  std::atomic<bool> stopping_ = false; // read by the workers on every row
  std::vector<std::optional<ScannedSlice>> done_;
  std::vector<std::exception_ptr> errors_;
  std::vector<std::thread> workers_; // last: they start once the rest is set
};

} // namespace nm::generation

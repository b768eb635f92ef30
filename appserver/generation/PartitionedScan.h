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
//   auto prefixes = FindPrefixes(db, movementParams, settings);     // empty: read in one scan
//   PartitionedScan scan(db, statement, movementParams, prefixes, connections, parameters);
//   while (std::optional<ScannedSlice> s = scan.Next()) ...          // in key order
//
// SQLite only: its connections are cheap to open and read the same file at once.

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
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace nm {
class SDatabase;
enum class TSqlDialect;
} // namespace nm

namespace nm::generation {

// The grouped statement of the run (its parameters: MovementParams), restricted to the first
// `prefixColumns` grouping columns' values when given (parameters P_K0, P_K1, ...).
QString GroupedStatement(TSqlDialect dialect, int prefixColumns = 0);

// What the grouped statement is run under, inside its own transaction: on PostgreSQL the planner
// would otherwise read the whole table, group it in a hash and sort the groups, where the index
// gives them in order; empty on the other databases.
QString GroupedReadSetting(TSqlDialect dialect);

// One row of the grouped statement into a movement (its sequence left as it is).
void ReadGroupedRow(const QSqlQuery &row, GroupedMovement &movement);

// The values of the leading grouping columns of some groups; a null value is NULL.
using Prefix = std::vector<QVariant>;

// The prefixes, in key order, on which the document's read is split: none when it has fewer than
// `minMovements` movements, when `connections` is below 2 or when the database is not SQLite.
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
  // Starts the workers at once. The database and parameters must outlive the object.
  PartitionedScan(SDatabase &db, QString statement, TParams movementParams,
                  std::vector<Prefix> prefixes, int connections,
                  const AccountingParameters &parameters);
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
  const QString statement_;
  const TParams params_;
  const std::vector<Prefix> prefixes_;
  const AccountingParameters &parameters_;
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

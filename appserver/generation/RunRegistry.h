#pragma once

// The state of the generation runs, by run identifier, in the database table NM_ICEJE: who
// started each run, its step and counters, whether it has finished, and which server process
// serves it with a heartbeat. "Procesar" writes it where it writes its GN_RGPRO row and
// "Progreso" reads it, so any server process on the same database answers for any run, and a
// restart between the two calls loses nothing.
//
// Every method takes the connection to use (a run writes on its own side connection, so the rows
// are committed while it still reads movements). Methods may be called from several threads at
// once, each with its own connection; the class itself holds only settings.

#include <QString>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace nm {
class SDatabase;
}

namespace nm::generation {

// Who started a run: the login of the server instance and the request's session identifier.
struct RunOwner {
  int16_t company = 0;
  QString user;
  QString program;
  int32_t sessionId = 0;
  friend bool operator==(const RunOwner &, const RunOwner &) = default;
};

struct RunCounters {
  QString step;
  int32_t detailsWritten = 0;
  int32_t movementsRead = 0;
  int32_t movementsTotal = 0;
  int32_t faults = 0;
  int32_t warnings = 0;
  bool finished = false;
};

// Ends a transaction that failed without hiding why it failed: a database that already undid it
// by itself (SQLite does, after a full disk) has nothing left to roll back, and saying so would
// replace the first error with «cannot rollback - no transaction is active».
void RollbackAfterFailure(SDatabase &db) noexcept;

// The step of a run whose server process went away before it finished.
inline const QString kPasoInterrumpido = QStringLiteral("Interrumpido");

class RunRegistry {
public:
  // Finished runs kept for questions; the oldest go first beyond this.
  explicit RunRegistry(int keepFinished = 256) : keepFinished_(keepFinished) {}

  // This process as the table names it: "<host>:<process id>".
  static QString ThisProcess();

  // Records a new run, replacing a finished one of the same identifier. False when a run of that
  // identifier is still working (a second start is refused); EDatabaseError when the row cannot
  // be written.
  bool Start(SDatabase &db, const QString &runId, const RunOwner &owner,
             const RunCounters &counters) const;
  // The run's counters and step now; also its heartbeat.
  void Update(SDatabase &db, const QString &runId, const RunCounters &counters) const;
  // The final counters; the run counts as finished from then on. `alsoInTransaction` (the run's
  // record) runs in the same transaction: when it fails, nothing of the two is written.
  void Finish(SDatabase &db, const QString &runId, const RunCounters &counters,
              const std::function<void()> &alsoInTransaction = {}) const;
  // The run's counters when it exists and belongs to `owner` (user and program compared without
  // regard to case and surrounding blanks); nothing otherwise.
  std::optional<RunCounters> Find(SDatabase &db, const QString &runId, const RunOwner &owner) const;

  // Marks as interrupted (finished, step kPasoInterrumpido, here and in the run's GN_RGPRO row)
  // the runs left unfinished by a process that is gone: those of this host whose process no
  // longer runs (or that carry this process's id, which a new process reuses), and those of any
  // host whose heartbeat is older than `staleAfter`. Returns how many were marked.
  int MarkInterrupted(SDatabase &db, std::chrono::minutes staleAfter) const;
  // Marks one run as interrupted, as above, when it is still unfinished.
  void MarkInterrupted(SDatabase &db, const QString &runId, const RunOwner &owner) const;

private:
  int keepFinished_;
};

// The runs of this process whose end could not be written at all (the database did not answer).
// A thread of its own, started with the first, marks them interrupted as soon as the database
// answers again, trying after a pause that doubles from `firstPause` up to `longestPause`; it
// waits without work when none is left, and ends with the object. Thread-safe.
class UnfinishedRuns {
public:
  // database: the server's database (not owned; must outlive this object); runs: copied.
  UnfinishedRuns(SDatabase &database, const RunRegistry &runs,
                 std::chrono::milliseconds firstPause = std::chrono::milliseconds(200),
                 std::chrono::milliseconds longestPause = std::chrono::seconds(5));
  ~UnfinishedRuns();
  UnfinishedRuns(const UnfinishedRuns &) = delete;
  UnfinishedRuns &operator=(const UnfinishedRuns &) = delete;

  void Add(const QString &runId, const RunOwner &owner);
  // Marks those left now, on the calling thread's connection; true when none is left.
  bool MarkNow();

private:
  struct Left {
    QString runId;
    RunOwner owner;
  };
  void Retry();

  SDatabase &database_;
  const RunRegistry runs_;
  std::chrono::milliseconds firstPause_, longestPause_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Left> left_;
  bool stopping_ = false;
  std::thread thread_;
};

} // namespace nm::generation

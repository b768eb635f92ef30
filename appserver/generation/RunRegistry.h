#pragma once

// The counters of the runs this server process has carried out, by run identifier, so that
// "Progreso" can answer for a run after (or while) "Procesar" works on it. Thread-safe: runs and
// the questions about them arrive on the server's handler threads.

#include <QHash>
#include <QMutex>
#include <QString>

#include <cstdint>
#include <deque>
#include <optional>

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

class RunRegistry {
public:
  // Finished runs kept for questions; the oldest go first beyond this.
  explicit RunRegistry(int keepFinished = 256) : keepFinished_(keepFinished) {}

  // False when a run of that identifier is still working (a second start is refused).
  bool Start(const QString &runId, const RunOwner &owner, const QString &step);
  void Update(const QString &runId, const RunCounters &counters);
  void Finish(const QString &runId, const RunCounters &counters);
  // The run's counters when it exists and belongs to `owner` (user and program compared without
  // regard to case and surrounding blanks); nothing otherwise.
  std::optional<RunCounters> Find(const QString &runId, const RunOwner &owner) const;

private:
  struct Run {
    RunOwner owner;
    RunCounters counters;
  };
  mutable QMutex mutex_;
  QHash<QString, Run> runs_;
  std::deque<QString> finished_;
  int keepFinished_;
};

} // namespace nm::generation

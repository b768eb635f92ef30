/*
 * Reruns the work with a hook that throws one statement later on each run, and counts the runs in
 * which the throw happened.
 */
#include "tests/support/FaultSweep.h"

#include "platform/Exception.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace nm::test {

int SweepStatements(SDatabase &db, const std::function<void(const TSweepRun &)> &work, int limit) {
  int points = 0;
  for (int n = 1; n <= limit; ++n) {
    std::atomic<int> seen{0};
    std::mutex mutex;
    TSweepRun run;
    run.n = n;
    run.message = QStringLiteral("Fallo inyectado en la sentencia %1").arg(n);
    db.SetStatementHook([&](const QString &sql) {
      // Equality gives one failure per run: with n = 2 the third statement, perhaps part of the
      // work's cleanup, runs normally.
      if (++seen == n) {
        {
          std::lock_guard lock(mutex);
          run.injected = true;
          run.failedSql = sql;
        }
        throw EDatabaseError(run.message);
      }
      return TStatementAction::Run;
    });
    work(run);
    // The hook refers to this iteration's locals, so it is removed before they go out of scope.
    db.SetStatementHook({});
    if (!run.injected)
      return points;
    ++points;
  }
  ADD_FAILURE() << "the work still reached statement " << limit << " after " << limit << " runs";
  return points;
}

} // namespace nm::test

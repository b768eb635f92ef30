/*
 * Runs the checkpoint on a worker thread that sleeps until one of two flags is set, both guarded
 * by the mutex. Request raises one and returns; the destructor raises the other and joins the
 * thread. The thread closes the database itself as it ends.
 */
#include "appserver/generation/WalCheckpoint.h"

#include "framework/data/SDatabase.h"
#include "platform/Exception.h"

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcRuns)

namespace nm::generation {

WalCheckpoint::WalCheckpoint(SDatabase &database)
    : database_(database), thread_([this] { Loop(); }) {}

WalCheckpoint::~WalCheckpoint() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void WalCheckpoint::Request() {
  if (database_.Dialect() != TSqlDialect::SQLite)
    return;
  {
    std::lock_guard lock(mutex_);
    requested_ = true;
  }
  wake_.notify_one();
}

void WalCheckpoint::Loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return requested_ || stopping_; });
    // A pending request goes before stopping: with both set, the checkpoint runs and the next pass
    // ends the loop.
    if (!requested_)
      break;
    requested_ = false;
    // Unlocked during the statement, so Request can set its flag meanwhile.
    lock.unlock();
    try {
      database_.Execute(QStringLiteral("PRAGMA wal_checkpoint(PASSIVE)"), TParams());
    } catch (const Exception &e) {
      // The log stays as it is until the next run's checkpoint, or SQLite's own at the close.
      qCWarning(lcRuns).noquote()
          << QStringLiteral("checkpoint of the database's log failed: %1").arg(e.Message());
    }
    lock.lock();
  }
  lock.unlock();
  database_.Close();
}

} // namespace nm::generation

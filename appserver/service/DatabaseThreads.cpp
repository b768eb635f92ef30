#include "appserver/service/DatabaseThreads.h"

#include <algorithm>
#include <utility>

namespace nm {

TDatabaseThreads::TDatabaseThreads(int count) {
  const int n = std::max(1, count);
  for (int i = 0; i < n; ++i)
    workers_.push_back(std::make_unique<Worker>());
  threads_.reserve(static_cast<size_t>(n));
  for (const std::unique_ptr<Worker> &w : workers_)
    threads_.emplace_back([this, &self = *w] { serve(self); });
}

TDatabaseThreads::~TDatabaseThreads() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (const std::unique_ptr<Worker> &w : workers_)
      w->wake.notify_one();
  }
  for (std::thread &t : threads_)
    t.join();
}

bool TDatabaseThreads::Waiting() {
  std::lock_guard lock(mutex_);
  return !queue_.empty();
}

void TDatabaseThreads::runThere(std::function<void()> work) {
  Job job{std::move(work), false, {}};
  std::unique_lock lock(mutex_);
  if (!idle_.empty()) {
    Worker *w = idle_.back();
    idle_.pop_back();
    w->job = &job;
    w->wake.notify_one();
  } else {
    queue_.push_back(&job);
  }
  job.finished.wait(lock, [&] { return job.done; });
}

void TDatabaseThreads::serve(Worker &self) {
  std::unique_lock lock(mutex_);
  // A thread that has served nothing yet has no connection open: it is the last choice.
  bool served = false;
  for (;;) {
    if (!self.job && !queue_.empty()) {
      self.job = queue_.front();
      queue_.pop_front();
    }
    if (!self.job) {
      if (stopping_)
        return;
      idle_.insert(served ? idle_.end() : idle_.begin(), &self);
      self.wake.wait(lock, [&] { return self.job || stopping_; });
      if (!self.job)
        return; // stopping: no call waits, since a call only waits while no thread is free
    }
    Job *job = std::exchange(self.job, nullptr);
    lock.unlock();
    job->work();
    lock.lock();
    // Still under the lock: the waiter cannot leave, and take the job with it, before this ends.
    job->done = true;
    job->finished.notify_one();
    served = true;
  }
}

} // namespace nm

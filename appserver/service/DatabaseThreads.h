#pragma once

// The threads that do the calls' database work. Each keeps its database connections open from
// call to call, so a burst of clients is served by connections that are already open (on a
// database server a new one is a process there that reads the catalogue again) and one server
// process never holds more than twice as many connections as it has threads. The thread that
// became free last takes the next call, so a few calls at a time keep to the same few threads and
// their connections. A call that finds every thread busy waits for the first one free, in the
// order the calls came.
//
// Threading: Run from any thread; it returns when the work has run on one of the threads.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace nm {

class TDatabaseThreads {
public:
  explicit TDatabaseThreads(int count);
  // Waits for the work already handed over, then ends the threads.
  ~TDatabaseThreads();
  TDatabaseThreads(const TDatabaseThreads &) = delete;
  TDatabaseThreads &operator=(const TDatabaseThreads &) = delete;

  // Runs work on one of the threads and returns its result, or throws what it threw.
  template <class Work> std::invoke_result_t<Work &> Run(Work &&work) {
    std::packaged_task<std::invoke_result_t<Work &>()> task([&work] { return work(); });
    auto result = task.get_future();
    runThere([&task] { task(); });
    return result.get();
  }

  // Whether some work waits for a thread because every one is busy.
  bool Waiting();

private:
  struct Job {
    std::function<void()> work;
    bool done = false;
    std::condition_variable finished;
  };
  struct Worker {
    std::condition_variable wake;
    Job *job = nullptr;
  };

  // Hands the job to a thread and waits until it has run it.
  void runThere(std::function<void()> work);
  void serve(Worker &self);

  std::mutex mutex_;
  std::deque<Job *> queue_;
  std::vector<Worker *> idle_; // the last one became free last
  std::atomic<bool> stopping_ = false;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::vector<std::thread> threads_;
};

} // namespace nm

#pragma once

// The checkpoint of a SQLite database's write-ahead log, done in the background after a run
// instead of inside the commit that ends it. A run's connection turns SQLite's automatic
// checkpoint off, so its last commit only appends to the log; the run then asks for a checkpoint
// here, which a thread of its own does on its own connection, in PASSIVE mode (it waits for no
// reader and no writer waits for it). Requests that come while one is being done are served by
// the next one, so none is skipped and none piles up. Nothing is done on other databases.
//
//   nm::generation::WalCheckpoint checkpoint(database);   // lives as long as the server
//   checkpoint.Request();                                  // after each run that wrote

#include <condition_variable>
#include <mutex>
#include <thread>

namespace nm {
class SDatabase;
}

namespace nm::generation {

class WalCheckpoint {
public:
  // database: not owned, outlives this object.
  explicit WalCheckpoint(SDatabase &database);
  // A requested checkpoint is done before the thread ends.
  ~WalCheckpoint();
  WalCheckpoint(const WalCheckpoint &) = delete;
  WalCheckpoint &operator=(const WalCheckpoint &) = delete;

  void Request();

private:
  void Loop();

  SDatabase &database_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool requested_ = false;
  bool stopping_ = false;
  std::thread thread_; // last: starts once the rest is set
};

} // namespace nm::generation

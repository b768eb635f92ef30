// The server's database threads: every call is served even when there are more than threads,
// never more at once than threads, results and errors come back as they were, and calls one
// after another keep to the same thread (and so to its open connections).

#include "appserver/service/DatabaseThreads.h"
#include "platform/Exception.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace nm::test {
namespace {

TEST(DatabaseThreads, MoreCallsThanThreadsAreAllServedNeverMoreAtOnceThanThreads) {
  TDatabaseThreads threads(2);
  std::atomic<int> running{0}, peak{0}, served{0};
  std::atomic<bool> go{false};
  std::mutex mutex;
  std::set<std::thread::id> used;
  std::vector<std::thread> callers;
  for (int i = 0; i < 8; ++i)
    callers.emplace_back([&, i] {
      const int twice = threads.Run([&] {
        const int now = ++running;
        int seen = peak.load();
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
        {
          std::lock_guard lock(mutex);
          used.insert(std::this_thread::get_id());
        }
        while (!go)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        --running;
        return 2 * i;
      });
      if (twice == 2 * i)
        ++served;
    });
  // Both threads busy and six calls waiting: none of those may start meanwhile.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (running < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(running.load(), 2);
  go = true;
  for (std::thread &t : callers)
    t.join();
  EXPECT_EQ(served.load(), 8);
  EXPECT_EQ(peak.load(), 2);
  EXPECT_EQ(used.size(), 2u);
}

TEST(DatabaseThreads, AnErrorComesBackAsItsOwnClassAndTheThreadServesOn) {
  TDatabaseThreads threads(1);
  EXPECT_THROW(threads.Run([]() -> int { throw EDatabaseError(QStringLiteral("sin conexión")); }),
               EDatabaseError);
  EXPECT_THROW(threads.Run([] { throw EConvertError(QStringLiteral("mal valor")); }),
               EConvertError);
  EXPECT_EQ(threads.Run([] { return QStringLiteral("sigue"); }), QStringLiteral("sigue"));
}

TEST(DatabaseThreads, CallsOneAfterAnotherKeepToTheSameThread) {
  TDatabaseThreads threads(8);
  const std::thread::id first = threads.Run([] { return std::this_thread::get_id(); });
  for (int i = 0; i < 20; ++i)
    EXPECT_EQ(threads.Run([] { return std::this_thread::get_id(); }), first);
  EXPECT_NE(first, std::this_thread::get_id());
}

} // namespace
} // namespace nm::test

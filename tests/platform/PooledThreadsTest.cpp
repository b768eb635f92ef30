#include "platform/PooledThreads.h"

#include <QDir>
#include <QFile>
#include <QThreadPool>

#include <gtest/gtest.h>

namespace nm {
namespace {

int pooledTasks() {
  const QDir tasks(QStringLiteral("/proc/self/task"));
  int count = 0;
  for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile name(tasks.filePath(task + QStringLiteral("/comm")));
    if (name.open(QIODevice::ReadOnly) && name.readAll().trimmed() == "Thread (pooled)")
      ++count;
  }
  return count;
}

// The pool's threads are detached: the pool's own wait returns while the system may still hold
// them. Each round fills the pool and ends it; no thread of it may be left when the call returns.
TEST(EndPooledThreads, NoThreadOfThePoolIsLeftWhenItReturns) {
  for (int round = 0; round < 20; ++round) {
    for (int i = 0; i < 8; ++i)
      QThreadPool::globalInstance()->start([] {});
    EndPooledThreads();
    ASSERT_EQ(pooledTasks(), 0) << "round " << round;
  }
}

} // namespace
} // namespace nm

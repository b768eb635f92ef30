#include "PooledThreads.h"

#include <QDir>
#include <QFile>
#include <QThreadPool>

#include <thread>

namespace nm {

namespace {

// The name Qt gives the pool's threads, as the system keeps it (15 characters at most).
constexpr QByteArrayView kPooledName = "Thread (pooled)";

bool anyPooledThreadLeft() {
  const QDir tasks(QStringLiteral("/proc/self/task"));
  for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile name(tasks.filePath(task + QStringLiteral("/comm")));
    if (name.open(QIODevice::ReadOnly) && name.readAll().trimmed() == kPooledName)
      return true;
  }
  return false;
}

} // namespace

void EndPooledThreads(std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  QThreadPool::globalInstance()->waitForDone(static_cast<int>(limit.count()));
  while (anyPooledThreadLeft() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

} // namespace nm

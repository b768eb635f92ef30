#include "bench/support/TreeMemory.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <thread>

namespace nm::bench {

namespace {

// A field of a /proc file in kB ("VmRSS:", "Pss:"); 0 when the process is gone.
long ProcKb(const QString &file, const char *field) {
  QFile f(file);
  if (!f.open(QIODevice::ReadOnly))
    return 0;
  for (const QByteArray &line : f.readAll().split('\n'))
    if (line.startsWith(field))
      return line.mid(static_cast<qsizetype>(qstrlen(field))).trimmed().split(' ').front().toLong();
  return 0;
}

long ServersKb(const std::vector<pid_t> &servers) {
  long kb = 0;
  for (pid_t s : servers)
    kb += ProcKb(QStringLiteral("/proc/%1/status").arg(s), "VmRSS:");
  return kb;
}

long DescendantsKb(const std::vector<pid_t> &servers) {
  long kb = 0;
  for (pid_t s : servers)
    for (pid_t d : Descendants(s))
      kb += ProcKb(QStringLiteral("/proc/%1/smaps_rollup").arg(d), "Pss:");
  return kb;
}

} // namespace

long PeakKbOf(pid_t pid) {
  return ProcKb(QStringLiteral("/proc/%1/status").arg(pid), "VmHWM:");
}

std::vector<pid_t> Descendants(pid_t pid) {
  std::vector<pid_t> out;
  const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
  for (const QString &task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile children(tasks + QLatin1Char('/') + task + QStringLiteral("/children"));
    if (!children.open(QIODevice::ReadOnly))
      continue;
    for (const QByteArray &child : children.readAll().split(' '))
      if (const pid_t c = child.trimmed().toInt(); c > 0) {
        out.push_back(c);
        for (pid_t d : Descendants(c))
          out.push_back(d);
      }
  }
  return out;
}

long TreeKb(const std::vector<pid_t> &servers) {
  return ServersKb(servers) + DescendantsKb(servers);
}

double PeakWhile(const std::vector<pid_t> &servers, const std::function<void()> &work) {
  // A descendant's share of the pages is costly to read (its whole map is walked), its resident
  // size is not: each descendant counts its share as last read plus what its resident size has
  // grown by since, which is private memory (a password check's buffer), counted whole in both.
  struct Descendant {
    long pssKb = 0, rssKb = 0;
  };
  std::map<pid_t, Descendant> descendants;
  const auto readShares = [&] {
    descendants.clear();
    for (pid_t s : servers)
      for (pid_t d : Descendants(s))
        descendants[d] = {ProcKb(QStringLiteral("/proc/%1/smaps_rollup").arg(d), "Pss:"),
                          ProcKb(QStringLiteral("/proc/%1/status").arg(d), "VmRSS:")};
  };
  const auto descendantsKb = [&] {
    long kb = 0;
    for (const auto &[pid, d] : descendants)
      kb += std::max(0L, d.pssKb + ProcKb(QStringLiteral("/proc/%1/status").arg(pid), "VmRSS:") -
                             d.rssKb);
    return kb;
  };
  std::atomic<bool> done{false};
  readShares();
  long peak = ServersKb(servers) + descendantsKb();
  std::thread sampler([&] {
    // Every 2 ms: a check's buffer lives for several.
    for (int i = 1; !done.load(); ++i) {
      if (i % 100 == 0)
        readShares();
      peak = std::max(peak, ServersKb(servers) + descendantsKb());
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  work();
  done = true;
  sampler.join();
  return std::max(peak, TreeKb(servers)) / 1024.0;
}

} // namespace nm::bench

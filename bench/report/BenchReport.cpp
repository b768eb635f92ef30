// Runs one Google Benchmark program (its usual table goes to the terminal), then prints, from the
// program's JSON results, each benchmark's time as a ratio of its peer's (pairs in
// bench/peers.txt, both in the same program), the memory peaks the benchmarks report as counters
// (any counter whose name holds "peak" or ends in "_MB") and the program's own peak resident size.
// A pair or a counter given a goal in the peers file also prints a "goal:" line (value, goal, met
// or not), which scripts/bench.sh gathers into the summary of the whole run.
//
//   nm_bench_report PEERS_FILE PROGRAM [ARGS...]
//
// The exit status is the program's.

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

extern char **environ;

namespace {

void say(const QString &text) {
  std::fprintf(stdout, "%s\n", text.toUtf8().constData());
  std::fflush(stdout);
}

double toNanoseconds(double value, const QString &unit) {
  if (unit == QLatin1String("us"))
    return value * 1e3;
  if (unit == QLatin1String("ms"))
    return value * 1e6;
  if (unit == QLatin1String("s"))
    return value * 1e9;
  return value;
}

QString human(double ns) {
  if (ns >= 1e9)
    return QStringLiteral("%1 s").arg(ns / 1e9, 0, 'f', 3);
  if (ns >= 1e6)
    return QStringLiteral("%1 ms").arg(ns / 1e6, 0, 'f', 3);
  if (ns >= 1e3)
    return QStringLiteral("%1 us").arg(ns / 1e3, 0, 'f', 3);
  return QStringLiteral("%1 ns").arg(ns, 0, 'f', 1);
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    std::fprintf(stderr, "uso: nm_bench_report ARCHIVO_DE_PARES PROGRAMA [ARGUMENTOS...]\n");
    return 2;
  }
  QTemporaryDir dir;
  if (!dir.isValid()) {
    std::fprintf(stderr, "nm_bench_report: no hay carpeta temporal\n");
    return 2;
  }
  const QString program = QString::fromLocal8Bit(argv[2]);
  const QString name = program.section(QLatin1Char('/'), -1);
  const std::string json = dir.filePath(QStringLiteral("results.json")).toStdString();
  const std::string out = "--benchmark_out=" + json;
  const std::string format = "--benchmark_out_format=json";
  std::vector<char *> args;
  for (int i = 2; i < argc; ++i)
    args.push_back(argv[i]);
  args.push_back(const_cast<char *>(out.c_str()));
  args.push_back(const_cast<char *>(format.c_str()));
  args.push_back(nullptr);

  pid_t pid = 0;
  if (posix_spawn(&pid, argv[2], nullptr, nullptr, args.data(), environ) != 0) {
    std::fprintf(stderr, "nm_bench_report: no se pudo ejecutar %s\n", argv[2]);
    return 2;
  }
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) < 0) {
    std::fprintf(stderr, "nm_bench_report: se perdió el proceso %s\n", argv[2]);
    return 2;
  }
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);

  // Pairs of the peers file: "BENCHMARK PEER [GOAL [LABEL...]]", and counter goals:
  // "goal BENCHMARK COUNTER MAX LABEL..." (COUNTER time_ms: the benchmark's own time).
  struct Goal {
    QString benchmark, counter, label;
    double bound = 0;
    bool atLeast = false; // ">=BOUND": the value must reach it; otherwise not exceed it
  };
  const auto bound = [](const QString &text, bool &atLeast) {
    atLeast = text.startsWith(QLatin1String(">="));
    return (atLeast ? text.mid(2) : text).toDouble();
  };
  QMap<QString, QString> peers;
  QMap<QString, Goal> pairGoals;
  std::vector<Goal> counterGoals;
  QFile peersFile(QString::fromLocal8Bit(argv[1]));
  if (peersFile.open(QIODevice::ReadOnly)) {
    for (const QByteArray &raw : peersFile.readAll().split('\n')) {
      const QString line = QString::fromUtf8(raw).trimmed();
      if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
        continue;
      const QStringList pair = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
      if (pair.size() >= 5 && pair[0] == QLatin1String("goal")) {
        Goal g{pair[1], pair[2], pair.mid(4).join(QLatin1Char(' '))};
        g.bound = bound(pair[3], g.atLeast);
        counterGoals.push_back(g);
        continue;
      }
      if (pair.size() >= 2)
        peers.insert(pair[0], pair[1]);
      if (pair.size() >= 3) {
        Goal g{pair[0], QString(), pair.mid(3).join(QLatin1Char(' '))};
        g.bound = bound(pair[2], g.atLeast);
        pairGoals.insert(pair[0], g);
      }
    }
  }

  QFile results(QString::fromStdString(json));
  if (!results.open(QIODevice::ReadOnly)) {
    say(QStringLiteral("%1: sin resultados").arg(name));
    return code != 0 ? code : 1;
  }
  const QJsonArray benchmarks = QJsonDocument::fromJson(results.readAll())
                                    .object()
                                    .value(QStringLiteral("benchmarks"))
                                    .toArray();
  QMap<QString, double> times; // ns per iteration, by the benchmark's own name
  QMap<QString, QMap<QString, double>> counters;
  QStringList order;
  QStringList peaks;
  QStringList failed; // benchmarks that stopped with an error: their goals are not met
  for (const QJsonValue &v : benchmarks) {
    const QJsonObject b = v.toObject();
    if (b.value(QStringLiteral("run_type")).toString() == QLatin1String("aggregate"))
      continue;
    const QString full = b.value(QStringLiteral("name")).toString();
    const QString base = full.section(QLatin1Char('/'), 0, 0);
    if (b.value(QStringLiteral("error_occurred")).toBool()) {
      failed << base;
      continue;
    }
    if (!times.contains(base))
      order << base;
    times[base] = toNanoseconds(b.value(QStringLiteral("real_time")).toDouble(),
                                b.value(QStringLiteral("time_unit")).toString());
    for (auto it = b.begin(); it != b.end(); ++it)
      if (it.value().isDouble())
        counters[base][it.key()] = it.value().toDouble();
    for (auto it = b.begin(); it != b.end(); ++it)
      if ((it.key().contains(QLatin1String("peak"), Qt::CaseInsensitive) ||
           it.key().endsWith(QLatin1String("_MB"))) &&
          it.value().isDouble())
        peaks << QStringLiteral("%1 %2 = %3")
                     .arg(base, it.key())
                     .arg(it.value().toDouble(), 0, 'g', 4);
  }
  for (const QString &b : order) {
    const QString peer = peers.value(b);
    if (peer.isEmpty() || !times.contains(peer) || times[peer] <= 0)
      continue;
    say(QStringLiteral("%1: ratio %2 / %3 = %4 (%5 against %6)")
            .arg(name, b, peer)
            .arg(times[b] / times[peer], 0, 'f', 2)
            .arg(human(times[b]), human(times[peer])));
  }
  const auto goal = [&name](const Goal &g, double value, const QString &what) {
    const bool met = g.atLeast ? value >= g.bound : value <= g.bound;
    say(QStringLiteral("goal: %1 = %2 (goal %3 %4; %5) %6")
            .arg(g.label.isEmpty() ? name : g.label)
            .arg(value, 0, 'f', 2)
            .arg(g.atLeast ? QStringLiteral(">=") : QStringLiteral("<="))
            .arg(g.bound, 0, 'g', 6)
            .arg(what, met ? QStringLiteral("met") : QStringLiteral("NOT MET")));
  };
  for (const QString &b : failed) {
    for (const Goal &g : counterGoals)
      if (g.benchmark == b)
        say(QStringLiteral("goal: %1 = no value (%2 stopped with an error) NOT MET")
                .arg(g.label, b));
    if (pairGoals.contains(b))
      say(QStringLiteral("goal: %1 = no value (%2 stopped with an error) NOT MET")
              .arg(pairGoals[b].label, b));
  }
  for (const QString &b : order) {
    const auto it = pairGoals.constFind(b);
    const QString peer = peers.value(b);
    if (it == pairGoals.cend() || !times.contains(peer) || times[peer] <= 0)
      continue;
    goal(*it, times[b] / times[peer],
         QStringLiteral("%1 against %2").arg(human(times[b]), human(times[peer])));
  }
  for (const Goal &g : counterGoals) {
    if (!times.contains(g.benchmark))
      continue;
    if (g.counter == QLatin1String("time_ms")) {
      goal(g, times[g.benchmark] / 1e6, QStringLiteral("ms, %1").arg(g.benchmark));
      continue;
    }
    if (counters[g.benchmark].contains(g.counter))
      goal(g, counters[g.benchmark][g.counter],
           QStringLiteral("%1 %2").arg(g.benchmark, g.counter));
  }
  for (const QString &p : peaks)
    say(QStringLiteral("%1: memory %2").arg(name, p));
  say(QStringLiteral("%1: memory peak of the program %2 MB")
          .arg(name)
          .arg(usage.ru_maxrss / 1024.0, 0, 'f', 1));
  return code;
}

// `nmicent-server runs verify` over a record of N runs, for N of 1,000 and 10,000 (--runs): the
// command's time, its time per row and its peak resident memory (wait4), which must stay flat
// in N: the check reads the record in pages and each file one piece at a time. Every fourth run
// is a failure without a file; the others carry a file of about 20 kB, as a month of a small
// company's document.

#include "appserver/history/RunRecord.h"
#include "bench/support/Spawn.h"
#include "framework/data/SDatabase.h"
#include "framework/data/schema/Schema.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

#include <algorithm>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace nm;

// Writes the records straight through InsertRunRecord, with no server or generation involved.
// Apart from its random id, record n has the same content whatever the size, so two sizes differ
// in the number of runs and not in their kind.
void Fill(const QString &file, int runs) {
  SDatabase db;
  db.SetDriverName(QStringLiteral("SQLite"));
  db.SetParam(QStringLiteral("Database"), file);
  db.Open();
  ApplySchema(db);
  // 150 lines of 128 characters plus CR LF make 19,500 bytes, the body that the successful runs
  // share.
  QByteArray bytes;
  for (int line = 0; line < 150; ++line)
    bytes += QByteArray(128, char('0' + line % 10)) + "\r\n";
  db.StartTransaction();
  for (int n = 0; n < runs; ++n) {
    history::RunRecord r;
    r.runId = QUuid::createUuid().toString(QUuid::WithBraces).toUpper();
    r.company = 1;
    r.user = QStringLiteral("BENCH");
    r.program = QStringLiteral("QNmIcEnt");
    r.session = n;
    r.document = QString::number(1000 + n % 50);
    r.firstDate = EncodeDate(2027, 1, 1);
    r.lastDate = EncodeDate(2027, 1, 31);
    // Dates count in days, so n / 86400.0 starts the runs one second apart: run 3,600 starts at
    // 01:00.
    r.startedAt = EncodeDate(2027, 2, 1) + n / 86400.0;
    r.endedAt = r.startedAt + 1.0 / 86400;
    r.movementsRead = 1500;
    r.detailsWritten = 150;
    r.movements = {150, 123456789, 123456789};
    r.encoding = QStringLiteral("windows-1252");
    // Runs 3, 7, 11 and so on fail, so 1,000 runs give 250 failures and 750 files.
    if (n % 4 == 3) {
      r.outcome = history::Outcome::Failed;
      r.cause = QStringLiteral("La base de datos no respondió.");
    } else {
      r.outcome = history::Outcome::Success;
      r.details = r.movements;
      r.control = r.movements;
      r.hasFile = true;
      r.fileName = QStringLiteral("InterfazContable.txt");
      r.file = bytes;
      // Writing the first byte detaches this copy from the shared `bytes`, which stays unchanged
      // for the next run. The letter cycles through A to Z.
      r.file[0] = char('A' + n % 26);
    }
    history::InsertRunRecord(db, r);
    // Commits after every 1,000 rows to bound the size of a transaction; the commit after the loop
    // takes the remainder, which may be empty.
    if (n % 1000 == 999) {
      db.Commit();
      db.StartTransaction();
    }
  }
  db.Commit();
  // Closed before Verify opens the same file from another process.
  db.Close();
}

using bench::Measured;

Measured Verify(const QString &file) {
  return bench::Spawn({NM_SERVER_PATH, "runs", "verify", "--config", "/nonexistent/nmicent.ini",
                       "--database", file.toStdString()},
                      QStringLiteral("/dev/null"));
}

} // namespace

int main(int argc, char *argv[]) {
  QCoreApplication app(argc, argv);
  std::vector<int> sizes = {1000, 10000};
  const QStringList args = QCoreApplication::arguments();
  // Takes a comma-separated list such as 1000,10000. The final comparison uses its first and last
  // entries, so the smallest size goes first.
  if (const qsizetype at = args.indexOf(QStringLiteral("--runs"));
      at >= 0 && at + 1 < args.size()) {
    sizes.clear();
    for (const QString &n : args[at + 1].split(u','))
      sizes.push_back(n.toInt());
  }
  QTemporaryDir dir;
  std::vector<Measured> results;
  for (const int runs : sizes) {
    const QString file = dir.filePath(QStringLiteral("record-%1.db").arg(runs));
    Fill(file, runs);
    Measured best;
    for (int i = 0; i < 3; ++i) {
      const Measured m = Verify(file);
      if (!m.ok) {
        std::fprintf(stderr, "runs verify failed on a clean record of %d runs\n", runs);
        return 1;
      }
      // Keeps the fastest of the three times, the least disturbed by other work, but the highest
      // of the three peaks. Zero seconds means no time kept yet.
      if (best.seconds == 0 || m.seconds < best.seconds)
        best.seconds = m.seconds;
      best.peakMb = std::max(best.peakMb, m.peakMb);
    }
    std::printf("runs verify, %6d runs (%lld bytes of database): %.3f s, %.1f us per run, peak "
                "%.1f MB\n",
                runs, static_cast<long long>(QFile(file).size()), best.seconds,
                best.seconds * 1e6 / runs, best.peakMb);
    results.push_back(best);
    QFile::remove(file);
  }
  if (results.size() >= 2) {
    const Measured &a = results.front(), &b = results.back();
    // Compares time per run, not total time: 0.2 s for 1,000 runs and 2.2 s for 10,000 are 200 and
    // 220 us, a ratio of 1.10.
    const double timeRatio = (b.seconds / sizes.back()) / (a.seconds / sizes.front());
    std::printf("goal: runs verify over %d runs: time per run %.2fx that of %d runs, peak memory "
                "%.1f MB against %.1f MB (%.2fx); flat in the number of runs: both at most 1.5x\n",
                sizes.back(), timeRatio, sizes.front(), b.peakMb, a.peakMb, b.peakMb / a.peakMb);
  }
  // The ratios are only printed; the exit status is 1 when a verification fails.
  return 0;
}

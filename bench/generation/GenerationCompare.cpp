// A whole generation run over a large document on SQLite, against the sqlite3 shell exporting
// the same grouped rows with ORDER BY to a file, in one run: medians of paired runs, their ratio
// next to its goal, and both memory peaks, at N and 3N movements so that a peak that grows with
// the movements shows. The shell also runs the run's own statement (with the company condition
// the index serves), for reference.
//
//   nm_generation_compare [--movements N] [--repeat R] [--work DIR] [--sqlite3 PATH]
//   nm_generation_compare --prepare DB N      (only the database, for profiling)
//   nm_generation_compare --generate DB FILE  (only the run)
//
// Each side runs in a child process of its own; its peak resident size is the child's own
// (wait4), so neither side's memory counts for the other.

#include "appserver/generation/DemoData.h"
#include "appserver/generation/Generation.h"
#include "appserver/history/StoredRunHistory.h"
#include "framework/data/SDatabase.h"
#include "framework/data/schema/Schema.h"
#include "platform/Exception.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

using namespace nm;

namespace {

const char *kPreview = "SELECT COD_CONT, COD_IPRO, FEC_PROC, COD_CUEN, TIP_CONT,\r\n"
                       "NAT_TRAN, COD_CCOS, COD_TERC, CAM_RELA, VAL_TRAN\r\n"
                       "FROM NM_NCMOV\r\n"
                       "WHERE (FEC_PROC >= :P_FEC_INIC) AND\r\n"
                       "(FEC_PROC <= :P_FEC_FINA) AND\r\n"
                       "(NRO_DOCU = :P_NRO_DOCU)\r\n";

#define NM_GROUPED_SELECT                                                                          \
  "SELECT TIP_CONT, COD_CONT, COD_IPRO, FEC_PROC, COD_CUEN, NAT_TRAN, COD_CCOS, COD_TERC, "        \
  "SUM(VAL_TRAN) AS VAL_TRAN FROM NM_NCMOV WHERE (FEC_PROC >= '2027-01-01 00:00:00.000') AND "     \
  "(FEC_PROC <= '2027-01-31 00:00:00.000') AND (NRO_DOCU = 'BENCH') "
#define NM_GROUPED_ORDER                                                                           \
  "GROUP BY TIP_CONT, COD_CONT, COD_IPRO, FEC_PROC, COD_CUEN, NAT_TRAN, COD_CCOS, COD_TERC "       \
  "ORDER BY TIP_CONT, COD_CONT, COD_IPRO, FEC_PROC, COD_CUEN, NAT_TRAN, COD_CCOS, COD_TERC"

// The screen's grouped query with the order of the file: the peer a user would run by hand.
const char *kGroupedExport = NM_GROUPED_SELECT NM_GROUPED_ORDER;
// The same with the company condition the run adds, which the run's index serves.
const char *kCompanyExport = NM_GROUPED_SELECT "AND (COD_EMPR = 1) " NM_GROUPED_ORDER;

void Open(SDatabase &db, const QString &file) {
  db.SetDriverName(QStringLiteral("SQLite"));
  db.SetParam(QStringLiteral("Database"), file);
  db.Open();
}

// About ten movements per grouped movement, inserted out of the grouping order. Rows 2k and
// 2k+1 carry the same amount and fall in a debit and a credit group with the same amounts, so the
// document balances (when a tenth of N is even): the run succeeds, and every run after the first
// compares its file with the last one's, as a user's re-run does.
void Prepare(const QString &file, int movements) {
  QFile::remove(file);
  SDatabase db;
  Open(db, file);
  ApplySchema(db);
  generation::FillDemoData(db, EncodeDate(2027, 1, 1));
  db.StartTransaction();
  // g numbers the grouped movement of row i: ten rows each, spread over 28 days, ten accounts
  // (even ones debit, odd ones credit) and one third party per 280 groups.
  QString sql = QStringLiteral(
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < LAST) "
      "INSERT INTO NM_NCMOV (COD_EMPR, NRO_DOCU, COD_CONT, COD_IPRO, FEC_PROC, COD_CUEN, "
      "TIP_CONT, NAT_TRAN, COD_CCOS, COD_TERC, CAM_RELA, VAL_TRAN) "
      "SELECT 1, 'BENCH', 1, 1, '2027-01-' || substr('0' || ((@G / 10) % 28 + 1), -2) || "
      "' 00:00:00.000', '5105' || (@G % 10), 'N', CASE WHEN @G % 2 = 0 THEN 'D' ELSE 'C' END, "
      "10, 1000000 + @G / 280, '', (((i / 2) * 7919) % 100000) / 100.0 FROM n");
  sql.replace(QStringLiteral("LAST"), QString::number(movements - 1));
  sql.replace(QStringLiteral("@G"), QStringLiteral("(i % ") +
                                        QString::number(std::max(1, movements / 10)) +
                                        QStringLiteral(")"));
  db.ExecSQL(sql);
  db.Commit();
}

int Generate(const QString &file, const QString &out) {
  SDatabase db;
  Open(db, file);
  const history::StoredRunHistory history;
  generation::GenerationService service(db, QString::fromLatin1(kPreview), history);
  Variant request = Variant::CreateArray(0, 7);
  request.Put(0, Variant("Procesar"));
  request.Put(1, Variant(int32_t(1)));
  request.Put(
      2, Variant(QUuid::createUuid().toString(QUuid::WithBraces).toUpper())); // every run its own
  request.Put(3, Variant(kPreview));
  request.Put(4, Variant::FromDate(EncodeDate(2027, 1, 1)));
  request.Put(5, Variant::FromDate(EncodeDate(2027, 1, 31)));
  request.Put(6, Variant("BENCH"));
  request.Put(7, Variant(false));
  Variant reply;
  const int32_t result =
      service.Procesar({1, QStringLiteral("BENCH"), QStringLiteral("QNmIcEnt")}, request, reply);
  QFile f(out);
  if (!f.open(QIODevice::WriteOnly) || f.write(reply[3].AsBytes()) < 0)
    return 3;
  std::printf("%d %d\n", reply[4].AsInteger(), reply[5].AsInteger());
  return result == 0 ? 0 : 2;
}

struct Measured {
  double seconds = 0;
  double peakMb = 0;
  int status = -1;
};

Measured Spawn(const std::vector<std::string> &args, const QString &stdoutFile) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!stdoutFile.isEmpty())
    posix_spawn_file_actions_addopen(&actions, 1, stdoutFile.toLocal8Bit().constData(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char *> argv;
  for (const std::string &a : args)
    argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  QElapsedTimer timer;
  timer.start();
  pid_t pid;
  Measured m;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return m;
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  m.seconds = timer.nsecsElapsed() / 1e9;
  m.peakMb = usage.ru_maxrss / 1024.0;
  m.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  posix_spawn_file_actions_destroy(&actions);
  return m;
}

// The run of median time (the peak is that run's own).
Measured Median(std::vector<Measured> runs) {
  std::sort(runs.begin(), runs.end(),
            [](const Measured &a, const Measured &b) { return a.seconds < b.seconds; });
  return runs[runs.size() / 2];
}

int LineCount(const QString &file) {
  QFile f(file);
  if (!f.open(QIODevice::ReadOnly))
    return -1;
  int n = 0;
  while (!f.atEnd()) {
    f.readLine();
    ++n;
  }
  return n;
}

} // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  QStringList args = app.arguments();
  try {
    if (args.size() == 4 && args[1] == u"--generate") {
      // The run's own log line would only clutter the table.
      QLoggingCategory::setFilterRules(QStringLiteral("nm.*.info=false"));
      return Generate(args[2], args[3]);
    }
    if (args.size() == 4 && args[1] == u"--prepare") {
      Prepare(args[2], args[3].toInt());
      return 0;
    }

    int movements = 1000000, repeat = 3;
    QString work, sqlite3 = QStringLiteral("sqlite3");
    for (int i = 1; i + 1 < args.size(); i += 2) {
      if (args[i] == u"--movements")
        movements = args[i + 1].toInt();
      else if (args[i] == u"--repeat")
        repeat = std::max(1, args[i + 1].toInt());
      else if (args[i] == u"--work")
        work = args[i + 1];
      else if (args[i] == u"--sqlite3")
        sqlite3 = args[i + 1];
    }
    QTemporaryDir temp;
    if (work.isEmpty())
      work = temp.path();
    QDir().mkpath(work);

    std::printf("%-11s %9s %8s %9s %8s %9s %8s %9s %7s %-10s %7s\n", "movimientos", "agrupados",
                "arch. MB", "generar s", "pico MB", "sqlite3 s", "pico MB", "empresa s", "razón",
                "meta", "r.emp.");
    bool met = true;
    for (int n : {movements, 3 * movements}) {
      const QString db = work + QStringLiteral("/bench-%1.db").arg(n);
      Prepare(db, n);
      const QString file = work + QStringLiteral("/interfaz-%1.txt").arg(n);
      const QString csv = work + QStringLiteral("/agrupado-%1.csv").arg(n);
      const QString csvCompany = work + QStringLiteral("/agrupado-empresa-%1.csv").arg(n);
      const QString counts = work + QStringLiteral("/conteos-%1.txt").arg(n);
      std::vector<Measured> gens, peers, companies;
      for (int r = 0; r < repeat; ++r) {
        // Paired and alternated, so that a change in the machine's load falls on both sides.
        gens.push_back(Spawn(
            {args[0].toStdString(), "--generate", db.toStdString(), file.toStdString()}, counts));
        peers.push_back(
            Spawn({sqlite3.toStdString(), "-bail", "-csv", db.toStdString(), kGroupedExport}, csv));
        companies.push_back(
            Spawn({sqlite3.toStdString(), "-bail", "-csv", db.toStdString(), kCompanyExport},
                  csvCompany));
      }
      const int details = LineCount(file) - 2, rows = LineCount(csv);
      for (const auto *side : {&gens, &peers, &companies})
        for (const Measured &m : *side)
          if (m.status != 0) {
            std::fprintf(stderr, "la comparación no es válida: un proceso terminó con %d\n",
                         m.status);
            return 1;
          }
      if (details != rows || LineCount(csvCompany) != rows) {
        std::fprintf(stderr,
                     "la comparación no es válida: %d registros de detalle frente a %d filas "
                     "agrupadas\n",
                     details, rows);
        return 1;
      }
      const Measured gen = Median(gens), peer = Median(peers), company = Median(companies);
      const double ratio = gen.seconds / peer.seconds;
      met = met && ratio <= 1.0 && gen.peakMb <= 64.0;
      std::printf("%-11d %9d %8.1f %9.2f %8.1f %9.2f %8.1f %9.2f %7.2f %-10s %7.2f\n", n, rows,
                  QFileInfo(file).size() / (1024.0 * 1024.0), gen.seconds, gen.peakMb, peer.seconds,
                  peer.peakMb, company.seconds, ratio, "<= 1.0 (0.7)",
                  gen.seconds / company.seconds);
      // For the summary of make bench (scripts/bench.sh gathers the "goal:" lines).
      std::printf("goal: \"Procesar\", %d movements / the sqlite3 shell exporting the same grouped "
                  "rows with ORDER BY = %.2f (goal <= 1.0, stretch 0.7; %.2f s against %.2f s) "
                  "%s\n",
                  n, ratio, gen.seconds, peer.seconds, ratio <= 1.0 ? "met" : "NOT MET");
      std::printf("goal: memory peak of the server's generation, %d movements (MB) = %.1f (goal <= "
                  "64) %s\n",
                  n, gen.peakMb, gen.peakMb <= 64.0 ? "met" : "NOT MET");
      QFile::remove(db);
      QFile::remove(db + QStringLiteral("-wal"));
      QFile::remove(db + QStringLiteral("-shm"));
    }
    std::printf("razón: mediana de %d ejecuciones de la generación completa / mediana de sqlite3 "
                "exportando las mismas filas agrupadas con ORDER BY a un archivo (meta <= 1.0, "
                "ideal 0.7);\nr.emp.: frente a sqlite3 con la condición de empresa de la "
                "generación, que el índice sirve;\npico MB de la generación: meta <= 64 MB; "
                "incluye el archivo, que la respuesta lleva una vez\n",
                repeat);
    std::printf("generación: %s\n", met ? "metas cumplidas" : "METAS NO CUMPLIDAS");
    return 0;
  } catch (const Exception &e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}

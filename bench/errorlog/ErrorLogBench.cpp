// A run's error messages on a SQLite file: the error log written directly (count, then insert or
// append to the run's one row), in batches (50 rows per transaction), and their peers, one
// prepared QtSql insert per message with its own commit, and the same insert reused with a
// commit per 50 rows; the batch log and its peer once more as pairs, whose median ratio is the
// batch log's figure. The key allocator's cost per number follows. The ratios are what count.

#include "framework/data/schema/Schema.h"
#include "library/data/SecuenciaTabla.h"
#include "library/errorlog/LogErrores.h"
#include "platform/DateTime.h"

#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace {

using namespace nm;

struct Base {
  QTemporaryDir dir;
  SDatabase db;
  Base() {
    db.SetDriverName(QStringLiteral("SQLite"));
    db.SetParam(QStringLiteral("Database"), dir.filePath(QStringLiteral("bench.sqlite")));
    ApplySchema(db);
    db.ExecSQL(QStringLiteral("INSERT INTO GN_PROGR (COD_PROG) VALUES ('NMPROC')"));
  }
};

constexpr int kMaxPendientesCacheBench = errorlog::kMaxPendientesCache;

const QString kMensaje = QStringLiteral("[ODBC][SQL Server]La cuenta 51050601 exige centro de "
                                        "costo en el movimiento 1234 del documento NOM-01");

void IniciarLog(errorlog::TLogErrores &log, SDatabase &db, bool cache) {
  if (cache)
    log.InicLogCache(QStringLiteral("NMPROC"), 1, 500, &db, QStringLiteral("ana"), Date(),
                     QString(), 1);
  else
    log.InicLog(QStringLiteral("NMPROC"), 1, 500, &db, QStringLiteral("ana"), Date(), QString(), 1);
}

void BM_GrabarLogDirecto(benchmark::State &state) {
  Base base;
  errorlog::TLogErrores log;
  IniciarLog(log, base.db, false);
  int32_t codigo = 0;
  for (auto _ : state)
    log.GrabarLog(++codigo, kMensaje);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GrabarLogDirecto)->Iterations(2000)->Unit(benchmark::kMicrosecond);

void BM_GrabarLogCache(benchmark::State &state) {
  Base base;
  errorlog::TLogErrores log;
  IniciarLog(log, base.db, true);
  int32_t codigo = 0;
  for (auto _ : state)
    log.GrabarLog(++codigo, kMensaje);
  log.AplicarLogCache();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GrabarLogCache)->Iterations(20000)->Unit(benchmark::kMicrosecond);

// The peer: what a program without the log would write, one row per message, each committed.
void BM_InsercionQtSql(benchmark::State &state) {
  Base base;
  QSqlQuery q(base.db.Connection());
  q.prepare(QStringLiteral("INSERT INTO GN_DLOGE (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, "
                           "RMT_LOGP, COD_USUA, COD_PROG, FEC_PROC, RMT_THRD, TXT_ERRO) VALUES "
                           "(?, ?, 'A', 1, 500, ?, 'NMPROC', ?, 1, ?)"));
  int32_t codigo = 0;
  for (auto _ : state) {
    q.addBindValue(QStringLiteral("ana"));
    q.addBindValue(QDateTime::currentDateTime());
    q.addBindValue(QStringLiteral("ana"));
    q.addBindValue(QDateTime::currentDateTime());
    q.addBindValue(QStringLiteral("<b>%1:</b>  %2").arg(++codigo).arg(kMensaje));
    if (!q.exec())
      state.SkipWithError("insert failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InsercionQtSql)->Iterations(2000)->Unit(benchmark::kMicrosecond);

// The ceiling of the batch mode through QtSql: the same rows, one prepared insert reused, a
// commit per 50 rows, the log connection's synchronous=NORMAL under WAL; no log around it.
struct InsercionPorLotes {
  explicit InsercionPorLotes(Base &base) : c(base.db.Connection()), q(c) {
    base.db.ExecSQL(QStringLiteral("PRAGMA synchronous=NORMAL"));
    q.prepare(QStringLiteral("INSERT INTO GN_DLOGE (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, "
                             "RMT_LOGP, COD_USUA, COD_PROG, FEC_PROC, RMT_THRD, TXT_ERRO) VALUES "
                             "(?, ?, 'A', 1, 500, ?, 'NMPROC', ?, 1, ?)"));
  }
  // False when the insert failed.
  bool Insertar() {
    if (codigo % kMaxPendientesCacheBench == 0)
      c.transaction();
    q.bindValue(0, QStringLiteral("ana"));
    q.bindValue(1, QStringLiteral("2027-01-15 08:30:00.000"));
    q.bindValue(2, QStringLiteral("ana"));
    q.bindValue(3, QStringLiteral("2027-01-15 00:00:00.000"));
    q.bindValue(4, QStringLiteral("<b>%1:</b>  %2").arg(++codigo).arg(kMensaje));
    const bool ok = q.exec();
    if (codigo % kMaxPendientesCacheBench == 0)
      c.commit();
    return ok;
  }
  void Terminar() { c.commit(); }

  QSqlDatabase c;
  QSqlQuery q;
  int32_t codigo = 0;
};

void BM_InsercionQtSqlPorLotes(benchmark::State &state) {
  Base base;
  InsercionPorLotes peer(base);
  for (auto _ : state)
    if (!peer.Insertar())
      state.SkipWithError("insert failed");
  peer.Terminar();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InsercionQtSqlPorLotes)->Iterations(20000)->Unit(benchmark::kMicrosecond);

// The two above as pairs: each iteration writes the same number of messages through the batch
// log and through the bare batched insert, each on a database of its own, one right after the
// other (their order alternating), so the ratio of a pair falls on the same moment of the
// machine. The median of the pairs' ratios is the figure that counts (paired_ratio).
constexpr int kMensajesPorRonda = 20000;

double NanosegundosPorMensajeLog() {
  Base base;
  errorlog::TLogErrores log;
  IniciarLog(log, base.db, true);
  QElapsedTimer reloj;
  reloj.start();
  for (int32_t codigo = 1; codigo <= kMensajesPorRonda; ++codigo)
    log.GrabarLog(codigo, kMensaje);
  log.AplicarLogCache();
  const double ns = static_cast<double>(reloj.nsecsElapsed()) / kMensajesPorRonda;
  return log.PendientesCache() == 0 ? ns : 0;
}

double NanosegundosPorMensajePar() {
  Base base;
  InsercionPorLotes peer(base);
  QElapsedTimer reloj;
  reloj.start();
  bool ok = true;
  for (int i = 0; i < kMensajesPorRonda; ++i)
    ok = peer.Insertar() && ok;
  peer.Terminar();
  const double ns = static_cast<double>(reloj.nsecsElapsed()) / kMensajesPorRonda;
  return ok ? ns : 0;
}

void BM_GrabarLogCachePareado(benchmark::State &state) {
  std::vector<double> ratios, logs, pares;
  for (auto _ : state) {
    const bool parPrimero = ratios.size() % 2 == 0;
    const double par = parPrimero ? NanosegundosPorMensajePar() : 0;
    const double log = NanosegundosPorMensajeLog();
    const double parDespues = parPrimero ? par : NanosegundosPorMensajePar();
    if (log <= 0 || parDespues <= 0) {
      state.SkipWithError("a message was not written");
      break;
    }
    ratios.push_back(log / parDespues);
    logs.push_back(log);
    pares.push_back(parDespues);
  }
  const auto mediana = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
  };
  state.counters["paired_ratio"] = mediana(ratios);
  state.counters["log_us"] = mediana(logs) / 1e3;
  state.counters["peer_us"] = mediana(pares) / 1e3;
  state.SetItemsProcessed(state.iterations() * 2 * kMensajesPorRonda);
}
BENCHMARK(BM_GrabarLogCachePareado)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_GenerarRMT(benchmark::State &state) {
  Base base;
  const Variant solicitud = VarArrayOf(
      {Variant(1), Variant(QStringLiteral("GN_DLOGF")), Variant(QStringLiteral("RMT_FLAG"))});
  for (auto _ : state)
    benchmark::DoNotOptimize(data::GenerarRMT(base.db, solicitud));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GenerarRMT)->Iterations(2000)->Unit(benchmark::kMicrosecond);

} // namespace

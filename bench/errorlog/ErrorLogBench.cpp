// A run's error messages on a SQLite file: the error log written directly (count, then insert or
// append to the run's one row), in batches (50 rows per transaction), and the peer, one prepared
// QtSql insert per message with its own commit. The key allocator's cost per number follows.
// Compare the times of one run; the ratios are what count.

#include "framework/data/schema/Schema.h"
#include "library/data/SecuenciaTabla.h"
#include "library/errorlog/LogErrores.h"
#include "platform/DateTime.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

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
void BM_InsercionQtSqlPorLotes(benchmark::State &state) {
  Base base;
  base.db.ExecSQL(QStringLiteral("PRAGMA synchronous=NORMAL"));
  QSqlDatabase c = base.db.Connection();
  QSqlQuery q(c);
  q.prepare(QStringLiteral("INSERT INTO GN_DLOGE (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, "
                           "RMT_LOGP, COD_USUA, COD_PROG, FEC_PROC, RMT_THRD, TXT_ERRO) VALUES "
                           "(?, ?, 'A', 1, 500, ?, 'NMPROC', ?, 1, ?)"));
  int32_t codigo = 0;
  for (auto _ : state) {
    if (codigo % kMaxPendientesCacheBench == 0)
      c.transaction();
    q.bindValue(0, QStringLiteral("ana"));
    q.bindValue(1, QStringLiteral("2027-01-15 08:30:00.000"));
    q.bindValue(2, QStringLiteral("ana"));
    q.bindValue(3, QStringLiteral("2027-01-15 00:00:00.000"));
    q.bindValue(4, QStringLiteral("<b>%1:</b>  %2").arg(++codigo).arg(kMensaje));
    if (!q.exec())
      state.SkipWithError("insert failed");
    if (codigo % kMaxPendientesCacheBench == 0)
      c.commit();
  }
  c.commit();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InsercionQtSqlPorLotes)->Iterations(20000)->Unit(benchmark::kMicrosecond);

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

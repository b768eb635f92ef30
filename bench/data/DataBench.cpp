// Reading the preview's movements: SQuery, SClientDataSet fed through a provider in packets,
// against a direct forward-only QtSql read of the same rows (the peer). Compare the times of
// one run; the ratio is what counts.

#include "framework/data/SClientDataSet.h"
#include "framework/data/SProvider.h"
#include "framework/data/SQuery.h"
#include "framework/data/schema/Schema.h"

#include <QSqlQuery>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

using namespace nm;

// Every row the fixture inserts matches the preview's filter, so each benchmark reads this many
// rows per iteration.
constexpr int kRows = 100000;

// Ten columns, with VAL_TRAN last; the direct read below depends on both the count and that
// position.
const QStringList kPreview = {
    QStringLiteral("SELECT COD_CONT, COD_IPRO, FEC_PROC, COD_CUEN, TIP_CONT,"),
    QStringLiteral("NAT_TRAN, COD_CCOS, COD_TERC, CAM_RELA, VAL_TRAN"),
    QStringLiteral("FROM NM_NCMOV"),
    QStringLiteral("WHERE (FEC_PROC >= :P_FEC_INIC) AND"),
    QStringLiteral("(FEC_PROC <= :P_FEC_FINA) AND"),
    QStringLiteral("(NRO_DOCU = :P_NRO_DOCU)")};

// Members are destroyed in reverse order, so dir must stay declared before db: the database object
// goes first, then the folder holding its file.
struct Fixture {
  QTemporaryDir dir;
  SDatabase db;
  Fixture() {
    db.SetDriverName(QStringLiteral("SQLite"));
    db.SetParam(QStringLiteral("Database"), dir.filePath(QStringLiteral("bench.sqlite")));
    ApplySchema(db);
    // One transaction around all the inserts; otherwise SQLite would commit each of the 100000
    // rows on its own, making the setup far slower.
    db.StartTransaction();
    SQuery ins;
    ins.SetDatabase(&db);
    ins.SetSQL({QStringLiteral("INSERT INTO NM_NCMOV (COD_EMPR, NRO_DOCU, COD_CONT, COD_IPRO, "
                               "FEC_PROC, COD_CUEN, TIP_CONT, NAT_TRAN, COD_CCOS, COD_TERC, "
                               "CAM_RELA, VAL_TRAN) VALUES (1, 'NOM-01', :C, 3, :F, '51050601', "
                               "'N', :N, 10, 80012345, 'REL', :V)")});
    for (int i = 0; i < kRows; ++i) {
      ins.ParamByName(QStringLiteral("C")).SetAsSmallInt(i % 7);
      // The day runs from 1 to 28 and starts again: i = 27 gives March 28, i = 28 gives March 1.
      // All fall inside the range that Bind asks for.
      ins.ParamByName(QStringLiteral("F")).SetAsDateTime(EncodeDate(2024, 3, 1 + i % 28));
      ins.ParamByName(QStringLiteral("N"))
          .SetAsString(i % 2 ? QStringLiteral("D") : QStringLiteral("C"));
      ins.ParamByName(QStringLiteral("V")).SetAsFloat(1000.5 + i);
      ins.ExecSQL();
    }
    db.Commit();
  }
  void Bind(TParams &p) {
    p.ParamByName(QStringLiteral("P_FEC_INIC")).SetAsDateTime(EncodeDate(2024, 3, 1));
    p.ParamByName(QStringLiteral("P_FEC_FINA")).SetAsDateTime(EncodeDate(2024, 3, 31));
    p.ParamByName(QStringLiteral("P_NRO_DOCU")).SetAsString(QStringLiteral("NOM-01"));
  }
};

// Built on the first call and kept until the program ends. The benchmarks call it before their
// timed loop, so the inserts stay out of the measurements, and repeated runs of a benchmark reuse
// the same rows.
Fixture &Data() {
  static Fixture f;
  return f;
}

void BM_QtSqlForwardRead(benchmark::State &state) {
  Fixture &f = Data();
  for (auto _ : state) {
    QSqlQuery q(f.db.Connection());
    q.setForwardOnly(true);
    q.prepare(ParseSqlParams(kPreview.join(QStringLiteral("\r\n"))).sql);
    // Bound by position, so the order must follow the parameters in kPreview: first date, last
    // date, document. The values match those in Bind, keeping the comparison on the same rows.
    q.addBindValue(QStringLiteral("2024-03-01 00:00:00.000"));
    q.addBindValue(QStringLiteral("2024-03-31 00:00:00.000"));
    q.addBindValue(QStringLiteral("NOM-01"));
    q.exec();
    int64_t n = 0;
    double sum = 0;
    while (q.next()) {
      // Fetches all ten columns of the row; DoNotOptimize keeps the compiler from dropping values
      // nobody uses.
      for (int c = 0; c < 10; ++c)
        benchmark::DoNotOptimize(q.value(c));
      sum += q.value(9).toDouble();
      ++n;
    }
    benchmark::DoNotOptimize(sum);
    state.counters["rows"] = static_cast<double>(n);
  }
}
BENCHMARK(BM_QtSqlForwardRead)->Unit(benchmark::kMillisecond);

// The query is created, bound, opened and destroyed inside the loop, so its setup is timed too, as
// in the direct read.
void BM_SQueryOpen(benchmark::State &state) {
  Fixture &f = Data();
  for (auto _ : state) {
    SQuery q;
    q.SetDatabase(&f.db);
    q.SetSQL(kPreview);
    f.Bind(q.Params());
    q.Open();
    state.counters["rows"] = q.RecordCount();
  }
}
BENCHMARK(BM_SQueryOpen)->Unit(benchmark::kMillisecond);

// The query and provider are set up once, outside the timing; each iteration pays for a new client
// data set, its parameters and its opening.
void BM_ClientDataSetThroughProvider(benchmark::State &state) {
  Fixture &f = Data();
  SQuery q;
  q.SetDatabase(&f.db);
  q.SetSQL(kPreview);
  SProvider provider;
  provider.SetDataSet(&q);
  for (auto _ : state) {
    SClientDataSet cds;
    cds.SetProvider(&provider);
    // Copies the query's parameters first, so that Bind finds them by name; the values are then
    // set on the client's copy.
    cds.Params() = q.Params();
    f.Bind(cds.Params());
    cds.Open();
    state.counters["rows"] = cds.RecordCount();
  }
}
BENCHMARK(BM_ClientDataSetThroughProvider)->Unit(benchmark::kMillisecond);

} // namespace

// Cost of the runtime's exact rounding (every digit of the stored double) next to Qt's
// QString::number, which rounds from a shorter expansion.

#include "platform/DateFormat.h"
#include "platform/NumberFormat.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// Gives every benchmark here the same 1000 values on each run, so their times can be set side by
// side. Most carry more than two decimals, which makes the rounding do work: i = 1 gives 79.19 +
// 1234.5678 = 1313.7578.
std::vector<double> amounts() {
  std::vector<double> v;
  for (int i = 0; i < 1000; ++i)
    v.push_back((i * 7919 % 100000) / 100.0 + i * 1234.5678);
  return v;
}

void BM_FormatFloatAmount(benchmark::State &state) {
  const auto values = amounts();
  const QString pattern = QStringLiteral("#,##0.00");
  const nm::TFormatSettings fs = nm::DefaultFormatSettings();
  for (auto _ : state)
    for (double v : values)
      benchmark::DoNotOptimize(nm::FormatFloat(pattern, v, fs));
  // Counts single values, 1000 per iteration, not passes over the list, so the items per second of
  // the three amount benchmarks share one unit.
  state.SetItemsProcessed(state.iterations() * int64_t(values.size()));
}
BENCHMARK(BM_FormatFloatAmount);

void BM_QtNumberAmount(benchmark::State &state) {
  const auto values = amounts();
  for (auto _ : state)
    for (double v : values)
      benchmark::DoNotOptimize(QString::number(v, 'f', 2));
  state.SetItemsProcessed(state.iterations() * int64_t(values.size()));
}
BENCHMARK(BM_QtNumberAmount);

void BM_FloatToStr(benchmark::State &state) {
  const auto values = amounts();
  const nm::TFormatSettings fs = nm::DefaultFormatSettings();
  for (auto _ : state)
    for (double v : values)
      benchmark::DoNotOptimize(nm::FloatToStr(v, fs));
  state.SetItemsProcessed(state.iterations() * int64_t(values.size()));
}
BENCHMARK(BM_FloatToStr);

void BM_FormatDateTime(benchmark::State &state) {
  const nm::TFormatSettings fs = nm::DefaultFormatSettings();
  const QString pattern = QStringLiteral("dd/mm/yyyy hh:nn:ss");
  double d = 45356.25;
  for (auto _ : state) {
    benchmark::DoNotOptimize(nm::FormatDateTime(pattern, d, fs));
    // Moves on 8 h 52 min 48 s each time, so successive iterations format different dates and
    // times instead of one repeated value.
    d += 0.37;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FormatDateTime);

} // namespace

BENCHMARK_MAIN();

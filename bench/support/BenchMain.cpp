// The main of the benchmark programs that need a Qt application object (SQL drivers, event
// loops), as GoogleTest programs get theirs from tests/support.

#include <benchmark/benchmark.h>

#include <QCoreApplication>

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

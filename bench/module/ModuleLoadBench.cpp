// The module's load, as the host does it: libCNmIcEnt.so loaded with dlopen, QOpLoadDllW with a
// session against a real nmicent-server process on a local socket (demo database on SQLite),
// until the screen's window comes back with its company list; then QOpUnLoadDll. The parts of
// that road (connection, login, company list) are timed alone in remote_bench.

#include "bench/support/ServerProcess.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QUuid>

#include <benchmark/benchmark.h>

#include <dlfcn.h>

#include <memory>
#include <string>

namespace {

const QString kUser = QStringLiteral("BENCH");

using LoadW = uint32_t (*)(int32_t, const char16_t *, const char16_t *, const char16_t *,
                           const char16_t *, const char16_t *, const char16_t *, const char16_t *,
                           const char16_t *);
using Unload = void (*)();

struct Fixture {
  QTemporaryDir dir;
  QString password = QUuid::createUuid().toString(QUuid::WithoutBraces);
  std::unique_ptr<nm::bench::ServerProcess> server;
  void *library = nullptr;
  LoadW load = nullptr;
  Unload unload = nullptr;
  bool ok = false;

  Fixture() {
    qputenv("NIVARA_ROOT", dir.path().toLocal8Bit());
    server =
        std::make_unique<nm::bench::ServerProcess>(dir.filePath(QStringLiteral("demo.sqlite")));
    ok = server->Command({QStringLiteral("init"), QStringLiteral("--demo")}) &&
         server->Command(
             {QStringLiteral("adduser"), kUser, QStringLiteral("--company"), QStringLiteral("1")},
             password.toUtf8() + '\n') &&
         server->Start();
    library = dlopen(NM_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
      ok = false;
      return;
    }
    load = reinterpret_cast<LoadW>(dlsym(library, "QOpLoadDllW"));
    unload = reinterpret_cast<Unload>(dlsym(library, "QOpUnLoadDll"));
    ok = ok && load && unload;
  }
};

Fixture &fixture() {
  static Fixture f;
  return f;
}

// The whole load: the entry point returns the screen's window once it has logged in and filled
// its company list.
void BM_ModuleLoad(benchmark::State &state) {
  Fixture &f = fixture();
  if (!f.ok) {
    state.SkipWithError("no server or no module");
    return;
  }
  const std::u16string user = kUser.toStdU16String(), secret = f.password.toStdU16String();
  for (auto _ : state) {
    const uint32_t window = f.load(1, u"DCOM", u"NOMINA", u"", user.c_str(), secret.c_str(), u"1",
                                   u"", u"7.1;01/02/2024");
    state.PauseTiming();
    if (window == 0)
      state.SkipWithError("the module did not load");
    f.unload();
    QApplication::processEvents();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ModuleLoad)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

int main(int argc, char **argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fixture().server.reset();
  return 0;
}

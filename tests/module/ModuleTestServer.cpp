// A real application server for the tests that load libCNmIcEnt.so: those must not link the
// server's code themselves (the module carries its own copy of the wire contract, and one process
// cannot register it twice). It serves until its standard input closes, after printing:
//   REGISTRY <class registry file>
//   USER <user>
//   PASSWORD <password>
// With --procesar-retenido, a "Procesar" call prints PROCESAR and then waits (until the client
// cancels, or for a minute) without answering, for tests that end the server mid-run.

#include "tests/support/TestServer.h"

#include <QCoreApplication>
#include <QTextStream>

#include <chrono>
#include <cstdio>
#include <thread>

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  nm::test::TestServerOptions options;
  options.companies = {1, 2};
  if (app.arguments().contains(QStringLiteral("--procesar-retenido")))
    options.operations = [](nm::TGenericOperations &ops) {
      ops.Register(QStringLiteral("Procesar"), [](nm::TGenericCall &call) {
        std::fputs("PROCESAR\n", stdout);
        std::fflush(stdout);
        for (int i = 0; i < 600 && !call.Cancelled(); ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return int32_t(1);
      });
    };
  nm::test::TestServer server(options);
  server.Database().ExecSQL(
      QStringLiteral("INSERT INTO GN_EMPRE (COD_EMPR, NOM_EMPR, NIT_EMPR, COD_DIFL, ACT_ESTA) "
                     "SELECT 2, 'SEGUNDA EMPRESA', 800111222, 1, 'A' "
                     "WHERE NOT EXISTS (SELECT 1 FROM GN_EMPRE WHERE COD_EMPR = 2)"));
  {
    QTextStream out(stdout);
    out << "REGISTRY " << server.RegistryFile() << '\n'
        << "USER " << server.User() << '\n'
        << "PASSWORD " << server.Password() << Qt::endl;
  }
  std::thread watcher([] {
    while (std::fgetc(stdin) != EOF) {
    }
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                              Qt::QueuedConnection);
  });
  const int code = app.exec();
  watcher.join();
  return code;
}

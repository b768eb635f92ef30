// A real application server for the tests that load libCNmIcEnt.so: those must not link the
// server's code themselves (the module carries its own copy of the wire contract, and one process
// cannot register it twice). It serves until its standard input closes, after printing:
//   REGISTRY <class registry file>
//   USER <user>
//   PASSWORD <password>

#include "tests/support/TestServer.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>
#include <thread>

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  nm::test::TestServerOptions options;
  options.companies = {1, 2};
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

/*
 * Fills the session globals from a running test server; the reset has to come first, because it
 * would wipe any value assigned before it.
 */
#include "tests/support/TestSession.h"

#include "framework/ui/Session.h"

namespace nm::test {

void SetHostSessionGlobals(const TestServer &server, const QString &company) {
  ResetSessionGlobals();
  gStParSrv = QStringLiteral("127.0.0.1");
  gStParUsu = server.User();
  gStParPas = server.Password();
  gStParEmp = company;
  gStAliasCnx = QStringLiteral("NIVARA");
  gStProtocolo = QStringLiteral("DCOM");
  gStServerGUID = QStringLiteral("{CA57A568-E356-4074-B9F3-6773DE263E7A}");
  gStServerName = QStringLiteral("QNmIcEnt.QNmIcEntDmr");
}

} // namespace nm::test

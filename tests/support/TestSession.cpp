/*
 * Fills the session globals from a running test server, after a reset so that no value set by an
 * earlier test survives into the next login.
 */
#include "tests/support/TestSession.h"

#include "framework/remote/ServerIdentity.h"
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
  gStServerGUID = kServerClassId;
  gStServerName = kServerProgId;
}

} // namespace nm::test

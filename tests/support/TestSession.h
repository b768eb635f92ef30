#pragma once

// The session a screen starts from in tests: the globals as the suite's host leaves them before a
// screen's creation logs in to a test server.

#include "tests/support/TestServer.h"

#include <QString>

namespace nm::test {

// Resets the session globals, then names `server`'s application server on this machine by its
// DCOM identity, its user and password, and the company to log in to.
void SetHostSessionGlobals(const TestServer &server, const QString &company = QStringLiteral("1"));

} // namespace nm::test

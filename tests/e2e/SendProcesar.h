#pragma once

// "Procesar" sent straight to an end-to-end server on a connection of the test, as the worker
// sends it: login for a company, then the screen's own request for a document over the current
// month. For comparing what the server generates with what the screen saved.

#include "framework/remote/RunMessages.h"
#include "platform/DateTime.h"
#include "tests/e2e/E2eServer.h"

#include <QString>

namespace nm::test {

struct ProcesarOutcome {
  int32_t result = -1; // Generic's result; -1 when the login was refused (a test failure)
  ProcesarReply reply;
};

ProcesarOutcome SendProcesar(const E2eServer &servidor, int empresa, const QString &documento,
                             const QString &corrida);
// The same over the dates given.
ProcesarOutcome SendProcesar(const E2eServer &servidor, int empresa, const QString &documento,
                             const QString &corrida, TDateTime desde, TDateTime hasta);

} // namespace nm::test

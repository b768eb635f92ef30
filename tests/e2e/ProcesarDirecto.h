#pragma once

// "Procesar" sent straight to an end-to-end server on a connection of the test, as the worker
// sends it: login for a company, then the screen's own request for a document over the current
// month. For comparing what the server generates with what the screen saved.

#include "framework/remote/RunMessages.h"
#include "platform/DateTime.h"
#include "tests/e2e/ServidorE2e.h"

#include <QString>

namespace nm::test {

struct TProcesoDirecto {
  int32_t resultado = -1; // Generic's result; -1 when the login was refused (a test failure)
  ProcesarReply respuesta;
};

TProcesoDirecto ProcesarDirecto(const TServidorE2e &servidor, int empresa, const QString &documento,
                                const QString &corrida);
// The same over the dates given.
TProcesoDirecto ProcesarDirecto(const TServidorE2e &servidor, int empresa, const QString &documento,
                                const QString &corrida, TDateTime desde, TDateTime hasta);

} // namespace nm::test

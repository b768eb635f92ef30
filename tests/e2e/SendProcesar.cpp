/*
 * Sends one generation request to a running end-to-end server and hands back the numeric result
 * with the decoded reply. The shorter overload works out the current month's dates and passes them
 * to the longer one. That one activates the server, logs in, and puts the session number from the
 * login reply into the request, so the order of these steps matters.
 */
#include "tests/e2e/SendProcesar.h"

#include "framework/remote/SDCOMConnection.h"
#include "framework/remote/ServerIdentity.h"
#include "platform/DateTime.h"
#include "screen/ConsultasNmIcEnt.h"
#include "screen/Generacion.h"

#include <gtest/gtest.h>

namespace nm::test {

ProcesarOutcome SendProcesar(const E2eServer &servidor, int empresa, const QString &documento,
                             const QString &corrida) {
  int y, m, d;
  DecodeDate(Date(), y, m, d);
  // Both ends are inclusive days: in February 2024 the range runs from the 1st to the 29th.
  return SendProcesar(servidor, empresa, documento, corrida, EncodeDate(y, m, 1),
                      EncodeDate(y, m, DaysInAMonth(y, m)));
}

ProcesarOutcome SendProcesar(const E2eServer &servidor, int empresa, const QString &documento,
                             const QString &corrida, TDateTime desde, TDateTime hasta) {
  servidor.Activate();
  SDCOMConnection cnx;
  cnx.SetServerGUID(kServerClassId);
  cnx.SetServerName(kServerProgId);
  Variant datos = LoginData{QStringLiteral("NOMINA"),
                            servidor.User(),
                            servidor.Password(),
                            QStringLiteral("U"),
                            empresa,
                            QStringLiteral("QNmIcEnt"),
                            QString(),
                            QStringLiteral("DCOM")}
                      .ToVariant();
  Variant sesion;
  QString mensaje;
  ProcesarOutcome proceso;
  if (cnx.AppServer().ProgramLogin(datos, sesion, mensaje).AsInteger() != 0) {
    ADD_FAILURE() << "login to company " << empresa << ": " << mensaje.toStdString();
    // The outcome still holds its initial result of -1 here, and the failure is already recorded
    // against the calling test.
    return proceso;
  }
  const Variant pedido =
      ProcesarRequest{LoginReply::FromVariant(sesion).sessionId,
                      corrida,
                      generation::SqlText(nmicent::ConsultaNmIcEnt().Sql.join(QLatin1Char('\n'))),
                      desde,
                      hasta,
                      documento}
          .ToVariant();
  // Generic gets a copy that it can modify, since the request itself is const.
  Variant pedidoPorReferencia = pedido, respuesta;
  proceso.result = cnx.AppServer().Generic(pedidoPorReferencia, respuesta).AsInteger();
  proceso.reply = ProcesarReply::FromVariant(respuesta);
  return proceso;
}

} // namespace nm::test

#include "appserver/generation/Operations.h"

#include "appserver/generation/Generation.h"
#include "appserver/providers/GenericOperations.h"
#include "framework/remote/RunMessages.h"
#include "framework/remote/ServerErrors.h"
#include "library/data/Statements.h"
#include "platform/DateTime.h"
#include "platform/Exception.h"

#include <QLoggingCategory>

#include <memory>

Q_LOGGING_CATEGORY(lcGenerationStart, "nm.server")

namespace nm::generation {

namespace {

Login FromContext(const TLoginContext &context) {
  // The session of the request is checked by the hook against the user's sessions: the worker
  // logs in on a connection of its own, so it need not be this instance's.
  return {context.company, context.user, context.program};
}

void CheckDate(TDateTime date, const char *which) {
  // Below the first day of year 1 or from the first day of year 10000 on, a date has no text the
  // tables can keep (NaN is outside as well).
  if (!(date >= MinDateTime && date <= MaxDateTime))
    throw EInvalidRequest(QStringLiteral("La fecha %1 de la solicitud (%2) está fuera de las que "
                                         "guardan las tablas: del 01/01/0001 al 31/12/9999.")
                              .arg(QLatin1String(which))
                              .arg(date, 0, 'f', 0));
}

} // namespace

void CheckProcesarRequest(ProcesarRequest &request) {
  CheckDate(request.firstDate, "inicial");
  CheckDate(request.lastDate, "final");
  if (request.document.size() > kLongitudDocumento)
    throw EInvalidRequest(QStringLiteral("El número de documento tiene %1 caracteres; admite "
                                         "hasta %2.")
                              .arg(request.document.size())
                              .arg(kLongitudDocumento));
  // The message holds a braced GUID already: only its letters' case varies.
  request.runId = request.runId.toUpper();
}

void CheckRunProgram(const QString &program) {
  if (program.trimmed().size() > kLongitudPrograma)
    throw EInvalidRequest(QStringLiteral("El programa de la sesión tiene %1 caracteres; una "
                                         "ejecución admite hasta %2.")
                              .arg(program.trimmed().size())
                              .arg(kLongitudPrograma));
}

void RegisterGenerationOperations(TGenericOperations &operations, SDatabase &database,
                                  const RunHistory &history) {
  const TProviderDef *preview = FindProvider(QStringLiteral("DtsPNmIcEnt"));
  if (!preview || preview->statements.empty())
    throw Exception(QStringLiteral("El servidor no tiene registrada la consulta de movimientos "
                                   "DtsPNmIcEnt que la generación lee."));
  auto service = std::make_shared<GenerationService>(database, preview->statements.front().text,
                                                     history, SettingsFromEnvironment());
  // The server starts: runs that a dead process left "in progress" are marked interrupted, so
  // no row keeps its step forever. A database that cannot be reached now is told by the calls.
  try {
    if (const int marked = service->MarkInterrupted(); marked > 0)
      qCInfo(lcGenerationStart) << marked << "run(s) left unfinished by a stopped server marked"
                                << "interrupted";
  } catch (const Exception &e) {
    qCWarning(lcGenerationStart).noquote()
        << "unfinished runs of stopped servers not checked:" << e.Message();
  }
  operations.Register(QStringLiteral("Procesar"),
                      [service](TGenericCall &call) {
                        return service->Procesar(FromContext(call.login), call.request, call.reply,
                                                 [&call] { return call.Cancelled(); });
                      },
                      {.check = [](const TGenericCall &call) {
                        call.RequireSession(ReadRequest<ProcesarRequest>(call.request).sessionId);
                      }});
  operations.Register(QStringLiteral("Progreso"),
                      [service](TGenericCall &call) {
                        return service->Progreso(FromContext(call.login), call.request, call.reply);
                      },
                      {.check = [](const TGenericCall &call) {
                        const ProgresoRequest r = ReadRequest<ProgresoRequest>(call.request);
                        call.RequireCompany(r.company);
                        call.RequireSession(r.sessionId);
                        call.RequireUser(r.user);
                      }});
}

} // namespace nm::generation

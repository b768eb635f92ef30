#include "appserver/ServerOperations.h"

#include "appserver/GenericOperations.h"
#include "appserver/Statements.h"

#ifdef NM_HAVE_GENERATION
#include "appserver/generation/Generation.h"

#include <memory>
#endif

namespace nm {

void RegisterServerOperations([[maybe_unused]] TGenericOperations &operations,
                              [[maybe_unused]] SDatabase &db) {
#ifdef NM_HAVE_GENERATION
  // The run reads the movements the preview shows: the preview provider's statement.
  auto service = std::make_shared<generation::GenerationService>(
      db, FindProvider(QStringLiteral("DtsPNmIcEnt"))->statements.front().text,
      generation::SettingsFromEnvironment());
  // The request names the session of the screen's login, not of the worker's own login: the
  // hook has checked that it belongs to the same user and company, so the run does not compare
  // it with this login's session.
  auto loginOf = [](const TGenericCall &call) {
    generation::Login login;
    login.company = call.login.company;
    login.user = call.login.user;
    login.program = call.login.program;
    return login;
  };
  operations.Register(QStringLiteral("Procesar"),
                      [service, loginOf](TGenericCall &call) {
                        return service->Procesar(loginOf(call), call.request, call.reply,
                                                 [&call] { return call.Cancelled(); });
                      },
                      {.minArgs = 8, .sessionIndex = 1});
  operations.Register(QStringLiteral("Progreso"),
                      [service, loginOf](TGenericCall &call) {
                        return service->Progreso(loginOf(call), call.request, call.reply);
                      },
                      {.minArgs = 6, .sessionIndex = 2, .companyIndex = 1, .userIndex = 4});
#endif
}

} // namespace nm

/*
 * Passes the server's operation hook and database straight to the generation's registration; it
 * adds nothing else.
 */
#include "appserver/commands/ServerOperations.h"

#include "appserver/providers/GenericOperations.h"

#include "appserver/generation/Operations.h"

namespace nm {

void RegisterServerOperations(TGenericOperations &operations, SDatabase &db) {
  generation::RegisterGenerationOperations(operations, db);
}

} // namespace nm

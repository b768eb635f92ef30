#include "appserver/commands/ServerOperations.h"

#include "appserver/providers/GenericOperations.h"

#include "appserver/generation/Operations.h"
#include "appserver/history/StoredRunHistory.h"

namespace nm {

void RegisterServerOperations(TGenericOperations &operations, SDatabase &db) {
  // The run records itself through the history; the history keeps no state of its own.
  static const history::StoredRunHistory kHistory;
  generation::RegisterGenerationOperations(operations, db, kHistory);
}

} // namespace nm

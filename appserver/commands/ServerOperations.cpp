#include "appserver/commands/ServerOperations.h"

#include "appserver/providers/GenericOperations.h"

#ifdef NM_HAVE_GENERATION
#include "appserver/generation/Operations.h"
#endif

namespace nm {

void RegisterServerOperations([[maybe_unused]] TGenericOperations &operations,
                              [[maybe_unused]] SDatabase &db) {
#ifdef NM_HAVE_GENERATION
  generation::RegisterGenerationOperations(operations, db);
#endif
}

} // namespace nm

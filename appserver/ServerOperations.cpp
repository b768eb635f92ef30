#include "appserver/ServerOperations.h"

#include "appserver/GenericOperations.h"

namespace nm {

void RegisterServerOperations(TGenericOperations &, SDatabase &) {}

} // namespace nm

#pragma once

// Errors the server's methods raise for what the application refuses. The service's wall turns
// each into its own gRPC status, so a client tells them from transport faults; their messages
// reach the user unchanged.

#include "platform/Exception.h"

namespace nm {

// A request the method cannot take: wrong argument count or type, a statement that is not
// registered. INVALID_ARGUMENT.
class EInvalidRequest : public Exception {
public:
  using Exception::Exception;
};

// Unknown or expired instance token. UNAUTHENTICATED.
class EUnauthenticated : public Exception {
public:
  using Exception::Exception;
};

// A call that needs a login made before it. FAILED_PRECONDITION.
class ENotLoggedIn : public Exception {
public:
  using Exception::Exception;
};

// A session, company or user that the instance's login does not own. PERMISSION_DENIED.
class EAccessDenied : public Exception {
public:
  using Exception::Exception;
};

// More work at once than the server takes from one caller. RESOURCE_EXHAUSTED.
class ETooBusy : public Exception {
public:
  using Exception::Exception;
};

// A class this server does not serve, a provider or method it does not know. NOT_FOUND.
class ENotServed : public Exception {
public:
  using Exception::Exception;
};

} // namespace nm

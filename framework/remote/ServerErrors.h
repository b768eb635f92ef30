#pragma once

// Errors the application server's methods raise for what the application refuses. The service's
// wall turns each into its own gRPC status, so a client tells them from transport faults; their
// messages reach the user unchanged. Here, below the server's rooms (service, providers, login,
// generation, bridge), so that each raises them without reaching into another.

#include "framework/data/SDatabase.h"
#include "framework/remote/RunMessages.h"
#include "platform/Exception.h"

#include <QString>

#include <functional>

namespace nm {

// A text as a server log line carries it: on one line (control characters, a line break in a
// client's text among them, become blanks) and cut to `max` characters, with the length of the
// whole, so that no value sent by a client can swell the log.
inline QString LogExcerpt(const QString &text, qsizetype max = 240) {
  QString out = text.size() > max ? text.left(max) : text;
  for (QChar &c : out)
    if (c.category() == QChar::Other_Control)
      c = u' ';
  if (text.size() > max)
    out += QStringLiteral("… (%1 caracteres)").arg(text.size());
  return out;
}

// What a client is told of a failure: its message, except for a statement the database refused.
// The database's own text (in its language, with its statement's words) is for the server's log
// only; the client gets a Spanish sentence, which still says when the disk or the database is full
// (the reasons SDatabase puts first).
inline QString ClientMessage(const Exception &e) {
  if (!dynamic_cast<const ESqlError *>(&e))
    return e.Message();
  if (e.Message().contains(QStringLiteral("el disco están llenos")))
    return QStringLiteral("La base de datos o el disco están llenos; no se completó la operación.");
  if (e.Message().contains(QStringLiteral("límite de tamaño de archivo")))
    return QStringLiteral("No se pudo escribir en la base de datos: disco lleno, límite de tamaño "
                          "de archivo o falla del dispositivo; no se completó la operación.");
  return QStringLiteral("La base de datos no pudo completar la operación; el registro del "
                        "servidor guarda el detalle.");
}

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

// A typed message (RunMessages.h) read from a client's request: a malformed one is an invalid
// request of the client.
template <class Message> Message ReadRequest(const Variant &request) {
  try {
    return Message::FromVariant(request);
  } catch (const EInvalidRunMessage &e) {
    throw EInvalidRequest(e.Message());
  }
}

// Ends a call whose caller has left or whose deadline has passed: nothing more is done for it.
inline void ThrowIfCancelled(const std::function<bool()> &cancelled) {
  if (cancelled && cancelled())
    throw Exception(QStringLiteral("La llamada se canceló o venció su plazo; no se hizo nada más"));
}

} // namespace nm

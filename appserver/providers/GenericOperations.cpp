/*
 * Looks up a request's operation by name, checks the values that the request claims against the
 * instance's login, and only then runs the handler. Register stores a handler with its checks
 * under a trimmed, upper-case name; Dispatch finds it the same way. The Require methods of
 * TGenericCall do the comparing, both for Dispatch and for a registration's own check. A failed
 * check leaves by exception, so the steps after it do not run.
 */
#include "appserver/providers/GenericOperations.h"

#include "appserver/login/Sessions.h"
#include "framework/remote/ServerErrors.h"

#include <algorithm>

namespace nm {

void TGenericCall::RequireSession(int32_t sessionId) const {
  if (!sessions_.BelongsTo(sessionId, login.user, login.company))
    throw EAccessDenied(QStringLiteral("La sesión %1 no pertenece al usuario %2 en la empresa %3")
                            .arg(sessionId)
                            .arg(login.user)
                            .arg(login.company));
}

void TGenericCall::RequireCompany(int32_t company) const {
  if (company != login.company)
    throw EAccessDenied(QStringLiteral("No ha iniciado sesión en la empresa %1").arg(company));
}

void TGenericCall::RequireUser(const QString &user) const {
  if (!SameUser(user, login.user))
    throw EAccessDenied(
        QStringLiteral("El usuario %1 no es el usuario de la sesión").arg(user.trimmed()));
}

// An unused index of -1 adds 0 here. With sessionIndex 1, userIndex 3 and the rest at their
// defaults, the maximum of 1, 2, 0, 4 and 1 makes minArgs 4.
void TGenericOperations::Register(const QString &operation, TGenericHandler handler,
                                  TGenericChecks checks) {
  // A checked element must exist, so the request needs at least that many elements.
  checks.minArgs = std::max(
      {checks.minArgs, checks.sessionIndex + 1, checks.companyIndex + 1, checks.userIndex + 1, 1});
  entries_.insert(operation.trimmed().toUpper(), Entry{std::move(handler), checks});
}

bool TGenericOperations::Contains(const QString &operation) const {
  return entries_.contains(operation.trimmed().toUpper());
}

namespace {

int32_t integerAt(const Variant &request, int index, const QString &operation,
                  const QString &what) {
  // The index counts from the array's first element, whatever its low bound is.
  const Variant v = request.At(request.LowBound() + index);
  try {
    // Text is accepted when it converts to a number. A failed conversion is swallowed, so that it
    // ends in the same error below as a value of the wrong type.
    if (v.IsNumeric() || v.IsStr())
      return v.AsInteger();
  } catch (const Exception &) {
  }
  throw EInvalidRequest(QStringLiteral("Generic %1: el elemento %2 (%3) debe ser un número")
                            .arg(operation)
                            .arg(index)
                            .arg(what));
}

} // namespace

int32_t TGenericOperations::Dispatch(TGenericCall &call) const {
  const Variant &request = call.request;
  if (!request.IsArray() || request.IsByteArray() || request.Count() < 1)
    throw EInvalidRequest(
        QStringLiteral("Generic: la solicitud debe ser un arreglo cuyo elemento 0 nombre la "
                       "operación"));
  const Variant name = request.At(request.LowBound());
  if (!name.IsStr())
    throw EInvalidRequest(QStringLiteral("Generic: el elemento 0 debe ser el nombre de la "
                                         "operación"));
  const QString operation = name.AsString();
  const auto it = entries_.constFind(operation.trimmed().toUpper());
  if (it == entries_.constEnd())
    throw EInvalidRequest(QStringLiteral("Operación Generic desconocida: %1").arg(operation));
  // Refers into the registry's entry, as the iterator does, so entries_ must not change while a
  // call is being dispatched.
  const TGenericChecks &checks = it->checks;
  // Must come before the element checks: it guarantees that the positions they read exist.
  if (request.Count() < checks.minArgs)
    throw EInvalidRequest(
        QStringLiteral("Generic %1: la solicitud tiene %2 elementos y necesita %3")
            .arg(operation)
            .arg(request.Count())
            .arg(checks.minArgs));
  if (checks.companyIndex >= 0)
    call.RequireCompany(
        integerAt(request, checks.companyIndex, operation, QStringLiteral("empresa")));
  if (checks.sessionIndex >= 0)
    call.RequireSession(
        integerAt(request, checks.sessionIndex, operation, QStringLiteral("sesión")));
  if (checks.userIndex >= 0) {
    const Variant user = request.At(request.LowBound() + checks.userIndex);
    if (!user.IsStr())
      throw EInvalidRequest(QStringLiteral("Generic %1: el elemento %2 (usuario) debe ser un texto")
                                .arg(operation)
                                .arg(checks.userIndex));
    call.RequireUser(user.AsString());
  }
  // Runs last, so it can count on the registered company, session and user having been accepted.
  if (checks.check)
    checks.check(call);
  return it->handler(call);
}

} // namespace nm

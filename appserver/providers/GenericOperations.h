#pragma once

// The hook of the server's Generic method. Generic dispatches on element 0 of its request array
// (the operation's name, compared without regard to case) to a handler registered here; an
// operation that nobody registered fails with «Operación Generic desconocida: X».
//
// A handler runs on one of the server's threads, for an instance that has logged in:
//
//   int32_t Procesar(nm::TGenericCall &call) {
//     const nm::Variant &req = call.request;        // [0] "Procesar", [1] session ...
//     QSqlQuery q = call.db.Execute(sql, params);   // this thread's connection
//     if (call.Cancelled()) ...                      // the client gave up: stop early
//     call.reply = nm::VarArrayOf({0, 0, name, nm::Variant(bytes)});
//     return 0;                                      // Generic's result
//   }
//   ops.Register("Procesar", Procesar, {.check = [](const nm::TGenericCall &call) {
//     call.RequireSession(nm::ReadRequest<nm::ProcesarRequest>(call.request).sessionId);
//   }});
//
// Checks made before a handler runs, from its registration: the request is a variant array with
// at least minArgs elements; the element at sessionIndex names a session of the logged-in user
// and company; the element at companyIndex is the logged-in company; the element at userIndex
// is the logged-in user (trimmed, without regard to case); then the registration's own check,
// which reads a typed request and calls RequireSession, RequireCompany, RequireUser. A failed
// check is refused with a clear message and the handler does not run.
//
// Errors: a handler raises nm::Exception (or one of ServerErrors.h) with a Spanish message; the
// client receives it as the call's error. What the handler left in reply is then dropped.
//
// Ownership and threads: the registry is filled before the server starts and only read after;
// handlers may run at the same time on several threads, each with its own TGenericCall.

#include "appserver/login/LoginContext.h"
#include "platform/Variant.h"

#include <QMap>
#include <QString>

#include <cstdint>
#include <functional>

namespace nm {

class SDatabase;
class TSessionStore;

class TGenericCall {
public:
  TGenericCall(const TLoginContext &login, SDatabase &db, const TSessionStore &sessions,
               std::function<bool()> cancelled, const Variant &request, Variant &reply)
      : login(login), db(db), request(request), reply(reply), sessions_(sessions),
        cancelled_(std::move(cancelled)) {}

  const TLoginContext &login; // the instance's login
  SDatabase &db;              // the server's database; connections are per thread
  const Variant &request;     // the request array, element 0 names the operation
  Variant &reply;             // the reply the client reads (an empty array on entry)

  // True once the client has gone away, cancelled or passed its deadline.
  bool Cancelled() const { return cancelled_ && cancelled_(); }

  // EAccessDenied unless the session belongs to the logged-in user and company.
  void RequireSession(int32_t sessionId) const;
  // EAccessDenied unless it is the logged-in company.
  void RequireCompany(int32_t company) const;
  // EAccessDenied unless it is the logged-in user (trimmed, without regard to case).
  void RequireUser(const QString &user) const;

private:
  const TSessionStore &sessions_;
  std::function<bool()> cancelled_;
};

// The result of Generic; the handler fills call.reply.
using TGenericHandler = std::function<int32_t(TGenericCall &call)>;

struct TGenericChecks {
  int minArgs = 1;
  int sessionIndex = -1;
  int companyIndex = -1;
  int userIndex = -1;
  // A check of its own, after the others: an operation whose request is a typed message
  // (framework/remote/RunMessages.h) reads it there and checks the values it names, so the
  // elements' positions are known in one place.
  std::function<void(const TGenericCall &call)> check{};
};

class TGenericOperations {
public:
  // Replaces an earlier registration of the same name.
  void Register(const QString &operation, TGenericHandler handler, TGenericChecks checks = {});
  bool Contains(const QString &operation) const;

  // Checks the request and runs its handler. EInvalidRequest for a request that is not an
  // array, names no operation or an unknown one, or is too short; EAccessDenied from the checks.
  int32_t Dispatch(TGenericCall &call) const;

private:
  struct Entry {
    TGenericHandler handler;
    TGenericChecks checks;
  };
  QMap<QString, Entry> entries_; // names upper-cased
};

} // namespace nm

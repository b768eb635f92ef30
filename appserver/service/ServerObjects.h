#pragma once

// The application server's objects and methods, apart from the wire. An instance is one server
// object, like one automation object: created by CreateInstance under a random token, it holds
// its login until it is released or stays unused longer than the idle limit.
//
// Methods (names compared without regard to case, arguments by reference):
//   ProgramLogin(V login data, V reply, S message)     no login needed
//   BuscarFechaServidor()                              no login needed
//   Set_Appserver(S protocol, S server)                no login needed; nothing to do here
//   Generic(V request, V reply)                        providers/GenericOperations.h
//   EjecutarSQL(V statement data, V unused, S message) registered statements only
//   DiviPol(V codes, V names, S message)               country, department, municipality,
//                                                      locality names
// Providers: library/data/Statements.h.
//
// Threading: every public method may run on several threads at once; the database connection is
// per thread (SDatabase). Instances live in the database (Instances.h), so any server process on
// it answers a call of an instance another one created; only the count of open streams per
// instance is this process's (under a brief lock).

#include "appserver/login/LoginContext.h"
#include "appserver/login/ProgramLogin.h"
#include "appserver/login/Sessions.h"
#include "appserver/providers/GenericOperations.h"
#include "appserver/service/Instances.h"
#include "appserver/service/ServerSettings.h"
#include "framework/data/Params.h"
#include "platform/Variant.h"

#include "proto/appserver.pb.h"

#include <QString>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace nm {

class SDatabase;

struct TServerIdentity {
  QString classId = kServerClassId;
  QString progId = kServerProgId;
  QString publicKeyToken;
};

class TServerObjects {
public:
  // The database and the operations must outlive these objects.
  TServerObjects(SDatabase &db, const TGenericOperations &operations,
                 const TServerSettings &settings, TServerIdentity identity = {});

  const TServerIdentity &Identity() const { return identity_; }

  // ENotServed when the class asked for is not the one served.
  rpc::Instance CreateInstance(const QString &classId, const QString &progId);
  void ReleaseInstance(const QString &token);

  // Runs a method; the arguments are changed in place as the method leaves them. `cancelled`
  // tells whether the caller has left or its deadline has passed: then the work stops. `peer`
  // is the caller's address as the transport gives it (for the login's delays and logs). The
  // database is used through `onDatabase` (empty: on this thread): once for every method but the
  // login, whose password check and waits are outside it.
  Variant Invoke(const QString &token, const QString &method, std::vector<Variant> &args,
                 const std::function<bool()> &cancelled, const QString &peer = QString(),
                 const TOnDatabase &onDatabase = {});

  // Runs a provider's statement and hands its rows to `write` in packets (the first carries
  // the field definitions). `write` returns false when the client has gone; the fetch stops.
  // ETooBusy when the instance, or its user, already has as many streams open as the settings
  // allow.
  void GetRecords(const QString &token, const QString &provider, const QString &commandText,
                  const TParams &params, const std::function<bool(rpc::RecordPacket &)> &write,
                  const std::function<bool()> &cancelled);

  // Instances alive now (for tests and logs).
  int InstanceCount();

  const TServerSettings &Settings() const { return settings_; }

private:
  static TLoginContext requireLogin(const TInstanceUse &use, const QString &method);
  std::chrono::milliseconds idleLimit() const;

  // Routes the login to its checks (login/ProgramLogin.h) and gives the instance its place.
  Variant programLogin(const QString &token, std::vector<Variant> &args,
                       const std::function<bool()> &cancelled, const QString &peer,
                       const TOnDatabase &onDatabase);
  // Every method but the login, on a thread that may use the database.
  Variant invokeHere(const QString &token, const QString &method, std::vector<Variant> &args,
                     const std::function<bool()> &cancelled);
  Variant ejecutarSql(const TLoginContext &login, std::vector<Variant> &args);
  Variant diviPol(std::vector<Variant> &args);
  Variant generic(const TLoginContext &login, std::vector<Variant> &args,
                  const std::function<bool()> &cancelled);

  SDatabase &db_;
  const TGenericOperations &operations_;
  TServerSettings settings_;
  TServerIdentity identity_;
  TSessionStore sessions_;
  TProgramLogin login_;
  // In the database, so that every server process on it answers for every instance.
  TInstanceStore instances_;
  // Record streams open in this process, by instance token and by user code in capitals (under
  // mutex_).
  std::mutex mutex_;
  std::map<QString, int> openStreams_;
  std::map<QString, int> userStreams_;
};

// Whether a request for a class by id and ProgID (either may be empty, not both) names the class
// served as `servedClassId` / `servedProgId`; compared without regard to case.
bool NamesServedClass(const QString &classId, const QString &progId, const QString &servedClassId,
                      const QString &servedProgId);

} // namespace nm

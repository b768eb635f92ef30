#pragma once

// The server's instances, kept in the database table GN_INSRV: one row per instance, keyed by
// the SHA-256 of its token (the token itself is only ever held by the client), with its login
// once it has logged in and the moment it was last used. Any server process on the same database
// therefore answers any call of any instance, whichever process created it: a client may spread
// its calls over several servers, and a restart loses no instance.
//
//   TInstanceStore store(db, {.idle = std::chrono::hours(8), .perUser = 64});
//   const QString token = store.Create();
//   TInstanceUse use = store.Use(token);                      // EUnauthenticated when unknown
//   store.RequireRoom(token, user);                           // EInstanceLimit over the cap
//   store.SetLogin(token, login);
//
// Revocation: the same read that finds the instance checks its login against the user's row, so
// a user made inactive, removed from the login's company (GN_USUEM) or whose password changed
// since the login (VER_CLAV) loses every instance at its next call, whatever the idle limit says.
//
// Expiry: an instance unused longer than the idle limit is refused and removed; DropExpired
// removes them all, and the sessions (GN_SESRV) that no instance holds any more once they are
// older than the same limit. Its last use is written at most every tenth of the limit (and at
// least every minute), not at every call.
//
// Threading: every method may be called from any thread (the database keeps one connection per
// thread).

#include "appserver/login/LoginContext.h"
#include "platform/Exception.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <optional>

namespace nm {

class SDatabase;
class TSessionStore;

// A login that would exceed the instances its user may hold. RESOURCE_EXHAUSTED.
class EInstanceLimit : public Exception {
public:
  using Exception::Exception;
};

// What a call finds of its instance.
struct TInstanceUse {
  // The instance's login; nothing before it has logged in or once its login was revoked.
  std::optional<TLoginContext> login;
  // Why the login was just revoked (Spanish, for the caller); empty otherwise. The instance
  // stays, without a login: it may log in again.
  QString revoked;
};

struct TInstanceLimits {
  std::chrono::milliseconds idle = std::chrono::hours(8);
  // Logged-in instances one user may hold at once.
  int perUser = 64;
};

class TInstanceStore {
public:
  // The database and the sessions must outlive the store.
  TInstanceStore(SDatabase &db, TSessionStore &sessions, TInstanceLimits limits);

  // A new instance, not logged in; returns its random 128-bit token (32 hexadecimal digits).
  QString Create();
  // Forgets the instance; an unknown token is ignored.
  void Release(const QString &token);
  // The instance's login, checked against its user's row, and a mark of its use (not for a
  // revoked login). One read of the database unless the use is marked or a login revoked.
  // EUnauthenticated when the token is unknown or the instance has expired.
  TInstanceUse Use(const QString &token);
  // EInstanceLimit when the user already holds perUser logged-in instances besides this one.
  void RequireRoom(const QString &token, const QString &user);
  // The instance's login from now on (a second login replaces the first). EUnauthenticated when
  // the instance has gone meanwhile. Logins of one user at the same moment may all have found
  // room: each checks again once it holds its place, and one that finds the limit passed gives
  // its place back (the instance is left without a login) and raises EInstanceLimit, so the user
  // never holds more than perUser, on any number of servers.
  void SetLogin(const QString &token, const TLoginContext &login);
  // Instances alive now (for tests and logs).
  int Count();
  // Removes expired instances and the old sessions no instance holds; at most once per tenth of
  // the idle limit (and once a minute) unless `now` is true.
  void DropExpired(bool now = false);

private:
  void clearLogin(const QString &token);

  SDatabase &db_;
  TSessionStore &sessions_;
  TInstanceLimits limits_;
  std::atomic<int64_t> lastSweepMs_{0};
};

// A random 128-bit token as 32 hexadecimal digits.
QString NewInstanceToken();
// The key an instance's token is kept under: its SHA-256, in hexadecimal.
QString InstanceKey(const QString &token);

} // namespace nm

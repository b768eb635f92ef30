#pragma once

// ProgramLogin's checks: the user's row, the delays after failed attempts, the password, the
// user's state and its access to the company, and the move of an old password hash to today's
// work factors. The service only routes the call: once the checks pass it gives the instance its
// place and session, then tells Succeeded.
//
// Threading: Check and Succeeded may run on several threads at once (the throttle locks itself;
// the database connection is per thread, used where Check's `onDatabase` runs its steps).

#include "appserver/login/LoginContext.h"
#include "appserver/login/LoginThrottle.h"
#include "framework/remote/RunMessages.h"

#include <QString>

#include <cstdint>
#include <functional>

namespace nm {

class SDatabase;

// The longest texts a login takes; longer ones are refused before anything is read or written.
// The user code is GN_USUAR.COD_USUA's width. The other texts are kept in GN_INSRV's unbounded
// columns, so their bounds come from where else they go or what they can be: the program is
// written beside a run's rows (GN_RGPRO.COD_PROG, GN_DLOGE.COD_PROG); the connection alias is a
// name, as wide as the schema's names (GN_PROGR.NOM_PROG); the client's address is an IP address
// as text, the longest being an IPv6 one with an IPv4 tail (45) and a zone (% and an interface
// name of up to 15), rounded up to 64; the protocol is a short word (DCOM, TCP, TLS).
inline constexpr int kLoginUserLength = 30;
inline constexpr int kLoginProgramLength = 8;
inline constexpr int kLoginAliasLength = 60;
inline constexpr int kLoginAddressLength = 64;
inline constexpr int kLoginProtocolLength = 20;

struct TLoginCheck {
  // 0: passed; 1: refused (too many failed attempts, wrong user or password, inactive user);
  // 2: the user has no access to the company.
  int32_t code = 0;
  QString message; // the refusal, as the client shows it
  // When passed: the login as it will be kept, without its session yet.
  TLoginContext login;
};

class TProgramLogin {
public:
  // The database must outlive the object; the delays are the settings' LoginDelayMs and
  // LoginDelayMaxMs.
  TProgramLogin(SDatabase &db, int delayMs, int delayMaxMs);

  // `peer` is the caller's address as the transport gives it. Exception when `cancelled` says
  // the caller has left (then no login is given); EInvalidRequest, before any read or write, when
  // a text (blanks around it left out, as the login keeps it) is longer than its bound above.
  // Every use of the database goes through `onDatabase`; the password's check and hash, and the
  // waits for other attempts, do not.
  TLoginCheck Check(const LoginData &data, const QString &peer,
                    const std::function<bool()> &cancelled, const TOnDatabase &onDatabase = {});
  // The login took its place: what this process counted against its code and peer is cleared.
  void Succeeded(const LoginData &data, const QString &peer);

private:
  // The user's password version from now on.
  int32_t rehash(const QString &storedUser, const QString &oldHash, int32_t version,
                 const QString &password, const TOnDatabase &onDatabase);

  SDatabase &db_;
  TLoginThrottle throttle_;
};

} // namespace nm

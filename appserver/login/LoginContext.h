#pragma once

// What an instance's login established: who called and for which company and session.

#include <QString>

#include <cstdint>

namespace nm {

struct TLoginContext {
  QString user;     // COD_USUA as stored in GN_USUAR
  QString userName; // NOM_USUA
  QString userType; // TIP_USUA
  // Company logged into; 0 when the login named none yet (then only the user's company list and
  // the calls that name no company are open to it).
  int16_t company = 0;
  // Session created by this login; names the run in the logs and registries (RMT_LOGP,
  // RMT_IPRO).
  int32_t sessionId = 0;
  QString program;  // login data [5]
  QString alias;    // login data [0]
  QString clientIp; // login data [6], as the client states it
  QString protocol; // login data [7]
  // The user's password version (GN_USUAR.VER_CLAV) that the login checked: a later change of
  // the password ends the login.
  int32_t passwordVersion = 0;
};

} // namespace nm

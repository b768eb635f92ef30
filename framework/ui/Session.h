#pragma once

// The session's process-wide values. The module's load export writes the host's values; the base
// form's creation fills those the module never writes (user, password, company, user type,
// client address, session identifier). They are plain variables read from the user-interface
// thread and from the generation worker; nothing writes them while a run is going on, so no lock
// guards them.

#include "platform/Strings.h"

#include <QString>

#include <cstdint>
#include <memory>

namespace nm {

// Handle of the host's task window.
extern int32_t gHandleTareas;

// Values handed over by the host.
extern QString gStParSrv;    // application-server computer
extern QString gStParUsu;    // user
extern QString gStParPas;    // password: kept here and in the login call only, never logged
extern QString gStParEmp;    // company
extern QString gStParHpv;    // free parameter string (the parser leaves its "AND" clause here)
extern QString gStAliasCnx;  // connection alias
extern QString gStProtocolo; // "DCOM" for the direct server, anything else for the local bridge

// Identities of this module's application server, fixed on every load.
extern QString gStServerGUID;
extern QString gStServerName;
extern QString gStServerGUIDNet;
extern QString gStServerNameNet;
extern QString gStPublicKeyToken;

// Client version and date, from the host's version text "version;date".
extern QString gStVersionCliente;
extern QString gStFechaCliente;

// Words of the parameter string in order; created anew by each parse, absent until the first.
extern std::unique_ptr<TStringList> gSlParams;

// Program code of the running screen.
extern QString gStNombProg;

// Filled by the base form's login.
extern QString gStCodiUsua;
extern QString gStPassUsua; // never logged, printed or stored
extern QString gStTipoUsuario;
extern QString gStDirIP;
extern QString gStCodiEmpr; // decimal text of the company code
extern int32_t gInSessionID;

// Back to the state of a process that never loaded a session (tests start clean with it).
void ResetSessionGlobals();

} // namespace nm

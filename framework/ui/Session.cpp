/*
 * Defines the session's shared variables and the one function that empties them. They start out
 * empty, zero or null, and ResetSessionGlobals restores that state.
 */
#include "framework/ui/Session.h"

namespace nm {

int32_t gHandleTareas = 0;

QString gStParSrv;
QString gStParUsu;
QString gStParPas;
QString gStParEmp;
QString gStParHpv;
QString gStAliasCnx;
QString gStProtocolo;

QString gStServerGUID;
QString gStServerName;
QString gStServerGUIDNet;
QString gStServerNameNet;
QString gStPublicKeyToken;

QString gStVersionCliente;
QString gStFechaCliente;

std::unique_ptr<TStringList> gSlParams;

QString gStNombProg;

QString gStCodiUsua;
QString gStPassUsua;
QString gStTipoUsuario;
QString gStDirIP;
QString gStCodiEmpr;
int32_t gInSessionID = 0;

// Texts are cleared through a list of pointers, so a new text variable must be added to the list
// or it will keep its value across a reset.
void ResetSessionGlobals() {
  gHandleTareas = 0;
  for (QString *text :
       {&gStParSrv,        &gStParUsu,        &gStParEmp,         &gStParHpv,
        &gStAliasCnx,      &gStProtocolo,     &gStServerGUID,     &gStServerName,
        &gStServerGUIDNet, &gStServerNameNet, &gStPublicKeyToken, &gStVersionCliente,
        &gStFechaCliente,  &gStNombProg,      &gStCodiUsua,       &gStTipoUsuario,
        &gStDirIP,         &gStCodiEmpr,      &gStParPas,         &gStPassUsua})
    text->clear();
  // Leaves a null pointer rather than an empty list, so readers must test it before use.
  gSlParams.reset();
  gInSessionID = 0;
}

} // namespace nm

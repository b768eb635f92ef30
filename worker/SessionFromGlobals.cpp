#include "framework/ui/Session.h"
#include "worker/ThGenerador.h"

namespace nm {

TWorkerSession SessionFromGlobals() {
  TWorkerSession s;
  s.AliasCnx = gStAliasCnx;
  s.CodiUsua = gStCodiUsua;
  s.PassUsua = gStPassUsua;
  s.TipoUsuario = gStTipoUsuario;
  s.CodiEmpr = gStCodiEmpr;
  s.NombProg = gStNombProg;
  s.DirIP = gStDirIP;
  s.Protocolo = gStProtocolo;
  s.ParSrv = gStParSrv;
  s.ServerGUID = gStServerGUID;
  s.ServerName = gStServerName;
  s.ServerGUIDNet = gStServerGUIDNet;
  s.ServerNameNet = gStServerNameNet;
  s.PublicKeyToken = gStPublicKeyToken;
  return s;
}

} // namespace nm

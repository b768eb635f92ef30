#pragma once

// The session values the generation worker reads: the login data of the run and where the
// server is. Read from the process's session globals when the worker starts its run; nothing
// writes them while a run goes on.

#include <QString>

namespace nm {

struct TWorkerSession {
  QString AliasCnx;
  QString CodiUsua;
  QString PassUsua;
  QString TipoUsuario;
  // Decimal text; the login data carries it as a 32-bit integer.
  QString CodiEmpr;
  QString NombProg;
  QString DirIP;
  QString Protocolo;
  QString ParSrv;
  QString ServerGUID;
  QString ServerName;
  QString ServerGUIDNet;
  QString ServerNameNet;
  QString PublicKeyToken;
};

} // namespace nm

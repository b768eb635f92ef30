#pragma once

// What the generation worker needs of its own connection to the application server: the
// connection's identity settings, open and close, and the three remote calls of a run. The
// production connection is an SDCOMConnection with the typed calls of TAppServer
// (RemoteConnection.cpp); a worker can be given another, for instance to observe the calls.
//
// One object serves one run and is used from the worker's thread only (but for Cancelar).

#include "platform/Variant.h"

#include <QString>

#include <functional>
#include <memory>

namespace nm {

// Where the worker's connection points. The component's own identity and its public-key token
// are the settings the bridge needs; for DCOM they stay empty.
struct TConnectionTarget {
  QString ComputerName;
  QString ServerGUID;
  QString ServerName;
  QString OwnServerGUID;
  QString OwnServerName;
  QString PublicKeyToken;
};

class TWorkerConnection {
public:
  virtual ~TWorkerConnection() = default;

  virtual void Close() = 0;
  virtual void Configure(const TConnectionTarget &destino) = 0;
  // Connects; fails with ERemoteError naming the endpoint that could not be reached.
  virtual void Open() = 0;
  // Drops every reference to the server object (after Close).
  virtual void ReleaseServer() = 0;
  // Makes the call in progress, if any, fail at once. The only member another thread may call.
  virtual void Cancel() {}

  // Remote calls, arguments by reference as the server may write them.
  virtual Variant Set_Appserver(QString &protocolo, QString &servidor) = 0;
  virtual int32_t ProgramLogin(Variant &datos, Variant &respuesta, QString &mensaje) = 0;
  virtual Variant Generic(Variant &peticion, Variant &respuesta) = 0;
};

using TWorkerConnectionFactory = std::function<std::unique_ptr<TWorkerConnection>()>;

} // namespace nm

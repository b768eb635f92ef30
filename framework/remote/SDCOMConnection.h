#pragma once

// SDCOMConnection: the connection to the suite's application server. It names the server the way
// the suite's screens do, by computer, class id and ProgID; the class registry (ClassRegistry.h)
// turns that identity into an endpoint: a TCP port on ComputerName for the application server,
// a local socket of this machine for the bridge. Once connected, AppServer() is the server object:
// its methods are called late-bound, by name, with every argument by reference, so the caller
// reads the out-arguments after the call.
//
//   SDCOMConnection cnx;
//   cnx.SetComputerName(gStParSrv);
//   cnx.SetServerGUID(gStServerGUID);
//   cnx.SetServerName(gStServerName);
//   cnx.Open();                                   // ERemoteError naming the endpoint on failure
//   Variant login = VarArrayOf({...}), reply = VarArrayOf({});
//   Variant message = QString();
//   int rc = cnx.AppServer().Invoke("ProgramLogin", {&login, &reply, &message}).AsInteger();
//
// Identity: when an instance is created the server names itself (class id, ProgID and, for the
// bridge, its public key token). Open() refuses a peer whose class id or ProgID differs from
// ServerGUID/ServerName, and, when SPublicKeyToken is set, whose token differs from it; so a
// wrong registry entry or another program on the socket is caught at connect.
//
// Security: a connection to another computer uses TLS, the server's certificate checked against
// the authority that the registry's [TLS] section names; plain TCP is used only on this machine
// (ComputerName empty, "localhost" or a loopback address) and on local sockets.
//
// Deadlines: every call has one, from the registry's [Timeouts] section or the environment
// (NIVARA_CALL_TIMEOUT_MS, NIVARA_GENERIC_TIMEOUT_MS); SetCallTimeoutMs overrides it. A failed
// call raises ERemoteError with the server's message; a transport failure names the endpoint.
//
// Threading: one connection belongs to the thread that uses it (a worker makes its own). Only
// Cancel() may be called from another thread. Channels are shared per process and endpoint.

#include "framework/data/RemoteProvider.h"
#include "platform/Variant.h"

#include <QByteArrayView>
#include <QObject>
#include <QString>
#include <QVector>

#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

namespace nm {

class SDCOMConnection;
class TRemoteChannel;

// How the connection protects a TCP endpoint. Auto: TLS towards another computer or when the
// registry asks for it, plain TCP on this machine. Tcp: plain TCP, refused towards another
// computer. Tls: always TLS. Local sockets are never encrypted (they do not leave the machine).
enum class TTransport { Auto, Tcp, Tls };

// The server object of a connection (the automation object of the suite's server). Valid while
// its connection is open; belongs to the connection.
class TAppServer {
public:
  // Calls `method` with the arguments by reference: each Variant is sent and, after the call,
  // holds the value the server left in it. Returns the method's result. ERemoteError with the
  // server's message when the server refuses or fails the call, or naming the endpoint when
  // the server cannot be reached or the deadline passes.
  Variant Invoke(const QString &method, const QVector<Variant *> &args);
  Variant Invoke(const QString &method, std::initializer_list<Variant *> args) {
    return Invoke(method, QVector<Variant *>(args));
  }

  // Where the pieces of a streamed byte string belong in the reply: element `element` of the
  // array in argument `argument` (both -1: nothing was streamed).
  struct TStreamedPlace {
    int argument = -1;
    int element = -1;
  };
  // As Invoke, with the server sending one large byte string of the reply (a generation's file)
  // in pieces: each goes to `piece` as it arrives, and `place` says afterwards where they belong
  // (that value is left empty in the arguments). A server without streamed calls answers as
  // Invoke does, with the bytes in their place. Invoke("Generic") goes this way and puts the
  // pieces together in their place, so its callers get the reply whole.
  Variant InvokeStreamed(const QString &method, const QVector<Variant *> &args,
                         const std::function<void(QByteArrayView)> &piece, TStreamedPlace &place);

  // Typed forms of the server's methods (S arguments are texts by reference).
  Variant Set_Appserver(QString &protocol, QString &server);
  Variant ProgramLogin(Variant &loginData, Variant &reply, QString &message);
  Variant Generic(Variant &request, Variant &reply);
  Variant BuscarFechaServidor();
  Variant EjecutarSQL(Variant &statement, Variant &unused, QString &message);
  Variant DiviPol(Variant &codes, Variant &results, QString &message);

private:
  friend class SDCOMConnection;
  explicit TAppServer(SDCOMConnection &owner) : owner_(owner) {}
  SDCOMConnection &owner_;
};

// Also the remote feed of client datasets: SClientDataSet::SetRemoteServer(&connection).
class SDCOMConnection : public QObject, public TRemoteProviderServer {
  Q_OBJECT

public:
  explicit SDCOMConnection(QObject *owner = nullptr);
  ~SDCOMConnection() override;

  // Computer of the application server; empty means this machine. Changing any identity
  // setting of an open connection closes it.
  QString ComputerName() const { return computerName_; }
  void SetComputerName(const QString &name);
  // Class id ("{...}") and ProgID of the server object to create.
  QString ServerGUID() const { return serverGuid_; }
  void SetServerGUID(const QString &guid);
  QString ServerName() const { return serverName_; }
  void SetServerName(const QString &name);

  // The component's own server identity and public-key-token settings, set for the bridge (the
  // worker sets them to the bridge's class id, ProgID and token, and empties them for a direct
  // connection). When set, the peer must name exactly this identity.
  QString SServerGUID() const { return sServerGuid_; }
  void SetSServerGUID(const QString &guid);
  QString SServerName() const { return sServerName_; }
  void SetSServerName(const QString &name);
  QString SPublicKeyToken() const { return sPublicKeyToken_; }
  void SetSPublicKeyToken(const QString &token);

  // Class registry file; empty: the default (ClassRegistry::DefaultFile()).
  QString RegistryFile() const { return registryFile_; }
  void SetRegistryFile(const QString &file);

  TTransport Transport() const { return transport_; }
  void SetTransport(TTransport transport);

  // Deadlines in milliseconds of every call but Generic and record fetches, of Generic, and of a
  // whole record fetch; 0 (the default): from the registry's settings.
  int CallTimeoutMs() const { return callTimeoutMs_; }
  void SetCallTimeoutMs(int ms) { callTimeoutMs_ = ms; }
  int GenericTimeoutMs() const { return genericTimeoutMs_; }
  void SetGenericTimeoutMs(int ms) { genericTimeoutMs_ = ms; }
  int FetchTimeoutMs() const { return fetchTimeoutMs_; }
  void SetFetchTimeoutMs(int ms) { fetchTimeoutMs_ = ms; }

  bool Connected() const { return connected_; }
  void SetConnected(bool on) { on ? Open() : Close(); }
  // Resolves the endpoint, creates the server object and checks its identity. Does nothing when
  // already connected. ERemoteError on failure (the connection stays closed).
  void Open();
  // Releases the server object (best effort) and closes. Never throws.
  void Close();

  // The server object; opens the connection first when it is closed (ERemoteError when that
  // fails).
  TAppServer &AppServer();

  // Endpoint as messages name it ("tcp://host:port", "unix:/path"); empty before Open.
  QString Endpoint() const { return endpoint_; }

  // Reads a provider's rows on the server: the provider name, the command text (empty: the
  // provider's own statement) and the parameter values by name. The sink gets the field
  // definitions, then the rows packet by packet as they arrive (they are never all held at once
  // here). Opens the connection when it is closed. ERemoteError with the server's message on
  // failure; packets already delivered stay delivered.
  void FetchRecords(const QString &providerName, const QString &commandText, const TParams &params,
                    TRecordSink &sink) override;

  // Cancels the call in progress, if any; safe from any thread. The call fails with
  // ERemoteError «Llamada cancelada».
  void Cancel();

  // The call in progress, shared with Cancel(); internal.
  struct CallState;

private:
  friend class TAppServer;
  Variant invoke(const QString &method, const QVector<Variant *> &args);
  Variant invokeStreamed(const QString &method, const QVector<Variant *> &args,
                         const std::function<void(QByteArrayView)> &piece,
                         TAppServer::TStreamedPlace &place);
  void identityChanged();

  QString computerName_;
  QString serverGuid_;
  QString serverName_;
  QString sServerGuid_;
  QString sServerName_;
  QString sPublicKeyToken_;
  QString registryFile_;
  TTransport transport_ = TTransport::Auto;
  int callTimeoutMs_ = 0;
  int genericTimeoutMs_ = 0;
  int fetchTimeoutMs_ = 0;
  // Deadlines in force for the open connection (settings resolved at Open).
  int callMs_ = 0;
  int genericMs_ = 0;
  int fetchMs_ = 0;

  bool connected_ = false;
  QString endpoint_;
  QString token_;
  std::shared_ptr<TRemoteChannel> channel_;
  TAppServer appServer_{*this};
  std::shared_ptr<CallState> callState_;
};

} // namespace nm

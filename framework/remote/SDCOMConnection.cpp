/*
 * Connects to an application server object over gRPC and carries its method calls and record
 * fetches. Open finds the class in the registry, builds a target, takes the shared channel for it,
 * creates an instance and checks the identity it answers with. The instance's token then goes with
 * each request until Close releases it. TAppServer's methods wrap their arguments in variants and
 * go through invoke or invokeStreamed, which open the connection when needed. While a call runs,
 * CurrentCall publishes its context in the shared CallState, where Cancel can reach it from
 * another thread.
 */
#include "framework/remote/SDCOMConnection.h"

#include "framework/remote/CallErrors.h"
#include "framework/remote/ClassRegistry.h"
#include "framework/remote/RemoteChannel.h"
#include "framework/remote/WireFormat.h"
#include "platform/Exception.h"

#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QHostInfo>
#include <QLoggingCategory>

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcRemote, "nm.remote")

namespace nm {

// ---- channels ----

std::shared_ptr<TRemoteChannel> TRemoteChannel::Get(const TChannelTarget &target) {
  static std::mutex mutex;
  // Weak references: the map keeps no channel alive, so one closes when the last connection using
  // it lets go, and the next Get builds a new one.
  static std::map<QString, std::weak_ptr<TRemoteChannel>> channels;
  // Security is part of the key: plain and TLS channels to one address are kept apart, and so are
  // TLS channels with different authorities or expected names.
  const QString key = target.target + QLatin1Char('|') +
                      (target.tls ? target.caPem + QLatin1Char('|') + target.serverNameOverride
                                  : QStringLiteral("plain"));
  // Held from the lookup to the insertion, so two threads asking for the same target at once end
  // up with one channel.
  std::lock_guard lock(mutex);
  if (auto existing = channels[key].lock())
    return existing;
  // gRPC's default limit for a received message is 4 MB, too little for a reply that carries a
  // file.
  grpc::ChannelArguments args;
  args.SetMaxReceiveMessageSize(kClientMaxReceiveBytes);
  args.SetMaxSendMessageSize(kClientMaxReceiveBytes);
  if (target.balanced) {
    // gRPC's own client-side balancing: one subchannel per server, each call on the next one
    // that is connected; a server that is down is left out until it answers again.
    args.SetLoadBalancingPolicyName("round_robin");
    // A list of numeric addresses holds no server name, so the name is handed over separately.
    if (!target.authority.isEmpty())
      args.SetString(GRPC_ARG_DEFAULT_AUTHORITY, target.authority.toStdString());
  }
  std::shared_ptr<grpc::ChannelCredentials> creds;
  if (target.tls) {
    grpc::SslCredentialsOptions ssl;
    ssl.pem_root_certs = target.caPem.toStdString();
    creds = grpc::SslCredentials(ssl);
    if (!target.serverNameOverride.isEmpty())
      args.SetSslTargetNameOverride(target.serverNameOverride.toStdString());
  } else {
    creds = grpc::InsecureChannelCredentials();
  }
  auto channel = std::shared_ptr<TRemoteChannel>(new TRemoteChannel);
  channel->endpoint_ = target.endpoint;
  channel->channel_ = grpc::CreateCustomChannel(target.target.toStdString(), creds, args);
  channel->stub_ = rpc::AppServer::NewStub(channel->channel_);
  channels[key] = channel;
  return channel;
}

// ---- call state shared with Cancel() ----

struct SDCOMConnection::CallState {
  // Guards both fields below, which the calling thread and the one in Cancel() share.
  std::mutex mutex;
  // Not owned: it points to a context on the calling thread's stack and is null between calls.
  grpc::ClientContext *current = nullptr;
  // Stays set after the call has ended, until the next one starts, so the error path can still ask
  // who cancelled.
  bool cancelled = false;
};

namespace {

// Publishes a context for Cancel() during its own lifetime. Declare it after the context: locals
// are destroyed in reverse order, so the pointer is cleared before the context goes away.
class CurrentCall {
public:
  CurrentCall(const std::shared_ptr<SDCOMConnection::CallState> &state, grpc::ClientContext &ctx)
      : state_(state) {
    std::lock_guard lock(state_->mutex);
    state_->current = &ctx;
    // A Cancel() from before this call must not make its failure look like a cancellation.
    state_->cancelled = false;
  }
  ~CurrentCall() {
    std::lock_guard lock(state_->mutex);
    state_->current = nullptr;
  }
  bool Cancelled() const {
    std::lock_guard lock(state_->mutex);
    return state_->cancelled;
  }

private:
  std::shared_ptr<SDCOMConnection::CallState> state_;
};

// Decides whether unencrypted TCP is acceptable, by text alone: localhost, a loopback address or
// an empty host. This computer's own network name is not recognised and is treated as another
// computer.
bool isThisMachine(const QString &host) {
  if (host.isEmpty() || host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
    return true;
  QString bare = host;
  if (bare.startsWith(QLatin1Char('[')) && bare.endsWith(QLatin1Char(']')))
    bare = bare.mid(1, bare.size() - 2);
  const QHostAddress address(bare);
  return !address.isNull() && address.isLoopback();
}

// Brackets go around a bare IPv6 address so its colons are not mixed up with the port's: "::1" and
// 7311 give "[::1]:7311", while "srv-a" gives "srv-a:7311".
QString hostPort(const QString &host, int port) {
  const bool ipv6 = host.contains(QLatin1Char(':')) && !host.startsWith(QLatin1Char('['));
  return (ipv6 ? QLatin1Char('[') + host + QLatin1Char(']') : host) + QLatin1Char(':') +
         QString::number(port);
}

struct HostPort {
  QString host;
  int port = 0;
};

// "host:port", "[v6 address]:port", or a bare "port" on `defaultHost`; nothing when malformed.
std::optional<HostPort> parseEndpoint(const QString &text, const QString &defaultHost) {
  // Without a colon the whole text is the port: "7312" means port 7312 on defaultHost.
  // "srv-a:7311" replaces both, and "[::1]:7311" gives the host "::1" without brackets.
  QString host = defaultHost, port = text;
  const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
  if (colon >= 0) {
    host = text.left(colon).trimmed();
    port = text.mid(colon + 1);
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
      host = host.mid(1, host.size() - 2);
  }
  bool ok = false;
  const int number = port.trimmed().toInt(&ok);
  // An empty host is refused here as well, so ":7311" is malformed and does not fall back to
  // defaultHost.
  if (!ok || number <= 0 || number > 65535 || host.isEmpty())
    return std::nullopt;
  return HostPort{host, number};
}

// The gRPC target of several servers: their addresses in one "ipv4:" (or "ipv6:") list, names
// resolved here (gRPC's own resolver takes one name only).
QString balancedTarget(const std::vector<HostPort> &servers) {
  QStringList v4, v6;
  for (const HostPort &s : servers) {
    QList<QHostAddress> addresses;
    const QHostAddress literal(s.host);
    // A numeric address needs no lookup.
    if (!literal.isNull()) {
      addresses << literal;
    } else {
      // This lookup blocks the calling thread. One name that cannot be resolved fails the whole
      // connection, even when the other servers are known.
      const QHostInfo info = QHostInfo::fromName(s.host);
      if (info.error() != QHostInfo::NoError || info.addresses().isEmpty())
        throw ERemoteError(QStringLiteral("No se encontró la dirección del equipo %1: %2")
                               .arg(s.host, info.errorString()));
      addresses = info.addresses();
    }
    // A name with several addresses puts each of them in the list, with the same port.
    for (const QHostAddress &a : addresses) {
      if (a.protocol() == QAbstractSocket::IPv4Protocol)
        v4 << QStringLiteral("%1:%2").arg(a.toString()).arg(s.port);
      else
        v6 << QStringLiteral("[%1]:%2").arg(a.toString()).arg(s.port);
    }
  }
  // A target holds a single address family. IPv4 is preferred: as soon as there is one such
  // address, the IPv6 ones are left out.
  return v4.isEmpty() ? QStringLiteral("ipv6:") + v6.join(QLatin1Char(','))
                      : QStringLiteral("ipv4:") + v4.join(QLatin1Char(','));
}

// The bridge's socket must sit in a folder that only this user can open; anything else could be
// another user's program waiting for our password.
void checkPrivateSocketFolder(const QString &socketPath) {
  const QString folder = QFileInfo(socketPath).absolutePath();
  struct stat st {};
  if (::stat(QFile::encodeName(folder).constData(), &st) != 0)
    throw ERemoteError(
        QStringLiteral("No se pudo conectar con el servidor en unix:%1: la carpeta %2 no existe")
            .arg(socketPath, folder));
  // The folder must belong to this user and give no permission bits to group or others: mode 0700
  // passes, while 0750 leaves 050 after the mask and is refused.
  if (st.st_uid != ::getuid() || (st.st_mode & 077) != 0)
    throw ERemoteError(QStringLiteral("La carpeta %1 del socket unix:%2 no es privada de este "
                                      "usuario; no se usará")
                           .arg(folder, socketPath));
}

} // namespace

// ---- the server object ----

Variant TAppServer::Invoke(const QString &method, const QVector<Variant *> &args) {
  // Everything but Generic travels as one request and one whole reply.
  if (method.compare(QLatin1String("Generic"), Qt::CaseInsensitive) != 0)
    return owner_.invoke(method, args);
  // Generic's replies may carry a whole file: it comes in pieces, put together here.
  QByteArray joined;
  TStreamedPlace place;
  Variant result = owner_.invokeStreamed(
      method, args, [&](QByteArrayView piece) { joined.append(piece); }, place);
  // By now the call has overwritten the arguments with the reply's, so the joined bytes go in
  // last. They are put back only when the place names an existing array argument; otherwise the
  // arguments stay as the reply left them.
  if (place.argument >= 0 && place.argument < args.size() && args[place.argument] &&
      args[place.argument]->IsArray())
    args[place.argument]->Put(place.element, Variant(joined));
  return result;
}

// Here the pieces go to the caller as they arrive and are not put back into the arguments; place
// tells where they belong.
Variant TAppServer::InvokeStreamed(const QString &method, const QVector<Variant *> &args,
                                   const std::function<void(QByteArrayView)> &piece,
                                   TStreamedPlace &place) {
  return owner_.invokeStreamed(method, args, piece, place);
}

// Both strings are sent and read back through local variants, because the call writes its results
// into the arguments. If the call throws, the caller's strings keep their values.
Variant TAppServer::Set_Appserver(QString &protocol, QString &server) {
  Variant p(protocol), s(server);
  Variant result = Invoke(QStringLiteral("Set_Appserver"), {&p, &s});
  protocol = VarToStr(p);
  server = VarToStr(s);
  return result;
}

// loginData and reply are overwritten directly with what the server returns; only the message
// needs a variant of its own and a conversion back.
Variant TAppServer::ProgramLogin(Variant &loginData, Variant &reply, QString &message) {
  Variant m(message);
  Variant result = Invoke(QStringLiteral("ProgramLogin"), {&loginData, &reply, &m});
  message = VarToStr(m);
  return result;
}

Variant TAppServer::Generic(Variant &request, Variant &reply) {
  return Invoke(QStringLiteral("Generic"), {&request, &reply});
}

Variant TAppServer::BuscarFechaServidor() {
  return Invoke(QStringLiteral("BuscarFechaServidor"), {});
}

Variant TAppServer::EjecutarSQL(Variant &statement, Variant &unused, QString &message) {
  Variant m(message);
  Variant result = Invoke(QStringLiteral("EjecutarSQL"), {&statement, &unused, &m});
  message = VarToStr(m);
  return result;
}

Variant TAppServer::DiviPol(Variant &codes, Variant &results, QString &message) {
  Variant m(message);
  Variant result = Invoke(QStringLiteral("DiviPol"), {&codes, &results, &m});
  message = VarToStr(m);
  return result;
}

// ---- the connection ----

SDCOMConnection::SDCOMConnection(QObject *owner)
    : QObject(owner), callState_(std::make_shared<CallState>()) {}

// Destroying an open connection releases its instance on the server, which can take up to the five
// seconds Close allows.
SDCOMConnection::~SDCOMConnection() {
  Close();
}

// The setters call this before storing the new value, so the instance is still released under the
// old settings. An open connection closes even when the value set is the same; the next call opens
// it again.
void SDCOMConnection::identityChanged() {
  if (connected_)
    Close();
}

void SDCOMConnection::SetComputerName(const QString &name) {
  identityChanged();
  computerName_ = name;
}
void SDCOMConnection::SetServerGUID(const QString &guid) {
  identityChanged();
  serverGuid_ = guid;
}
void SDCOMConnection::SetServerName(const QString &name) {
  identityChanged();
  serverName_ = name;
}
void SDCOMConnection::SetSServerGUID(const QString &guid) {
  identityChanged();
  sServerGuid_ = guid;
}
void SDCOMConnection::SetSServerName(const QString &name) {
  identityChanged();
  sServerName_ = name;
}
void SDCOMConnection::SetSPublicKeyToken(const QString &token) {
  identityChanged();
  sPublicKeyToken_ = token;
}
void SDCOMConnection::SetRegistryFile(const QString &file) {
  identityChanged();
  registryFile_ = file;
}
void SDCOMConnection::SetTransport(TTransport transport) {
  identityChanged();
  transport_ = transport;
}

// Does nothing when already open. The channel, token and endpoint are stored only at the very end,
// so a failure on the way leaves the connection closed and the next call starts over from the
// registry.
void SDCOMConnection::Open() {
  if (connected_)
    return;
  const ClassRegistry registry(registryFile_.isEmpty() ? ClassRegistry::DefaultFile()
                                                       : registryFile_);
  const QString wanted = serverGuid_.isEmpty() ? serverName_ : serverGuid_;
  const auto entry = registry.Find(serverGuid_, serverName_);
  if (!entry)
    throw ERemoteError(
        QStringLiteral("La clase de servidor %1 no está registrada en %2")
            .arg(wanted.isEmpty() ? QStringLiteral("(sin nombre)") : wanted, registry.FileName()));
  // A timeout set on this connection wins when positive; zero or less takes the registry's.
  callMs_ = callTimeoutMs_ > 0 ? callTimeoutMs_ : registry.CallTimeoutMs();
  genericMs_ = genericTimeoutMs_ > 0 ? genericTimeoutMs_ : registry.GenericTimeoutMs();
  fetchMs_ = fetchTimeoutMs_ > 0 ? fetchTimeoutMs_ : registry.FetchTimeoutMs();

  TChannelTarget target;
  // A local socket goes before any TCP setting, and a list of endpoints goes before the single
  // port.
  if (!entry->socketPath.isEmpty()) {
    checkPrivateSocketFolder(entry->socketPath);
    target.target = QStringLiteral("unix:") + entry->socketPath;
    target.endpoint = target.target;
  } else if (!entry->endpoints.isEmpty() || (entry->port > 0 && entry->port < 65536)) {
    const QString defaultHost =
        computerName_.isEmpty() ? QStringLiteral("127.0.0.1") : computerName_;
    std::vector<HostPort> servers;
    if (entry->endpoints.isEmpty())
      servers.push_back({defaultHost, entry->port});
    for (const QString &e : entry->endpoints) {
      const auto server = parseEndpoint(e, defaultHost);
      if (!server)
        throw ERemoteError(QStringLiteral("El punto de conexión «%1» de la clase %2 en %3 no es "
                                          "válido (use equipo:puerto)")
                               .arg(e, wanted, registry.FileName()));
      servers.push_back(*server);
    }
    // One server on another computer makes the whole group remote for the encryption rule below.
    const bool local = std::all_of(servers.begin(), servers.end(),
                                   [](const HostPort &s) { return isThisMachine(s.host); });
    target.tls =
        transport_ == TTransport::Tls || (transport_ == TTransport::Auto && (entry->tls || !local));
    QStringList names;
    for (const HostPort &s : servers)
      names << hostPort(s.host, s.port);
    const QString where = names.join(QStringLiteral(", "));
    // Auto has already chosen TLS for a remote server, so this stops a transport that was
    // explicitly set to something else.
    if (!target.tls && !local)
      throw ERemoteError(QStringLiteral("No se permite TCP sin cifrar hacia otro equipo (%1); "
                                        "use TLS")
                             .arg(where));
    // A single name goes to gRPC as written, which resolves it itself; several are resolved in
    // balancedTarget, and the first one lends its name as authority.
    if (servers.size() == 1) {
      target.target = where;
    } else {
      target.target = balancedTarget(servers);
      target.balanced = true;
      target.authority = names.front();
    }
    target.endpoint = (target.tls ? QStringLiteral("tls://") : QStringLiteral("tcp://")) + where;
    if (target.tls) {
      const TTlsSettings tls = registry.Tls();
      // Without a configured authority the connection stops here, because gRPC would otherwise use
      // its own default roots.
      if (tls.caFile.isEmpty())
        throw ERemoteError(QStringLiteral("No hay una autoridad de certificados configurada "
                                          "([TLS] CAFile en %1) para conectarse a %2")
                               .arg(registry.FileName(), target.endpoint));
      QFile ca(tls.caFile);
      if (!ca.open(QIODevice::ReadOnly))
        throw ERemoteError(QStringLiteral("No se pudo leer la autoridad de certificados %1: %2")
                               .arg(tls.caFile, ca.errorString()));
      // Read again at each Open and part of the channel's key, so a replaced authority file leads
      // to a new channel.
      target.caPem = QString::fromUtf8(ca.readAll());
      target.serverNameOverride = tls.serverNameOverride;
    }
  } else {
    throw ERemoteError(QStringLiteral("La clase de servidor %1 no tiene puerto ni socket en %2")
                           .arg(wanted, registry.FileName()));
  }

  auto channel = TRemoteChannel::Get(target);
  rpc::CreateInstanceRequest request;
  request.set_class_id(serverGuid_.toStdString());
  request.set_prog_id(serverName_.toStdString());
  rpc::Instance instance;
  grpc::ClientContext ctx;
  // The deadline starts counting here, so any wait in ReconnectIfFailed comes out of the same
  // time.
  ctx.set_deadline(DeadlineIn(callMs_));
  grpc::Status status;
  {
    // The block ends the published call before the identity check; the throw stays inside because
    // it asks this object whether the call was cancelled.
    CurrentCall call(callState_, ctx);
    channel->ReconnectIfFailed(callMs_);
    status = channel->Stub().CreateInstance(&ctx, request, &instance);
    if (!status.ok())
      ThrowCallError(status, target.endpoint, callMs_, call.Cancelled());
  }

  const QString peerClass = QString::fromStdString(instance.class_id());
  const QString peerProg = QString::fromStdString(instance.prog_id());
  const QString peerToken = QString::fromStdString(instance.public_key_token());
  // An expectation left empty accepts any answer, and case is ignored. With a public key token
  // expected, a server that sends none does not match.
  auto differs = [](const QString &expected, const QString &actual) {
    return !expected.isEmpty() && expected.compare(actual, Qt::CaseInsensitive) != 0;
  };
  // The server is compared with both the class asked for and the separately set expectations, so
  // contradictory settings can never be met.
  if (differs(serverGuid_, peerClass) || differs(serverName_, peerProg) ||
      differs(sServerGuid_, peerClass) || differs(sServerName_, peerProg) ||
      differs(sPublicKeyToken_, peerToken)) {
    // Best effort: the peer is not ours, but do not leave an instance behind if it is a server.
    rpc::Released released;
    // A ClientContext serves one call only, so the release needs its own. Its status is ignored,
    // since the identity error below is the one to report.
    grpc::ClientContext release;
    release.set_deadline(DeadlineIn(callMs_));
    channel->Stub().ReleaseInstance(&release, instance, &released);
    QString expected = serverGuid_ + QStringLiteral(" (") + serverName_ + QLatin1Char(')');
    QString actual = peerClass + QStringLiteral(" (") + peerProg + QLatin1Char(')');
    if (!sPublicKeyToken_.isEmpty()) {
      expected += QStringLiteral(" con clave pública ") + sPublicKeyToken_;
      actual += QStringLiteral(" con clave pública ") +
                (peerToken.isEmpty() ? QStringLiteral("(ninguna)") : peerToken);
    }
    throw ERemoteError(QStringLiteral("El servidor en %1 no es el esperado: se identifica como %2 "
                                      "y se esperaba %3")
                           .arg(target.endpoint, actual, expected));
  }
  // From here on the instance is ours to release, and Close does so.
  channel_ = channel;
  token_ = QString::fromStdString(instance.token());
  endpoint_ = target.endpoint;
  connected_ = true;
  qCDebug(lcRemote) << "connected to" << endpoint_ << peerProg;
}

void SDCOMConnection::Close() {
  if (!connected_)
    return;
  // Cleared first and not restored, so the connection counts as closed even when the server cannot
  // be told. A failed release is only logged.
  connected_ = false;
  {
    // The call's context holds the channel too. It goes first, so the channel's last reference
    // is dropped by our own code below, where the thread sanitizer can order it against the
    // other threads' releases, and not inside the context's uninstrumented destructor.
    rpc::Instance instance;
    instance.set_token(token_.toStdString());
    rpc::Released released;
    grpc::ClientContext ctx;
    // Closing should not hang on a lost server: a call timeout of 30000 is cut to 5000, and one of
    // 2000 is kept.
    ctx.set_deadline(DeadlineIn(callMs_ > 0 ? std::min(callMs_, 5000) : 5000));
    const grpc::Status status = channel_->Stub().ReleaseInstance(&ctx, instance, &released);
    if (!status.ok())
      qCDebug(lcRemote) << "release at" << endpoint_ << "failed:" << status.error_message().c_str();
  }
  token_.clear();
  channel_.reset();
}

// Opens on demand, so this can throw the same errors as Open.
TAppServer &SDCOMConnection::AppServer() {
  Open();
  return appServer_;
}

// Can be called from another thread. The lock is held through TryCancel, so the running call
// cannot withdraw and destroy its context in the meantime. The call then fails in its own thread,
// and the flag gives it the cancelled wording.
void SDCOMConnection::Cancel() {
  std::lock_guard lock(callState_->mutex);
  callState_->cancelled = true;
  if (callState_->current)
    callState_->current->TryCancel();
}

namespace {

rpc::InvokeRequest requestOf(const QString &token, const QString &method,
                             const QVector<Variant *> &args) {
  rpc::InvokeRequest request;
  request.set_token(token.toStdString());
  request.set_method(method.toStdString());
  // A null pointer is sent as an empty variant, so the later arguments keep their positions.
  for (const Variant *arg : args)
    ToWire(arg ? *arg : Variant(), *request.add_args());
  return request;
}

// The arguments as the call left them, and its result.
Variant resultOf(const rpc::InvokeReply &reply, const QVector<Variant *> &args) {
  // The arguments are matched by position, so a reply with another count leaves them all
  // untouched. Null ones are skipped.
  if (reply.args_size() == args.size())
    for (int i = 0; i < args.size(); ++i)
      if (args[i])
        *args[i] = FromWire(reply.args(i));
  return reply.has_result() ? FromWire(reply.result()) : Variant();
}

} // namespace

Variant SDCOMConnection::invoke(const QString &method, const QVector<Variant *> &args) {
  // Must come before the request is built, which needs the token, and before the timeouts are
  // read.
  Open();
  const rpc::InvokeRequest request = requestOf(token_, method, args);
  const int timeoutMs =
      method.compare(QLatin1String("Generic"), Qt::CaseInsensitive) == 0 ? genericMs_ : callMs_;
  rpc::InvokeReply reply;
  grpc::ClientContext ctx;
  ctx.set_deadline(DeadlineIn(timeoutMs));
  {
    CurrentCall call(callState_, ctx);
    channel_->ReconnectIfFailed(timeoutMs);
    const grpc::Status status = channel_->Stub().Invoke(&ctx, request, &reply);
    if (!status.ok())
      ThrowCallError(status, endpoint_, timeoutMs, call.Cancelled());
  }
  // Reached only after a successful call; a failed one leaves the caller's arguments as they were.
  return resultOf(reply, args);
}

// The server sends data pieces and then a reply with the arguments, the result and the place the
// pieces belong to. Pieces reach the receiver on the calling thread, before the outcome is known,
// so after an error the receiver may hold an incomplete file.
Variant SDCOMConnection::invokeStreamed(const QString &method, const QVector<Variant *> &args,
                                        const std::function<void(QByteArrayView)> &piece,
                                        TAppServer::TStreamedPlace &place) {
  Open();
  // Clears what an earlier call may have left, so the place is only filled by this call's reply.
  place = {};
  const rpc::InvokeRequest request = requestOf(token_, method, args);
  const int timeoutMs =
      method.compare(QLatin1String("Generic"), Qt::CaseInsensitive) == 0 ? genericMs_ : callMs_;
  rpc::InvokeReply reply;
  // replied says the final reply has come; anything says that some message has, which rules out
  // the fallback below.
  bool replied = false, anything = false;
  {
    grpc::ClientContext ctx;
    ctx.set_deadline(DeadlineIn(timeoutMs));
    CurrentCall call(callState_, ctx);
    channel_->ReconnectIfFailed(timeoutMs);
    auto reader = channel_->Stub().InvokeStreamed(&ctx, request);
    rpc::InvokePiece message;
    try {
      while (reader->Read(&message)) {
        anything = true;
        if (message.has_reply()) {
          // Swapping takes over the reply's contents without copying them.
          reply.Swap(message.mutable_reply());
          place = {message.arg_index(), message.element_index()};
          replied = true;
        } else if (!replied) {
          // Data counts only until the reply arrives; anything after it is ignored.
          piece(message.data());
        }
      }
    } catch (...) {
      // The receiver refused a piece: stop the stream before passing it on.
      ctx.TryCancel();
      // The stream is finished before its reader is destroyed, and cancelling first keeps this
      // from waiting for the rest of the file.
      reader->Finish();
      throw;
    }
    const grpc::Status status = reader->Finish();
    // A server from before streamed calls: the same call, its reply whole.
    if (status.error_code() == grpc::StatusCode::UNIMPLEMENTED && !anything)
      replied = false;
    else if (!status.ok())
      ThrowCallError(status, endpoint_, timeoutMs, call.Cancelled());
    else if (!replied)
      throw ERemoteError(
          QStringLiteral("El servidor no envió la respuesta de %1 (%2)").arg(method, endpoint_));
  }
  // Outside the block on purpose: the first context and its CurrentCall are gone, so invoke can
  // publish its own and gets a full timeout. No piece had reached the receiver, so nothing is
  // delivered twice.
  if (!replied)
    return invoke(method, args);
  return resultOf(reply, args);
}

// Streams a provider's records into the sink, first the field definitions and then the rows packet
// by packet. Rows are handed over as they arrive, so when this throws the sink may already hold
// some of them.
void SDCOMConnection::FetchRecords(const QString &providerName, const QString &commandText,
                                   const TParams &params, TRecordSink &sink) {
  Open();
  rpc::GetRecordsRequest request;
  request.set_token(token_.toStdString());
  request.set_provider(providerName.toStdString());
  request.set_command_text(commandText.toStdString());
  ToWire(params, *request.mutable_params());
  grpc::ClientContext ctx;
  // Covers the whole fetch, including the time the sink spends on the rows, and not each packet.
  ctx.set_deadline(DeadlineIn(fetchMs_));
  CurrentCall call(callState_, ctx);
  channel_->ReconnectIfFailed(fetchMs_);
  auto reader = channel_->Stub().GetRecords(&ctx, request);
  rpc::RecordPacket packet;
  bool first = true;
  TFieldDefs defs;
  try {
    while (reader->Read(&packet)) {
      if (first) {
        // Only the first packet's definitions are used; the rows of all packets are decoded
        // against them.
        defs = FromWire(packet.fields());
        sink.Fields(defs);
        first = false;
      }
      TRowStore rows = FromWire(packet, defs);
      // A packet without rows is not passed on, so an empty result still gives the sink its fields
      // but no columns.
      if (rows.RowCount() > 0)
        sink.Columns(std::move(rows));
    }
  } catch (...) {
    // The sink refused a row or a value was malformed: stop the stream before passing it on.
    ctx.TryCancel();
    // As in invokeStreamed, the stream is cancelled and then finished before the sink's own error
    // goes on.
    reader->Finish();
    throw;
  }
  const grpc::Status status = reader->Finish();
  // Checked before the missing definitions, so a call that failed at once reports its own cause.
  if (!status.ok())
    ThrowCallError(status, endpoint_, fetchMs_, call.Cancelled());
  if (first)
    throw ERemoteError(QStringLiteral("El proveedor %1 no envió la definición de sus campos (%2)")
                           .arg(providerName, endpoint_));
}

} // namespace nm

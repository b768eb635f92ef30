#include "appserver/service/ServerHost.h"

#include "platform/Exception.h"

#include <grpcpp/health_check_service_interface.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QLoggingCategory>

#include <cerrno>
#include <chrono>
#include <cstring>

#include <csignal>

#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

Q_DECLARE_LOGGING_CATEGORY(lcServer)

namespace nm {

namespace {

QString readPem(const QString &file, const char *what) {
  QFile f(file);
  if (!f.open(QIODevice::ReadOnly))
    throw EInOutError(QStringLiteral("No se pudo leer %1 %2: %3")
                          .arg(QLatin1String(what), file, f.errorString()));
  return QString::fromUtf8(f.readAll());
}

// The private key, refused like the database password file when others may read it.
QString readPrivateKey(const QString &file) {
  struct stat st {};
  // Mask 077 covers all group and other permissions: 0600 passes, 0640 is refused. A file that
  // cannot be examined goes on to readPem, which reports why it does not open.
  if (::stat(QFile::encodeName(file).constData(), &st) == 0 && (st.st_mode & 077) != 0)
    throw EInOutError(QStringLiteral("La clave TLS %1 la pueden leer otros usuarios; déjela solo "
                                     "para su dueño (chmod 600)")
                          .arg(file));
  return readPem(file, "la clave TLS");
}

// "host:port" with an optional [v6] host.
bool splitHostPort(const QString &address, QString &host, int &port) {
  // The last colon separates the port, since a v6 host has colons itself: "[::1]:8443" gives host
  // ::1 and port 8443. An empty host is refused; port 0 is accepted and lets the system choose.
  const int colon = address.lastIndexOf(QLatin1Char(':'));
  if (colon <= 0)
    return false;
  host = address.left(colon);
  if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
    host = host.mid(1, host.size() - 2);
  bool ok = false;
  port = address.mid(colon + 1).toInt(&ok);
  return ok && port >= 0 && port < 65536;
}

// Why the address cannot be bound, asked of the system by binding it the way the server does;
// an empty text when it can be bound now.
QString bindFailure(const QString &host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo *found = nullptr;
  const QByteArray service = QByteArray::number(port);
  if (::getaddrinfo(host.toUtf8().constData(), service.constData(), &hints, &found) != 0)
    return QStringLiteral("no se reconoce el equipo %1").arg(host);
  QString reason;
  // Stops at the first address that fails to bind; those the system cannot make a socket for are
  // skipped.
  for (addrinfo *a = found; a && reason.isEmpty(); a = a->ai_next) {
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0)
      continue;
    // Without this, connections of an earlier server still in TIME_WAIT could make a free port
    // look taken.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0)
      reason = SystemErrorText(errno);
    ::close(fd);
  }
  ::freeaddrinfo(found);
  return reason;
}

// Whether a server answers on the local socket at the path.
bool socketAnswers(const QByteArray &path) {
  sockaddr_un addr{};
  // Equal length is refused too, as the zero-filled structure must keep a terminating zero.
  if (static_cast<size_t>(path.size()) >= sizeof addr.sun_path)
    return false;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.constData(), static_cast<size_t>(path.size()));
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return false;
  // Only a refused connection or a missing file is taken to mean that nobody listens. Any other
  // error, such as lacking permission, counts as an answer, so that the caller does not delete a
  // live socket.
  const bool answers = ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 ||
                       (errno != ECONNREFUSED && errno != ENOENT);
  ::close(fd);
  return answers;
}

} // namespace

bool IsLoopbackHost(const QString &host) {
  if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
    return true;
  // Names are not looked up: any host but localhost that is not a numeric address yields a null
  // address and counts as not loopback.
  const QHostAddress address(host);
  return !address.isNull() && address.isLoopback();
}

// Clears the way for a new socket or throws. The folder's permissions are what keep other users
// out, since the socket itself is served without credentials.
void PrepareSocketPath(const QString &socketPath) {
  if (!QDir::isAbsolutePath(socketPath))
    throw EInOutError(QStringLiteral("La ruta del socket %1 debe ser absoluta").arg(socketPath));
  const QString folder = QFileInfo(socketPath).absolutePath();
  const QByteArray folderPath = QFile::encodeName(folder);
  struct stat st {};
  if (::stat(folderPath.constData(), &st) != 0) {
    // mkpath applies the process umask, so the mode is set explicitly; otherwise the check below
    // could refuse the folder just made.
    if (!QDir().mkpath(folder) || ::chmod(folderPath.constData(), 0700) != 0)
      throw EInOutError(QStringLiteral("No se pudo crear la carpeta %1 del socket").arg(folder));
    if (::stat(folderPath.constData(), &st) != 0)
      throw EInOutError(QStringLiteral("No se pudo crear la carpeta %1 del socket").arg(folder));
  }
  if (st.st_uid != ::getuid() || (st.st_mode & 077) != 0)
    throw EInOutError(QStringLiteral("La carpeta %1 del socket no es privada de este usuario "
                                     "(debe pertenecerle y tener permisos 0700)")
                          .arg(folder));
  const QByteArray path = QFile::encodeName(socketPath);
  struct stat sock {};
  // lstat does not follow links, so a symbolic link at the path is seen as one and refused instead
  // of its target being judged.
  if (::lstat(path.constData(), &sock) == 0) {
    if (!S_ISSOCK(sock.st_mode))
      throw EInOutError(
          QStringLiteral("%1 existe y no es un socket; no se reemplazará").arg(socketPath));
    // Another server's socket is left alone; only one nobody answers on is stale.
    if (socketAnswers(path))
      throw EInOutError(QStringLiteral("No se pudo escuchar en unix:%1: la dirección ya está en "
                                       "uso (otro servidor atiende en ese socket)")
                            .arg(socketPath));
    ::unlink(path.constData());
  }
}

TServerHost::TServerHost(grpc::Service &service, const TListenSettings &settings,
                         const std::vector<grpc::Service *> &more) {
  // A write past the process's file-size limit (a service's LimitFSIZE, a quota) fails with EFBIG
  // and is reported as the write's own failure, as a full disk is; by default the signal would
  // end the server and cut off every client.
  std::signal(SIGXFSZ, SIG_IGN);
  // gRPC's own health service on every server this process builds from now on.
  grpc::EnableDefaultHealthCheckService(true);
  grpc::ServerBuilder builder;
  builder.SetMaxReceiveMessageSize(settings.maxMessageBytes);
  // Two servers on one port would split the logins between them: the second must fail.
  builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
  builder.RegisterService(&service);
  for (grpc::Service *other : more)
    builder.RegisterService(other);
  if (!settings.tcp.isEmpty()) {
    QString host;
    int port = 0;
    if (!splitHostPort(settings.tcp, host, port))
      throw EInOutError(QStringLiteral("Dirección de escucha no válida: %1 (use equipo:puerto)")
                            .arg(settings.tcp));
    std::shared_ptr<grpc::ServerCredentials> creds;
    const bool tls = !settings.tlsCert.isEmpty() || !settings.tlsKey.isEmpty();
    if (tls) {
      grpc::SslServerCredentialsOptions ssl;
      ssl.pem_key_cert_pairs.push_back(
          {readPrivateKey(settings.tlsKey).toStdString(),
           readPem(settings.tlsCert, "el certificado TLS").toStdString()});
      creds = grpc::SslServerCredentials(ssl);
    } else {
      if (!IsLoopbackHost(host))
        throw EInOutError(QStringLiteral("Escuchar en %1 sin TLS no está permitido: las "
                                         "contraseñas viajarían sin cifrar. Configure TLSCert y "
                                         "TLSKey, o escuche en 127.0.0.1")
                              .arg(settings.tcp));
      creds = grpc::InsecureServerCredentials();
    }
    const bool v6 = host.contains(QLatin1Char(':'));
    const QString address = (v6 ? QLatin1Char('[') + host + QLatin1Char(']') : host) +
                            QLatin1Char(':') + QString::number(port);
    builder.AddListeningPort(address.toStdString(), creds, &port_);
    endpoints_ << (tls ? QStringLiteral("tls://") : QStringLiteral("tcp://")) + address;
  }
  QString privateSocket;
  if (!settings.socket.isEmpty()) {
    PrepareSocketPath(settings.socket);
    // gRPC removes whatever is at its socket's path when it stops, and replaces what is there
    // when it starts. It listens on a name of this process's own; the public name is a link to
    // it made only when free, and removed at exit only while it is still this server's.
    const QFileInfo info(settings.socket);
    privateSocket = info.absolutePath() + QStringLiteral("/.") + info.fileName() +
                    QLatin1Char('.') + QString::number(::getpid());
    builder.AddListeningPort("unix:" + privateSocket.toStdString(),
                             grpc::InsecureServerCredentials());
    endpoints_ << QStringLiteral("unix:") + settings.socket;
  }
  if (endpoints_.isEmpty())
    throw EInOutError(
        QStringLiteral("No hay dónde escuchar: indique una dirección TCP o un socket"));
  server_ = builder.BuildAndStart();
  if (!server_ || (!settings.tcp.isEmpty() && port_ == 0)) {
    server_.reset();
    QString reason;
    if (!settings.tcp.isEmpty()) {
      QString host;
      int port = 0;
      splitHostPort(settings.tcp, host, port);
      reason = bindFailure(host, port);
    }
    throw EInOutError(QStringLiteral("No se pudo escuchar en %1%2")
                          .arg(endpoints_.join(QStringLiteral(", ")),
                               reason.isEmpty() ? QString() : QStringLiteral(": ") + reason));
  }
  if (!privateSocket.isEmpty()) {
    const QByteArray from = QFile::encodeName(privateSocket);
    const QByteArray to = QFile::encodeName(settings.socket);
    const bool linked = ::link(from.constData(), to.constData()) == 0;
    const int err = errno;
    struct stat made {};
    const bool found = linked && ::lstat(to.constData(), &made) == 0;
    ::unlink(from.constData());
    if (!found) {
      server_->Shutdown();
      server_.reset();
      throw EInOutError(
          QStringLiteral("No se pudo escuchar en unix:%1: %2")
              .arg(settings.socket, SystemErrorText(!linked && err == EEXIST ? EADDRINUSE
                                                    : linked                 ? ENOENT
                                                                             : err)));
    }
    // What this server made; at exit only that is removed, not a later server's socket.
    socketPath_ = settings.socket;
    socketDevice_ = made.st_dev;
    socketInode_ = made.st_ino;
  }
  if (!settings.tcp.isEmpty()) {
    // Report the port actually bound when 0 was asked for.
    const QString first = endpoints_.first();
    endpoints_[0] = first.left(first.lastIndexOf(QLatin1Char(':')) + 1) + QString::number(port_);
  }
  qCInfo(lcServer) << "listening on" << endpoints_.join(QStringLiteral(", "));
}

TServerHost::~TServerHost() {
  Shutdown(0);
  // Zero means that no socket was published.
  if (socketInode_ == 0)
    return;
  const QByteArray path = QFile::encodeName(socketPath_);
  struct stat now {};
  if (::lstat(path.constData(), &now) == 0 && S_ISSOCK(now.st_mode) &&
      now.st_dev == socketDevice_ && now.st_ino == socketInode_)
    ::unlink(path.constData());
}

void TServerHost::SetServing(bool serving) {
  if (server_ && server_->GetHealthCheckService())
    server_->GetHealthCheckService()->SetServingStatus(serving);
}

// New calls are refused at once; those running get graceMs to finish and are then cancelled. With
// 0 they are cancelled without waiting.
void TServerHost::Shutdown(int graceMs) {
  if (server_)
    server_->Shutdown(std::chrono::system_clock::now() + std::chrono::milliseconds(graceMs));
}

// Blocks until the server has been shut down, so Shutdown has to come from another thread.
void TServerHost::Wait() {
  if (server_)
    server_->Wait();
}

} // namespace nm

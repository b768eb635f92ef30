#include "appserver/service/ServerHost.h"

#include "platform/Exception.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QLoggingCategory>

#include <chrono>

#include <sys/stat.h>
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

// "host:port" with an optional [v6] host.
bool splitHostPort(const QString &address, QString &host, int &port) {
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

} // namespace

bool IsLoopbackHost(const QString &host) {
  if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
    return true;
  const QHostAddress address(host);
  return !address.isNull() && address.isLoopback();
}

void PrepareSocketPath(const QString &socketPath) {
  if (!QDir::isAbsolutePath(socketPath))
    throw EInOutError(QStringLiteral("La ruta del socket %1 debe ser absoluta").arg(socketPath));
  const QString folder = QFileInfo(socketPath).absolutePath();
  const QByteArray folderPath = QFile::encodeName(folder);
  struct stat st {};
  if (::stat(folderPath.constData(), &st) != 0) {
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
  if (::lstat(path.constData(), &sock) == 0) {
    if (!S_ISSOCK(sock.st_mode))
      throw EInOutError(
          QStringLiteral("%1 existe y no es un socket; no se reemplazará").arg(socketPath));
    ::unlink(path.constData());
  }
}

TServerHost::TServerHost(grpc::Service &service, const TListenSettings &settings) {
  grpc::ServerBuilder builder;
  builder.SetMaxReceiveMessageSize(settings.maxMessageBytes);
  builder.RegisterService(&service);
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
          {readPem(settings.tlsKey, "la clave TLS").toStdString(),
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
  if (!settings.socket.isEmpty()) {
    PrepareSocketPath(settings.socket);
    socketPath_ = settings.socket;
    builder.AddListeningPort("unix:" + settings.socket.toStdString(),
                             grpc::InsecureServerCredentials());
    endpoints_ << QStringLiteral("unix:") + settings.socket;
  }
  if (endpoints_.isEmpty())
    throw EInOutError(
        QStringLiteral("No hay dónde escuchar: indique una dirección TCP o un socket"));
  server_ = builder.BuildAndStart();
  if (!server_ || (!settings.tcp.isEmpty() && port_ == 0))
    throw EInOutError(
        QStringLiteral("No se pudo escuchar en %1").arg(endpoints_.join(QStringLiteral(", "))));
  if (!settings.tcp.isEmpty()) {
    // Report the port actually bound when 0 was asked for.
    const QString first = endpoints_.first();
    endpoints_[0] = first.left(first.lastIndexOf(QLatin1Char(':')) + 1) + QString::number(port_);
  }
  qCInfo(lcServer) << "listening on" << endpoints_.join(QStringLiteral(", "));
}

TServerHost::~TServerHost() {
  Shutdown(0);
  if (!socketPath_.isEmpty())
    ::unlink(QFile::encodeName(socketPath_).constData());
}

void TServerHost::Shutdown(int graceMs) {
  if (server_)
    server_->Shutdown(std::chrono::system_clock::now() + std::chrono::milliseconds(graceMs));
}

void TServerHost::Wait() {
  if (server_)
    server_->Wait();
}

} // namespace nm

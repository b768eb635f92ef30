/*
 * Turns a failed gRPC status into the error the clerk sees, and wakes a channel that has given up
 * on its server. ThrowCallError asks TransportSentence for a sentence. If it gets one, it raises
 * ETransportError with the technical text as detail; if not, it raises ERemoteError with the
 * server's own message. The sentences take the server's name from ServerForClerk, which tells this
 * machine from others by the endpoint's text alone. ReconnectIfFailed is independent of these and
 * is meant to run just before a call.
 */
#include "framework/remote/CallErrors.h"

#include "framework/remote/RemoteChannel.h"

#include <grpcpp/grpcpp.h>

#include <QHostAddress>
#include <QLoggingCategory>

#include <algorithm>
#include <chrono>
#include <optional>

// The category is defined in SDCOMConnection.cpp, so the two units have to be linked together.
Q_DECLARE_LOGGING_CATEGORY(lcRemote)

namespace nm {

ETransportError::ETransportError(QString message, QString detail)
    : ERemoteError(std::move(message)), detail_(std::move(detail)) {}

ETransportError::~ETransportError() = default;

namespace {

// Judges by the text and resolves no names: a name other than localhost gives a null QHostAddress
// and so counts as another computer, even if it is this one's own. An empty host counts as local.
// Brackets are taken off because QHostAddress reads only the bare IPv6 form.
bool IsLocalHost(QString host) {
  host = host.trimmed();
  if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
    host = host.mid(1, host.size() - 2);
  if (host.isEmpty() || host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
    return true;
  const QHostAddress address(host);
  return !address.isNull() && address.isLoopback();
}

QString Capitalized(QString text) {
  if (!text.isEmpty())
    text[0] = text[0].toUpper();
  return text;
}

// Below ten seconds the exact milliseconds are shown; from there on, whole seconds rounded up, so
// 30000 gives "30 s" and 10001 gives "11 s".
QString Deadline(int ms) {
  if (ms > 0 && ms < 10000)
    return QStringLiteral("%1 ms").arg(ms);
  return QStringLiteral("%1 s").arg((ms + 999) / 1000);
}

// gRPC's own wording for a message over the size limit (the server's refusals are Spanish).
bool IsSizeLimit(const QString &detail) {
  return detail.contains(QLatin1String("larger than max"), Qt::CaseInsensitive) ||
         detail.contains(QLatin1String("exceeds"), Qt::CaseInsensitive);
}

// The TLS layer's wording for a refused certificate or a failed handshake; a TCP connection
// attempt given up ("tcp handshaker shutdown") is no TLS trouble.
bool IsHandshake(const QString &detail) {
  return (detail.contains(QLatin1String("handshake"), Qt::CaseInsensitive) &&
          !detail.contains(QLatin1String("tcp handshaker"), Qt::CaseInsensitive)) ||
         detail.contains(QLatin1String("certificate"), Qt::CaseInsensitive);
}

} // namespace

QString ServerForClerk(const QString &endpoint) {
  if (endpoint.startsWith(QLatin1String("unix:")))
    return QStringLiteral("el servidor local");
  QString where = endpoint;
  const qsizetype scheme = where.indexOf(QLatin1String("://"));
  if (scheme >= 0)
    where = where.mid(scheme + 3);
  const QStringList servers = where.split(QLatin1Char(','), Qt::SkipEmptyParts);
  // An empty list is not local; otherwise one server elsewhere is enough to make the whole list
  // remote.
  bool local = !servers.isEmpty();
  for (const QString &server : servers) {
    const QString s = server.trimmed();
    // The last colon is the one before the port, so "[::1]:7311" gives "[::1]" with its inner
    // colons intact.
    const qsizetype colon = s.lastIndexOf(QLatin1Char(':'));
    local = local && IsLocalHost(colon >= 0 ? s.left(colon) : s);
  }
  if (local)
    return QStringLiteral("el servidor local");
  return QStringLiteral("el servidor ") + (servers.size() == 1 ? servers.front().trimmed() : where);
}

std::optional<QString> TransportSentence(grpc::StatusCode code, const QString &detail,
                                         const QString &endpoint, int timeoutMs,
                                         bool cancelledHere) {
  const QString server = ServerForClerk(endpoint);
  switch (code) {
  case grpc::StatusCode::UNAVAILABLE:
    // gRPC reports a failed TLS handshake as UNAVAILABLE too, so only the wording tells a
    // certificate problem from a server that is down.
    if (IsHandshake(detail))
      return QStringLiteral(
                 "No se pudo establecer una conexión segura con %1: su certificado no es "
                 "el que esta instalación reconoce. Avise al administrador del sistema.")
          .arg(server);
    return QStringLiteral("No se pudo comunicar con %1: el servidor de aplicaciones no está en "
                          "marcha o no se puede alcanzar. Verifique que esté en marcha y vuelva a "
                          "intentarlo; si el problema sigue, avise al administrador del sistema.")
        .arg(server);
  case grpc::StatusCode::DEADLINE_EXCEEDED:
    // Capitalized because the sentence opens with the server's name, which starts with a lowercase
    // "el".
    return Capitalized(QStringLiteral("%1 no respondió dentro del plazo (%2). Vuelva a intentarlo "
                                      "más tarde; si sigue sin responder, avise al administrador "
                                      "del sistema.")
                           .arg(server, Deadline(timeoutMs)));
  case grpc::StatusCode::CANCELLED:
    if (cancelledHere)
      return QStringLiteral("Llamada cancelada");
    return QStringLiteral("La comunicación con %1 se interrumpió antes de terminar. Vuelva a "
                          "intentarlo.")
        .arg(server);
  case grpc::StatusCode::RESOURCE_EXHAUSTED:
    // This code has two sources, gRPC's size limit and the application server's own refusals; only
    // the first gets a sentence here.
    if (!IsSizeLimit(detail))
      return std::nullopt;
    return Capitalized(QStringLiteral("%1 rechazó el mensaje por exceder el tamaño permitido. "
                                      "Pruebe con menos datos (un rango de fechas menor) o avise "
                                      "al administrador del sistema.")
                           .arg(server));
  case grpc::StatusCode::UNAUTHENTICATED:
    // A server that explained its refusal is quoted as it is; the sentence below is for a status
    // without text.
    if (!detail.isEmpty())
      return std::nullopt;
    return Capitalized(QStringLiteral("%1 no reconoció la sesión. Cierre la pantalla y vuelva a "
                                      "ingresar.")
                           .arg(server));
  case grpc::StatusCode::UNIMPLEMENTED:
    return QStringLiteral("El programa que atiende como %1 no es un servidor de aplicaciones de "
                          "la suite. Avise al administrador del sistema.")
        .arg(server);
  case grpc::StatusCode::INTERNAL:
  case grpc::StatusCode::UNKNOWN:
  case grpc::StatusCode::DATA_LOSS:
    return Capitalized(QStringLiteral("%1 tuvo un fallo interno al atender la solicitud. Vuelva a "
                                      "intentarlo; si se repite, avise al administrador del "
                                      "sistema.")
                           .arg(server));
  default:
    return std::nullopt;
  }
}

void ThrowCallError(const grpc::Status &status, const QString &endpoint, int timeoutMs,
                    bool cancelledHere) {
  const QString detail = QString::fromStdString(status.error_message());
  const auto sentence =
      TransportSentence(status.error_code(), detail, endpoint, timeoutMs, cancelledHere);
  if (!sentence)
    throw ERemoteError(detail);
  const QString technical = QStringLiteral("%1: código gRPC %2: %3")
                                .arg(endpoint)
                                .arg(static_cast<int>(status.error_code()))
                                .arg(detail);
  // A call the user cancelled is no trouble to warn about, but it still raises the error below.
  if (!cancelledHere)
    qCWarning(lcRemote).noquote() << "call failed:" << technical;
  throw ETransportError(*sentence, technical);
}

// gRPC's own reconnect backoff is kept: a shorter one (200 ms to 1 s) made loaded machines give up
// on handshakes still under way. The reset before a call is what lets a call made after the
// server came back connect at once.
void ReconnectIfFailed(grpc::Channel &channel, int waitMs) {
  // Passing false only looks at the state without starting a connection. An idle, connecting or
  // ready channel needs no help, and the call itself makes it connect.
  grpc_connectivity_state state = channel.GetState(false);
  if (state != GRPC_CHANNEL_TRANSIENT_FAILURE)
    return;
  // The reset has to come before GetState(true) below; otherwise the attempt would still wait for
  // the backoff to run out.
  grpc::experimental::ChannelResetConnectionBackoff(&channel);
  const auto until = std::chrono::system_clock::now() + std::chrono::milliseconds(waitMs);
  state = channel.GetState(true);
  // A server that is back answers at once; one that is still down refuses at once too. Either
  // way the state settles well before the wait is over.
  while (state != GRPC_CHANNEL_READY && state != GRPC_CHANNEL_SHUTDOWN &&
         channel.WaitForStateChange(state, until)) {
    // Asking with true again makes a channel that fell back to idle try once more.
    state = channel.GetState(true);
    // The state has changed since the wait began, so this is a fresh failure and not the old one.
    // Returning lets the call go ahead and report the error itself.
    if (state == GRPC_CHANNEL_TRANSIENT_FAILURE)
      return;
  }
}

// With the 2000 ms limit, a waitMs of 500 waits 500, while 30000, 0 or a negative value waits
// 2000. The nm:: is needed because the member hides the free function of the same name.
void TRemoteChannel::ReconnectIfFailed(int waitMs) {
  nm::ReconnectIfFailed(*channel_,
                        std::min(waitMs > 0 ? waitMs : kReconnectWaitMs, kReconnectWaitMs));
}

} // namespace nm

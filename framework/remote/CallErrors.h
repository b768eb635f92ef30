#pragma once

// What a failed call tells the clerk, and how a channel comes back after its server does.
//
// A transport failure (the server down or unreachable, no answer in time, a broken or refused
// message) becomes one Spanish sentence that says what happened and what to do, naming the server
// as the clerk knows it ("el servidor local", or its computer and port); the transport's own text
// goes to the log (category nm.remote) and rides along as the error's detail, for the message
// box's details. Codes that the application server itself uses for its decisions (a stale
// instance, too many open queries) keep the server's own Spanish message.

#include "platform/Exception.h"

#include <QString>

#include <grpcpp/impl/codegen/status_code_enum.h>

#include <optional>

namespace grpc {
class Channel;
class ChannelArguments;
class Status;
} // namespace grpc

namespace nm {

// A call that failed on the way: Message() is the clerk's sentence, Detail() the technical text.
class ETransportError : public ERemoteError {
public:
  ETransportError(QString message, QString detail);
  ~ETransportError() override;
  const QString &Detail() const noexcept { return detail_; }

private:
  QString detail_;
};

// The server as the clerk knows it, from an endpoint as connections name it ("unix:/path",
// "tcp://host:port", "tls://a:1, b:2"): "el servidor local" on this machine, else
// "el servidor host:port".
QString ServerForClerk(const QString &endpoint);

// The clerk's sentence for a failed call's status, or none when the server's own message is the
// one to show (codes the application server uses for its decisions).
std::optional<QString> TransportSentence(grpc::StatusCode code, const QString &detail,
                                         const QString &endpoint, int timeoutMs,
                                         bool cancelledHere);

// The error a failed call raises: ETransportError for transport failures, ERemoteError with the
// server's message otherwise. cancelledHere: the call was cancelled by this client (Cancel()).
[[noreturn]] void ThrowCallError(const grpc::Status &status, const QString &endpoint, int timeoutMs,
                                 bool cancelledHere);

// How long a call waits for a channel that has just been told to reconnect.
inline constexpr int kReconnectWaitMs = 2000;

// Before a call: a channel that gave up on its server for now tries again at once (its backoff
// reset) and waits up to waitMs for the outcome, so a call made after the server came back
// connects instead of failing with the channel's last error.
void ReconnectIfFailed(grpc::Channel &channel, int waitMs);

} // namespace nm

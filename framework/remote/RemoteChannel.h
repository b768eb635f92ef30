#pragma once

// gRPC channels to the application server, one per process and endpoint, shared by every
// connection that reaches the same endpoint with the same security.

#include "proto/appserver.grpc.pb.h"

#include <QString>

#include <grpcpp/grpcpp.h>

#include <chrono>
#include <memory>

namespace nm {

struct TChannelTarget {
  // gRPC target: "unix:/path", "host:port", or for several servers "ipv4:a:port,b:port"
  QString target;
  // As messages name it: "unix:/path", "tcp://host:port", "tls://host:port, host:port"
  QString endpoint;
  // Several addresses: gRPC's round_robin policy spreads the calls over those that answer.
  bool balanced = false;
  QString authority; // the name the servers are called by (several servers only)
  bool tls = false;
  QString caPem;              // authority certificates, PEM (TLS only)
  QString serverNameOverride; // certificate name to expect (TLS only)
};

class TRemoteChannel {
public:
  // The shared channel of a target, created on first use.
  static std::shared_ptr<TRemoteChannel> Get(const TChannelTarget &target);

  const QString &Endpoint() const { return endpoint_; }
  rpc::AppServer::Stub &Stub() { return *stub_; }
  // Before a call: see ReconnectIfFailed (CallErrors.h); waits at most the smaller of waitMs and
  // kReconnectWaitMs.
  void ReconnectIfFailed(int waitMs);

private:
  QString endpoint_;
  std::shared_ptr<grpc::Channel> channel_;
  std::unique_ptr<rpc::AppServer::Stub> stub_;
};

// Largest message a client accepts: a reply may carry a whole generated file.
inline constexpr int kClientMaxReceiveBytes = 512 * 1024 * 1024;

inline std::chrono::system_clock::time_point DeadlineIn(int ms) {
  return std::chrono::system_clock::now() + std::chrono::milliseconds(ms);
}

} // namespace nm

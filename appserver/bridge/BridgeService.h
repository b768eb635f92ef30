#pragma once

// The local bridge: a server object of the bridge's class on a local socket. After
// Set_Appserver(protocol, server) an instance forwards every later call and record fetch to the
// application server on that computer, over that protocol ("TCP": plain TCP, this machine only;
// "TLS": TLS with the certificate checked against the registry's authority). Each bridge
// instance has its own connection upstream, so each keeps its own login there.
//
// Threading: calls of one instance are serialised; different instances run in parallel.

#include "framework/remote/SDCOMConnection.h"

#include "proto/appserver.grpc.pb.h"

#include <QString>

#include <map>
#include <memory>
#include <mutex>

namespace nm {

struct TBridgeSettings {
  QString classId; // the bridge's own identity
  QString progId;
  QString publicKeyToken;
  QString serverClassId; // the application server it forwards to
  QString serverProgId;
  QString registryFile; // class registry of the upstream servers; empty: default
  int instanceIdleMinutes = 480;
};

TBridgeSettings DefaultBridgeSettings();

class BridgeService final : public rpc::AppServer::Service {
public:
  explicit BridgeService(TBridgeSettings settings) : settings_(std::move(settings)) {}

  grpc::Status CreateInstance(grpc::ServerContext *ctx, const rpc::CreateInstanceRequest *request,
                              rpc::Instance *reply) override;
  grpc::Status Invoke(grpc::ServerContext *ctx, const rpc::InvokeRequest *request,
                      rpc::InvokeReply *reply) override;
  // Passes the upstream server's pieces on as they come.
  grpc::Status InvokeStreamed(grpc::ServerContext *ctx, const rpc::InvokeRequest *request,
                              grpc::ServerWriter<rpc::InvokePiece> *writer) override;
  grpc::Status GetRecords(grpc::ServerContext *ctx, const rpc::GetRecordsRequest *request,
                          grpc::ServerWriter<rpc::RecordPacket> *writer) override;
  grpc::Status ReleaseInstance(grpc::ServerContext *ctx, const rpc::Instance *request,
                               rpc::Released *reply) override;

private:
  struct Instance {
    std::mutex mutex;
    std::unique_ptr<SDCOMConnection> upstream;
    std::chrono::steady_clock::time_point lastUse;
  };
  std::shared_ptr<Instance> instance(const std::string &token);
  void setAppserver(Instance &inst, const QString &protocol, const QString &server);
  // The server Set_Appserver named; ENotLoggedIn before it has named one.
  static SDCOMConnection &upstream(Instance &inst);

  TBridgeSettings settings_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Instance>> instances_;
};

} // namespace nm

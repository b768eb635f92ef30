#pragma once

// The gRPC face of the application server: turns the wire messages into calls of the server objects and
// their errors into statuses (INVALID_ARGUMENT, NOT_FOUND, FAILED_PRECONDITION,
// UNAUTHENTICATED, PERMISSION_DENIED for what the application refuses; ABORTED for a failure of
// the work itself, with its message; INTERNAL for anything unexpected, without details).

#include "appserver/service/ServerObjects.h"

#include "proto/appserver.grpc.pb.h"

#include <vector>

namespace nm {

class AppServerService final : public rpc::AppServer::Service {
public:
  // The server objects must outlive the service.
  explicit AppServerService(TServerObjects &objects) : objects_(objects) {}

  grpc::Status CreateInstance(grpc::ServerContext *ctx, const rpc::CreateInstanceRequest *request,
                              rpc::Instance *reply) override;
  grpc::Status Invoke(grpc::ServerContext *ctx, const rpc::InvokeRequest *request,
                      rpc::InvokeReply *reply) override;
  grpc::Status GetRecords(grpc::ServerContext *ctx, const rpc::GetRecordsRequest *request,
                          grpc::ServerWriter<rpc::RecordPacket> *writer) override;
  grpc::Status ReleaseInstance(grpc::ServerContext *ctx, const rpc::Instance *request,
                               rpc::Released *reply) override;

private:
  TServerObjects &objects_;
};

// The status a handler answers for the exception in flight; call inside a catch block.
grpc::Status StatusOfCurrentException(const char *what);
// What a stream answers when its client went away or cancelled it.
grpc::Status CancelledByClient();

// A call's arguments as values, and its reply: the result and the arguments as the call left
// them, since every argument travels by reference. The server and the bridge answer alike.
std::vector<Variant> ArgumentsOf(const rpc::InvokeRequest &request);
void SetReply(rpc::InvokeReply &reply, const Variant &result, const std::vector<Variant> &args);

} // namespace nm

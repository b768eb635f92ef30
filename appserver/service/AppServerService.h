#pragma once

// The gRPC face of the application server: turns the wire messages into calls of the server objects
// and their errors into statuses (INVALID_ARGUMENT, NOT_FOUND, FAILED_PRECONDITION,
// UNAUTHENTICATED, PERMISSION_DENIED for what the application refuses; ABORTED for a failure of
// the work itself, with its message; INTERNAL for anything unexpected, without details).

#include "appserver/service/DatabaseThreads.h"
#include "appserver/service/ServerObjects.h"

#include "proto/appserver.grpc.pb.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace nm {

// Record streams whose client stops reading: a stream that hands over no packet for the stall
// limit is cancelled, so its blocked write returns and the server thread is free again. While
// another stream waits for a stream thread, a stream whose client has not taken its last packet
// for a second is cancelled at once instead: a client that does not read gives its thread up
// to one that does, and a user whose streams stall holds up nobody else's.
// Threading: Watch/Writing/Progress/Unwatch from the handlers' threads; one thread of its own
// checks.
class TStreamWatch {
public:
  explicit TStreamWatch(std::chrono::milliseconds stall);
  ~TStreamWatch();
  TStreamWatch(const TStreamWatch &) = delete;
  TStreamWatch &operator=(const TStreamWatch &) = delete;

  // Tells whether a stream waits for a thread; empty: none ever does (then no stream gives way).
  void SetWaiting(std::function<bool()> waiting);
  void Watch(grpc::ServerContext *ctx);
  // A packet is being written (Writing) or has been (Progress).
  void Writing(grpc::ServerContext *ctx);
  void Progress(grpc::ServerContext *ctx);
  void Unwatch(grpc::ServerContext *ctx);

private:
  struct Stream {
    std::chrono::steady_clock::time_point progress; // last packet taken, or the start
    bool writing = false;
    std::chrono::steady_clock::time_point writingSince;
  };
  void run();

  const std::chrono::milliseconds stall_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::atomic<bool> stopping_ = false;
  std::function<bool()> waiting_;
  std::map<grpc::ServerContext *, Stream> streams_;
  std::thread thread_;
};

class AppServerService final : public rpc::AppServer::Service {
public:
  // The server objects must outlive the service.
  explicit AppServerService(TServerObjects &objects)
      : objects_(objects), streams_(std::chrono::milliseconds(objects.Settings().streamStallMs)),
        threads_(DatabaseThreadCount(objects.Settings())),
        streamThreads_(DatabaseThreadCount(objects.Settings())) {
    streams_.SetWaiting([this] { return streamThreads_.Waiting(); });
  }
  // The stream threads end before the watch: it stops asking them first.
  ~AppServerService() override { streams_.SetWaiting({}); }
  AppServerService(const AppServerService &) = delete;
  AppServerService &operator=(const AppServerService &) = delete;

  grpc::Status CreateInstance(grpc::ServerContext *ctx, const rpc::CreateInstanceRequest *request,
                              rpc::Instance *reply) override;
  grpc::Status Invoke(grpc::ServerContext *ctx, const rpc::InvokeRequest *request,
                      rpc::InvokeReply *reply) override;
  // Invoke, with the byte string an operation hands over (TStreamedBytes) sent in pieces before
  // the reply, read from where the operation left it: the server never holds it whole.
  grpc::Status InvokeStreamed(grpc::ServerContext *ctx, const rpc::InvokeRequest *request,
                              grpc::ServerWriter<rpc::InvokePiece> *writer) override;
  grpc::Status GetRecords(grpc::ServerContext *ctx, const rpc::GetRecordsRequest *request,
                          grpc::ServerWriter<rpc::RecordPacket> *writer) override;
  grpc::Status ReleaseInstance(grpc::ServerContext *ctx, const rpc::Instance *request,
                               rpc::Released *reply) override;

private:
  TServerObjects &objects_;
  TStreamWatch streams_;
  // Every call's database work runs on the first, record streams on the second: a client that
  // reads slowly holds a stream thread, never one that logins and runs wait for. Last, so they
  // end first.
  TDatabaseThreads threads_;
  TDatabaseThreads streamThreads_;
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

// Requests as a client may put them on the wire: the bytes of an Invoke or a GetRecords message
// go through a real application server (in this process, on loopback) and must come back as a
// status, never bring the server down. A request that decodes must not end in an unexpected
// exception of the server's own code (INTERNAL or UNKNOWN).
//
// First byte: bit 0 picks GetRecords over Invoke; bit 1 puts the token of a logged-in instance
// into a request that decodes, so the methods and providers behind the login are reached too.

#include "appserver/service/ServerSettings.h"
#include "framework/remote/WireFormat.h"
#include "tests/support/TestServer.h"

#include "proto/appserver.grpc.pb.h"

#include <QCoreApplication>

#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

struct Fixture {
  std::unique_ptr<QCoreApplication> app;
  std::unique_ptr<nm::test::TestServer> server;
  std::shared_ptr<grpc::Channel> channel;
  std::unique_ptr<grpc::GenericStub> generic;
  std::string token;
};

Fixture *gFixture = nullptr;

void deadline(grpc::ClientContext &ctx) {
  ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(8));
}

[[noreturn]] void fail(const char *what, const grpc::Status &status) {
  std::fprintf(stderr, "%s: %d %s\n", what, static_cast<int>(status.error_code()),
               status.error_message().c_str());
  std::abort();
}

// One instance, logged in as the test server's user, for the requests that ask for it.
std::string loggedInToken(Fixture &f) {
  auto stub = nm::rpc::AppServer::NewStub(f.channel);
  nm::rpc::CreateInstanceRequest create;
  create.set_class_id(nm::kServerClassId.toStdString());
  nm::rpc::Instance instance;
  grpc::ClientContext cctx;
  deadline(cctx);
  if (const grpc::Status s = stub->CreateInstance(&cctx, create, &instance); !s.ok())
    fail("CreateInstance", s);
  nm::rpc::InvokeRequest login;
  login.set_token(instance.token());
  login.set_method("ProgramLogin");
  nm::ToWire(f.server->LoginData(), *login.add_args());
  nm::ToWire(nm::Variant(), *login.add_args());
  nm::ToWire(nm::Variant(QString()), *login.add_args());
  nm::rpc::InvokeReply reply;
  grpc::ClientContext ictx;
  deadline(ictx);
  if (const grpc::Status s = stub->Invoke(&ictx, login, &reply); !s.ok())
    fail("ProgramLogin", s);
  if (nm::FromWire(reply.result()).AsInteger() != 0) {
    std::fprintf(stderr, "ProgramLogin refused the test user\n");
    std::abort();
  }
  return instance.token();
}

template <class Request> bool withToken(std::string &bytes, const std::string &token) {
  Request request;
  if (!request.ParseFromString(bytes))
    return false;
  request.set_token(token);
  bytes = request.SerializeAsString();
  return true;
}

template <class Request> bool decodes(const std::string &bytes) {
  Request request;
  return request.ParseFromString(bytes);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  static int qtArgc = 1;
  static char *qtArgv[] = {(*argv)[0], nullptr};
  (void)argc;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  gFixture = new Fixture;
  gFixture->app = std::make_unique<QCoreApplication>(qtArgc, qtArgv);
  gFixture->server = std::make_unique<nm::test::TestServer>();
  gFixture->channel = grpc::CreateChannel("127.0.0.1:" + std::to_string(gFixture->server->Port()),
                                          grpc::InsecureChannelCredentials());
  gFixture->generic = std::make_unique<grpc::GenericStub>(gFixture->channel);
  gFixture->token = loggedInToken(*gFixture);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0 || size > 65536)
    return 0;
  const bool getRecords = (data[0] & 1) != 0;
  const bool useToken = (data[0] & 2) != 0;
  std::string bytes(reinterpret_cast<const char *>(data) + 1, size - 1);
  if (useToken) {
    if (getRecords)
      withToken<nm::rpc::GetRecordsRequest>(bytes, gFixture->token);
    else
      withToken<nm::rpc::InvokeRequest>(bytes, gFixture->token);
  }
  const bool wellFormed = getRecords ? decodes<nm::rpc::GetRecordsRequest>(bytes)
                                     : decodes<nm::rpc::InvokeRequest>(bytes);

  // The raw bytes go out as they are, so the server's own decoding meets them.
  grpc::ClientContext ctx;
  deadline(ctx);
  const grpc::Slice slice(bytes);
  const grpc::ByteBuffer request(&slice, 1);
  grpc::Status status;
  if (getRecords) {
    grpc::CompletionQueue cq;
    auto call = gFixture->generic->PrepareCall(&ctx, "/nm.rpc.AppServer/GetRecords", &cq);
    void *tag = nullptr;
    bool ok = false;
    call->StartCall(reinterpret_cast<void *>(1));
    cq.Next(&tag, &ok);
    call->Write(request, grpc::WriteOptions().set_last_message(), reinterpret_cast<void *>(2));
    cq.Next(&tag, &ok);
    // Read the packets until the stream ends; then its status.
    for (;;) {
      grpc::ByteBuffer packet;
      call->Read(&packet, reinterpret_cast<void *>(3));
      if (!cq.Next(&tag, &ok) || !ok)
        break;
    }
    call->Finish(&status, reinterpret_cast<void *>(4));
    cq.Next(&tag, &ok);
    cq.Shutdown();
    while (cq.Next(&tag, &ok)) {
    }
  } else {
    grpc::CompletionQueue cq;
    auto call = gFixture->generic->PrepareUnaryCall(&ctx, "/nm.rpc.AppServer/Invoke", request, &cq);
    grpc::ByteBuffer reply;
    void *tag = nullptr;
    bool ok = false;
    call->StartCall();
    call->Finish(&reply, &status, reinterpret_cast<void *>(1));
    cq.Next(&tag, &ok);
    cq.Shutdown();
    while (cq.Next(&tag, &ok)) {
    }
  }
  if (wellFormed && (status.error_code() == grpc::StatusCode::INTERNAL ||
                     status.error_code() == grpc::StatusCode::UNKNOWN))
    fail(getRecords ? "GetRecords" : "Invoke", status);
  return 0;
}

#include "appserver/service/AppServerService.h"

#include "appserver/service/ServerErrors.h"
#include "framework/remote/WireFormat.h"

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcServer)

namespace nm {

namespace {

grpc::Status status(grpc::StatusCode code, const QString &message) {
  return grpc::Status(code, message.toStdString());
}

} // namespace

grpc::Status StatusOfCurrentException(const char *what) {
  try {
    throw;
  } catch (const EInvalidRequest &e) {
    return status(grpc::StatusCode::INVALID_ARGUMENT, e.Message());
  } catch (const ENotServed &e) {
    return status(grpc::StatusCode::NOT_FOUND, e.Message());
  } catch (const ENotLoggedIn &e) {
    return status(grpc::StatusCode::FAILED_PRECONDITION, e.Message());
  } catch (const EUnauthenticated &e) {
    return status(grpc::StatusCode::UNAUTHENTICATED, e.Message());
  } catch (const EAccessDenied &e) {
    qCWarning(lcServer) << what << "refused:" << e.Message();
    return status(grpc::StatusCode::PERMISSION_DENIED, e.Message());
  } catch (const ERemoteError &e) {
    // Malformed values in the request.
    return status(grpc::StatusCode::INVALID_ARGUMENT, e.Message());
  } catch (const Exception &e) {
    qCWarning(lcServer) << what << "failed:" << e.Message();
    return status(grpc::StatusCode::ABORTED, e.Message());
  } catch (const std::exception &e) {
    qCCritical(lcServer) << what << "failed unexpectedly:" << e.what();
    return status(grpc::StatusCode::INTERNAL, QStringLiteral("Error interno del servidor"));
  } catch (...) {
    qCCritical(lcServer) << what << "failed unexpectedly";
    return status(grpc::StatusCode::INTERNAL, QStringLiteral("Error interno del servidor"));
  }
}

grpc::Status AppServerService::CreateInstance(grpc::ServerContext *,
                                              const rpc::CreateInstanceRequest *request,
                                              rpc::Instance *reply) {
  try {
    *reply = objects_.CreateInstance(QString::fromStdString(request->class_id()),
                                  QString::fromStdString(request->prog_id()));
    return grpc::Status::OK;
  } catch (...) {
    return StatusOfCurrentException("CreateInstance");
  }
}

grpc::Status CancelledByClient() {
  return grpc::Status(grpc::StatusCode::CANCELLED, "cancelled by the client");
}

std::vector<Variant> ArgumentsOf(const rpc::InvokeRequest &request) {
  std::vector<Variant> args;
  args.reserve(static_cast<size_t>(request.args_size()));
  for (const rpc::Variant &arg : request.args())
    args.push_back(FromWire(arg));
  return args;
}

void SetReply(rpc::InvokeReply &reply, const Variant &result, const std::vector<Variant> &args) {
  ToWire(result, *reply.mutable_result());
  for (const Variant &arg : args)
    ToWire(arg, *reply.add_args());
}

grpc::Status AppServerService::Invoke(grpc::ServerContext *ctx, const rpc::InvokeRequest *request,
                                      rpc::InvokeReply *reply) {
  try {
    std::vector<Variant> args = ArgumentsOf(*request);
    const Variant result = objects_.Invoke(QString::fromStdString(request->token()),
                                        QString::fromStdString(request->method()), args,
                                        [ctx] { return ctx->IsCancelled(); });
    SetReply(*reply, result, args);
    return grpc::Status::OK;
  } catch (...) {
    return StatusOfCurrentException(request->method().c_str());
  }
}

grpc::Status AppServerService::GetRecords(grpc::ServerContext *ctx,
                                          const rpc::GetRecordsRequest *request,
                                          grpc::ServerWriter<rpc::RecordPacket> *writer) {
  try {
    const TParams params = FromWire(request->params());
    bool gone = false;
    objects_.GetRecords(
        QString::fromStdString(request->token()), QString::fromStdString(request->provider()),
        QString::fromStdString(request->command_text()), params,
        [&](rpc::RecordPacket &packet) {
          if (!writer->Write(packet))
            gone = true;
          return !gone;
        },
        [ctx] { return ctx->IsCancelled(); });
    if (gone || ctx->IsCancelled())
      return CancelledByClient();
    return grpc::Status::OK;
  } catch (...) {
    return StatusOfCurrentException(request->provider().c_str());
  }
}

grpc::Status AppServerService::ReleaseInstance(grpc::ServerContext *, const rpc::Instance *request,
                                               rpc::Released *) {
  try {
    objects_.ReleaseInstance(QString::fromStdString(request->token()));
    return grpc::Status::OK;
  } catch (...) {
    return StatusOfCurrentException("ReleaseInstance");
  }
}

} // namespace nm

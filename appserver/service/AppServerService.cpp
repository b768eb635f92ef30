/*
 * Answers the gRPC calls by converting the request, running the work on a pool of database threads
 * and converting the result back; exceptions become statuses in one place. Invoke and
 * InvokeStreamed stay on the handler's thread and hand only their database steps to the pool,
 * while GetRecords runs whole on the separate stream threads. TStreamWatch has a thread of its own
 * that cancels streams which make no progress. It holds bare context pointers, so a handler must
 * call Unwatch before it returns.
 */
#include "appserver/service/AppServerService.h"

#include "appserver/providers/StreamedBytes.h"
#include "framework/remote/ServerErrors.h"
#include "framework/remote/WireFormat.h"
#include "platform/Exception.h"

#include <QLoggingCategory>
#include <QScopeGuard>

#include <algorithm>

Q_DECLARE_LOGGING_CATEGORY(lcServer)

namespace nm {

namespace {

grpc::Status status(grpc::StatusCode code, const QString &message) {
  return grpc::Status(code, message.toStdString());
}

// Whether the call's client has left or its deadline has passed: its work is of no use then.
std::function<bool()> goneCheck(grpc::ServerContext *ctx) {
  return [ctx] { return ctx->IsCancelled() || ctx->deadline() < std::chrono::system_clock::now(); };
}

} // namespace

// Rethrows the exception in flight to sort it by type; with none in flight, the bare throw would
// end the process. The order of the catches matters, since a base class placed earlier would take
// its derived types and give them the wrong status.
grpc::Status StatusOfCurrentException(const char *what) {
  try {
    throw;
  } catch (const EInvalidRequest &e) {
    return status(grpc::StatusCode::INVALID_ARGUMENT, e.Message());
  } catch (const ENotServed &e) {
    return status(grpc::StatusCode::NOT_FOUND, e.Message());
  } catch (const ETooBusy &e) {
    qCWarning(lcServer) << what << "refused:" << LogExcerpt(e.Message(), 1000);
    return status(grpc::StatusCode::RESOURCE_EXHAUSTED, e.Message());
  } catch (const ENotLoggedIn &e) {
    return status(grpc::StatusCode::FAILED_PRECONDITION, e.Message());
  } catch (const EUnauthenticated &e) {
    return status(grpc::StatusCode::UNAUTHENTICATED, e.Message());
  } catch (const EAccessDenied &e) {
    qCWarning(lcServer) << what << "refused:" << LogExcerpt(e.Message(), 1000);
    return status(grpc::StatusCode::PERMISSION_DENIED, e.Message());
  } catch (const ERemoteError &e) {
    // Malformed values in the request.
    return status(grpc::StatusCode::INVALID_ARGUMENT, e.Message());
  } catch (const ESqlError &e) {
    qCWarning(lcServer) << what << "failed in the database:" << LogExcerpt(e.Message(), 1000);
    // The log gets the database's message, the client the text that ClientMessage makes of it.
    return status(grpc::StatusCode::ABORTED, ClientMessage(e));
  } catch (const Exception &e) {
    qCWarning(lcServer) << what << "failed:" << LogExcerpt(e.Message(), 1000);
    return status(grpc::StatusCode::ABORTED, e.Message());
  } catch (const std::exception &e) {
    qCCritical(lcServer) << what << "failed unexpectedly:" << e.what();
    // The exception's own text goes to the log only; the client gets a general message.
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
    *reply = threads_.Run([&] {
      return objects_.CreateInstance(QString::fromStdString(request->class_id()),
                                     QString::fromStdString(request->prog_id()));
    });
    return grpc::Status::OK;
  } catch (...) {
    return StatusOfCurrentException("CreateInstance");
  }
}

grpc::Status CancelledByClient() {
  return grpc::Status(grpc::StatusCode::CANCELLED, "cancelled by the client");
}

// Keeps the request's order, so that SetReply can write each argument back at the position it came
// from.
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
    // From this thread: the database work goes to the database threads, and a login's password
    // check waits and runs here, holding none of them.
    const Variant result = objects_.Invoke(
        QString::fromStdString(request->token()), QString::fromStdString(request->method()), args,
        goneCheck(ctx), QString::fromStdString(ctx->peer()),
        [this](const std::function<void()> &step) { threads_.Run(step); });
    // Converted after the call, because the call may have changed the arguments.
    SetReply(*reply, result, args);
    return grpc::Status::OK;
  } catch (...) {
    return StatusOfCurrentException(request->method().c_str());
  }
}

// The pieces of a streamed byte string: at most this many bytes each.
constexpr qint64 kStreamedPiece = qint64(1) << 20;

// Sends the bytes first and the reply last. If every read is filled, a file of 2.5 MiB goes as
// pieces of 1048576, 1048576 and 524288 bytes, followed by one message with the result, the
// arguments and the place where the bytes belong.
grpc::Status AppServerService::InvokeStreamed(grpc::ServerContext *ctx,
                                              const rpc::InvokeRequest *request,
                                              grpc::ServerWriter<rpc::InvokePiece> *writer) {
  try {
    std::vector<Variant> args = ArgumentsOf(*request);
    TStreamedBytes streamed;
    const Variant result = objects_.Invoke(QString::fromStdString(request->token()),
                                           QString::fromStdString(request->method()), args,
                                           goneCheck(ctx), QString::fromStdString(ctx->peer()),
                                           [&](const std::function<void()> &step) {
                                             threads_.Run([&] {
                                               // Installed inside the step because the pointer is
                                               // per thread: set on the handler's thread, it would
                                               // not be seen by the operation, which runs on a
                                               // database thread.
                                               const TStreamedBytes::Scope on(streamed);
                                               step();
                                             });
                                           });
    rpc::InvokePiece piece;
    // No device means that the operation handed nothing over; then the reply is the only message
    // and both indexes are -1.
    if (streamed.device) {
      // Written from this thread, the call's database thread already free; the stream watch cuts
      // a client that stops reading.
      streams_.Watch(ctx);
      // Takes the context off the watch on every way out of this block, also when a read fails or
      // the client leaves.
      const auto unwatch = qScopeGuard([&] { streams_.Unwatch(ctx); });
      std::string &data = *piece.mutable_data();
      for (;;) {
        // Back to full size, since the previous pass cut the string to the bytes it had read.
        data.resize(static_cast<size_t>(kStreamedPiece));
        const qint64 n = streamed.device->read(data.data(), kStreamedPiece);
        // A failed read ends the call with an error status and no reply message, so the client can
        // tell a cut file from a whole one.
        if (n < 0)
          throw EInOutError(QStringLiteral("No se pudo leer el archivo de la respuesta: %1")
                                .arg(streamed.device->errorString()));
        if (n == 0)
          break;
        data.resize(static_cast<size_t>(n));
        if (!writer->Write(piece))
          return CancelledByClient();
        // Restarts the stall limit. Writing is not called here, so such a stream can be cut for
        // stalling but does not give way to a waiting record stream: it holds no stream thread.
        streams_.Progress(ctx);
      }
      piece.clear_data();
      streamed.device.reset();
    }
    SetReply(*piece.mutable_reply(), result, args);
    piece.set_arg_index(streamed.argument);
    piece.set_element_index(streamed.element);
    if (!writer->Write(piece))
      return CancelledByClient();
    return grpc::Status::OK;
  } catch (...) {
    return StatusOfCurrentException(request->method().c_str());
  }
}

// The thread starts in the initializer list and uses the other members at once, so thread_ must
// stay the last member declared.
TStreamWatch::TStreamWatch(std::chrono::milliseconds stall)
    : stall_(stall), thread_([this] { run(); }) {}

// The flag is set under the mutex so that run cannot miss the wake-up between testing it and going
// to sleep. The join keeps the members alive until run has ended.
TStreamWatch::~TStreamWatch() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

// The run loop calls the function with this mutex held. Once SetWaiting returns, the earlier
// function is therefore not running and will not be called again, which the service's destructor
// relies on before its stream threads go. The function itself must not call back into the watch,
// or it would deadlock.
void TStreamWatch::SetWaiting(std::function<bool()> waiting) {
  std::lock_guard lock(mutex_);
  waiting_ = std::move(waiting);
}

// The start counts as progress, so a new stream has the full stall limit before its first packet.
void TStreamWatch::Watch(grpc::ServerContext *ctx) {
  std::lock_guard lock(mutex_);
  streams_[ctx] = Stream{std::chrono::steady_clock::now(), false, {}};
}

// Starts the clock for giving way, and leaves the one for the stall limit as it is. A stream that
// run has already removed is not found and is ignored.
void TStreamWatch::Writing(grpc::ServerContext *ctx) {
  std::lock_guard lock(mutex_);
  if (const auto it = streams_.find(ctx); it != streams_.end()) {
    it->second.writing = true;
    it->second.writingSince = std::chrono::steady_clock::now();
  }
}

void TStreamWatch::Progress(grpc::ServerContext *ctx) {
  std::lock_guard lock(mutex_);
  if (const auto it = streams_.find(ctx); it != streams_.end()) {
    it->second.progress = std::chrono::steady_clock::now();
    it->second.writing = false;
  }
}

// Waits for a check in progress, so after it returns the watch no longer touches the context.
// Erasing a stream that run has already removed does nothing.
void TStreamWatch::Unwatch(grpc::ServerContext *ctx) {
  std::lock_guard lock(mutex_);
  streams_.erase(ctx);
}

void TStreamWatch::run() {
  // Often enough that a stream waiting for a thread gets one soon after a stalled one is found.
  const auto tick =
      std::clamp(stall_ / 4, std::chrono::milliseconds(50), std::chrono::milliseconds(200));
  // How long a write may wait for its client before it gives way to a waiting stream.
  const auto yieldAfter = std::min(stall_, std::chrono::milliseconds(1000));
  // With a stall limit of 400 ms, the tick is 100 ms and yieldAfter 400 ms; with 30000 ms, they
  // are 200 ms and 1000 ms.
  std::unique_lock lock(mutex_);
  // The mutex is released while sleeping and held during each check. A timeout gives false and
  // runs a check; stopping gives true and ends the loop.
  while (!wake_.wait_for(lock, tick, [this] { return stopping_.load(); })) {
    const auto now = std::chrono::steady_clock::now();
    for (auto it = streams_.begin(); it != streams_.end();) {
      if (now - it->second.progress > stall_) {
        qCWarning(lcServer) << "record stream to" << QString::fromStdString(it->first->peer())
                            << "cancelled: its client read nothing for" << stall_.count() << "ms";
        // Makes the blocked Write return false, after which the handler ends by itself. The entry
        // goes at once, so the stream is not cancelled again at the next tick.
        it->first->TryCancel();
        it = streams_.erase(it);
      } else {
        ++it;
      }
    }
    if (!waiting_ || !waiting_())
      continue;
    // Picks at most one stream per tick, the one whose write has waited longest. If two writes
    // have waited 1.2 and 3 seconds, the second is cancelled; the first stays until a later tick
    // finds a stream still waiting.
    auto longest = streams_.end();
    for (auto it = streams_.begin(); it != streams_.end(); ++it)
      if (it->second.writing && now - it->second.writingSince >= yieldAfter &&
          (longest == streams_.end() || it->second.writingSince < longest->second.writingSince))
        longest = it;
    if (longest != streams_.end()) {
      qCWarning(lcServer) << "record stream to" << QString::fromStdString(longest->first->peer())
                          << "cancelled: its client read nothing while another stream waited "
                             "for a thread";
      longest->first->TryCancel();
      streams_.erase(longest);
    }
  }
}

grpc::Status AppServerService::GetRecords(grpc::ServerContext *ctx,
                                          const rpc::GetRecordsRequest *request,
                                          grpc::ServerWriter<rpc::RecordPacket> *writer) {
  try {
    const TParams params = FromWire(request->params());
    // Set on the stream thread and read here only after Run has returned.
    bool gone = false;
    streams_.Watch(ctx);
    const auto unwatch = qScopeGuard([&] { streams_.Unwatch(ctx); });
    // The packets are written from the stream thread while this one waits; the stream watch
    // cuts a client that stops reading, so a thread is held no longer than the stall limit, and
    // no longer than a second while another stream waits for one.
    streamThreads_.Run([&] {
      objects_.GetRecords(
          QString::fromStdString(request->token()), QString::fromStdString(request->provider()),
          QString::fromStdString(request->command_text()), params,
          [&](rpc::RecordPacket &packet) {
            // Writing and Progress enclose the write, so time spent preparing a packet does not
            // count as waiting for the client.
            streams_.Writing(ctx);
            if (!writer->Write(packet))
              gone = true;
            streams_.Progress(ctx);
            // False asks the provider to stop producing packets, as nobody would receive them.
            return !gone;
          },
          goneCheck(ctx));
    });
    // The second test covers a call cancelled between packets, when no write had failed.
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
    // Goes to the same pool as CreateInstance, so slow record streams do not delay it. The reply
    // message is left empty; the status alone tells the outcome.
    threads_.Run([&] { objects_.ReleaseInstance(QString::fromStdString(request->token())); });
    return grpc::Status::OK;
  } catch (...) {
    return StatusOfCurrentException("ReleaseInstance");
  }
}

} // namespace nm

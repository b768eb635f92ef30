/*
 * Passes a client's calls on to another application server: the client creates an instance, names
 * a server through Set_Appserver, and its later calls and record fetches go there over the
 * instance's own connection. A forwarded request turns its token into an Instance, locks it,
 * converts the arguments from the wire, calls upstream and sends the answer back whole, in pieces
 * or as record packets. mutex_ guards the instance map and the times of last use; the mutex of an
 * Instance guards its connection for the length of a call. Upstream errors are kept apart from the
 * bridge's own, which go through StatusOfCurrentException.
 */
#include "appserver/bridge/BridgeService.h"

#include "appserver/service/AppServerService.h"
#include "appserver/service/ServerObjects.h"
#include "appserver/service/ServerSettings.h"
#include "framework/remote/ServerErrors.h"
#include "framework/remote/WireFormat.h"

#include <QLoggingCategory>

#include <stop_token>
#include <thread>

Q_LOGGING_CATEGORY(lcBridge, "nm.bridge")

namespace nm {

// registryFile stays empty and instanceIdleMinutes stays at 480 here; the caller sets them
// afterwards from its own configuration.
TBridgeSettings DefaultBridgeSettings() {
  TBridgeSettings s;
  s.classId = kBridgeClassId;
  s.progId = kBridgeProgId;
  s.publicKeyToken = kBridgePublicKeyToken;
  s.serverClassId = kServerClassId;
  s.serverProgId = kServerProgId;
  return s;
}

namespace {

// What the upstream server or the way to it answered: its message reaches the client as is.
grpc::Status upstreamStatus(const ERemoteError &e) {
  return grpc::Status(grpc::StatusCode::ABORTED, e.Message().toStdString());
}

// Turns what FetchRecords delivers into packets on the client's stream. One message, pending_, is
// filled, written and cleared again and again, so at most one packet is held here.
class PacketForwarder : public TRecordSink {
public:
  explicit PacketForwarder(grpc::ServerWriter<rpc::RecordPacket> &writer) : writer_(writer) {}
  void Fields(const TFieldDefs &defs) override {
    // Kept because Rows needs the definitions to build its column store, so Fields has to come
    // before the first Rows.
    defs_ = defs;
    // The definitions are not sent yet: they wait in pending_ and travel with the first columns.
    ToWire(defs, *pending_.mutable_fields());
  }
  void Rows(std::vector<TRow> &&packet) override {
    TRowStore rows(defs_);
    for (const TRow &row : packet)
      rows.AppendRow(row);
    Columns(std::move(rows));
  }
  // Packets go on as they came, by column.
  void Columns(TRowStore &&rows) override {
    ToWire(rows, pending_);
    flush();
  }
  void Finish() {
    // Sends definitions that no columns followed. A query with no rows thus still gives the client
    // its fields, while after a normal last packet pending_ is empty and nothing more is written.
    if (pending_.fields_size() > 0 || pending_.columns_size() > 0)
      flush();
  }

private:
  void flush() {
    // A failed Write means the stream is broken. The exception is what stops FetchRecords, which
    // would otherwise go on reading records for nobody.
    if (!writer_.Write(pending_))
      throw ERemoteError(QStringLiteral("El cliente del puente se desconectó"));
    pending_.Clear();
  }
  grpc::ServerWriter<rpc::RecordPacket> &writer_;
  TFieldDefs defs_;
  rpc::RecordPacket pending_;
};

} // namespace

// Finds the instance of a token and marks it as used. The shared pointer keeps the instance alive
// for the caller even if the map drops it during the call.
std::shared_ptr<BridgeService::Instance> BridgeService::instance(const std::string &token) {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(mutex_);
  const auto it = instances_.find(token);
  if (it == instances_.end() ||
      now - it->second->lastUse > std::chrono::minutes(settings_.instanceIdleMinutes)) {
    if (it != instances_.end())
      instances_.erase(it);
    throw EUnauthenticated(QStringLiteral("La instancia del puente no existe o ha caducado; "
                                          "vuelva a conectarse"));
  }
  // The idle time counts from the start of the latest call, not from its end.
  it->second->lastUse = now;
  return it->second;
}

grpc::Status BridgeService::CreateInstance(grpc::ServerContext *,
                                           const rpc::CreateInstanceRequest *request,
                                           rpc::Instance *reply) {
  try {
    const QString classId = QString::fromStdString(request->class_id());
    const QString progId = QString::fromStdString(request->prog_id());
    if (!NamesServedClass(classId, progId, settings_.classId, settings_.progId))
      throw ENotServed(QStringLiteral("Este puente no sirve la clase %1 (%2); sirve %3 (%4)")
                           .arg(classId, progId, settings_.classId, settings_.progId));
    auto inst = std::make_shared<Instance>();
    inst->lastUse = std::chrono::steady_clock::now();
    const std::string token = NewInstanceToken().toStdString();
    {
      std::lock_guard lock(mutex_);
      const auto limit = std::chrono::minutes(settings_.instanceIdleMinutes);
      // Clears out expired instances whose clients never came back, since instance() drops only
      // the one it is asked for. With a limit of 480 minutes, one last used 481 minutes ago goes
      // and one at exactly 480 stays.
      for (auto it = instances_.begin(); it != instances_.end();)
        it = inst->lastUse - it->second->lastUse > limit ? instances_.erase(it) : std::next(it);
      instances_[token] = inst;
    }
    reply->set_token(token);
    reply->set_class_id(settings_.classId.toStdString());
    reply->set_prog_id(settings_.progId.toStdString());
    reply->set_public_key_token(settings_.publicKeyToken.toStdString());
    return grpc::Status::OK;
  } catch (...) {
    return StatusOfCurrentException("CreateInstance");
  }
}

void BridgeService::setAppserver(Instance &inst, const QString &protocol, const QString &server) {
  TTransport transport;
  if (protocol.trimmed().compare(QLatin1String("TCP"), Qt::CaseInsensitive) == 0)
    transport = TTransport::Tcp;
  else if (protocol.trimmed().compare(QLatin1String("TLS"), Qt::CaseInsensitive) == 0)
    transport = TTransport::Tls;
  else
    throw EInvalidRequest(
        QStringLiteral("Protocolo no admitido por el puente: %1 (use TCP o TLS)").arg(protocol));
  auto upstream = std::make_unique<SDCOMConnection>();
  upstream->SetComputerName(server.trimmed());
  upstream->SetServerGUID(settings_.serverClassId);
  upstream->SetServerName(settings_.serverProgId);
  upstream->SetRegistryFile(settings_.registryFile);
  upstream->SetTransport(transport);
  // The connection is stored only once Open has returned, so inst.upstream never holds one that
  // failed to open.
  upstream->Open();
  inst.upstream = std::move(upstream);
  qCInfo(lcBridge) << "forwarding to" << inst.upstream->Endpoint();
}

namespace {

// A client that gives up cancels the forwarded call too; the watcher stops and is joined when
// the call is over, however it ends.
std::jthread CancelWhenGone(grpc::ServerContext *ctx, SDCOMConnection &up) {
  // Looks every 50 ms, so a cancellation reaches the upstream server with about that delay, and
  // joining the thread can take as long. The connection is captured by reference and must outlive
  // the thread.
  return std::jthread([ctx, &up](const std::stop_token &stop) {
    while (!stop.stop_requested()) {
      if (ctx->IsCancelled()) {
        up.Cancel();
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
}

} // namespace

SDCOMConnection &BridgeService::upstream(Instance &inst) {
  if (!inst.upstream)
    throw ENotLoggedIn(
        QStringLiteral("Indique primero el servidor de aplicaciones con Set_Appserver"));
  return *inst.upstream;
}

grpc::Status BridgeService::Invoke(grpc::ServerContext *ctx, const rpc::InvokeRequest *request,
                                   rpc::InvokeReply *reply) {
  try {
    const std::shared_ptr<Instance> inst = instance(request->token());
    // Taken after instance() has released mutex_, so a long call holds up only its own instance.
    std::lock_guard lock(inst->mutex);
    std::vector<Variant> args = ArgumentsOf(*request);
    const QString method = QString::fromStdString(request->method()).trimmed();
    Variant result;
    if (method.compare(QLatin1String("Set_Appserver"), Qt::CaseInsensitive) == 0) {
      if (args.size() != 2 || !args[0].IsStr() || !args[1].IsStr())
        throw EInvalidRequest(QStringLiteral("Set_Appserver recibe dos textos: el protocolo y "
                                             "el servidor"));
      // The old connection goes before the new one is tried. If the new server cannot be reached,
      // later calls fail with ENotLoggedIn instead of silently reaching the previous server.
      inst->upstream.reset();
      try {
        setAppserver(*inst, args[0].AsString(), args[1].AsString());
      } catch (const ERemoteError &e) {
        return upstreamStatus(e);
      }
      result = Variant(int32_t(0));
    } else {
      // The pointers refer to the elements of args, so args must not grow or shrink after this.
      // SetReply later sends args back along with the result.
      QVector<Variant *> refs;
      for (Variant &arg : args)
        refs.push_back(&arg);
      SDCOMConnection *up = &upstream(*inst);
      // Declared after the lock and the instance, so it is joined before either is released.
      const std::jthread watcher = CancelWhenGone(ctx, *up);
      try {
        result = up->AppServer().Invoke(method, refs);
      } catch (const ERemoteError &e) {
        return upstreamStatus(e);
      }
    }
    SetReply(*reply, result, args);
    return grpc::Status::OK;
  } catch (...) {
    return StatusOfCurrentException(request->method().c_str());
  }
}

grpc::Status BridgeService::InvokeStreamed(grpc::ServerContext *ctx,
                                           const rpc::InvokeRequest *request,
                                           grpc::ServerWriter<rpc::InvokePiece> *writer) {
  rpc::InvokePiece last;
  const QString method = QString::fromStdString(request->method()).trimmed();
  // Handled before the instance is locked: Invoke takes the same mutex, which is not recursive,
  // and would block forever if it were already held here.
  if (method.compare(QLatin1String("Set_Appserver"), Qt::CaseInsensitive) == 0) {
    // The bridge's own call: nothing to stream.
    grpc::Status status = Invoke(ctx, request, last.mutable_reply());
    if (!status.ok())
      return status;
    last.set_arg_index(-1);
    last.set_element_index(-1);
    return writer->Write(last) ? grpc::Status::OK : CancelledByClient();
  }
  try {
    const std::shared_ptr<Instance> inst = instance(request->token());
    std::lock_guard lock(inst->mutex);
    std::vector<Variant> args = ArgumentsOf(*request);
    QVector<Variant *> refs;
    for (Variant &arg : args)
      refs.push_back(&arg);
    SDCOMConnection *up = &upstream(*inst);
    const std::jthread watcher = CancelWhenGone(ctx, *up);
    // Each piece goes on as it comes: the bridge never holds the streamed bytes whole.
    rpc::InvokePiece piece;
    bool gone = false;
    TAppServer::TStreamedPlace place;
    Variant result;
    try {
      result = up->AppServer().InvokeStreamed(
          method, refs,
          [&](QByteArrayView bytes) {
            // The callback returns nothing and cannot stop the upstream call, so pieces that
            // arrive after a failed write are just dropped.
            if (gone)
              return;
            piece.set_data(bytes.data(), static_cast<size_t>(bytes.size()));
            gone = !writer->Write(piece);
          },
          place);
    } catch (const ERemoteError &e) {
      // Once the client has gone, the upstream error is most likely the result of the watcher's
      // Cancel, so the cancellation is reported instead.
      if (gone || ctx->IsCancelled())
        return CancelledByClient();
      return upstreamStatus(e);
    }
    if (gone)
      return CancelledByClient();
    // The closing piece carries the result, the arguments and the place the streamed bytes belong
    // to, known only when the call has ended.
    SetReply(*last.mutable_reply(), result, args);
    last.set_arg_index(place.argument);
    last.set_element_index(place.element);
    return writer->Write(last) ? grpc::Status::OK : CancelledByClient();
  } catch (...) {
    return StatusOfCurrentException(request->method().c_str());
  }
}

grpc::Status BridgeService::GetRecords(grpc::ServerContext *ctx,
                                       const rpc::GetRecordsRequest *request,
                                       grpc::ServerWriter<rpc::RecordPacket> *writer) {
  try {
    const std::shared_ptr<Instance> inst = instance(request->token());
    std::lock_guard lock(inst->mutex);
    SDCOMConnection &up = upstream(*inst);
    const TParams params = FromWire(request->params());
    PacketForwarder forwarder(*writer);
    try {
      up.FetchRecords(QString::fromStdString(request->provider()),
                      QString::fromStdString(request->command_text()), params, forwarder);
      // Inside the try because its write can throw ERemoteError too, just as those during the
      // fetch.
      forwarder.Finish();
    } catch (const ERemoteError &e) {
      if (ctx->IsCancelled())
        return CancelledByClient();
      return upstreamStatus(e);
    }
    return grpc::Status::OK;
  } catch (...) {
    return StatusOfCurrentException(request->provider().c_str());
  }
}

grpc::Status BridgeService::ReleaseInstance(grpc::ServerContext *, const rpc::Instance *request,
                                            rpc::Released *) {
  std::shared_ptr<Instance> inst;
  {
    std::lock_guard lock(mutex_);
    const auto it = instances_.find(request->token());
    // An unknown token counts as released, so releasing twice or after expiry is no error.
    if (it == instances_.end())
      return grpc::Status::OK;
    inst = it->second;
    instances_.erase(it);
  }
  // The instance has already left the map, so no new call can find it; this waits for a running
  // one to end before its connection is closed. mutex_ is free again by now, so the wait does not
  // hold up other clients.
  std::lock_guard lock(inst->mutex);
  inst->upstream.reset();
  return grpc::Status::OK;
}

} // namespace nm

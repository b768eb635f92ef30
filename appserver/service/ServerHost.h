#pragma once

// Runs a gRPC service on the endpoints of the settings: a TCP address and/or a local socket.
// Plain TCP is accepted on loopback addresses only; any other address needs the TLS certificate
// and key. A local socket is made in a folder that only this user can open (created with mode
// 0700 when missing; an existing folder that others can open is refused). A port or socket that
// another server holds is refused, never shared or taken over. A process that builds a host
// ignores SIGXFSZ from then on: a write past its file-size limit fails like one on a full disk.

#include <QString>
#include <QStringList>

#include <grpcpp/grpcpp.h>

#include <memory>
#include <vector>

#include <sys/types.h>

namespace nm {

struct TListenSettings {
  QString tcp;     // "host:port"; port 0 picks a free one; empty: none
  QString socket;  // absolute path; empty: none
  QString tlsCert; // PEM files for TLS on TCP
  QString tlsKey;
  int maxMessageBytes = 4 * 1024 * 1024;
};

class TServerHost {
public:
  // Starts serving `service`, the `more` services beside it, and gRPC's standard health service
  // (grpc.health.v1, SERVING until SetServing says otherwise); EInOutError naming the endpoint
  // when one cannot be opened. The services must outlive the host.
  TServerHost(grpc::Service &service, const TListenSettings &settings,
              const std::vector<grpc::Service *> &more = {});
  ~TServerHost();

  // The TCP port actually bound (0 without TCP).
  int Port() const { return port_; }
  // The endpoints as a client names them.
  QStringList Endpoints() const { return endpoints_; }

  // What the health service answers for the whole server (thread-safe).
  void SetServing(bool serving);

  // Stops accepting calls; calls in progress get until the deadline, then are cancelled.
  void Shutdown(int graceMs = 2000);
  // Blocks until Shutdown.
  void Wait();

private:
  std::unique_ptr<grpc::Server> server_;
  int port_ = 0;
  QStringList endpoints_;
  QString socketPath_;
  // The socket file this server made (0: none), the only one it removes at exit.
  dev_t socketDevice_ = 0;
  ino_t socketInode_ = 0;
};

// True for "localhost" and loopback addresses.
bool IsLoopbackHost(const QString &host);
// Makes (or checks) the private folder of a local socket and removes a stale socket file, one
// nobody answers on; EInOutError «la dirección ya está en uso» when a server answers there.
void PrepareSocketPath(const QString &socketPath);

} // namespace nm

// The worker's production connection: an SDCOMConnection of its own, created on the worker's
// thread and used from it only.

#include "framework/remote/SDCOMConnection.h"
#include "worker/ThGenerador.h"

namespace nm {

namespace {

class TRemoteConnection final : public TWorkerConnection {
public:
  void Close() override { cnx_.Close(); }
  void Configure(const TConnectionTarget &d) override {
    cnx_.SetComputerName(d.ComputerName);
    cnx_.SetServerGUID(d.ServerGUID);
    cnx_.SetServerName(d.ServerName);
    cnx_.SetSServerGUID(d.OwnServerGUID);
    cnx_.SetSServerName(d.OwnServerName);
    cnx_.SetSPublicKeyToken(d.PublicKeyToken);
  }
  void Open() override { cnx_.Open(); }
  // Close already released the server object; nothing else holds it.
  void ReleaseServer() override {}
  void Cancel() override { cnx_.Cancel(); }

  Variant Set_Appserver(QString &protocolo, QString &servidor) override {
    return cnx_.AppServer().Set_Appserver(protocolo, servidor);
  }
  int32_t ProgramLogin(Variant &datos, Variant &respuesta, QString &mensaje) override {
    return cnx_.AppServer().ProgramLogin(datos, respuesta, mensaje).AsInteger();
  }
  Variant Generic(Variant &peticion, Variant &respuesta) override {
    return cnx_.AppServer().Generic(peticion, respuesta);
  }

private:
  SDCOMConnection cnx_;
};

} // namespace

std::unique_ptr<TWorkerConnection> CreateRemoteConnection() {
  return std::make_unique<TRemoteConnection>();
}

} // namespace nm

#pragma once

// SClientDataSet: a dataset held in memory. It is filled by defining fields and creating it
// (FieldDefs, CreateDataSet, Append/Post), from an XML data packet (SetXMLData), from a local
// provider (SetProvider), or from a provider of the application server (SetRemoteServer,
// ProviderName, CommandText, Params: Open fetches the rows through the server's feed, packet by
// packet). Fields defined before Open keep their types; the feed's columns are matched to them by
// name.

#include "framework/data/DataSet.h"
#include "framework/data/RemoteProvider.h"

namespace nm {

class SProvider;
struct TDataPacket;

class SClientDataSet : public TDataSet {
  Q_OBJECT

public:
  explicit SClientDataSet(QObject *owner = nullptr);
  ~SClientDataSet() override;

  // Remote feed; not owned.
  TRemoteProviderServer *RemoteServer() const { return remote_; }
  void SetRemoteServer(TRemoteProviderServer *server) { remote_ = server; }
  QString ProviderName() const { return providerName_; }
  void SetProviderName(const QString &name) { providerName_ = name; }
  QString CommandText() const { return commandText_; }
  void SetCommandText(const QString &text) { commandText_ = text; }
  TParams &Params() { return params_; }
  const TParams &Params() const { return params_; }
  TParam &ParamByName(const QString &name) { return params_.ParamByName(name); }

  // Local feed, used when no remote server is set; not owned.
  SProvider *Provider() const { return provider_; }
  void SetProvider(SProvider *provider) { provider_ = provider; }

  // Settings of the suite's component, kept for its callers.
  int Company = 0;
  bool SAuditFields = false;

  // Creates an empty, open dataset from FieldDefs (EDatabaseError when there are none).
  void CreateDataSet();
  // Removes every row; the dataset stays open.
  void EmptyDataSet();

  // XML data packet of the field definitions and the rows; loading one replaces definitions and
  // rows and leaves the dataset open. EDatabaseError «Paquete de datos no válido: ...» for a
  // malformed packet.
  QString XMLData() const;
  void SetXMLData(const QString &xml);

protected:
  void DoOpen() override;

private:
  class Loader;
  // What the next Open loads instead of asking a provider.
  enum class PendingLoad { None, Create, Packet };
  PendingLoad pending_ = PendingLoad::None;
  const TDataPacket *packet_ = nullptr;
  TRemoteProviderServer *remote_ = nullptr;
  SProvider *provider_ = nullptr;
  QString providerName_;
  QString commandText_;
  TParams params_;
};

} // namespace nm

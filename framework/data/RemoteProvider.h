#pragma once

// The feed of client datasets. A provider sends a result as field definitions first, then rows in
// packets, to a sink; a client dataset is such a sink. The application server's remote feed
// (framework/remote) implements TRemoteProviderServer over its wire protocol; TProviderRegistry
// implements it in-process over named SProviders, which is also what a server serves from.
//
// Ownership: a sink is owned by the caller of FetchRecords and lives for that call only.
// Threading: FetchRecords runs on the caller's thread and calls the sink from it.

#include "framework/data/Field.h"
#include "framework/data/Params.h"
#include "framework/data/RowStore.h"

#include <QMap>
#include <QString>

#include <vector>

namespace nm {

class SProvider;

using TRow = std::vector<Variant>;

class TRecordSink {
public:
  virtual ~TRecordSink() = default;
  // Called once, before any row.
  virtual void Fields(const TFieldDefs &defs) = 0;
  // Called for each packet of rows, in order; a row holds one value per field.
  virtual void Rows(std::vector<TRow> &&packet) = 0;
  // A packet held by column instead: one column per field, in the order and of the types of the
  // field definitions. The default hands its rows to Rows.
  virtual void Columns(TRowStore &&packet);
};

class TRemoteProviderServer {
public:
  virtual ~TRemoteProviderServer() = default;
  // Runs the provider's statement with the parameter values and feeds the sink. commandText is
  // the statement the client carries; a server runs it only when it is one of the provider's own
  // statements (after white space is normalised). Raises (EDatabaseError, ERemoteError) with a
  // Spanish message on failure; the sink may then have seen part of the rows.
  virtual void FetchRecords(const QString &providerName, const QString &commandText,
                            const TParams &params, TRecordSink &sink) = 0;
};

// Named providers in this process. The providers are not owned and must outlive the registry.
class TProviderRegistry : public TRemoteProviderServer {
public:
  void Register(const QString &name, SProvider *provider);
  SProvider *Find(const QString &name) const;
  // EDatabaseError «Proveedor 'X' no encontrado» for an unknown name.
  void FetchRecords(const QString &providerName, const QString &commandText, const TParams &params,
                    TRecordSink &sink) override;

private:
  QMap<QString, SProvider *> providers_; // names upper-cased
};

} // namespace nm

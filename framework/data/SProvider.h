#pragma once

// SProvider: serves the rows of a dataset (normally an SQuery) to a record sink, in packets.

#include "framework/data/RemoteProvider.h"

#include <QObject>

namespace nm {

class TDataSet;

class SProvider : public QObject {
  Q_OBJECT

public:
  explicit SProvider(QObject *owner = nullptr);

  // Not owned.
  TDataSet *DataSet() const { return dataSet_; }
  void SetDataSet(TDataSet *dataSet) { dataSet_ = dataSet; }

  // Rows per packet sent to the sink (at least 1).
  int PacketRows() const { return packetRows_; }
  void SetPacketRows(int rows) { packetRows_ = rows < 1 ? 1 : rows; }

  // Whether a caller's command text may replace the query's SQL. Off: a command text that is
  // not the query's own statement (white space normalised) is refused.
  bool AllowCommandText() const { return allowCommandText_; }
  void SetAllowCommandText(bool on) { allowCommandText_ = on; }

  // Assigns the parameter values by name to the dataset (a query), opens it, sends the field
  // definitions and the rows, and leaves it closed again when it was closed.
  void FetchRecords(const QString &commandText, const TParams &params, TRecordSink &sink);

private:
  TDataSet *dataSet_ = nullptr;
  int packetRows_ = 1000;
  bool allowCommandText_ = false;
};

// How statements are compared: white space runs outside quoted text made one blank, the ends
// trimmed; quoted text ('…' or "…") kept as it is.
QString NormalizeStatement(const QString &sql);

} // namespace nm

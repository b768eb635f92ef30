/*
 * Fills an in-memory dataset from one of several sources. CreateDataSet and SetXMLData note in
 * pending_ what is to be loaded and then call Open; DoOpen reads that note and otherwise asks the
 * remote server or the local provider. The packet and both providers feed the same Loader, which
 * takes the field definitions first, works out which dataset field each incoming column belongs
 * to, and then adds rows by value or by whole columns. That mapping has to exist before the first
 * row arrives.
 */
#include "framework/data/SClientDataSet.h"

#include "framework/data/DataPacket.h"
#include "framework/data/SProvider.h"
#include "platform/Exception.h"

namespace nm {

// Receives a provider's feed into the dataset: field definitions (or the mapping to the ones
// defined beforehand), then rows converted to the fields' kinds.
class SClientDataSet::Loader : public TRecordSink {
public:
  Loader(SClientDataSet &ds, bool defsFromSource) : ds_(ds), fromSource_(defsFromSource) {}

  void Fields(const TFieldDefs &defs) override {
    source_ = defs.Count();
    // target_ gives, for each incoming column, the dataset field it fills, or -1 for a column the
    // dataset does not have. With fields CODE and NAME and a feed of NAME, X, CODE it becomes 1,
    // -1, 0.
    target_.assign(static_cast<size_t>(defs.Count()), -1);
    if (fromSource_) {
      for (int i = 0; i < defs.Count(); ++i) {
        TFieldDef &d =
            ds_.FieldDefs().Add(defs[i].Name, defs[i].DataType, defs[i].Size, defs[i].Required);
        d.AutoIncrement = defs[i].AutoIncrement;
        target_[static_cast<size_t>(i)] = i;
      }
      return;
    }
    // The search runs from the dataset's side: a defined field missing from the feed is an error,
    // while an extra column in the feed is simply dropped.
    for (int d = 0; d < ds_.FieldDefs().Count(); ++d) {
      const int i = defs.IndexOf(ds_.FieldDefs()[d].Name);
      if (i < 0)
        throw EDatabaseError(QStringLiteral("Campo '%1' no encontrado en los datos de %2")
                                 .arg(ds_.FieldDefs()[d].Name, ds_.Name()));
      target_[static_cast<size_t>(i)] = d;
    }
  }

  void Rows(std::vector<TRow> &&packet) override {
    const TFieldDefs &defs = ds_.FieldDefs();
    for (TRow &in : packet) {
      // The row starts all null, so fields that a short incoming row does not reach stay null.
      std::vector<Variant> row(static_cast<size_t>(defs.Count()), Variant::Null());
      const size_t n = std::min(in.size(), target_.size());
      for (size_t i = 0; i < n; ++i) {
        const int d = target_[i];
        if (d >= 0)
          row[static_cast<size_t>(d)] = CoerceToFieldType(in[i], defs[d].DataType, defs[d].Name);
      }
      ds_.AddRow(row);
    }
  }

  void Columns(TRowStore &&packet) override {
    const TFieldDefs &defs = ds_.FieldDefs();
    // A packet can be taken over whole only if it has the same number of columns, in the same
    // order and of the same kinds. Otherwise a new store is built column by column.
    bool direct = packet.ColumnCount() == defs.Count();
    for (int i = 0; direct && i < packet.ColumnCount(); ++i)
      direct = target_[static_cast<size_t>(i)] == i &&
               packet.Column(i).Kind() == ColumnKindOf(defs[i].DataType);
    if (direct) {
      ds_.AddRows(std::move(packet));
      return;
    }
    // Fields defined beforehand: each takes its column by name, converted to its own kind.
    TRowStore out(defs);
    const size_t rows = packet.RowCount();
    for (int d = 0; d < defs.Count(); ++d) {
      TColumn &to = out.Column(d);
      int from = -1;
      for (int i = 0; i < packet.ColumnCount() && i < static_cast<int>(target_.size()); ++i)
        if (target_[static_cast<size_t>(i)] == d)
          from = i;
      // The packet may carry fewer columns than were announced. Nulls are added so that this
      // column stays as long as the others.
      if (from < 0) {
        for (size_t r = 0; r < rows; ++r)
          to.AppendNull();
        continue;
      }
      const TColumn &src = packet.Column(from);
      if (src.Kind() == to.Kind()) {
        to.AppendColumn(src);
        continue;
      }
      to.Reserve(rows);
      // Different kinds are converted value by value, and a value that does not fit the field
      // raises here, before any row of this packet reaches the dataset.
      for (size_t r = 0; r < rows; ++r)
        to.Append(src.Value(r));
    }
    ds_.AddRows(std::move(out));
  }

private:
  SClientDataSet &ds_;
  bool fromSource_;
  int source_ = 0;
  std::vector<int> target_;
};

SClientDataSet::SClientDataSet(QObject *owner) : TDataSet(owner) {}

SClientDataSet::~SClientDataSet() = default;

void SClientDataSet::CreateDataSet() {
  if (FieldDefs().Count() == 0)
    throw EDatabaseError(
        QStringLiteral("No se puede crear %1: no tiene definiciones de campos").arg(Name()));
  Close();
  KeepFieldDefs();
  // Tells DoOpen to return without loading, which leaves the dataset open with no rows.
  pending_ = PendingLoad::Create;
  try {
    Open();
  } catch (...) {
    // Open can fail before DoOpen has used up the request. Left in place, it would make a later
    // ordinary Open skip its provider.
    pending_ = PendingLoad::None;
    throw;
  }
  pending_ = PendingLoad::None;
}

void SClientDataSet::EmptyDataSet() {
  if (!Active())
    throw EDatabaseError(QStringLiteral("El conjunto de datos %1 está cerrado").arg(Name()));
  RemoveAllRows();
}

// A closed dataset still gives its field definitions, with no rows.
QString SClientDataSet::XMLData() const {
  TDataPacket packet;
  packet.defs = FieldDefs();
  if (Active()) {
    for (int r = 0; r < RecordCount(); ++r) {
      TRow row;
      for (int f = 0; f < FieldCount(); ++f)
        row.push_back(RowValue(r, f));
      packet.rows.push_back(std::move(row));
    }
  }
  return DataPacketToXml(packet);
}

void SClientDataSet::SetXMLData(const QString &xml) {
  // The packet is parsed before the dataset is closed, so malformed XML leaves the current fields
  // and rows in place.
  const TDataPacket packet = DataPacketFromXml(xml);
  Close();
  FieldDefs().Clear();
  pending_ = PendingLoad::Packet;
  // Points at a local variable, so it has to be cleared on both ways out of this method.
  packet_ = &packet;
  try {
    Open();
  } catch (...) {
    pending_ = PendingLoad::None;
    packet_ = nullptr;
    throw;
  }
  pending_ = PendingLoad::None;
  packet_ = nullptr;
}

void SClientDataSet::DoOpen() {
  const PendingLoad pending = pending_;
  // The request is good for one opening and is cleared before loading starts, so an error during
  // the load cannot leave it behind.
  pending_ = PendingLoad::None;
  if (pending == PendingLoad::Create)
    return;
  Loader loader(*this, FieldDefsFromSource());
  if (pending == PendingLoad::Packet) {
    loader.Fields(packet_->defs);
    // Rows takes its packet by move and the stored packet is const, hence the copy.
    std::vector<TRow> rows = packet_->rows;
    loader.Rows(std::move(rows));
    return;
  }
  // The remote server wins when both feeds are set.
  if (remote_) {
    if (providerName_.trimmed().isEmpty())
      throw EDatabaseError(QStringLiteral("%1 no tiene nombre de proveedor").arg(Name()));
    remote_->FetchRecords(providerName_, commandText_, params_, loader);
    return;
  }
  if (provider_) {
    provider_->FetchRecords(commandText_, params_, loader);
    return;
  }
  throw EDatabaseError(
      QStringLiteral("Falta el proveedor de datos o el paquete de datos de %1").arg(Name()));
}

} // namespace nm

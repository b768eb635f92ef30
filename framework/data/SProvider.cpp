/*
 * Feeds a dataset's rows to a record sink: field definitions first, then row packets of limited
 * size. The registry finds a provider by upper-cased name and hands the request on to it. A
 * caller's statement is compared in normalised form with the query's own before it may replace it,
 * and parameter values are copied by name before the dataset opens.
 */
#include "framework/data/SProvider.h"

#include "framework/data/SQuery.h"
#include "platform/Exception.h"

#include <QRegularExpression>

namespace nm {

QString NormalizeStatement(const QString &sql) {
  QString out;
  out.reserve(sql.size());
  QChar quote;
  bool pendingBlank = false;
  for (QChar c : sql) {
    if (quote.isNull() && c.isSpace()) {
      // Still false while nothing has been written, which trims the start; a blank pending at the
      // end is never written. "  SELECT  'a  b' " becomes "SELECT 'a  b'".
      pendingBlank = !out.isEmpty();
      continue;
    }
    if (pendingBlank) {
      out += u' ';
      pendingBlank = false;
    }
    out += c;
    // A doubled quote inside a literal closes and reopens it at once, so its blanks stay
    // protected.
    if (quote.isNull() && (c == u'\'' || c == u'"'))
      quote = c;
    else if (c == quote)
      quote = QChar();
  }
  return out;
}

// Adapter for sinks that take rows: unpacks a columnar packet and passes it to Rows.
void TRecordSink::Columns(TRowStore &&packet) {
  std::vector<TRow> rows;
  rows.reserve(packet.RowCount());
  for (size_t r = 0; r < packet.RowCount(); ++r)
    rows.push_back(packet.Row(r));
  Rows(std::move(rows));
}

SProvider::SProvider(QObject *owner) : QObject(owner) {}

void SProvider::FetchRecords(const QString &commandText, const TParams &params, TRecordSink &sink) {
  if (!dataSet_)
    throw EDatabaseError(
        QStringLiteral("El proveedor %1 no tiene conjunto de datos").arg(objectName()));
  auto *query = qobject_cast<SQuery *>(dataSet_);
  // Read before SetSQL or Close can close the dataset, so that the end of the call restores the
  // caller's state.
  const bool wasActive = dataSet_->Active();
  if (query) {
    if (!commandText.trimmed().isEmpty() &&
        NormalizeStatement(commandText) != NormalizeStatement(query->SQLText())) {
      if (!allowCommandText_)
        throw EDatabaseError(
            QStringLiteral("El proveedor %1 no ejecuta esa sentencia: solo la suya")
                .arg(objectName()));
      query->SetSQL(commandText.split(QRegularExpression(QStringLiteral("\r?\n"))));
    }
    if (params.Count() > 0) {
      // Closed first so that Open runs the statement again with the new values.
      query->Close();
      for (int i = 0; i < params.Count(); ++i) {
        const TParam &src = params[i];
        TParam &dst = query->ParamByName(src.Name());
        if (src.DataType() != TFieldType::ftUnknown)
          dst.SetDataType(src.DataType());
        dst.SetValue(src.Value());
      }
    }
  }
  dataSet_->Open();
  sink.Fields(dataSet_->FieldDefs());
  std::vector<TRow> packet;
  packet.reserve(static_cast<size_t>(std::min(packetRows_, std::max(1, dataSet_->RecordCount()))));
  const int rows = dataSet_->RecordCount();
  const int fields = dataSet_->FieldCount();
  for (int r = 0; r < rows; ++r) {
    TRow row;
    row.reserve(static_cast<size_t>(fields));
    for (int f = 0; f < fields; ++f)
      row.push_back(dataSet_->RowValue(r, f));
    packet.push_back(std::move(row));
    if (static_cast<int>(packet.size()) >= packetRows_) {
      sink.Rows(std::move(packet));
      // A moved-from vector has no guaranteed content; clearing makes it empty for the next
      // packet.
      packet.clear();
    }
  }
  if (!packet.empty())
    sink.Rows(std::move(packet));
  if (!wasActive)
    dataSet_->Close();
}

void TProviderRegistry::Register(const QString &name, SProvider *provider) {
  providers_[name.toUpper()] = provider;
}

SProvider *TProviderRegistry::Find(const QString &name) const {
  return providers_.value(name.toUpper(), nullptr);
}

void TProviderRegistry::FetchRecords(const QString &providerName, const QString &commandText,
                                     const TParams &params, TRecordSink &sink) {
  SProvider *p = Find(providerName);
  if (!p)
    throw EDatabaseError(QStringLiteral("Proveedor '%1' no encontrado").arg(providerName));
  p->FetchRecords(commandText, params, sink);
}

} // namespace nm

/*
 * Serves report values straight from a dataset: each read resolves the field name to a column
 * index, ignoring case, then fetches the cell by row and index and converts it to text or bytes.
 */
#include "framework/ui/report/DataSetSource.h"

#include "framework/data/DataSet.h"
#include "framework/data/Field.h"

namespace nm::report {

namespace {

int FieldIndex(const TDataSet &dataSet, const QString &name) {
  for (int i = 0; i < dataSet.FieldCount(); ++i)
    if (dataSet.Fields(i).FieldName().compare(name, Qt::CaseInsensitive) == 0)
      return i;
  return -1;
}

} // namespace

int DataSetSource::RowCount() const {
  return dataSet_.Active() ? dataSet_.RecordCount() : 0;
}

int DataSetSource::CurrentRow() const {
  // A positive record number counts from 1 and rows from 0, so record 3 is row 2.
  const int recNo = dataSet_.RecNo();
  return recNo > 0 ? recNo - 1 : 0;
}

QString DataSetSource::Text(int row, const QString &field) const {
  const int index = FieldIndex(dataSet_, field);
  if (index < 0)
    return {};
  const Variant value = dataSet_.RowValue(row, index);
  if (value.IsNull() || value.IsEmpty())
    return {};
  if (value.IsByteArray())
    return QString::fromUtf8(value.AsBytes());
  return value.AsString();
}

QByteArray DataSetSource::Bytes(int row, const QString &field) const {
  const int index = FieldIndex(dataSet_, field);
  if (index < 0)
    return {};
  const Variant value = dataSet_.RowValue(row, index);
  // Other values take the text path, so a null gives an empty array.
  if (value.IsByteArray())
    return value.AsBytes();
  return Text(row, field).toUtf8();
}

} // namespace nm::report

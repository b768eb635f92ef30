/*
 * Passes a dataset's signals on to views and presents its rows as a flat Qt table. The source
 * repeats the signals of its current dataset and also tells when that dataset is exchanged. The
 * model uses a source only to learn which dataset to show; it listens to the dataset itself,
 * rebuilding its columns on a general change and refreshing one row on a record change.
 */
#include "framework/data/DataSource.h"

#include "platform/DateFormat.h"

namespace nm {

void TDataSource::SetDataSet(TDataSet *dataSet) {
  if (dataSet_ == dataSet)
    return;
  if (dataSet_)
    disconnect(dataSet_, nullptr, this, nullptr);
  dataSet_ = dataSet;
  if (dataSet_) {
    connect(dataSet_, &TDataSet::dataSetChanged, this, &TDataSource::dataChanged);
    connect(dataSet_, &TDataSet::recordChanged, this, &TDataSource::dataChanged);
    connect(dataSet_, &TDataSet::recordMoved, this, &TDataSource::recordMoved);
  }
  // Sent once the pointer and connections are in place, so a listener that calls DataSet() already
  // gets the new one.
  emit dataSetReplaced();
}

TDataSetModel::TDataSetModel(QObject *parent) : QAbstractTableModel(parent) {}

void TDataSetModel::SetDataSource(TDataSource *source) {
  if (source_)
    disconnect(source_, nullptr, this, nullptr);
  source_ = source;
  if (source_)
    connect(source_, &TDataSource::dataSetReplaced, this,
            [this] { Attach(source_ ? source_->DataSet() : nullptr); });
  // A dataset the source already holds will not be announced, so it is attached at once.
  Attach(source_ ? source_->DataSet() : nullptr);
}

void TDataSetModel::SetDataSet(TDataSet *dataSet) {
  if (source_) {
    disconnect(source_, nullptr, this, nullptr);
    source_ = nullptr;
  }
  Attach(dataSet);
}

void TDataSetModel::Attach(TDataSet *dataSet) {
  disconnect(connChanged_);
  disconnect(connRecord_);
  dataSet_ = dataSet;
  if (dataSet_) {
    connChanged_ = connect(dataSet_, &TDataSet::dataSetChanged, this, &TDataSetModel::Reset);
    connRecord_ = connect(dataSet_, &TDataSet::recordChanged, this, [this] {
      // RecNo counts from 1, so record 3 is model row 2. During an insert it is 0 and nothing is
      // refreshed, as the new record has no row yet.
      if (rowCount() > 0 && dataSet_ && dataSet_->RecNo() > 0)
        emit dataChanged(index(dataSet_->RecNo() - 1, 0),
                         index(dataSet_->RecNo() - 1, columnCount() - 1));
    });
  }
  Reset();
}

void TDataSetModel::Reset() {
  beginResetModel();
  columns_.clear();
  // With four fields of which field 1 is hidden, columns_ is 0, 2, 3, so column 1 shows field 2. A
  // change of visibility arrives here through dataSetChanged.
  if (dataSet_ && dataSet_->Active())
    for (int i = 0; i < dataSet_->FieldCount(); ++i)
      if (dataSet_->Fields(i).Visible())
        columns_.push_back(i);
  endResetModel();
}

TField *TDataSetModel::ColumnField(int column) const {
  if (!dataSet_ || !dataSet_->Active() || column < 0 || column >= static_cast<int>(columns_.size()))
    return nullptr;
  return &dataSet_->Fields(columns_[static_cast<size_t>(column)]);
}

int TDataSetModel::rowCount(const QModelIndex &parent) const {
  // A valid parent is a cell, and the cells of a flat table have no rows beneath them.
  if (parent.isValid() || !dataSet_ || !dataSet_->Active())
    return 0;
  return dataSet_->RecordCount();
}

int TDataSetModel::columnCount(const QModelIndex &parent) const {
  if (parent.isValid())
    return 0;
  return static_cast<int>(columns_.size());
}

QVariant TDataSetModel::data(const QModelIndex &index, int role) const {
  TField *f = ColumnField(index.column());
  if (!f || index.row() < 0 || index.row() >= rowCount())
    return QVariant();
  if (role == Qt::DisplayRole) {
    const Variant v = dataSet_->RowValue(index.row(), f->Index());
    // Empty values leave before the conversions below, so a null date shows as blank.
    if (v.IsNull() || v.IsEmpty())
      return QString();
    // The text a field shows, computed for that row without moving the dataset.
    if (f->DataType() == TFieldType::ftBlob)
      return QStringLiteral("(BLOB)");
    if (f->DataType() == TFieldType::ftDate)
      return DateToStr(v.AsDate());
    return v.AsString();
  }
  if (role == Qt::TextAlignmentRole) {
    if (IsIntegerType(f->DataType()) || IsFloatType(f->DataType()))
      return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
  }
  return QVariant();
}

QVariant TDataSetModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role == FieldNameRole && orientation == Qt::Horizontal) {
    TField *f = ColumnField(section);
    return f ? QVariant(f->FieldName()) : QVariant();
  }
  if (role != Qt::DisplayRole)
    return QVariant();
  if (orientation == Qt::Horizontal) {
    TField *f = ColumnField(section);
    return f ? QVariant(f->DisplayLabel()) : QVariant();
  }
  return section + 1;
}

} // namespace nm

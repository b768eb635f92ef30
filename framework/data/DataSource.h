#pragma once

// TDataSource links a dataset to the views that show it; TDataSetModel is a Qt table model over
// any dataset: one row per visible record, one column per visible field, headers from the
// fields' display labels. The model follows the dataset's open, close and changes.

#include "framework/data/DataSet.h"

#include <QAbstractTableModel>
#include <QObject>
#include <QPointer>

namespace nm {

class TDataSource : public QObject {
  Q_OBJECT

public:
  explicit TDataSource(QObject *owner = nullptr) : QObject(owner) {}
  TDataSet *DataSet() const { return dataSet_; }
  // Not owned.
  void SetDataSet(TDataSet *dataSet);

signals:
  void dataSetReplaced();
  void dataChanged();
  void recordMoved();

private:
  QPointer<TDataSet> dataSet_;
};

class TDataSetModel : public QAbstractTableModel {
  Q_OBJECT

public:
  explicit TDataSetModel(QObject *parent = nullptr);
  // Shows the dataset of a data source, following it when the source changes dataset.
  void SetDataSource(TDataSource *source);
  void SetDataSet(TDataSet *dataSet);
  TDataSet *DataSet() const { return dataSet_; }

  // Field shown in a column.
  TField *ColumnField(int column) const;
  // Header role of a column's field name: proxies over the model pass header data through their
  // own column mapping, with or without rows.
  static constexpr int FieldNameRole = Qt::UserRole + 1;

  int rowCount(const QModelIndex &parent = QModelIndex()) const override;
  int columnCount(const QModelIndex &parent = QModelIndex()) const override;
  QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;

private:
  void Reset();
  void Attach(TDataSet *dataSet);

  QPointer<TDataSet> dataSet_;
  QPointer<TDataSource> source_;
  std::vector<int> columns_; // visible field indexes
  QMetaObject::Connection connChanged_, connRecord_;
};

} // namespace nm

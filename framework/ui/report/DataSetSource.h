#pragma once

// A report source over a dataset of the data layer: its visible rows, in their order, with the
// values as the dataset shows them. The dataset is not owned and must outlive the source; the
// report reads it while laying out, so it must stay open until then.

#include "framework/ui/report/Report.h"

namespace nm {
class TDataSet;
}

namespace nm::report {

class DataSetSource final : public DataSource {
public:
  explicit DataSetSource(const TDataSet &dataSet) : dataSet_(dataSet) {}

  // A closed dataset prints no rows.
  int RowCount() const override;
  // The dataset's current record (the first when it has none).
  int CurrentRow() const override;
  // Null values and unknown fields print as empty text.
  QString Text(int row, const QString &field) const override;
  // Byte values as they are (pictures); anything else as its text in UTF-8.
  QByteArray Bytes(int row, const QString &field) const override;

private:
  const TDataSet &dataSet_;
};

} // namespace nm::report

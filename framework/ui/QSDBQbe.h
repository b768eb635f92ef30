#pragma once

// The query-by-example button: given a dataset, a press lets the screen fill the dataset's
// parameters (OnSetupParametros) and then opens it again with them.

#include <QPushButton>

#include <functional>

namespace nm {

class TQSDBQbe : public QPushButton {
  Q_OBJECT

public:
  explicit TQSDBQbe(QWidget *parent = nullptr);

  // Free number for the screen's own use.
  int Tag = 0;

  // The dataset to open (not owned; it must outlive the button or be replaced first). Any
  // dataset with Active(), Close() and Open() will do.
  template <class DataSet> void SetDataset(DataSet *dataSet) {
    dataset_ = dataSet;
    if (!dataSet) {
      reopen_ = nullptr;
      return;
    }
    reopen_ = [dataSet] {
      if (dataSet->Active())
        dataSet->Close();
      dataSet->Open();
    };
  }
  void *Dataset() const { return dataset_; }

  // Called on every press before the dataset opens; an error it raises stops the press with the
  // dataset as it was.
  std::function<void()> OnSetupParametros;

  // What a press does: the parameters, then the dataset closed and opened again. Errors go to
  // the caller; a press shows them with the standard error display.
  void Ejecutar();

private:
  void *dataset_ = nullptr;
  std::function<void()> reopen_;
};

} // namespace nm

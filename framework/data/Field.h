#pragma once

// The fields of a dataset. A TField reads and writes the dataset's current record (or its edit
// buffer); values are kept as variants of the field's own kind, so a 16-bit field always holds a
// 16-bit integer and a date-time field a date. A field is a view of its dataset: its code is the
// dataset's (DataSet.cpp), so neither depends on the other from two sides.

#include "framework/data/FieldDefs.h"
#include "platform/Variant.h"

#include <QString>

#include <memory>
#include <vector>

namespace nm {

class TDataSet;

class TField {
public:
  // Made by the dataset when it opens; valid until it closes.
  TField(TDataSet &dataSet, int index, const TFieldDef &def);

  TDataSet &DataSet() const { return *dataSet_; }
  int Index() const { return index_; }
  const QString &FieldName() const { return def_.Name; }
  TFieldType DataType() const { return def_.DataType; }
  int Size() const { return def_.Size; }
  bool Required() const { return def_.Required; }
  bool AutoIncrement() const { return def_.AutoIncrement; }
  // An auto-increment field can be made an ordinary writable column (a dialect whose writer
  // supplies the value itself).
  void SetAutoIncrement(bool on);
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool on) { readOnly_ = on; }
  const TFieldDef &Def() const { return def_; }

  // Header text of grids and reports; the field name unless set. The label and the visibility
  // are remembered by the dataset under the field's name, so they survive a reopen.
  QString DisplayLabel() const { return displayLabel_.isEmpty() ? def_.Name : displayLabel_; }
  void SetDisplayLabel(const QString &label);
  bool Visible() const { return visible_; }
  void SetVisible(bool on);

  // Value of the current record; Null on an empty or closed dataset.
  Variant Value() const;
  bool IsNull() const;
  // Conversions of the runtime's variants; a null value reads as '', 0, 0.0, date 0, false.
  QString AsString() const;
  int32_t AsInteger() const;
  double AsFloat() const;
  TDateTime AsDateTime() const;
  bool AsBoolean() const;
  QByteArray AsBytes() const;
  // Text for grids: dates with the short date format, date-times with the time when it is not
  // midnight, numbers as the runtime writes them.
  QString DisplayText() const;

  // Writes need the dataset in edit or insert state; the value is converted to the field's kind
  // (EConvertError / EVariantTypeCastError when it cannot be, EDatabaseError outside the range of
  // a 16-bit field).
  void SetValue(const Variant &value);
  void SetAsString(const QString &value) { SetValue(Variant(value)); }
  void SetAsInteger(int32_t value) { SetValue(Variant(value)); }
  void SetAsFloat(double value) { SetValue(Variant(value)); }
  void SetAsDateTime(TDateTime value) { SetValue(Variant::FromDate(value)); }
  void SetAsBoolean(bool value) { SetValue(Variant(value)); }
  void Clear() { SetValue(Variant::Null()); }

  // The value as this field stores it (conversion only, no dataset access).
  Variant Coerce(const Variant &value) const;

private:
  friend class TDataSet;
  TDataSet *dataSet_;
  int index_;
  TFieldDef def_;
  QString displayLabel_;
  bool readOnly_ = false;
  bool visible_ = true;
};

} // namespace nm

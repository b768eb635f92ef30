#pragma once

// Field definitions and fields of a dataset. A TField reads and writes the dataset's current
// record (or its edit buffer); values are kept as variants of the field's own kind, so a 16-bit
// field always holds a 16-bit integer and a date-time field a date.

#include "framework/data/FieldTypes.h"
#include "platform/Variant.h"

#include <QString>

#include <memory>
#include <vector>

namespace nm {

class TDataSet;

struct TFieldDef {
  QString Name;
  TFieldType DataType = TFieldType::ftUnknown;
  int Size = 0; // characters of a text field; 0 when the type has no size
  bool Required = false;
  // Numbered by the database on insert: left out of inserted columns, read back afterwards.
  bool AutoIncrement = false;
};

// Names are compared without regard to case.
class TFieldDefs {
public:
  TFieldDef &Add(const QString &name, TFieldType type, int size = 0, bool required = false);
  int Count() const { return static_cast<int>(items_.size()); }
  TFieldDef &Items(int index);
  const TFieldDef &Items(int index) const;
  TFieldDef &operator[](int index) { return Items(index); }
  const TFieldDef &operator[](int index) const { return Items(index); }
  int IndexOf(const QString &name) const;
  void Clear() { items_.clear(); }

private:
  std::vector<TFieldDef> items_;
};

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

// Whether two stored values are the same: both null, same bytes, or equal variants of one kind.
bool SameValue(const Variant &a, const Variant &b);

// The value converted to the kind a field of that type stores; Null stays Null, Empty becomes Null.
Variant CoerceToFieldType(const Variant &value, TFieldType type, const QString &fieldName);

} // namespace nm

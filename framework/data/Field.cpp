/*
 * Describes the columns of a dataset and converts values on their way in and out of it. A write
 * passes through SetValue, where Coerce brings the value to the kind that CoerceToFieldType picks
 * for the column type, and then goes to the dataset. Reads start at Value, which asks the dataset
 * for the current record's value at the field's index, and the typed getters convert that result.
 * TField holds no value itself, only a copy of its definition and some display and access
 * settings.
 */
#include "framework/data/Field.h"

#include "framework/data/DataSet.h"
#include "platform/DateFormat.h"
#include "platform/Exception.h"

namespace nm {

// Duplicate names are not checked. The returned reference points into the vector, so another Add
// may invalidate it.
TFieldDef &TFieldDefs::Add(const QString &name, TFieldType type, int size, bool required) {
  TFieldDef def;
  def.Name = name;
  def.DataType = type;
  def.Size = size;
  def.Required = required;
  def.AutoIncrement = type == TFieldType::ftAutoInc;
  items_.push_back(def);
  return items_.back();
}

TFieldDef &TFieldDefs::Items(int index) {
  if (index < 0 || index >= Count())
    throw EDatabaseError(QStringLiteral("Índice de definición de campo fuera de rango (%1 de %2)")
                             .arg(index)
                             .arg(Count()));
  return items_[static_cast<size_t>(index)];
}

// The non-const overload changes nothing, so casting const away only shares its range check.
const TFieldDef &TFieldDefs::Items(int index) const {
  return const_cast<TFieldDefs *>(this)->Items(index);
}

// Returns the first match when a name occurs twice, and -1 when there is none.
int TFieldDefs::IndexOf(const QString &name) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i].Name.compare(name, Qt::CaseInsensitive) == 0)
      return static_cast<int>(i);
  return -1;
}

bool SameValue(const Variant &a, const Variant &b) {
  // Null and Empty count as the same state here, and as different from every real value.
  const bool aNull = a.IsNull() || a.IsEmpty();
  const bool bNull = b.IsNull() || b.IsEmpty();
  if (aNull || bNull)
    return aNull && bNull;
  if (a.IsByteArray() || b.IsByteArray())
    return a.IsByteArray() && b.IsByteArray() && a.AsBytes() == b.AsBytes();
  // Kinds are compared before values: a 16-bit 5 and a 32-bit 5 are different, so compare values
  // that went through the same coercion.
  if (a.VarType() != b.VarType())
    return false;
  try {
    return a == b;
  } catch (const EVariantError &) {
    return false;
  }
}

Variant CoerceToFieldType(const Variant &value, TFieldType type, const QString &fieldName) {
  // Leaving before the switch keeps a null from turning into 0, false or an empty text.
  if (value.IsNull() || value.IsEmpty())
    return Variant::Null();
  switch (type) {
  case TFieldType::ftSmallint:
  case TFieldType::ftShortint:
  case TFieldType::ftByte: {
    const int32_t v = value.AsInteger();
    // Must come before the cast, which would turn 40000 into -25536 instead of reporting it.
    if (v < -32768 || v > 32767)
      throw EDatabaseError(
          QStringLiteral(
              "%1 no es un valor válido para el campo '%2'. El rango es de -32768 a 32767")
              .arg(v)
              .arg(fieldName));
    return Variant(static_cast<int16_t>(v));
  }
  case TFieldType::ftInteger:
  case TFieldType::ftWord:
  case TFieldType::ftLongWord:
  case TFieldType::ftAutoInc:
    return Variant(value.AsInteger());
  case TFieldType::ftLargeint:
    return Variant(value.AsInt64());
  case TFieldType::ftBoolean:
    return Variant(value.AsBoolean());
  case TFieldType::ftFloat:
  case TFieldType::ftSingle:
  case TFieldType::ftCurrency:
  case TFieldType::ftBCD:
  case TFieldType::ftFMTBcd:
    return Variant(value.AsDouble());
  case TFieldType::ftDate:
  case TFieldType::ftTime:
  case TFieldType::ftDateTime:
  case TFieldType::ftTimeStamp:
    return Variant::FromDate(value.AsDate());
  case TFieldType::ftBlob:
    // Bytes are kept as they are and anything else is stored as UTF-8 text; the text types below
    // decode bytes the same way.
    if (value.IsByteArray())
      return value;
    return Variant(value.AsString().toUtf8());
  case TFieldType::ftString:
  case TFieldType::ftFixedChar:
  case TFieldType::ftWideString:
  case TFieldType::ftMemo:
  case TFieldType::ftWideMemo:
    if (value.IsByteArray())
      return Variant(QString::fromUtf8(value.AsBytes()));
    return Variant(value.AsString());
  case TFieldType::ftUnknown:
    break;
  }
  return value;
}

TField::TField(TDataSet &dataSet, int index, const TFieldDef &def)
    : dataSet_(&dataSet), index_(index), def_(def) {}

void TField::SetDisplayLabel(const QString &label) {
  dataSet_->SetDisplayLabel(def_.Name, label);
}

void TField::SetVisible(bool on) {
  dataSet_->SetFieldVisible(def_.Name, on);
}

// The field has its own copy of the definition, so the flag is written there and in the dataset's
// list. The index test avoids the range error of Items when that list is shorter.
void TField::SetAutoIncrement(bool on) {
  def_.AutoIncrement = on;
  if (index_ < dataSet_->FieldDefs().Count())
    dataSet_->FieldDefs()[index_].AutoIncrement = on;
}

Variant TField::Value() const {
  return dataSet_->CurrentValue(index_);
}

bool TField::IsNull() const {
  const Variant v = Value();
  return v.IsNull() || v.IsEmpty();
}

QString TField::AsString() const {
  const Variant v = Value();
  if (v.IsNull() || v.IsEmpty())
    return QString();
  if (v.IsByteArray())
    return QString::fromUtf8(v.AsBytes());
  return v.AsString();
}

// A result of 0 may also mean null; only IsNull tells the two apart.
int32_t TField::AsInteger() const {
  const Variant v = Value();
  return v.IsNull() || v.IsEmpty() ? 0 : v.AsInteger();
}

double TField::AsFloat() const {
  const Variant v = Value();
  return v.IsNull() || v.IsEmpty() ? 0.0 : v.AsDouble();
}

TDateTime TField::AsDateTime() const {
  const Variant v = Value();
  return v.IsNull() || v.IsEmpty() ? 0.0 : v.AsDate();
}

bool TField::AsBoolean() const {
  const Variant v = Value();
  return v.IsNull() || v.IsEmpty() ? false : v.AsBoolean();
}

QByteArray TField::AsBytes() const {
  const Variant v = Value();
  if (v.IsNull() || v.IsEmpty())
    return QByteArray();
  if (v.IsByteArray())
    return v.AsBytes();
  return v.AsString().toUtf8();
}

QString TField::DisplayText() const {
  const Variant v = Value();
  if (v.IsNull() || v.IsEmpty())
    return QString();
  // Tested before AsString, which would decode the bytes as text.
  if (def_.DataType == TFieldType::ftBlob)
    return QStringLiteral("(BLOB)");
  if (def_.DataType == TFieldType::ftDate)
    return DateToStr(v.AsDate());
  return AsString();
}

Variant TField::Coerce(const Variant &value) const {
  return CoerceToFieldType(value, def_.DataType, def_.Name);
}

// Coerce runs first, so a value that cannot be converted throws before the dataset is touched.
void TField::SetValue(const Variant &value) {
  dataSet_->SetCurrentValue(index_, Coerce(value));
}

} // namespace nm

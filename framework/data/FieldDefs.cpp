/*
 * Holds the ordered list of column definitions and the two value rules that go with it: converting
 * a variant to a column's kind, and telling whether two variants are the same. Columns are found
 * by name or by position, and a bad position raises EDatabaseError. Conversion and comparison
 * share no state and can be called on their own.
 */
#include "framework/data/FieldDefs.h"

#include "platform/Exception.h"

namespace nm {

// Returns the stored definition, not the local copy, so the caller can go on adjusting it in
// place.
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

const TFieldDef &TFieldDefs::Items(int index) const {
  return const_cast<TFieldDefs *>(this)->Items(index);
}

// Linear search ignoring case; with duplicate names the first wins. Check for -1 before calling
// Items, which raises on it.
int TFieldDefs::IndexOf(const QString &name) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i].Name.compare(name, Qt::CaseInsensitive) == 0)
      return static_cast<int>(i);
  return -1;
}

bool SameValue(const Variant &a, const Variant &b) {
  const bool aNull = a.IsNull() || a.IsEmpty();
  const bool bNull = b.IsNull() || b.IsEmpty();
  if (aNull || bNull)
    return aNull && bNull;
  if (a.IsByteArray() || b.IsByteArray())
    return a.IsByteArray() && b.IsByteArray() && a.AsBytes() == b.AsBytes();
  // Equal numbers of different variant types count as different, so coerce both sides to the same
  // field type before comparing.
  if (a.VarType() != b.VarType())
    return false;
  try {
    return a == b;
  } catch (const EVariantError &) {
    return false;
  }
}

Variant CoerceToFieldType(const Variant &value, TFieldType type, const QString &fieldName) {
  // Null stays null for every type, before any conversion could turn it into 0 or ''.
  if (value.IsNull() || value.IsEmpty())
    return Variant::Null();
  switch (type) {
  case TFieldType::ftSmallint:
  case TFieldType::ftShortint:
  case TFieldType::ftByte: {
    const int32_t v = value.AsInteger();
    // Checked before the cast, which would otherwise wrap: 40000 would be stored as -25536.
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
    if (value.IsByteArray())
      return value;
    // Text is stored as UTF-8, matching the decoding of bytes in the text types below.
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

} // namespace nm

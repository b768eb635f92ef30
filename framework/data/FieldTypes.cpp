/*
 * Gives the name of each field type and sorts the types into text, integer, float, date-time and
 * blob groups. The groups do not overlap, and ftUnknown and ftBoolean belong to none of them, so
 * code that branches on the groups has to handle those two separately. The functions depend on
 * nothing but their argument.
 */
#include "framework/data/FieldTypes.h"

namespace nm {

QString FieldTypeName(TFieldType type) {
  switch (type) {
  case TFieldType::ftUnknown:
    return QStringLiteral("ftUnknown");
  case TFieldType::ftString:
    return QStringLiteral("ftString");
  case TFieldType::ftFixedChar:
    return QStringLiteral("ftFixedChar");
  case TFieldType::ftWideString:
    return QStringLiteral("ftWideString");
  case TFieldType::ftSmallint:
    return QStringLiteral("ftSmallint");
  case TFieldType::ftInteger:
    return QStringLiteral("ftInteger");
  case TFieldType::ftWord:
    return QStringLiteral("ftWord");
  case TFieldType::ftLongWord:
    return QStringLiteral("ftLongWord");
  case TFieldType::ftShortint:
    return QStringLiteral("ftShortint");
  case TFieldType::ftByte:
    return QStringLiteral("ftByte");
  case TFieldType::ftLargeint:
    return QStringLiteral("ftLargeint");
  case TFieldType::ftAutoInc:
    return QStringLiteral("ftAutoInc");
  case TFieldType::ftBoolean:
    return QStringLiteral("ftBoolean");
  case TFieldType::ftFloat:
    return QStringLiteral("ftFloat");
  case TFieldType::ftSingle:
    return QStringLiteral("ftSingle");
  case TFieldType::ftCurrency:
    return QStringLiteral("ftCurrency");
  case TFieldType::ftBCD:
    return QStringLiteral("ftBCD");
  case TFieldType::ftFMTBcd:
    return QStringLiteral("ftFMTBcd");
  case TFieldType::ftDate:
    return QStringLiteral("ftDate");
  case TFieldType::ftTime:
    return QStringLiteral("ftTime");
  case TFieldType::ftDateTime:
    return QStringLiteral("ftDateTime");
  case TFieldType::ftTimeStamp:
    return QStringLiteral("ftTimeStamp");
  case TFieldType::ftMemo:
    return QStringLiteral("ftMemo");
  case TFieldType::ftWideMemo:
    return QStringLiteral("ftWideMemo");
  case TFieldType::ftBlob:
    return QStringLiteral("ftBlob");
  }
  // Reached only by a value outside the enumerators, since the switch lists each of them. Without
  // a default label, a compiler can warn when a new type is not handled.
  return QStringLiteral("ftUnknown");
}

bool IsTextType(TFieldType type) {
  return type == TFieldType::ftString || type == TFieldType::ftFixedChar ||
         type == TFieldType::ftWideString || type == TFieldType::ftMemo ||
         type == TFieldType::ftWideMemo;
}

// Membership says nothing about width: CoerceToFieldType stores these types as 16, 32 or 64 bits.
// A new type counts as non-integer until it is listed here.
bool IsIntegerType(TFieldType type) {
  switch (type) {
  case TFieldType::ftSmallint:
  case TFieldType::ftInteger:
  case TFieldType::ftWord:
  case TFieldType::ftLongWord:
  case TFieldType::ftShortint:
  case TFieldType::ftByte:
  case TFieldType::ftLargeint:
  case TFieldType::ftAutoInc:
    return true;
  default:
    return false;
  }
}

// CoerceToFieldType stores these same five types as double, including currency and BCD.
bool IsFloatType(TFieldType type) {
  return type == TFieldType::ftFloat || type == TFieldType::ftSingle ||
         type == TFieldType::ftCurrency || type == TFieldType::ftBCD ||
         type == TFieldType::ftFMTBcd;
}

// All four are stored as the same date variant, so only the field type tells a date from a time.
bool IsDateTimeType(TFieldType type) {
  return type == TFieldType::ftDate || type == TFieldType::ftTime ||
         type == TFieldType::ftDateTime || type == TFieldType::ftTimeStamp;
}

// Memos are not included: they hold text and belong to IsTextType.
bool IsBlobType(TFieldType type) {
  return type == TFieldType::ftBlob;
}

} // namespace nm

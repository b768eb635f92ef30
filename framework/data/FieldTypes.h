#pragma once

// Data types of fields and parameters, and the kinds of parameters, as the suite's datasets name
// them. The type decides how a value is stored, bound to SQL and shown.

#include <QString>

namespace nm {

enum class TFieldType {
  ftUnknown,
  ftString,     // single-byte text of at most Size characters
  ftFixedChar,  // text of exactly Size characters (CHAR)
  ftWideString, // Unicode text
  ftSmallint,   // signed 16-bit
  ftInteger,    // signed 32-bit
  ftWord,       // unsigned 16-bit
  ftLongWord,   // unsigned 32-bit
  ftShortint,   // signed 8-bit
  ftByte,       // unsigned 8-bit
  ftLargeint,   // signed 64-bit
  ftAutoInc,    // 32-bit integer numbered by the database
  ftBoolean,
  ftFloat, // double
  ftSingle,
  ftCurrency,
  ftBCD,
  ftFMTBcd,
  ftDate,
  ftTime,
  ftDateTime,
  ftTimeStamp,
  ftMemo, // long text
  ftWideMemo,
  ftBlob, // bytes
};

enum class TParamType { ptUnknown, ptInput, ptOutput, ptInputOutput, ptResult };

// Name of a type as error messages and data packets show it ("ftSmallint"...).
QString FieldTypeName(TFieldType type);

// Groups used by bindings and conversions.
bool IsTextType(TFieldType type);
bool IsIntegerType(TFieldType type);
bool IsFloatType(TFieldType type);
bool IsDateTimeType(TFieldType type);
bool IsBlobType(TFieldType type);

} // namespace nm

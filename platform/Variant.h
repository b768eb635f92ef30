#pragma once

// Variants with COM semantics: empty and null are different kinds; 16- and 32-bit integers,
// double (a float is stored widened to double), currency, date, text, Boolean, byte arrays and
// variant arrays. Conversions that cannot be made raise EVariantTypeCastError
// «No se puede convertir una variante de tipo (Null) al tipo (Double)»; numbers that do not fit
// raise EVariantOverflowError; array indexes out of bounds raise EVariantBadIndexError.
// Copying a variant copies its array (value semantics, shared until written).

#include "platform/Currency.h"
#include "platform/DateTime.h"
#include "platform/FormatSettings.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <variant>
#include <vector>

namespace nm {

// Type codes as COM numbers them.
using TVarType = uint16_t;
inline constexpr TVarType varEmpty = 0x0000;
inline constexpr TVarType varNull = 0x0001;
inline constexpr TVarType varSmallint = 0x0002;
inline constexpr TVarType varInteger = 0x0003;
inline constexpr TVarType varSingle = 0x0004;
inline constexpr TVarType varDouble = 0x0005;
inline constexpr TVarType varCurrency = 0x0006;
inline constexpr TVarType varDate = 0x0007;
inline constexpr TVarType varOleStr = 0x0008;
inline constexpr TVarType varError = 0x000A;
inline constexpr TVarType varBoolean = 0x000B;
inline constexpr TVarType varVariant = 0x000C;
inline constexpr TVarType varByte = 0x0011;
inline constexpr TVarType varInt64 = 0x0014;
// Text is held as one kind, the runtime's Unicode string.
inline constexpr TVarType varUString = 0x0102;
inline constexpr TVarType varTypeMask = 0x0FFF;
inline constexpr TVarType varArray = 0x2000;

class Variant;
using TVariantList = std::vector<Variant>;

class Variant {
public:
  // Empty (Unassigned).
  Variant() = default;
  Variant(bool value);
  Variant(int16_t value);
  Variant(int32_t value);
  // Integers wider than 32 bits become varInteger when they fit, otherwise varDouble.
  Variant(int64_t value);
  Variant(long long value) : Variant(static_cast<int64_t>(value)) {}
  Variant(double value);
  Variant(float value);
  Variant(Currency value);
  Variant(const QString &value);
  Variant(QStringView value) : Variant(value.toString()) {}
  Variant(QLatin1String value) : Variant(QString(value)) {}
  Variant(const char *utf8);
  Variant(const char16_t *value);
  // Byte array (varArray | varByte), bounds 0..size-1.
  Variant(const QByteArray &bytes);
  // Unlisted types (unsigned, char, pointers...) are refused at compile time.
  template <class T> Variant(T) = delete;

  static Variant Null();
  static Variant FromDate(TDateTime value);
  // Array of variants with the given bounds (elements empty).
  static Variant CreateArray(int lowBound, int highBound);

  TVarType VarType() const { return type_; }
  bool IsEmpty() const { return type_ == varEmpty; }
  bool IsNull() const { return type_ == varNull; }
  bool IsArray() const { return (type_ & varArray) != 0; }
  bool IsByteArray() const { return type_ == (varArray | varByte); }
  bool IsStr() const { return type_ == varUString; }
  bool IsNumeric() const;
  // Name of the kind as the error messages show it: Empty, Null, Smallint, Integer, Double,
  // Currency, Date, UnicodeString, Boolean, Array Variant, Array Byte...
  QString TypeName() const;
  static QString TypeName(TVarType type);

  // Conversions. Empty gives 0, False, date 0 or ''. Null raises EVariantTypeCastError. Doubles
  // become integers by rounding with ties to even. Text is parsed with the format settings.
  // Boolean True is -1 as a number.
  int16_t AsSmallint(const TFormatSettings &fs = FormatSettings()) const;
  int32_t AsInteger(const TFormatSettings &fs = FormatSettings()) const;
  int64_t AsInt64(const TFormatSettings &fs = FormatSettings()) const;
  double AsDouble(const TFormatSettings &fs = FormatSettings()) const;
  Currency AsCurrency(const TFormatSettings &fs = FormatSettings()) const;
  TDateTime AsDate(const TFormatSettings &fs = FormatSettings()) const;
  bool AsBoolean(const TFormatSettings &fs = FormatSettings()) const;
  // Booleans as "True"/"False", numbers as FloatToStr, dates as DateTimeToStr. Arrays raise.
  QString AsString(const TFormatSettings &fs = FormatSettings()) const;
  // Byte arrays only; anything else raises.
  QByteArray AsBytes() const;
  // Converted to another kind (VarAsType); varEmpty/varNull give those kinds.
  Variant AsType(TVarType type, const TFormatSettings &fs = FormatSettings()) const;

  // Arrays (one dimension). Bounds and element access raise EVariantTypeCastError on a
  // non-array and EVariantBadIndexError outside the bounds. Elements of a byte array read as
  // varByte-valued integers (varInteger kind) and are written from integers 0..255.
  int LowBound() const;
  int HighBound() const;
  int Count() const;
  Variant At(int index) const;
  void Put(int index, const Variant &value);
  Variant operator[](int index) const { return At(index); }
  // Elements of a variant array (throws on others).
  const TVariantList &Elements() const;

  // Null rules: Null equals Null and nothing else, and is smaller than every other value.
  // Number against text converts the text to a number (EVariantTypeCastError when it is not
  // one); text against text compares ordinally, case-sensitive. Empty equals only Empty and is
  // smaller than any value but Null.
  friend bool operator==(const Variant &a, const Variant &b);
  friend bool operator<(const Variant &a, const Variant &b);
  friend bool operator>(const Variant &a, const Variant &b) { return b < a; }
  friend bool operator<=(const Variant &a, const Variant &b) { return !(b < a); }
  friend bool operator>=(const Variant &a, const Variant &b) { return !(a < b); }

  // Null propagates; text + text concatenates; text + number adds numerically.
  friend Variant operator+(const Variant &a, const Variant &b);

private:
  struct ArrayData {
    int lowBound = 0;
    TVariantList items;
  };
  void detach();

  using ArrayPtr = std::shared_ptr<ArrayData>;
  // One payload for every kind keeps a variant at 40 bytes: datasets hold millions of them.
  using Payload =
      std::variant<std::monostate, int64_t, double, bool, QString, QByteArray, ArrayPtr>;

  int64_t i() const { return std::get<int64_t>(p_); }
  double d() const { return std::get<double>(p_); }
  bool b() const { return std::get<bool>(p_); }
  const QString &str() const { return std::get<QString>(p_); }
  const QByteArray &bytes() const { return std::get<QByteArray>(p_); }
  const ArrayData *arr() const {
    auto *a = std::get_if<ArrayPtr>(&p_);
    return a ? a->get() : nullptr;
  }

  TVarType type_ = varEmpty;
  Payload p_;
};

inline Variant Null() {
  return Variant::Null();
}
inline Variant Unassigned() {
  return Variant();
}

// Array from index 0 to count-1 (VarType varArray | varVariant).
Variant VarArrayOf(std::initializer_list<Variant> items);
Variant VarArrayOf(const TVariantList &items);
// Array of variants with bounds lowBound..highBound, elements empty.
Variant VarArrayCreate(int lowBound, int highBound);

inline TVarType VarType(const Variant &v) {
  return v.VarType();
}
inline bool VarIsNull(const Variant &v) {
  return v.IsNull();
}
inline bool VarIsEmpty(const Variant &v) {
  return v.IsEmpty();
}
// Empty or null.
inline bool VarIsClear(const Variant &v) {
  return v.IsEmpty() || v.IsNull();
}
inline bool VarIsArray(const Variant &v) {
  return v.IsArray();
}
inline bool VarIsStr(const Variant &v) {
  return v.IsStr();
}
inline bool VarIsNumeric(const Variant &v) {
  return v.IsNumeric();
}
int VarArrayLowBound(const Variant &v, int dim = 1);
int VarArrayHighBound(const Variant &v, int dim = 1);
// 0 for a non-array, 1 for an array.
int VarArrayDimCount(const Variant &v);

// Text of a variant; Null gives '' instead of raising.
QString VarToStr(const Variant &v, const TFormatSettings &fs = FormatSettings());
QString VarToStrDef(const Variant &v, const QString &def,
                    const TFormatSettings &fs = FormatSettings());
inline Variant VarAsType(const Variant &v, TVarType type) {
  return v.AsType(type);
}

} // namespace nm

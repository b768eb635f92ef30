/*
 * Implements a dynamically typed value: a type tag tells which payload is valid, and the
 * constructors set both together. Conversions switch on the tag and either return a value or throw
 * a cast or overflow error naming the source and target types. The narrower integer conversions go
 * through the 64-bit one, while comparison and addition choose a common type from both tags before
 * they convert. Arrays of variants sit behind a pointer that copies share until one of them is
 * written; byte arrays hold their QByteArray directly.
 */
#include "platform/Variant.h"

#include "platform/DateFormat.h"
#include "platform/Exception.h"
#include "platform/NumberFormat.h"

#include <cfenv>
#include <cmath>
#include <limits>

namespace nm {

namespace {

[[noreturn]] void castError(TVarType from, TVarType to) {
  throw EVariantTypeCastError(
      QStringLiteral("No se puede convertir una variante de tipo (%1) al tipo (%2)")
          .arg(Variant::TypeName(from), Variant::TypeName(to)));
}

[[noreturn]] void overflowError(TVarType from, TVarType to) {
  throw EVariantOverflowError(
      QStringLiteral("Desbordamiento al convertir una variante de tipo (%1) al tipo (%2)")
          .arg(Variant::TypeName(from), Variant::TypeName(to)));
}

[[noreturn]] void invalidOp() {
  throw EVariantError(QStringLiteral("Operación de variante no válida"));
}

[[noreturn]] void badIndex(int index) {
  throw EVariantBadIndexError(
      QStringLiteral("Índice de matriz de variante fuera de límites (%1)").arg(index));
}

// Ties to even, as the variant conversions round; nullopt outside the 64-bit range.
bool roundEven(double v, int64_t &out) {
  if (!std::isfinite(v))
    return false;
  // nearbyint follows the thread's current rounding mode, so the mode is set for this call and
  // then put back: 2.5 gives 2 and 3.5 gives 4.
  int old = std::fegetround();
  std::fesetround(FE_TONEAREST);
  double r = std::nearbyint(v);
  std::fesetround(old);
  // 2^63 is refused and -2^63 accepted. The test must come before the cast, because converting a
  // double outside the int64_t range is undefined behaviour.
  if (r >= 9223372036854775808.0 || r < -9223372036854775808.0)
    return false;
  out = static_cast<int64_t>(r);
  return true;
}

// Currency (ten-thousandths) to a whole number, ties to even.
int64_t roundCurrency(int64_t scaled) {
  // Division truncates toward zero and the remainder keeps the sign, so each direction has its own
  // test: 25000 gives 2 (a tie, and 2 is even), 35000 gives 4 and -35000 gives -4.
  int64_t q = scaled / 10000, r = scaled % 10000;
  if (r > 5000 || (r == 5000 && (q % 2 != 0)))
    ++q;
  else if (r < -5000 || (r == -5000 && (q % 2 != 0)))
    --q;
  return q;
}

// Booleans count as integers here; AsInt64 gives -1 for True.
bool isIntegral(TVarType t) {
  return t == varSmallint || t == varInteger || t == varBoolean;
}

} // namespace

Variant::Variant(bool value) : type_(varBoolean), p_(value) {}
Variant::Variant(int16_t value) : type_(varSmallint), p_(int64_t{value}) {}
Variant::Variant(int32_t value) : type_(varInteger), p_(int64_t{value}) {}
// A value outside 32 bits becomes a Double, so beyond 2^53 a whole number may lose its last
// digits: 2147483648 is stored as 2147483648.0.
Variant::Variant(int64_t value) {
  if (value >= std::numeric_limits<int32_t>::min() &&
      value <= std::numeric_limits<int32_t>::max()) {
    type_ = varInteger;
    p_ = value;
  } else {
    type_ = varDouble;
    p_ = static_cast<double>(value);
  }
}
Variant::Variant(double value) : type_(varDouble), p_(value) {}
Variant::Variant(float value) : type_(varDouble), p_(static_cast<double>(value)) {}
Variant::Variant(Currency value) : type_(varCurrency), p_(value.Scaled()) {}
Variant::Variant(const QString &value) : type_(varUString), p_(value) {}
Variant::Variant(const char *utf8) : type_(varUString), p_(QString::fromUtf8(utf8)) {}
Variant::Variant(const char16_t *value)
    : type_(varUString), p_(value ? QString::fromUtf16(value) : QString()) {}
Variant::Variant(const QByteArray &bytes) : type_(varArray | varByte), p_(bytes) {}

Variant Variant::Null() {
  Variant v;
  v.type_ = varNull;
  return v;
}

Variant Variant::FromDate(TDateTime value) {
  Variant v;
  v.type_ = varDate;
  v.p_ = value;
  return v;
}

Variant Variant::CreateArray(int lowBound, int highBound) {
  // highBound may be lowBound - 1, which makes an empty array. The 64-bit arithmetic keeps
  // lowBound - 1 from overflowing at the smallest int.
  if (static_cast<int64_t>(highBound) < static_cast<int64_t>(lowBound) - 1)
    throw EVariantError(QStringLiteral("Límites de matriz de variante no válidos (%1..%2)")
                            .arg(lowBound)
                            .arg(highBound));
  Variant v;
  v.type_ = varArray | varVariant;
  auto data = std::make_shared<ArrayData>();
  data->lowBound = lowBound;
  data->items.resize(static_cast<size_t>(static_cast<int64_t>(highBound) - lowBound + 1));
  v.p_ = std::move(data);
  return v;
}

bool Variant::IsNumeric() const {
  return type_ == varSmallint || type_ == varInteger || type_ == varBoolean || type_ == varDouble ||
         type_ == varCurrency;
}

QString Variant::TypeName() const {
  return TypeName(type_);
}

QString Variant::TypeName(TVarType type) {
  // The array flag is taken off and a second call names the element type: varArray | varByte gives
  // "Array Byte".
  if (type & varArray)
    return QStringLiteral("Array ") + TypeName(type & varTypeMask);
  switch (type) {
  case varEmpty:
    return QStringLiteral("Empty");
  case varNull:
    return QStringLiteral("Null");
  case varSmallint:
    return QStringLiteral("Smallint");
  case varInteger:
    return QStringLiteral("Integer");
  case varSingle:
    return QStringLiteral("Single");
  case varDouble:
    return QStringLiteral("Double");
  case varCurrency:
    return QStringLiteral("Currency");
  case varDate:
    return QStringLiteral("Date");
  case varOleStr:
    return QStringLiteral("OleStr");
  case varError:
    return QStringLiteral("Error");
  case varBoolean:
    return QStringLiteral("Boolean");
  case varVariant:
    return QStringLiteral("Variant");
  case varByte:
    return QStringLiteral("Byte");
  case varInt64:
    return QStringLiteral("Int64");
  case varUString:
    return QStringLiteral("UnicodeString");
  default:
    return QStringLiteral("Unknown");
  }
}

static_assert(sizeof(Variant) <= 40, "rows of datasets hold millions of variants");

// ---- conversions ----

int64_t Variant::AsInt64(const TFormatSettings &fs) const {
  switch (type_) {
  case varEmpty:
    return 0;
  case varSmallint:
  case varInteger:
    return i();
  case varBoolean:
    return b() ? -1 : 0;
  case varCurrency:
    return roundCurrency(i());
  case varDouble:
  case varDate: {
    int64_t r;
    if (!roundEven(d(), r))
      overflowError(type_, varInt64);
    return r;
  }
  case varUString: {
    int64_t r;
    // The whole-number parse goes first because a double can't hold every 64-bit value:
    // "9007199254740993" stays exact here but would become 9007199254740992 as a double. Text such
    // as "2.5" fails this parse, is read as a double and rounds to 2.
    if (TryStrToInt64(str(), r))
      return r;
    double d;
    if (!TryStrToFloat(str(), d, fs))
      castError(type_, varInt64);
    if (!roundEven(d, r))
      overflowError(type_, varInt64);
    return r;
  }
  default:
    castError(type_, varInt64);
  }
}

int32_t Variant::AsInteger(const TFormatSettings &fs) const {
  if (type_ == varNull || IsArray())
    castError(type_, varInteger);
  int64_t v;
  // Both errors are raised again so that the message names Integer and not the Int64 used on the
  // way.
  try {
    v = AsInt64(fs);
  } catch (const EVariantOverflowError &) {
    overflowError(type_, varInteger);
  } catch (const EVariantTypeCastError &) {
    castError(type_, varInteger);
  }
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    overflowError(type_, varInteger);
  return static_cast<int32_t>(v);
}

int16_t Variant::AsSmallint(const TFormatSettings &fs) const {
  if (type_ == varNull || IsArray())
    castError(type_, varSmallint);
  int64_t v;
  try {
    v = AsInt64(fs);
  } catch (const EVariantOverflowError &) {
    overflowError(type_, varSmallint);
  } catch (const EVariantTypeCastError &) {
    castError(type_, varSmallint);
  }
  if (v < std::numeric_limits<int16_t>::min() || v > std::numeric_limits<int16_t>::max())
    overflowError(type_, varSmallint);
  return static_cast<int16_t>(v);
}

double Variant::AsDouble(const TFormatSettings &fs) const {
  switch (type_) {
  case varEmpty:
    return 0;
  case varSmallint:
  case varInteger:
    return static_cast<double>(i());
  case varBoolean:
    return b() ? -1 : 0;
  case varCurrency:
    return Currency::FromScaled(i()).ToDouble();
  case varDouble:
  case varDate:
    return d();
  case varUString: {
    double d;
    if (!TryStrToFloat(str(), d, fs))
      castError(type_, varDouble);
    return d;
  }
  default:
    castError(type_, varDouble);
  }
}

Currency Variant::AsCurrency(const TFormatSettings &fs) const {
  switch (type_) {
  case varEmpty:
    return Currency();
  case varSmallint:
  case varInteger:
    return Currency::FromScaled(i() * 10000);
  case varBoolean:
    return Currency::FromScaled(b() ? -10000 : 0);
  case varCurrency:
    return Currency::FromScaled(i());
  case varDouble:
  case varDate:
  case varUString: {
    double v;
    if (type_ == varUString) {
      if (!TryStrToFloat(str(), v, fs))
        castError(type_, varCurrency);
    } else {
      v = d();
    }
    // FromDouble reports a value it can't hold with EConvertError, which is turned into the
    // variant overflow error here.
    try {
      return Currency::FromDouble(v);
    } catch (const EConvertError &) {
      overflowError(type_, varCurrency);
    }
  }
  default:
    castError(type_, varCurrency);
  }
}

// Text goes through the date parser; other scalars are taken as the date's double value, so Empty
// gives 0 and Integer 2 gives 2.0. Null and arrays are refused here, not in AsDouble, so that the
// error names Date as the target.
TDateTime Variant::AsDate(const TFormatSettings &fs) const {
  switch (type_) {
  case varUString: {
    TDateTime d;
    if (!TryStrToDateTime(str(), d, fs))
      castError(type_, varDate);
    return d;
  }
  case varNull:
    castError(type_, varDate);
  default:
    if (IsArray())
      castError(type_, varDate);
    return AsDouble(fs);
  }
}

bool Variant::AsBoolean(const TFormatSettings &fs) const {
  switch (type_) {
  case varEmpty:
    return false;
  case varBoolean:
    return b();
  case varSmallint:
  case varInteger:
  case varCurrency:
    // For Currency i() is the scaled value, and testing for zero needs no scaling back: 0.0001 is
    // held as 1 and counts as True.
    return i() != 0;
  case varDouble:
  case varDate:
    return d() != 0;
  case varUString: {
    // The two words are tried before the number parse, which would refuse them. Other text must be
    // a number: "0" gives False and "-1" gives True.
    if (str().compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
      return true;
    if (str().compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
      return false;
    double d;
    if (!TryStrToFloat(str(), d, fs))
      castError(type_, varBoolean);
    return d != 0;
  }
  default:
    castError(type_, varBoolean);
  }
}

QString Variant::AsString(const TFormatSettings &fs) const {
  switch (type_) {
  case varEmpty:
    return QString();
  case varSmallint:
  case varInteger:
    return QString::number(i());
  case varBoolean:
    return b() ? QStringLiteral("True") : QStringLiteral("False");
  case varDouble:
    return FloatToStr(d(), fs);
  case varCurrency: {
    QString s = Currency::FromScaled(i()).ToString();
    s.replace(QLatin1Char('.'), fs.DecimalSeparator);
    return s;
  }
  case varDate:
    return DateTimeToStr(d(), fs);
  case varUString:
    return str();
  default:
    castError(type_, varUString);
  }
}

QByteArray Variant::AsBytes() const {
  if (!IsByteArray())
    castError(type_, varArray | varByte);
  return bytes();
}

// The result's tag can differ from the one asked for: varSingle comes back as a Double rounded to
// float precision, varByte as an Integer within 0..255, and varOleStr as a UnicodeString.
Variant Variant::AsType(TVarType type, const TFormatSettings &fs) const {
  switch (type) {
  case varEmpty:
    return Variant();
  case varNull:
    return Null();
  case varSmallint:
    return Variant(AsSmallint(fs));
  case varInteger:
    return Variant(AsInteger(fs));
  case varSingle:
    return Variant(static_cast<float>(AsDouble(fs)));
  case varDouble:
    return Variant(AsDouble(fs));
  case varCurrency:
    return Variant(AsCurrency(fs));
  case varDate:
    return FromDate(AsDate(fs));
  case varOleStr:
  case varUString:
    return Variant(AsString(fs));
  case varBoolean:
    return Variant(AsBoolean(fs));
  case varByte: {
    int32_t v = AsInteger(fs);
    if (v < 0 || v > 255)
      overflowError(type_, varByte);
    return Variant(v);
  }
  case varArray | varByte:
    return Variant(AsBytes());
  case varArray | varVariant:
    if (type_ == (varArray | varVariant))
      return *this;
    [[fallthrough]];
  default:
    castError(type_, type);
  }
}

// ---- arrays ----

int Variant::LowBound() const {
  if (IsByteArray())
    return 0;
  const ArrayData *a = arr();
  if (!a)
    castError(type_, varArray | varVariant);
  return a->lowBound;
}

int Variant::Count() const {
  if (IsByteArray())
    return static_cast<int>(bytes().size());
  const ArrayData *a = arr();
  if (!a)
    castError(type_, varArray | varVariant);
  return static_cast<int>(a->items.size());
}

// An empty array gives LowBound() - 1, so a loop from the low to the high bound runs zero times.
int Variant::HighBound() const {
  return LowBound() + Count() - 1;
}

Variant Variant::At(int index) const {
  const int lo = LowBound();
  if (index < lo || static_cast<int64_t>(index) - lo >= Count())
    badIndex(index);
  // The cast through uint8_t keeps bytes above 127 positive: 0xFF reads as 255, not -1.
  if (IsByteArray())
    return Variant(static_cast<int32_t>(static_cast<uint8_t>(bytes()[index])));
  return arr()->items[static_cast<size_t>(index - lo)];
}

void Variant::Put(int index, const Variant &value) {
  const int lo = LowBound();
  if (index < lo || static_cast<int64_t>(index) - lo >= Count())
    badIndex(index);
  if (IsByteArray()) {
    // The value is converted and range-checked before the byte is stored, so a failure leaves the
    // array unchanged.
    int32_t b = value.AsInteger();
    if (b < 0 || b > 255)
      overflowError(value.VarType(), varByte);
    std::get<QByteArray>(p_)[index] = static_cast<char>(b);
    return;
  }
  // Must come before the write: without it, other variants holding the same array would see the
  // change.
  detach();
  std::get<ArrayPtr>(p_)->items[static_cast<size_t>(index - lo)] = value;
}

const TVariantList &Variant::Elements() const {
  const ArrayData *a = arr();
  if (!a)
    castError(type_, varArray | varVariant);
  return a->items;
}

// Copy on write: when the array has more than one holder, this variant moves to its own copy of
// the bounds and elements. Nested arrays are copied as variants, so their elements stay shared
// until a Put on one of them.
void Variant::detach() {
  auto &a = std::get<ArrayPtr>(p_);
  if (a.use_count() > 1)
    a = std::make_shared<ArrayData>(*a);
}

// ---- comparison and arithmetic ----

namespace {

// -1, 0 or 1 for two values that are neither Null nor Empty.
int compareValues(const Variant &a, const Variant &b) {
  if (a.IsArray() || b.IsArray())
    invalidOp();
  // The pairs are tried from the most specific to the most general: two strings by code unit, a
  // date and a string as dates, integers in 64 bits, currency with currency or integers in
  // ten-thousandths, and the rest as doubles. So "10" is below "9" as strings, but above Integer
  // 9.
  if (a.IsStr() && b.IsStr()) {
    int c = QString::compare(a.AsString(), b.AsString(), Qt::CaseSensitive);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  const TVarType ta = a.VarType(), tb = b.VarType();
  if ((ta == varDate && b.IsStr()) || (a.IsStr() && tb == varDate)) {
    double x = a.AsDate(), y = b.AsDate();
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  if (isIntegral(ta) && isIntegral(tb)) {
    int64_t x = a.AsInt64(), y = b.AsInt64();
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  if (ta == varCurrency && (tb == varCurrency || isIntegral(tb))) {
    auto x = a.AsCurrency(), y = b.AsCurrency();
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  if (tb == varCurrency && isIntegral(ta)) {
    auto x = a.AsCurrency(), y = b.AsCurrency();
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  double x = a.AsDouble(), y = b.AsDouble();
  return x < y ? -1 : (x > y ? 1 : 0);
}

} // namespace

bool operator==(const Variant &a, const Variant &b) {
  // Null equals Null and nothing else, and Empty likewise, so Empty is not equal to Integer 0 even
  // though it converts to 0.
  if (a.IsNull() || b.IsNull())
    return a.IsNull() && b.IsNull();
  if (a.IsEmpty() || b.IsEmpty())
    return a.IsEmpty() && b.IsEmpty();
  return compareValues(a, b) == 0;
}

bool operator<(const Variant &a, const Variant &b) {
  // The order of these tests gives Null < Empty < other values. b is looked at first so that two
  // Nulls, or two Empties, are not less than each other.
  if (b.IsNull())
    return false;
  if (a.IsNull())
    return true;
  if (b.IsEmpty())
    return false;
  if (a.IsEmpty())
    return true;
  return compareValues(a, b) < 0;
}

Variant operator+(const Variant &a, const Variant &b) {
  if (a.IsNull() || b.IsNull())
    return Variant::Null();
  if (a.IsArray() || b.IsArray())
    invalidOp();
  if (a.IsEmpty() && b.IsEmpty())
    return Variant(int32_t{0});
  // Joining needs a string on both sides, or a string and an Empty. A string with a number is
  // added as doubles: "2" + Integer 3 gives 5.0.
  if (a.IsStr() && (b.IsStr() || b.IsEmpty()))
    return Variant(a.AsString() + b.AsString());
  if (b.IsStr() && a.IsEmpty())
    return b;
  const TVarType ta = a.VarType(), tb = b.VarType();
  const bool intA = isIntegral(ta) || ta == varEmpty, intB = isIntegral(tb) || tb == varEmpty;
  // The 64-bit sum doesn't wrap, and the constructor picks the type that holds it: 2147483647 + 1
  // gives the Double 2147483648.
  if (intA && intB)
    return Variant(a.AsInt64() + b.AsInt64());
  // Adding scaled values avoids binary fractions: 0.10 + 0.20 is 1000 + 2000 = 3000
  // ten-thousandths, that is 0.30.
  if ((ta == varCurrency || intA) && (tb == varCurrency || intB))
    return Variant(Currency::FromScaled(a.AsCurrency().Scaled() + b.AsCurrency().Scaled()));
  if (ta == varDate || tb == varDate)
    return Variant::FromDate(a.AsDouble() + b.AsDouble());
  return Variant(a.AsDouble() + b.AsDouble());
}

// ---- free functions ----

Variant VarArrayOf(std::initializer_list<Variant> items) {
  return VarArrayOf(TVariantList(items));
}

Variant VarArrayOf(const TVariantList &items) {
  // No items gives the bounds 0..-1, an empty array.
  Variant v = Variant::CreateArray(0, static_cast<int>(items.size()) - 1);
  for (size_t i = 0; i < items.size(); ++i)
    v.Put(static_cast<int>(i), items[i]);
  return v;
}

Variant VarArrayCreate(int lowBound, int highBound) {
  return Variant::CreateArray(lowBound, highBound);
}

namespace {
void checkDim(const Variant &v, int dim) {
  if (!v.IsArray())
    castError(v.VarType(), varArray | varVariant);
  if (dim != 1)
    throw EVariantBadIndexError(
        QStringLiteral("Dimensión de matriz de variante no válida (%1)").arg(dim));
}
} // namespace

int VarArrayLowBound(const Variant &v, int dim) {
  checkDim(v, dim);
  return v.LowBound();
}

int VarArrayHighBound(const Variant &v, int dim) {
  checkDim(v, dim);
  return v.HighBound();
}

int VarArrayDimCount(const Variant &v) {
  return v.IsArray() ? 1 : 0;
}

QString VarToStr(const Variant &v, const TFormatSettings &fs) {
  return v.IsNull() ? QString() : v.AsString(fs);
}

QString VarToStrDef(const Variant &v, const QString &def, const TFormatSettings &fs) {
  // def replaces Null alone; an Empty variant gives '' through AsString.
  return v.IsNull() ? def : v.AsString(fs);
}

} // namespace nm

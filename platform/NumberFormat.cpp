#include "platform/NumberFormat.h"

#include "platform/Exception.h"

#include <QRegularExpression>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace nm {

namespace {

// A finite value as decimal digits: value = 0.d1d2d3... x 10^exp, digits without leading zeros
// (empty for zero).
struct Digits {
  bool negative = false;
  std::string digits;
  int exp = 0;

  bool isZero() const { return digits.empty(); }
};

// `significant` digits of the value, correctly rounded by std::to_chars; 767 gives the exact
// expansion of any double.
Digits toDigits(double value, int significant) {
  Digits d;
  d.negative = std::signbit(value);
  double a = std::fabs(value);
  if (a == 0)
    return d;
  char buf[1024];
  auto res =
      std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific, significant - 1);
  std::string s(buf, res.ptr);
  auto e = s.find('e');
  std::string mant = s.substr(0, e);
  int exp10 = std::stoi(s.substr(e + 1));
  for (char c : mant)
    if (c != '.')
      d.digits.push_back(c);
  d.exp = exp10 + 1;
  while (!d.digits.empty() && d.digits.back() == '0')
    d.digits.pop_back();
  return d;
}

// Keeps `keep` leading digits, rounding half away from zero on the digit string.
void roundDigits(Digits &d, int keep) {
  if (d.isZero() || keep >= static_cast<int>(d.digits.size()))
    return;
  if (keep < 0) {
    d.digits.clear();
    return;
  }
  bool up = d.digits[keep] >= '5';
  d.digits.resize(keep);
  if (up) {
    int i = keep - 1;
    while (i >= 0 && d.digits[i] == '9') {
      d.digits[i] = '0';
      --i;
    }
    if (i < 0) {
      d.digits.insert(d.digits.begin(), '1');
      d.exp += 1;
    } else {
      d.digits[i] += 1;
    }
  }
  while (!d.digits.empty() && d.digits.back() == '0')
    d.digits.pop_back();
}

// Rounds to `decimals` digits after the point.
void roundDecimals(Digits &d, int decimals) {
  if (d.isZero())
    return;
  int keep = d.exp + decimals;
  if (keep == 0 && !d.digits.empty()) {
    // The first digit is right of the last kept place: it alone decides.
    bool up = d.digits[0] >= '5';
    d.digits.clear();
    if (up) {
      // A character, not a "1" literal: GCC 12 warns falsely (-Wrestrict) on assigning a literal
      // to a string it has just cleared, once both are inlined.
      d.digits.push_back('1');
      d.exp += 1;
    }
    return;
  }
  roundDigits(d, keep);
}

// The value rounded half away from zero on the exact decimal expansion of the stored double,
// keeping `n` significant digits, or `n` decimals when byDecimals. The 17 digits that identify a
// double decide almost every case; only when they show a tie ("5" then nothing) at the rounding
// place, or when more digits are kept, is the exact expansion needed: 129809.495 is stored as
// 129809.49499999999534..., whose 17 digits end in a tie that the stored value does not have.
Digits roundedDigits(double value, bool byDecimals, int n) {
  Digits d = toDigits(value, 17);
  const int keep = byDecimals ? d.exp + n : n;
  const bool tie = !d.isZero() && keep >= 0 && keep + 1 == static_cast<int>(d.digits.size()) &&
                   d.digits[keep] == '5';
  if (tie || keep >= 17)
    d = toDigits(value, 767);
  if (byDecimals)
    roundDecimals(d, n);
  else
    roundDigits(d, n);
  return d;
}

char digitAt(const Digits &d, int i) {
  return i >= 0 && i < static_cast<int>(d.digits.size()) ? d.digits[i] : '0';
}

// Integer digits (no leading zeros, '' for zero) and fraction digits of a rounded value.
std::string integerPart(const Digits &d) {
  std::string s;
  for (int i = 0; i < d.exp; ++i)
    s.push_back(digitAt(d, i));
  return s;
}

std::string fractionPart(const Digits &d, int decimals) {
  std::string s;
  for (int i = 0; i < decimals; ++i)
    s.push_back(digitAt(d, d.exp + i));
  return s;
}

QString latin(const std::string &s) {
  return QString::fromLatin1(s.data(), qsizetype(s.size()));
}

QString groupDigits(const std::string &digits, QChar sep) {
  QString out;
  int n = static_cast<int>(digits.size());
  for (int i = 0; i < n; ++i) {
    out += QLatin1Char(digits[i]);
    int rest = n - 1 - i;
    if (!sep.isNull() && rest > 0 && rest % 3 == 0)
      out += sep;
  }
  return out;
}

QString nonFinite(double value) {
  if (std::isnan(value))
    return QStringLiteral("NAN");
  return value < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
}

// Scientific text d.dddE±x from rounded digits; `plus` writes '+' for positive exponents.
QString scientific(const Digits &d, int minFraction, int minExpDigits, bool plus,
                   const TFormatSettings &fs) {
  QString out;
  if (d.negative)
    out += QLatin1Char('-');
  out += QLatin1Char(digitAt(d, 0));
  std::string frac;
  for (int i = 1; i < static_cast<int>(d.digits.size()); ++i)
    frac.push_back(d.digits[i]);
  while (static_cast<int>(frac.size()) < minFraction)
    frac.push_back('0');
  if (!frac.empty())
    out += fs.DecimalSeparator + latin(frac);
  int e = d.isZero() ? 0 : d.exp - 1;
  out += QLatin1Char('E');
  if (e < 0)
    out += QLatin1Char('-');
  else if (plus)
    out += QLatin1Char('+');
  out += QString::number(std::abs(e)).rightJustified(minExpDigits, QLatin1Char('0'));
  return out;
}

QString general(double value, int precision, const TFormatSettings &fs) {
  if (!std::isfinite(value))
    return nonFinite(value);
  if (precision < 1 || precision > 17)
    precision = 15;
  Digits d = roundedDigits(value, false, precision);
  if (d.isZero())
    return QStringLiteral("0");
  if (d.exp > precision || d.exp < -4)
    return scientific(d, 0, 0, false, fs);
  QString out;
  if (d.negative)
    out += QLatin1Char('-');
  std::string ip = integerPart(d);
  out += ip.empty() ? QStringLiteral("0") : latin(ip);
  int decimals = static_cast<int>(d.digits.size()) - d.exp;
  if (decimals > 0)
    out += fs.DecimalSeparator + latin(fractionPart(d, decimals));
  return out;
}

QString fixed(double value, int precision, int digits, bool grouping, const TFormatSettings &fs) {
  if (!std::isfinite(value))
    return nonFinite(value);
  digits = std::clamp(digits, 0, 18);
  Digits d = roundedDigits(value, true, digits);
  if (d.exp > precision)
    return general(value, precision, fs);
  QString out;
  if (d.negative && !d.isZero())
    out += QLatin1Char('-');
  std::string ip = integerPart(d);
  if (ip.empty())
    ip.push_back('0'); // not = "0": the same false -Wrestrict of GCC 12
  out += grouping ? groupDigits(ip, fs.ThousandSeparator) : latin(ip);
  if (digits > 0)
    out += fs.DecimalSeparator + latin(fractionPart(d, digits));
  return out;
}

// ---- FormatFloat ----

// Splits at ';' outside quotes.
QStringList splitSections(const QString &format) {
  QStringList out;
  QString cur;
  QChar quote;
  for (QChar c : format) {
    if (!quote.isNull()) {
      cur += c;
      if (c == quote)
        quote = QChar();
    } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
      quote = c;
      cur += c;
    } else if (c == QLatin1Char(';')) {
      out << cur;
      cur.clear();
    } else {
      cur += c;
    }
  }
  out << cur;
  return out;
}

bool isExpAt(const QString &s, qsizetype i) {
  return (s[i] == QLatin1Char('E') || s[i] == QLatin1Char('e')) && i + 1 < s.size() &&
         (s[i + 1] == QLatin1Char('+') || s[i + 1] == QLatin1Char('-'));
}

// The layout of a section's digit placeholders.
struct SectionLayout {
  int intPlaces = 0, minInt = 0, decimals = 0, minDec = 0, minExpDigits = 0;
  bool grouping = false, sci = false, expPlus = false;
};

SectionLayout scanSection(const QString &sec) {
  SectionLayout l;
  bool seenPoint = false, seenZeroInt = false;
  QChar quote;
  for (qsizetype i = 0; i < sec.size(); ++i) {
    QChar c = sec[i];
    if (!quote.isNull()) {
      if (c == quote)
        quote = QChar();
      continue;
    }
    if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
      quote = c;
    } else if (l.sci) {
      continue;
    } else if (c == QLatin1Char('0') || c == QLatin1Char('#')) {
      if (!seenPoint) {
        ++l.intPlaces;
        if (c == QLatin1Char('0'))
          seenZeroInt = true;
        if (seenZeroInt)
          ++l.minInt;
      } else {
        ++l.decimals;
        if (c == QLatin1Char('0'))
          l.minDec = l.decimals;
      }
    } else if (c == QLatin1Char('.')) {
      seenPoint = true;
    } else if (c == QLatin1Char(',')) {
      if (!seenPoint)
        l.grouping = true;
    } else if (isExpAt(sec, i)) {
      l.sci = true;
      l.expPlus = sec[i + 1] == QLatin1Char('+');
      qsizetype j = i + 2;
      while (j < sec.size() && sec[j] == QLatin1Char('0') && l.minExpDigits < 4) {
        ++l.minExpDigits;
        ++j;
      }
    }
  }
  return l;
}

// The digits a section writes: integer and fraction digits (padded and trimmed to the
// placeholders) and, in scientific form, the exponent's text.
struct SectionDigits {
  std::string intDigits, fracDigits;
  QString expText;
};

SectionDigits sectionDigits(const SectionLayout &l, double absValue) {
  SectionDigits out;
  if (l.sci) {
    const int lead = std::max(1, l.intPlaces);
    int exponent = 0;
    const Digits d = roundedDigits(absValue, false, lead + l.decimals);
    if (!d.isZero())
      exponent = d.exp - lead;
    for (int i = 0; i < lead; ++i)
      out.intDigits.push_back(digitAt(d, i));
    // Leading zeros of the mantissa only where a '0' placeholder asks for them.
    size_t firstNonZero = out.intDigits.find_first_not_of('0');
    if (firstNonZero == std::string::npos)
      firstNonZero = out.intDigits.size();
    out.intDigits.erase(
        0, std::min(firstNonZero,
                    out.intDigits.size() - std::min<size_t>(out.intDigits.size(), l.minInt)));
    for (int i = 0; i < l.decimals; ++i)
      out.fracDigits.push_back(digitAt(d, lead + i));
    out.expText =
        exponent < 0 ? QStringLiteral("-") : (l.expPlus ? QStringLiteral("+") : QString());
    out.expText +=
        QString::number(std::abs(exponent)).rightJustified(l.minExpDigits, QLatin1Char('0'));
  } else {
    const Digits d = roundedDigits(absValue, true, l.decimals);
    out.intDigits = integerPart(d);
    out.fracDigits = fractionPart(d, l.decimals);
  }
  while (static_cast<int>(out.intDigits.size()) < l.minInt)
    out.intDigits.insert(out.intDigits.begin(), '0');
  while (static_cast<int>(out.fracDigits.size()) > l.minDec && out.fracDigits.back() == '0')
    out.fracDigits.pop_back();
  return out;
}

QString formatSection(const QString &sec, double absValue, bool addMinus,
                      const TFormatSettings &fs) {
  const SectionLayout l = scanSection(sec);
  const SectionDigits digits = sectionDigits(l, absValue);
  const std::string &intDigits = digits.intDigits;
  const std::string &fracDigits = digits.fracDigits;

  // Literals as written, digits aligned to the placeholders from the right.
  QString out;
  // A negative value that rounds to all zeros prints without a sign: there is no "-0".
  const bool allZero = intDigits.find_first_not_of('0') == std::string::npos &&
                       fracDigits.find_first_not_of('0') == std::string::npos;
  if (addMinus && !allZero)
    out += QLatin1Char('-');
  const int nInt = static_cast<int>(intDigits.size());
  int intSeen = 0, fracSeen = 0;
  bool pointDone = false, inFraction = false, expDone = false;
  auto emitInt = [&](int from, int to) {
    for (int i = std::max(0, from); i < to; ++i) {
      out += QLatin1Char(intDigits[i]);
      int rest = nInt - 1 - i;
      if (l.grouping && !fs.ThousandSeparator.isNull() && rest > 0 && rest % 3 == 0)
        out += fs.ThousandSeparator;
    }
  };
  QChar quote;
  for (qsizetype i = 0; i < sec.size(); ++i) {
    QChar c = sec[i];
    if (!quote.isNull()) {
      if (c == quote)
        quote = QChar();
      else
        out += c;
      continue;
    }
    if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
      quote = c;
      continue;
    }
    // After the exponent everything but quotes is literal.
    if (expDone) {
      out += c;
      continue;
    }
    if (c == QLatin1Char('0') || c == QLatin1Char('#')) {
      if (!inFraction) {
        // Placeholder k of P stands for digit nInt - (P - k); the first also takes the surplus.
        int k = intSeen++;
        int idx = nInt - (l.intPlaces - k);
        if (k == 0)
          emitInt(0, idx + 1);
        else
          emitInt(idx, idx + 1);
      } else {
        if (fracSeen < static_cast<int>(fracDigits.size()))
          out += QLatin1Char(fracDigits[fracSeen]);
        ++fracSeen;
      }
    } else if (c == QLatin1Char('.')) {
      if (!pointDone) {
        pointDone = true;
        inFraction = true;
        if (l.intPlaces == 0)
          emitInt(0, nInt);
        if (!fracDigits.empty())
          out += fs.DecimalSeparator;
      }
    } else if (c == QLatin1Char(',')) {
      // Only switches grouping on.
    } else if (l.sci && isExpAt(sec, i)) {
      if (l.intPlaces == 0 && !pointDone)
        emitInt(0, nInt);
      out += c;
      out += digits.expText;
      i += 1;
      while (i + 1 < sec.size() && sec[i + 1] == QLatin1Char('0'))
        ++i;
      expDone = true;
    } else {
      out += c;
    }
  }
  return out;
}

// ---- The amounts' patterns "0", "0.00" and "#,##0.00", without the digit strings ----

// |value| x 10^decimals rounded half away from zero on the exact product, for values whose
// scaled magnitude stays below 2^52 (where every step below is exact). The product's rounding
// error is recovered exactly with a fused multiply-add, so a tie is told from a value a hair
// below or above it exactly as the full decimal expansion would tell it.
bool roundScaled(double absValue, int decimals, uint64_t &result) {
  const double scale = decimals == 0 ? 1.0 : 100.0;
  const double t = absValue * scale;
  if (!(t < 4503599627370496.0)) // 2^52
    return false;
  const double e = std::fma(absValue, scale, -t); // exact: absValue * scale = t + e
  const double whole = std::floor(t);
  // t - whole and the half are exact; the exact fraction is (t - whole) + e.
  const bool up = (t - whole) - 0.5 >= -e;
  result = static_cast<uint64_t>(whole) + (up ? 1 : 0);
  return true;
}

enum class AmountPattern { None, Whole, TwoDecimals, GroupedTwoDecimals };

AmountPattern amountPattern(const QString &format) {
  if (format == QLatin1String("0"))
    return AmountPattern::Whole;
  if (format == QLatin1String("0.00"))
    return AmountPattern::TwoDecimals;
  if (format == QLatin1String("#,##0.00"))
    return AmountPattern::GroupedTwoDecimals;
  return AmountPattern::None;
}

// The same text formatSection writes for these patterns, or false to leave it to it.
bool formatAmount(AmountPattern pattern, double value, const TFormatSettings &fs, QString &out) {
  const int decimals = pattern == AmountPattern::Whole ? 0 : 2;
  uint64_t scaled;
  if (!std::isfinite(value) || !roundScaled(std::fabs(value), decimals, scaled))
    return false;
  char16_t buf[48];
  char16_t *end = buf + sizeof buf / sizeof buf[0];
  char16_t *at = end;
  if (decimals > 0) {
    *--at = static_cast<char16_t>(u'0' + scaled % 10);
    scaled /= 10;
    *--at = static_cast<char16_t>(u'0' + scaled % 10);
    scaled /= 10;
    *--at = fs.DecimalSeparator.unicode();
  }
  const bool grouping =
      pattern == AmountPattern::GroupedTwoDecimals && !fs.ThousandSeparator.isNull();
  const bool allZero = scaled == 0 && (decimals == 0 || (at[1] == u'0' && at[2] == u'0'));
  int digits = 0;
  do {
    if (grouping && digits > 0 && digits % 3 == 0)
      *--at = fs.ThousandSeparator.unicode();
    *--at = static_cast<char16_t>(u'0' + scaled % 10);
    scaled /= 10;
    ++digits;
  } while (scaled > 0);
  // A negative value that rounds to all zeros prints without a sign, as in formatSection.
  if (value < 0 && !allZero)
    *--at = u'-';
  out = QString(reinterpret_cast<const QChar *>(at), end - at);
  return true;
}

bool isBlank(QChar c) {
  return c.unicode() <= 0x20;
}

} // namespace

QString FormatFloat(const QString &format, double value, const TFormatSettings &fs) {
  if (!std::isfinite(value))
    return nonFinite(value);
  if (const AmountPattern pattern = amountPattern(format); pattern != AmountPattern::None) {
    QString text;
    if (formatAmount(pattern, value, fs, text))
      return text;
  }
  QStringList sections = splitSections(format);
  QString sec = sections.value(0);
  bool addMinus = value < 0;
  if (value < 0 && sections.size() >= 2 && !sections[1].isEmpty()) {
    sec = sections[1];
    addMinus = false;
  } else if (value == 0 && sections.size() >= 3 && !sections[2].isEmpty()) {
    sec = sections[2];
  }
  if (sec.isEmpty())
    return FloatToStr(value, fs);
  // Huge values without an exponent in the pattern fall back to general format.
  bool hasExp = false;
  for (qsizetype i = 0; i < sec.size(); ++i)
    if (isExpAt(sec, i))
      hasExp = true;
  if (!hasExp && std::fabs(value) >= 1e18)
    return FloatToStr(value, fs);
  return formatSection(sec, std::fabs(value), addMinus, fs);
}

QString FloatToStr(double value, const TFormatSettings &fs) {
  return general(value, 15, fs);
}

QString FloatToStrF(double value, TFloatFormat format, int precision, int digits,
                    const TFormatSettings &fs) {
  if (!std::isfinite(value))
    return nonFinite(value);
  switch (format) {
  case TFloatFormat::ffGeneral:
    return general(value, precision, fs);
  case TFloatFormat::ffExponent: {
    if (precision < 1 || precision > 17)
      precision = 15;
    Digits d = roundedDigits(value, false, precision);
    return scientific(d, precision - 1, std::clamp(digits, 0, 4), true, fs);
  }
  case TFloatFormat::ffFixed:
    return fixed(value, precision, digits, false, fs);
  case TFloatFormat::ffNumber:
    return fixed(value, precision, digits, true, fs);
  case TFloatFormat::ffCurrency: {
    QString n = fixed(std::fabs(value), precision, digits, true, fs);
    QString t = fs.CurrencyString + n;
    bool neg = value < 0 && n.contains(QRegularExpression(QStringLiteral("[1-9]")));
    return neg ? QLatin1Char('-') + t : t;
  }
  }
  return general(value, precision, fs);
}

bool TryStrToFloat(const QString &text, double &result, const TFormatSettings &fs) {
  qsizetype b = 0, e = text.size();
  while (b < e && isBlank(text[b]))
    ++b;
  while (e > b && isBlank(text[e - 1]))
    --e;
  std::string buf;
  qsizetype i = b;
  if (i < e && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
    if (text[i] == QLatin1Char('-'))
      buf.push_back('-');
    ++i;
  }
  int digits = 0;
  bool point = false;
  for (; i < e; ++i) {
    QChar c = text[i];
    if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
      buf.push_back(char(c.unicode()));
      ++digits;
    } else if (c == fs.DecimalSeparator && !point) {
      point = true;
      buf.push_back('.');
    } else {
      break;
    }
  }
  if (digits == 0)
    return false;
  if (i < e && (text[i] == QLatin1Char('e') || text[i] == QLatin1Char('E'))) {
    buf.push_back('e');
    ++i;
    if (i < e && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-')))
      buf.push_back(char(text[i++].unicode()));
    int expDigits = 0;
    for (; i < e && text[i] >= QLatin1Char('0') && text[i] <= QLatin1Char('9'); ++i) {
      buf.push_back(char(text[i].unicode()));
      ++expDigits;
    }
    if (expDigits == 0)
      return false;
  }
  if (i != e)
    return false;
  double v = 0;
  auto res = std::from_chars(buf.data(), buf.data() + buf.size(), v);
  if (res.ec != std::errc() || res.ptr != buf.data() + buf.size() || !std::isfinite(v))
    return false;
  result = v;
  return true;
}

double StrToFloat(const QString &text, const TFormatSettings &fs) {
  double v;
  if (!TryStrToFloat(text, v, fs))
    throw EConvertError(QStringLiteral("'%1' no es un valor de punto flotante válido").arg(text));
  return v;
}

double StrToFloatDef(const QString &text, double def, const TFormatSettings &fs) {
  double v;
  return TryStrToFloat(text, v, fs) ? v : def;
}

namespace {

// Parses with the runtime's integer rules into a 64-bit value; `bits` is 32 or 64.
bool parseInt(const QString &text, int bits, int64_t &result) {
  qsizetype i = 0;
  const qsizetype n = text.size();
  while (i < n && text[i] == QLatin1Char(' '))
    ++i;
  bool negative = false;
  if (i < n && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
    negative = text[i] == QLatin1Char('-');
    ++i;
  }
  bool hex = false;
  // "$", "x" or "0x" before hexadecimal digits.
  if (i < n &&
      (text[i] == QLatin1Char('$') || text[i] == QLatin1Char('x') || text[i] == QLatin1Char('X'))) {
    hex = true;
    ++i;
  } else if (i + 1 < n && text[i] == QLatin1Char('0') &&
             (text[i + 1] == QLatin1Char('x') || text[i + 1] == QLatin1Char('X'))) {
    hex = true;
    i += 2;
  }
  if (i >= n)
    return false;
  uint64_t acc = 0;
  const uint64_t base = hex ? 16 : 10;
  const uint64_t limit =
      hex ? (bits == 32 ? 0xFFFFFFFFull : ~0ull)
          : (bits == 32 ? (negative ? 2147483648ull : 2147483647ull)
                        : (negative ? 9223372036854775808ull : 9223372036854775807ull));
  for (; i < n; ++i) {
    char16_t c = text[i].unicode();
    uint64_t digit;
    if (c >= u'0' && c <= u'9')
      digit = c - u'0';
    else if (hex && c >= u'a' && c <= u'f')
      digit = c - u'a' + 10;
    else if (hex && c >= u'A' && c <= u'F')
      digit = c - u'A' + 10;
    else
      return false;
    if (acc > (limit - digit) / base)
      return false;
    acc = acc * base + digit;
  }
  int64_t v;
  if (hex)
    v = bits == 32 ? static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(acc)))
                   : static_cast<int64_t>(acc);
  else
    v = negative ? static_cast<int64_t>(0 - acc) : static_cast<int64_t>(acc);
  if (hex && negative)
    v = bits == 32 ? static_cast<int64_t>(static_cast<int32_t>(0u - static_cast<uint32_t>(v)))
                   : static_cast<int64_t>(0ull - static_cast<uint64_t>(v));
  result = v;
  return true;
}

QString intError(const QString &text) {
  return QStringLiteral("'%1' no es un valor entero válido").arg(text);
}

} // namespace

bool TryStrToInt(const QString &text, int32_t &result) {
  int64_t v;
  if (!parseInt(text, 32, v))
    return false;
  result = static_cast<int32_t>(v);
  return true;
}

int32_t StrToInt(const QString &text) {
  int32_t v;
  if (!TryStrToInt(text, v))
    throw EConvertError(intError(text));
  return v;
}

int32_t StrToIntDef(const QString &text, int32_t def) {
  int32_t v;
  return TryStrToInt(text, v) ? v : def;
}

bool TryStrToInt64(const QString &text, int64_t &result) {
  return parseInt(text, 64, result);
}

int64_t StrToInt64(const QString &text) {
  int64_t v;
  if (!TryStrToInt64(text, v))
    throw EConvertError(intError(text));
  return v;
}

int64_t StrToInt64Def(const QString &text, int64_t def) {
  int64_t v;
  return TryStrToInt64(text, v) ? v : def;
}

QString IntToHex(int32_t value, int digits) {
  return QString::number(static_cast<quint32>(value), 16)
      .toUpper()
      .rightJustified(digits, QLatin1Char('0'));
}

QString IntToHex(int64_t value, int digits) {
  return QString::number(static_cast<quint64>(value), 16)
      .toUpper()
      .rightJustified(digits, QLatin1Char('0'));
}

QString BoolToStr(bool value, bool useStrs) {
  if (useStrs)
    return value ? QStringLiteral("True") : QStringLiteral("False");
  return value ? QStringLiteral("-1") : QStringLiteral("0");
}

bool TryStrToBool(const QString &text, bool &result) {
  if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) {
    result = true;
    return true;
  }
  if (text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0) {
    result = false;
    return true;
  }
  double v;
  if (TryStrToFloat(text, v)) {
    result = v != 0;
    return true;
  }
  return false;
}

bool StrToBool(const QString &text) {
  bool v;
  if (!TryStrToBool(text, v))
    throw EConvertError(QStringLiteral("'%1' no es un valor booleano válido").arg(text));
  return v;
}

} // namespace nm

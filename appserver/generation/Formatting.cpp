#include "appserver/generation/Formatting.h"

#include "platform/DateFormat.h"

#include <cmath>

// Stand-ins that follow the library's rules until its own operations are linked here.

namespace nm::generation::fmt {

QString CorregirLongitud(int16_t length, const QString &text, QChar cut, QChar fill,
                         QChar justify) {
  const qsizetype n = length;
  if (text.size() == n)
    return text;
  if (text.size() > n) {
    if (cut == u'D')
      return text.left(n);
    if (cut == u'I')
      return text.right(n);
    return {};
  }
  const QString pad(n - text.size(), fill);
  if (justify == u'D')
    return pad + text;
  if (justify == u'I')
    return text + pad;
  return {};
}

QString FormatearNumero(long double number, const QString &separator, int16_t decimals) {
  const long double whole = std::trunc(number);
  QString result = QString::number(static_cast<long long>(whole)) + separator;
  if (decimals <= 0)
    return result;
  const long double scaled = (number - whole) * std::pow(10.0L, decimals);
  const long long digits = std::llround(scaled);
  return result + CorregirLongitud(decimals, QString::number(digits), u'D', u'0', u'D');
}

QString FormatearFecha(TDateTime date, const QString &pattern) {
  return FormatDateTime(pattern.toLower(), date);
}

long double RedondearVenez(long double number) {
  const long double t = std::trunc(number);
  const long double c = (number - t) * 100;
  const long double d = std::nearbyint((c - std::trunc(c)) * 10);
  long double x = number;
  if (d >= 5)
    x = t + (std::trunc(c) + 1) / 100;
  const long double y = x * 100;
  return (std::trunc(y) + std::trunc((y - std::trunc(y)) * 2)) / 100;
}

} // namespace nm::generation::fmt

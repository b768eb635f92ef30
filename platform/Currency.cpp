/*
 * Converts doubles to scaled integers and prints them with integer arithmetic alone, so the text
 * is exact.
 */
#include "platform/Currency.h"

#include "platform/Exception.h"

#include <cfenv>
#include <cmath>

namespace nm {

Currency Currency::FromDouble(double value) {
  // Ties to even on the scaled binary value.
  int old = std::fegetround();
  // nearbyint obeys the current rounding mode, so it is set for this call and then restored.
  std::fesetround(FE_TONEAREST);
  double scaled = std::nearbyint(value * 10000.0);
  std::fesetround(old);
  // The upper bound is excluded because 2^63 does not fit in int64_t, while -2^63 does.
  if (!std::isfinite(scaled) || scaled >= 9223372036854775808.0 || scaled < -9223372036854775808.0)
    throw EConvertError(
        QStringLiteral("El valor %1 está fuera del intervalo de la moneda").arg(value, 0, 'g', 17));
  return FromScaled(static_cast<int64_t>(scaled));
}

QString Currency::ToString() const {
  const bool negative = scaled_ < 0;
  const uint64_t a =
      negative ? 0ull - static_cast<uint64_t>(scaled_) : static_cast<uint64_t>(scaled_);
  QString out = QString::number(a / 10000);
  uint64_t frac = a % 10000;
  if (frac) {
    // 50500 leaves 500, padded to 0500 and trimmed to 05: "5.05".
    QString f = QString::number(frac).rightJustified(4, QLatin1Char('0'));
    while (f.endsWith(QLatin1Char('0')))
      f.chop(1);
    out += QLatin1Char('.') + f;
  }
  return negative ? QLatin1Char('-') + out : out;
}

} // namespace nm

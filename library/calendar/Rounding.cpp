/*
 * Three independent rounding rules with one method: scale the number, cut it with trunc, and let
 * the fraction decide whether to step up. No state is kept between calls. RedondearFloat and
 * RedondearValor first throw on a unit they cannot divide by.
 */
#include "library/calendar/Rounding.h"

#include "platform/Exception.h"

#include <cmath>

namespace nm::rounding {

long double RedondearFloat(long double pExNumero, int16_t pSmPotenciaDiez) {
  // The exact power, rounded once to the nearest float.
  const float unit = static_cast<float>(std::pow(10.0L, static_cast<long double>(pSmPotenciaDiez)));
  // In a float, power 39 becomes infinity and power -46 becomes zero; neither can serve as
  // divisor.
  if (!std::isfinite(unit) || unit == 0.0f)
    throw Exception(QStringLiteral("La potencia de diez %1 está fuera del rango admitido por la "
                                   "función RedondearFloat")
                        .arg(pSmPotenciaDiez));
  const long double q = pExNumero / unit;
  const long double whole = std::trunc(q);
  // A negative quotient has a fraction of zero or less, so -2.7 units becomes -2.
  const long double r = (q - whole) >= 0.5L ? whole + 1 : whole;
  return r * unit;
}

long double RedondearValor(long double pNumeroARedondear, int32_t pNumeroDeRedondeo,
                           TTipoRedondeo pTipoRedondeo) {
  if (pNumeroDeRedondeo == 0)
    throw Exception(
        QStringLiteral("El múltiplo de redondeo de la función RedondearValor no puede ser 0"));
  const double q = static_cast<double>(pNumeroARedondear / pNumeroDeRedondeo);
  const double whole = std::trunc(q);
  const double fraction = q - whole;
  double r = q;
  // With multiple 5, 12 gives quotient 2.4: trNormal and trPorAbajo return 10, trPorArriba 15.
  if (fraction > 0) {
    switch (pTipoRedondeo) {
    case trNormal:
      r = fraction >= 0.5 ? whole + 1 : whole;
      break;
    case trPorArriba:
      r = whole + 1;
      break;
    case trPorAbajo:
      r = whole;
      break;
    }
  }
  // Formed in double, like the quotient, so a whole multiple comes back exactly.
  return static_cast<long double>(static_cast<double>(pNumeroDeRedondeo) * r);
}

long double RedondearVenez(long double pExNumero) {
  const long double t = std::trunc(pExNumero);
  const long double cents = (pExNumero - t) * 100;
  const long double wholeCents = std::trunc(cents);
  // Third decimal, rounded half to even from what follows it (the default rounding mode).
  const long double third = std::nearbyint((cents - wholeCents) * 10);
  // 1.2346 has 23.46 cents; the third decimal rounds from 4.6 to 5, giving 1.24. Negative amounts
  // never reach 5 here and are rounded by the last step: -1.236 becomes -1.24.
  const long double x = third >= 5 ? t + (wholeCents + 1) / 100 : pExNumero;
  const long double y = x * 100;
  const long double wholeY = std::trunc(y);
  return (wholeY + std::trunc((y - wholeY) * 2)) / 100;
}

} // namespace nm::rounding

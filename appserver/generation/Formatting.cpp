/*
 * Forwards each call with its arguments unchanged to the library's formatting and rounding
 * functions, so the results follow whatever the library does.
 */
#include "appserver/generation/Formatting.h"

#include "library/calendar/Formatting.h"
#include "library/calendar/Rounding.h"

namespace nm::generation::fmt {

QString CorregirLongitud(int16_t length, const QString &text, QChar cut, QChar fill,
                         QChar justify) {
  return formatting::CorregirLongitud(length, text, cut, fill, justify);
}

QString FormatearNumero(long double number, const QString &separator, int16_t decimals) {
  return formatting::FormatearNumero(number, separator, decimals);
}

QString FormatearFecha(TDateTime date, const QString &pattern) {
  return formatting::FormatearFecha(date, pattern);
}

// Takes and returns long double like the library function, so no precision is lost in passing
// through.
long double RedondearVenez(long double number) {
  return rounding::RedondearVenez(number);
}

} // namespace nm::generation::fmt

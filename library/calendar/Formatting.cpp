/*
 * Turns numbers and dates into texts, fits texts to a fixed width, and tests or compares variant
 * values. Nothing is kept between calls: a result depends on the arguments and the format settings
 * passed in, so calls may come in any order. The number formatters narrow long double values to
 * double before the platform routines see them, which limits the digits they can keep.
 * FormatearNumero pads its decimals through CorregirLongitud, and FormatFloatDef asks EsNumero
 * before it converts.
 */
#include "library/calendar/Formatting.h"

#include "platform/DateFormat.h"
#include "platform/Exception.h"
#include "platform/NumberFormat.h"
#include "platform/Strings.h"

#include <cmath>

namespace nm::formatting {

long double FormatearFloat(const QString &pStFormato, long double pExNumero,
                           const TFormatSettings &fs) {
  // Writing and reading share one set of settings, so the decimal separator written is the one
  // expected back.
  return StrToFloat(FormatFloat(pStFormato, static_cast<double>(pExNumero), fs), fs);
}

QString FStFormatearFlotante(long double PExValFlot, const TFormatSettings &fs) {
  QString text = FloatToStr(static_cast<double>(PExValFlot), fs);
  const auto comma = text.indexOf(u',');
  if (comma >= 0)
    text[comma] = u'.';
  return text;
}

QString FormatFloatDef(const QString &Format, const Variant &Value, long double Default,
                       const TFormatSettings &fs) {
  // EsNumero absorbs a failed conversion, so AsDouble runs here only on a value that has just
  // converted.
  const double value = EsNumero(Value, fs) ? Value.AsDouble(fs) : static_cast<double>(Default);
  return FormatFloat(Format, value, fs);
}

QString FormatearNumero(long double pExNumero, const QString &pStSeparador, int16_t pSmDecimales,
                        const TFormatSettings &fs) {
  // Work on the magnitude so that the sign goes once in front of the whole part instead of
  // into the decimal digits as well.
  const long double magnitude = std::fabs(pExNumero);
  long double whole = std::trunc(magnitude);
  QString digits;
  if (pSmDecimales > 0) {
    const long double scaled = (magnitude - whole) * std::pow(10.0L, pSmDecimales);
    // The "0" pattern rounds half away from zero; a fraction such as .995 at two decimals
    // rounds to 100, which is one more unit and no cents.
    digits = FormatFloat(QStringLiteral("0"), static_cast<double>(scaled), fs);
    // The carry must reach the whole part before it is formatted below: 2.996 at two decimals
    // scales to 99.6, prints as "100", and ends as 3 and "00".
    if (digits.size() > pSmDecimales) {
      whole += 1;
      digits = QString(pSmDecimales, u'0');
    } else {
      // Zeros go on the left to keep the place value: 7.05 at two decimals gives "5", which must
      // become "05" and not "50".
      digits = CorregirLongitud(pSmDecimales, digits, u'D', u'0', u'D');
    }
  }
  QString text = FormatFloat(QStringLiteral("0"), static_cast<double>(whole), fs);
  // With no decimals digits is empty and both counts are 0, so the whole part alone decides: -0.4
  // then prints without a sign.
  const bool allZero = whole == 0 && digits.count(u'0') == digits.size();
  if (pExNumero < 0 && !allZero)
    text.prepend(u'-');
  return text + pStSeparador + digits;
}

QString CorregirLongitud(int16_t pSmLongitud, const QString &pStCadena, QChar pChTruncamiento,
                         QChar pChRelleno, QChar pChJustificacion) {
  const int length = static_cast<int>(pStCadena.size());
  if (length == pSmLongitud)
    return pStCadena;
  if (length > pSmLongitud) {
    // QString::left/right return the whole text for negative counts; the runtime's copy gives
    // nothing.
    if (pSmLongitud <= 0)
      return {};
    if (pChTruncamiento == u'D')
      return pStCadena.left(pSmLongitud);
    if (pChTruncamiento == u'I')
      return pStCadena.right(pSmLongitud);
    return {};
  }
  // The count is positive here, since equal and longer texts have already returned.
  const QString fill(pSmLongitud - length, pChRelleno);
  if (pChJustificacion == u'D')
    return fill + pStCadena;
  if (pChJustificacion == u'I')
    return pStCadena + fill;
  return {};
}

QString FormatearFecha(TDateTime pTDFecha, const QString &pStFormato, const TFormatSettings &fs) {
  return FormatDateTime(AnsiLowerCase(pStFormato), pTDFecha, fs);
}

QString NombreMes(int16_t pSmMes, QChar pChTipo) {
  static const std::array<const char16_t *, 12> full = {
      u"ENERO", u"FEBRERO", u"MARZO",      u"ABRIL",   u"MAYO",      u"JUNIO",
      u"JULIO", u"AGOSTO",  u"SEPTIEMBRE", u"OCTUBRE", u"NOVIEMBRE", u"DICIEMBRE"};
  static const std::array<const char16_t *, 12> shortNames = {u"ENE", u"FEB", u"MAR", u"ABR",
                                                              u"MAY", u"JUN", u"JUL", u"AGO",
                                                              u"SEP", u"OCT", u"NOV", u"DIC"};
  if (pSmMes < 1 || pSmMes > 12)
    return {};
  // The range check above keeps the index within 0..11; only an upper-case C selects the full
  // name.
  return QString::fromUtf16(pChTipo == u'C' ? full[pSmMes - 1] : shortNames[pSmMes - 1]);
}

bool EsFecha(const Variant &pVrFecha, const TFormatSettings &fs) {
  try {
    pVrFecha.AsDate(fs);
    return true;
  } catch (const EVariantTypeCastError &) {
    return false;
  }
}

bool EsNumero(const Variant &pVrNumero, const TFormatSettings &fs) {
  try {
    pVrNumero.AsDouble(fs);
    return true;
  } catch (const std::exception &) {
    return false;
  }
}

TArrayVar IntersecRangNum(const Variant &pVrRango1Izq, const Variant &pVrRango1Der,
                          const Variant &pVrRango2Izq, const Variant &pVrRango2Der) {
  // The larger left bound and the smaller right bound delimit the overlap: [1, 10] and [5, 20]
  // give [5, 10], while [1, 3] and [5, 8] give 5 and 3, which fail the test below. Ranges that
  // only touch, such as [1, 5] and [5, 9], still meet in [5, 5].
  const Variant &left = pVrRango1Izq > pVrRango2Izq ? pVrRango1Izq : pVrRango2Izq;
  const Variant &right = pVrRango1Der < pVrRango2Der ? pVrRango1Der : pVrRango2Der;
  if (left <= right)
    return {left, right};
  return {Null(), Null()};
}

} // namespace nm::formatting

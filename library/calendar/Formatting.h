#pragma once

// Number and date texts with a fixed layout, fixed-width filling, Spanish month names, type
// tests on variant values and the intersection of two ranges. The texts follow the format
// settings passed in (the process settings by default).

#include "platform/DateTime.h"
#include "platform/FormatSettings.h"
#include "platform/Variant.h"

#include <QChar>
#include <QString>

#include <array>
#include <cstdint>

namespace nm::formatting {

// A range: [0] the lower (left) bound, [1] the upper (right) bound.
using TArrayVar = std::array<Variant, 2>;

// The number as the numeric pattern shows it, read back as a number; EConvertError when the
// pattern's text is not a plain number (thousands separators, literal text).
long double FormatearFloat(const QString &pStFormato, long double pExNumero,
                           const TFormatSettings &fs = FormatSettings());

// General format with 15 significant digits and a full stop as decimal point, whatever the
// locale's separator; no thousands separators.
QString FStFormatearFlotante(long double PExValFlot, const TFormatSettings &fs = FormatSettings());

// Value formatted with the pattern when it converts to a number, Default formatted otherwise.
QString FormatFloatDef(const QString &Format, const Variant &Value, long double Default,
                       const TFormatSettings &fs = FormatSettings());

// Whole part, separator, then exactly pSmDecimales decimal digits rounded half away from zero;
// an empty separator gives implied decimals. Digits that round up to 10^decimals carry into the
// whole part, and a negative number carries its sign in front of the whole part (none when
// every printed digit is zero).
QString FormatearNumero(long double pExNumero, const QString &pStSeparador, int16_t pSmDecimales,
                        const TFormatSettings &fs = FormatSettings());

// Text of exactly pSmLongitud characters. Too long: "D" keeps the first characters, "I" the
// last. Too short: "D" fills on the left with pChRelleno, "I" on the right. Any other letter
// gives the empty text.
QString CorregirLongitud(int16_t pSmLongitud, const QString &pStCadena, QChar pChTruncamiento,
                         QChar pChRelleno, QChar pChJustificacion);

// The date-time pattern is lower-cased first, so DD/MM/YYYY formats like dd/mm/yyyy and an
// am/pm marker always comes out in lower case.
QString FormatearFecha(TDateTime pTDFecha, const QString &pStFormato,
                       const TFormatSettings &fs = FormatSettings());

// "ENERO".."DICIEMBRE" with pChTipo "C", "ENE".."DIC" otherwise; empty outside 1..12.
QString NombreMes(int16_t pSmMes, QChar pChTipo);

// True when the value converts to a date; errors other than a variant conversion error go on.
bool EsFecha(const Variant &pVrFecha, const TFormatSettings &fs = FormatSettings());
// True when the value converts to a double; never fails.
bool EsNumero(const Variant &pVrNumero, const TFormatSettings &fs = FormatSettings());

// Intersection of [pVrRango1Izq, pVrRango1Der] and [pVrRango2Izq, pVrRango2Der] under variant
// comparison (ties take the second range's bound); [Null, Null] when they do not meet.
TArrayVar IntersecRangNum(const Variant &pVrRango1Izq, const Variant &pVrRango1Der,
                          const Variant &pVrRango2Izq, const Variant &pVrRango2Der);

} // namespace nm::formatting

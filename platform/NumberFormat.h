#pragma once

// Number texts with the runtime's rules: pattern formatting rounds half away from zero on the
// decimal expansion of the stored binary value; parsing accepts only the configured decimal
// separator and no thousands separators.

#include "platform/FormatSettings.h"

#include <QString>

#include <cstdint>

namespace nm {

// Patterns: 0 # . , E+ E- e+ e- '..' ".." and up to three sections "pos;neg;zero". An empty
// pattern or positive section means general format (FloatToStr).
QString FormatFloat(const QString &format, double value,
                    const TFormatSettings &fs = FormatSettings());

// General format with at most 15 significant digits: fixed notation when the integer part has
// at most 15 digits and |v| >= 0.00001, otherwise d.dddE±x; NAN, INF, -INF.
QString FloatToStr(double value, const TFormatSettings &fs = FormatSettings());

enum class TFloatFormat { ffGeneral, ffExponent, ffFixed, ffNumber, ffCurrency };
QString FloatToStrF(double value, TFloatFormat format, int precision, int digits,
                    const TFormatSettings &fs = FormatSettings());

// Blanks at both ends ignored; sign; digits with at most one DecimalSeparator; optional
// exponent. EConvertError «'x' no es un valor de punto flotante válido».
double StrToFloat(const QString &text, const TFormatSettings &fs = FormatSettings());
bool TryStrToFloat(const QString &text, double &result,
                   const TFormatSettings &fs = FormatSettings());
double StrToFloatDef(const QString &text, double def, const TFormatSettings &fs = FormatSettings());

// Leading spaces skipped, trailing blanks refused; sign; decimal digits, or hexadecimal after
// $, 0x, 0X, x or X (taken as a bit pattern: $FFFFFFFF = -1). Decimal values outside the
// 32-bit range fail. EConvertError «'x' no es un valor entero válido».
int32_t StrToInt(const QString &text);
bool TryStrToInt(const QString &text, int32_t &result);
int32_t StrToIntDef(const QString &text, int32_t def);
int64_t StrToInt64(const QString &text);
bool TryStrToInt64(const QString &text, int64_t &result);
int64_t StrToInt64Def(const QString &text, int64_t def);

// Upper-case hexadecimal of the value's bit pattern (32 or 64 bits), zero-padded to at least
// `digits`: IntToHex(255, 4) = 00FF, IntToHex(-1, 8) = FFFFFFFF.
QString IntToHex(int32_t value, int digits);
QString IntToHex(int64_t value, int digits);

// "-1"/"0", or "True"/"False" with useStrs.
QString BoolToStr(bool value, bool useStrs = false);
// True/False in any case, or a number (0 = False). EConvertError «'x' no es un valor booleano
// válido».
bool StrToBool(const QString &text);
bool TryStrToBool(const QString &text, bool &result);

} // namespace nm

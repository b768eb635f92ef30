#pragma once

// Date and time texts: the runtime's pattern language and its classic date parser.

#include "platform/DateTime.h"
#include "platform/FormatSettings.h"

#include <QString>

namespace nm {

// Pattern letters are case-insensitive: c, d..dddddd, m..mmmm (minutes right after h/hh), yy,
// yyyy, h, hh, n, nn, s, ss, z, zzz, t, tt, am/pm, a/p, ampm, '/' (DateSeparator), ':'
// (TimeSeparator); text in '...' or "..." is copied verbatim; an empty pattern means "c".
QString FormatDateTime(const QString &format, TDateTime value,
                       const TFormatSettings &fs = FormatSettings());

// ShortDateFormat; LongTimeFormat; "c".
QString DateToStr(TDateTime value, const TFormatSettings &fs = FormatSettings());
QString TimeToStr(TDateTime value, const TFormatSettings &fs = FormatSettings());
QString DateTimeToStr(TDateTime value, const TFormatSettings &fs = FormatSettings());

// Two or three numbers separated by DateSeparator, in the order of ShortDateFormat; blanks around
// the numbers and one trailing separator allowed; two numbers mean the current year; years of
// one or two digits go through the century window. EConvertError «'x' no es una fecha válida».
TDateTime StrToDate(const QString &text, const TFormatSettings &fs = FormatSettings());
bool TryStrToDate(const QString &text, TDateTime &result,
                  const TFormatSettings &fs = FormatSettings());
TDateTime StrToDateDef(const QString &text, TDateTime def,
                       const TFormatSettings &fs = FormatSettings());

// h:mm[:ss[.zzz]] with TimeSeparator and an optional AM/PM marker (TimeAMString/TimePMString or
// AM/PM, any case). EConvertError «'x' no es una hora válida».
TDateTime StrToTime(const QString &text, const TFormatSettings &fs = FormatSettings());
bool TryStrToTime(const QString &text, TDateTime &result,
                  const TFormatSettings &fs = FormatSettings());

// A date, then optionally blanks and a time. EConvertError «'x' no es una fecha y hora válida».
TDateTime StrToDateTime(const QString &text, const TFormatSettings &fs = FormatSettings());
bool TryStrToDateTime(const QString &text, TDateTime &result,
                      const TFormatSettings &fs = FormatSettings());

} // namespace nm

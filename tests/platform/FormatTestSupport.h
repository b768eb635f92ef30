#pragma once

// Format settings used by the formatting tests: the United States layout, whose examples the
// runtime's behaviour is usually described with, and a German one to show the separators.

#include "platform/FormatSettings.h"

#include "tests/support/TestSupport.h"

namespace nm::test {

inline TFormatSettings UsSettings() {
  TFormatSettings fs = DefaultFormatSettings();
  fs.ShortDateFormat = QStringLiteral("m/d/yyyy");
  fs.LongDateFormat = QStringLiteral("dddd, mmmm d, yyyy");
  fs.ShortTimeFormat = QStringLiteral("h:mm AMPM");
  fs.LongTimeFormat = QStringLiteral("h:mm:ss AMPM");
  fs.DateSeparator = QLatin1Char('/');
  fs.TimeSeparator = QLatin1Char(':');
  fs.DecimalSeparator = QLatin1Char('.');
  fs.ThousandSeparator = QLatin1Char(',');
  fs.TimeAMString = QStringLiteral("AM");
  fs.TimePMString = QStringLiteral("PM");
  fs.ShortMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  fs.LongMonthNames = {"January", "February", "March",     "April",   "May",      "June",
                       "July",    "August",   "September", "October", "November", "December"};
  fs.ShortDayNames = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  fs.LongDayNames = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
  return fs;
}

inline TFormatSettings GermanSettings() {
  TFormatSettings fs = UsSettings();
  fs.ShortDateFormat = QStringLiteral("dd.mm.yyyy");
  fs.DateSeparator = QLatin1Char('.');
  fs.DecimalSeparator = QLatin1Char(',');
  fs.ThousandSeparator = QLatin1Char('.');
  return fs;
}

} // namespace nm::test

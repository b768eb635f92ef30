#pragma once

// The regional settings that formatting and parsing read. One record is built for the process at
// first use, from the suite's default (Spanish names, dd/mm/yyyy) and the environment overrides;
// it never changes afterwards and never comes from the C locale. Every routine that reads it also
// takes an explicit record, so a caller (or a test) can use other settings.

#include <QChar>
#include <QString>

#include <array>

namespace nm {

struct TFormatSettings {
  QString ShortDateFormat;
  QString LongDateFormat;
  QString ShortTimeFormat;
  QString LongTimeFormat;
  QChar DateSeparator;
  QChar TimeSeparator;
  QChar DecimalSeparator;
  // A null QChar means no grouping character.
  QChar ThousandSeparator;
  QString TimeAMString;
  QString TimePMString;
  QString CurrencyString;
  // Index 0 = January.
  std::array<QString, 12> ShortMonthNames;
  std::array<QString, 12> LongMonthNames;
  // Index 0 = Sunday, as the runtime's day arrays (1 = Sunday) shifted to 0.
  std::array<QString, 7> ShortDayNames;
  std::array<QString, 7> LongDayNames;
  int TwoDigitYearCenturyWindow = 50;
};

// The suite's default settings, before any override: Spanish month and day names, dd/mm/yyyy,
// '/' and ':' separators, decimal ',' and thousands '.'.
TFormatSettings DefaultFormatSettings();

// The default with the environment's overrides applied: NIVARA_SHORTDATE, NIVARA_LONGDATE,
// NIVARA_SHORTTIME, NIVARA_LONGTIME, NIVARA_DATESEP, NIVARA_TIMESEP, NIVARA_DECIMALSEP,
// NIVARA_THOUSANDSEP (empty = none). A separator that is not one character is ignored with a
// warning and the default stays.
TFormatSettings FormatSettingsFromEnvironment();

// The process-wide record, built once (thread-safe) from FormatSettingsFromEnvironment().
const TFormatSettings &FormatSettings();

} // namespace nm

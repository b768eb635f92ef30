/*
 * Builds the regional settings record in two steps: a fixed set of built-in values, then the
 * environment variables laid over it field by field. Only the date and time patterns and the
 * separators have a variable; names, AM/PM texts and the currency text keep their built-in values.
 * The shared record is created on the first call to FormatSettings() and is const from then on, so
 * a variable changed later has no effect on it, while FormatSettingsFromEnvironment() reads the
 * environment afresh on each call.
 */
#include "platform/FormatSettings.h"

#include <QLoggingCategory>
#include <QtGlobal>

namespace nm {

namespace {

Q_LOGGING_CATEGORY(lcSettings, "nm.platform.settings")

// A text override, when the variable is set.
void overrideText(const char *name, QString &field) {
  // A variable set to an empty text still counts as set and empties the field; the pattern itself
  // is not checked here.
  if (qEnvironmentVariableIsSet(name))
    field = qEnvironmentVariable(name);
}

// A one-character override; emptyMeansNone allows '' to switch the character off.
void overrideChar(const char *name, QChar &field, bool emptyMeansNone) {
  if (!qEnvironmentVariableIsSet(name))
    return;
  const QString value = qEnvironmentVariable(name);
  // The size counts UTF-16 units, so a character outside the basic plane, such as an emoji, has
  // size 2 and is refused with the warning.
  if (value.size() == 1)
    field = value.at(0);
  else if (value.isEmpty() && emptyMeansNone)
    field = QChar();
  else
    qCWarning(lcSettings, "%s debe ser un solo carácter; se conserva el valor por omisión", name);
}

} // namespace

TFormatSettings DefaultFormatSettings() {
  TFormatSettings fs;
  fs.ShortDateFormat = QStringLiteral("dd/mm/yyyy");
  fs.LongDateFormat = QStringLiteral("dddd, d 'de' mmmm 'de' yyyy");
  // Minutes are nn, since mm is the month in the date patterns above.
  fs.ShortTimeFormat = QStringLiteral("hh:nn");
  fs.LongTimeFormat = QStringLiteral("hh:nn:ss");
  fs.DateSeparator = QLatin1Char('/');
  fs.TimeSeparator = QLatin1Char(':');
  fs.DecimalSeparator = QLatin1Char(',');
  fs.ThousandSeparator = QLatin1Char('.');
  fs.TimeAMString = QStringLiteral("a. m.");
  fs.TimePMString = QStringLiteral("p. m.");
  fs.CurrencyString = QStringLiteral("$");
  fs.ShortMonthNames = {QStringLiteral("ene"), QStringLiteral("feb"), QStringLiteral("mar"),
                        QStringLiteral("abr"), QStringLiteral("may"), QStringLiteral("jun"),
                        QStringLiteral("jul"), QStringLiteral("ago"), QStringLiteral("sep"),
                        QStringLiteral("oct"), QStringLiteral("nov"), QStringLiteral("dic")};
  fs.LongMonthNames = {
      QStringLiteral("enero"),   QStringLiteral("febrero"),   QStringLiteral("marzo"),
      QStringLiteral("abril"),   QStringLiteral("mayo"),      QStringLiteral("junio"),
      QStringLiteral("julio"),   QStringLiteral("agosto"),    QStringLiteral("septiembre"),
      QStringLiteral("octubre"), QStringLiteral("noviembre"), QStringLiteral("diciembre")};
  fs.ShortDayNames = {QStringLiteral("dom"), QStringLiteral("lun"), QStringLiteral("mar"),
                      QStringLiteral("mié"), QStringLiteral("jue"), QStringLiteral("vie"),
                      QStringLiteral("sáb")};
  fs.LongDayNames = {QStringLiteral("domingo"), QStringLiteral("lunes"),
                     QStringLiteral("martes"),  QStringLiteral("miércoles"),
                     QStringLiteral("jueves"),  QStringLiteral("viernes"),
                     QStringLiteral("sábado")};
  fs.TwoDigitYearCenturyWindow = 50;
  return fs;
}

TFormatSettings FormatSettingsFromEnvironment() {
  TFormatSettings fs = DefaultFormatSettings();
  overrideText("NIVARA_SHORTDATE", fs.ShortDateFormat);
  overrideText("NIVARA_LONGDATE", fs.LongDateFormat);
  overrideText("NIVARA_SHORTTIME", fs.ShortTimeFormat);
  overrideText("NIVARA_LONGTIME", fs.LongTimeFormat);
  overrideChar("NIVARA_DATESEP", fs.DateSeparator, false);
  overrideChar("NIVARA_TIMESEP", fs.TimeSeparator, false);
  overrideChar("NIVARA_DECIMALSEP", fs.DecimalSeparator, false);
  // Only this separator may be emptied: with the null character it then holds, FormatFloat writes
  // 1234567 under "#,##0.00" as 1234567,00 and not 1.234.567,00.
  overrideChar("NIVARA_THOUSANDSEP", fs.ThousandSeparator, true);
  return fs;
}

const TFormatSettings &FormatSettings() {
  static const TFormatSettings settings = FormatSettingsFromEnvironment();
  return settings;
}

} // namespace nm

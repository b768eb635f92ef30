/*
 * Converts between date-time serials and calendar parts, does calendar arithmetic on serials and
 * rounds numbers. Decoding goes through split, which checks the range and yields a day number plus
 * milliseconds; encoding goes through TryEncodeDate and TryEncodeTime, which the throwing forms
 * wrap. Because split reads the fraction by its absolute value, code that joins a time to a date
 * that may be negative has to subtract the time.
 */
#include "platform/DateTime.h"

#include "platform/Exception.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <ctime>
#include <limits>

namespace nm {

namespace {

// Julian day of 1899-12-30, the serial's day 0.
constexpr int64_t kEpochJulianDay = 2415019;
constexpr int64_t kMsPerDay = 86400000;

QString dateEncodeError() {
  return QStringLiteral("Argumento no válido para codificar una fecha");
}
QString timeEncodeError() {
  return QStringLiteral("Argumento no válido para codificar una hora");
}

// Whole days and milliseconds of the day of a serial, with the millisecond rounding and the
// carry into the next day that every decoder shares.
struct Split {
  int64_t days;
  int64_t ms;
};

Split split(TDateTime value) {
  // The finite and range checks come before the cast to int64_t, which is undefined for NaN or
  // huge values. The margin below MinDateTime lets in times on the first day: -693593.75 is
  // 0001-01-01 18:00.
  if (!std::isfinite(value) || value < MinDateTime - 1 || value >= MaxDateTime + 1)
    throw EConvertError(QStringLiteral("Valor de fecha y hora fuera del intervalo admitido: %1")
                            .arg(value, 0, 'g', 17));
  double whole = std::trunc(value);
  auto days = static_cast<int64_t>(whole);
  // For -1.25 whole is -1 and the absolute fraction 0.25 gives 21600000 ms, which is 06:00 on day
  // -1.
  auto ms = std::llround(std::fabs(value - whole) * MSecsPerDay);
  if (ms >= kMsPerDay) {
    // The moment is date + |fraction| whatever the sign, so the carry always moves forward.
    ms -= kMsPerDay;
    // -1.9999999999 rounds to 86400000 ms and so becomes day 0 at 00:00, the midnight that ends
    // day -1.
    days += 1;
  }
  return {days, ms};
}

QDate dateOfDays(int64_t days) {
  return QDate::fromJulianDay(days + kEpochJulianDay);
}

} // namespace

bool IsLeapYear(int year) {
  // 2000 is a leap year through the 400 rule, while 1900 is not.
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInAMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12)
    return 0;
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// On failure result is left untouched.
bool TryEncodeDate(int year, int month, int day, TDateTime &result) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > DaysInAMonth(year, month))
    return false;
  // 1900-01-01 has Julian day 2415021, so its serial is 2.
  result = static_cast<double>(QDate(year, month, day).toJulianDay() - kEpochJulianDay);
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime r;
  if (!TryEncodeDate(year, month, day, r))
    throw EConvertError(dateEncodeError());
  return r;
}

bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime &result) {
  if (hour == 24 && min == 0 && sec == 0 && msec == 0) {
    result = 1.0;
    return true;
  }
  if (hour < 0 || hour > 23 || min < 0 || min > 59 || sec < 0 || sec > 59 || msec < 0 || msec > 999)
    return false;
  // 06:30 gives 23400000 ms, about 0.2708 of a day. The largest count, 86399999, fits in an int.
  result = static_cast<double>(((hour * 60 + min) * 60 + sec) * 1000 + msec) / MSecsPerDay;
  return true;
}

TDateTime EncodeTime(int hour, int min, int sec, int msec) {
  TDateTime r;
  if (!TryEncodeTime(hour, min, sec, msec, r))
    throw EConvertError(timeEncodeError());
  return r;
}

bool TryEncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec,
                       TDateTime &result) {
  TDateTime d, t;
  // d and t are set only when their call succeeds, so neither may be read before both have
  // returned true.
  if (!TryEncodeDate(year, month, day, d) || !TryEncodeTime(hour, min, sec, msec, t))
    return false;
  // 1899-12-29 06:00 is -1 - 0.25 = -1.25. Adding would give -0.75, which split reads as 18:00 on
  // day 0.
  result = d < 0 ? d - t : d + t;
  return true;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec) {
  TDateTime r;
  if (!TryEncodeDateTime(year, month, day, hour, min, sec, msec, r))
    throw EConvertError(QStringLiteral("'%1-%2-%3 %4:%5:%6.%7' no es una fecha y hora válida")
                            .arg(year, 4, 10, QLatin1Char('0'))
                            .arg(month, 2, 10, QLatin1Char('0'))
                            .arg(day, 2, 10, QLatin1Char('0'))
                            .arg(hour, 2, 10, QLatin1Char('0'))
                            .arg(min, 2, 10, QLatin1Char('0'))
                            .arg(sec, 2, 10, QLatin1Char('0'))
                            .arg(msec, 3, 10, QLatin1Char('0')));
  return r;
}

void DecodeDate(TDateTime value, int &year, int &month, int &day) {
  dateOfDays(split(value).days).getDate(&year, &month, &day);
}

void DecodeTime(TDateTime value, int &hour, int &min, int &sec, int &msec) {
  // Each remainder peels off one unit: 45296789 ms leaves 789 ms, then 56 s, then 34 min, then 12
  // h.
  auto ms = split(value).ms;
  msec = static_cast<int>(ms % 1000);
  ms /= 1000;
  sec = static_cast<int>(ms % 60);
  ms /= 60;
  min = static_cast<int>(ms % 60);
  hour = static_cast<int>(ms / 60);
}

void DecodeDateTime(TDateTime value, int &year, int &month, int &day, int &hour, int &min, int &sec,
                    int &msec) {
  DecodeDate(value, year, month, day);
  DecodeTime(value, hour, min, sec, msec);
}

TDateTime Now() {
  // The local time through localtime_r, which reads the zone rules once, where
  // QDateTime::currentDateTime looks at the zone file again on every call (a file status per
  // error-log row, per progress update).
  timespec now{};
  tm local{};
  // If either call fails, Qt's clock supplies the value instead.
  if (clock_gettime(CLOCK_REALTIME, &now) != 0 || !localtime_r(&now.tv_sec, &local))
    return FromQDateTime(QDateTime::currentDateTime());
  // tm_year counts from 1900 and tm_mon from 0. tm_sec can be 60 in a leap second, which
  // EncodeTime would refuse with an exception, hence the cap at 59.
  return EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) +
         EncodeTime(local.tm_hour, local.tm_min, std::min(local.tm_sec, 59),
                    static_cast<int>(now.tv_nsec / 1000000));
}
TDateTime Date() {
  return FromQDate(QDate::currentDate());
}
TDateTime Time() {
  return Frac(Now());
}

TDateTime DateOf(TDateTime value) {
  // Taken from split and not from Trunc, so a value that rounds up to midnight gives the next day
  // here and 0 in TimeOf.
  return static_cast<double>(split(value).days);
}
TDateTime TimeOf(TDateTime value) {
  return static_cast<double>(split(value).ms) / MSecsPerDay;
}

int DayOfWeek(TDateTime value) {
  // Qt numbers Monday 1 to Sunday 7, so Sunday becomes 7 % 7 + 1 = 1 and Saturday 6 + 1 = 7.
  return ToQDate(value).dayOfWeek() % 7 + 1;
}
int DayOfTheWeek(TDateTime value) {
  return ToQDate(value).dayOfWeek();
}
int YearOf(TDateTime value) {
  return ToQDate(value).year();
}

TDateTime IncDay(TDateTime value, int days) {
  return value + days;
}

TDateTime IncMonth(TDateTime value, int months) {
  int y, m, d;
  DecodeDate(value, y, m, d);
  // Counting months from zero lets division and remainder carry the year. 2023-01-31 plus one
  // month is 24277, giving year 2023 and month 2, and the day drops from 31 to 28. A result
  // outside years 1..9999 makes EncodeDate throw.
  int64_t total = static_cast<int64_t>(y) * 12 + (m - 1) + months;
  int ny = static_cast<int>(total / 12);
  int nm = static_cast<int>(total % 12) + 1;
  int nd = std::min(d, DaysInAMonth(ny, nm));
  TDateTime date = EncodeDate(ny, nm, nd);
  TDateTime time = TimeOf(value);
  return date < 0 ? date - time : date + time;
}

TDateTime IncYear(TDateTime value, int years) {
  // The clamp in IncMonth applies here too: 2024-02-29 plus one year is 2025-02-28.
  return IncMonth(value, years * 12);
}

namespace {
// Milliseconds since day 0 of the moment a value names (negative serials read as date + time).
int64_t momentMs(TDateTime value) {
  auto s = split(value);
  return s.days * kMsPerDay + s.ms;
}
int64_t between(TDateTime a, TDateTime b, int64_t unitMs) {
  // Subtracting serials directly would be wrong across day 0. From -1.25 to 1.25 is 172800000 ms,
  // exactly 2 days, although the doubles differ by 2.5.
  auto d = momentMs(a) - momentMs(b);
  return (d < 0 ? -d : d) / unitMs;
}
} // namespace

int64_t DaysBetween(TDateTime a, TDateTime b) {
  return between(a, b, kMsPerDay);
}
int64_t SecondsBetween(TDateTime a, TDateTime b) {
  return between(a, b, 1000);
}
int64_t MilliSecondsBetween(TDateTime a, TDateTime b) {
  return between(a, b, 1);
}

namespace {
int64_t toInt64(long double v) {
  // 2^63 is exactly representable; anything at or beyond it does not fit.
  if (!std::isfinite(v) || v >= 9223372036854775808.0L || v < -9223372036854775808.0L)
    throw EConvertError(QStringLiteral("Operación de punto flotante no válida"));
  // Converting an out-of-range floating value to an integer is undefined, so the check above has
  // to come first. -2^63 itself fits and passes.
  return static_cast<int64_t>(v);
}
} // namespace

int64_t Trunc(double value) {
  return toInt64(std::trunc(value));
}
int64_t TruncExtended(long double value) {
  return toInt64(std::trunc(value));
}
double Int(double value) {
  return std::trunc(value);
}
double Frac(double value) {
  // -1.25 gives -0.25 here, whereas TimeOf gives 0.25 for the same serial.
  return value - std::trunc(value);
}

int64_t Round(double value) {
  // Ties to even regardless of the caller's rounding mode.
  int old = std::fegetround();
  // nearbyint follows the current rounding mode, so the mode is set first: 2.5 gives 2 and 3.5
  // gives 4.
  std::fesetround(FE_TONEAREST);
  double r = std::nearbyint(value);
  // Restored before toInt64, which may throw and would otherwise leave the caller with a changed
  // mode.
  std::fesetround(old);
  return toInt64(r);
}

int64_t Floor(double value) {
  return toInt64(std::floor(value));
}
int64_t Ceil(double value) {
  return toInt64(std::ceil(value));
}

QDate ToQDate(TDateTime value) {
  return dateOfDays(split(value).days);
}

QDateTime ToQDateTime(TDateTime value) {
  auto s = split(value);
  return QDateTime(dateOfDays(s.days), QTime::fromMSecsSinceStartOfDay(static_cast<int>(s.ms)));
}

TDateTime FromQDate(const QDate &date) {
  return static_cast<double>(date.toJulianDay() - kEpochJulianDay);
}

TDateTime FromQDateTime(const QDateTime &dateTime) {
  TDateTime d = FromQDate(dateTime.date());
  // MSecsPerDay is a double, so this is not an integer division, which would give 0 for every time
  // of day.
  TDateTime t = dateTime.time().msecsSinceStartOfDay() / MSecsPerDay;
  return d < 0 ? d - t : d + t;
}

} // namespace nm

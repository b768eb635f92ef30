#pragma once

// Date-time serials: a double whose whole part counts days since 1899-12-30 (day 0) and whose
// fraction is the elapsed part of the day. For negative serials the date is the truncated value
// and the time is the absolute fraction, so -1.25 is 1899-12-29 06:00.

#include <QDate>
#include <QDateTime>
#include <QTime>

#include <cstdint>

namespace nm {

using TDateTime = double;

// Days of the serial range: 0001-01-01 and 9999-12-31.
inline constexpr TDateTime MinDateTime = -693593.0;
inline constexpr TDateTime MaxDateTime = 2958465.99999999;

inline constexpr double HoursPerDay = 24;
inline constexpr double MinsPerDay = 24 * 60;
inline constexpr double SecsPerDay = 24 * 60 * 60;
inline constexpr double MSecsPerDay = 24.0 * 60 * 60 * 1000;

bool IsLeapYear(int year);
// 1..31; 0 when the month is outside 1..12.
int DaysInAMonth(int year, int month);

// Year 1..9999, month 1..12, day 1..days of the month; otherwise EConvertError.
TDateTime EncodeDate(int year, int month, int day);
bool TryEncodeDate(int year, int month, int day, TDateTime &result);
// Hour 0..23 (or 24 with everything else 0, giving 1.0), minute and second 0..59, ms 0..999.
TDateTime EncodeTime(int hour, int min, int sec, int msec);
bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime &result);
// Date plus time, subtracting the time for dates before 1899-12-30 so the moment is right.
TDateTime EncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec);
bool TryEncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec,
                       TDateTime &result);

// Decoding rounds to the nearest millisecond; a time that rounds to 24:00 carries into the next
// day, so DecodeDate and DecodeTime of one value always describe the same moment.
// EConvertError for NaN, infinities and serials outside the supported range.
void DecodeDate(TDateTime value, int &year, int &month, int &day);
void DecodeTime(TDateTime value, int &hour, int &min, int &sec, int &msec);
void DecodeDateTime(TDateTime value, int &year, int &month, int &day, int &hour, int &min, int &sec,
                    int &msec);

// Current local date and time; today at 00:00; the time of day only.
TDateTime Now();
TDateTime Date();
TDateTime Time();

// The date (whole days) and the time of day of a value.
TDateTime DateOf(TDateTime value);
TDateTime TimeOf(TDateTime value);

// 1 = Sunday .. 7 = Saturday.
int DayOfWeek(TDateTime value);
// ISO: 1 = Monday .. 7 = Sunday.
int DayOfTheWeek(TDateTime value);
int YearOf(TDateTime value);

TDateTime IncDay(TDateTime value, int days = 1);
// Keeps the time; the day is clamped to the last day of the target month.
TDateTime IncMonth(TDateTime value, int months = 1);
TDateTime IncYear(TDateTime value, int years = 1);

// Whole units between two moments, truncated (never negative).
int64_t DaysBetween(TDateTime a, TDateTime b);
int64_t SecondsBetween(TDateTime a, TDateTime b);
int64_t MilliSecondsBetween(TDateTime a, TDateTime b);

// Numeric helpers with the runtime's rounding: Trunc/Int towards zero, Frac keeps the sign,
// Round ties to even (EConvertError outside the 64-bit range), Floor/Ceil as usual.
int64_t Trunc(double value);
// Trunc of an extended-precision value (the same error outside the 64-bit range or non-finite).
int64_t TruncExtended(long double value);
double Int(double value);
double Frac(double value);
int64_t Round(double value);
int64_t Floor(double value);
int64_t Ceil(double value);

// Bridges to Qt's types (local time, no time zone conversion).
QDate ToQDate(TDateTime value);
QDateTime ToQDateTime(TDateTime value);
TDateTime FromQDate(const QDate &date);
TDateTime FromQDateTime(const QDateTime &dateTime);

} // namespace nm

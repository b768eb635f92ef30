/*
 * Checks the calendar functions with tables of worked dates and, where an independent answer
 * exists, against std::chrono. The day counts come in two calendars: "A" counts real days and "C"
 * counts months of 30 days, both with the two end dates included. The date arithmetic tests cover
 * month ends, leap years, carries over the year and the limits of years 1 to 9999. Loops over a
 * table put the case into the failure message, so a failing row can be found without a debugger.
 */
#include "library/calendar/Calendar.h"
#include "library/calendar/Timing.h"

#include "platform/Exception.h"
#include "tests/library/CalendarTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <random>
#include <string>

namespace nm::calendar {
namespace {

using test::at;
using test::show;
using test::ymd;

// The plain and Consol columns differ in just two situations: under "A" when the end comes before
// the start, and under "C" in the two anniversary rows with unequal counts.
struct DayCountCase {
  TDateTime start;
  TDateTime end;
  int actual;
  int actualConsol;
  int commercial;
  int commercialConsol;
  const char *note;
};

TEST(DiasEntre, ActualAndCommercialCountsOfTheReferenceTable) {
  // Apart from those two anniversary rows, the commercial figures follow 360 per year + 30 per
  // month + the difference in days + 1, after the days are adjusted. An end on the 31st or on the
  // last day of February becomes 30, while a start changes only from 31 to 30. From January 31 to
  // February 28, 2023 this is 30 + (30 - 30) + 1 = 31; from February 28 to March 1 it is 30 + (1 -
  // 28) + 1 = 4.
  const DayCountCase cases[] = {
      {ymd(2023, 1, 1), ymd(2023, 1, 31), 31, 31, 30, 30, "31-day month"},
      {ymd(2023, 2, 1), ymd(2023, 2, 28), 28, 28, 30, 30, "February, common year"},
      {ymd(2024, 2, 1), ymd(2024, 2, 28), 28, 28, 28, 28, "February 28 of a leap year"},
      {ymd(2024, 2, 1), ymd(2024, 2, 29), 29, 29, 30, 30, "February, leap year"},
      {ymd(2023, 1, 31), ymd(2023, 2, 28), 29, 29, 31, 31, "31st start into February end"},
      {ymd(2023, 1, 16), ymd(2023, 2, 15), 31, 31, 30, 30, "mid-month to mid-month"},
      {ymd(2023, 2, 15), ymd(2023, 3, 31), 45, 45, 46, 46, "February start kept"},
      {ymd(2023, 2, 28), ymd(2023, 3, 1), 2, 2, 4, 4, "February end start kept at 28"},
      {ymd(2023, 2, 28), ymd(2023, 2, 28), 1, 1, 3, 3, "same day, February end"},
      {ymd(2023, 1, 30), ymd(2023, 1, 31), 2, 2, 1, 1, "31st end becomes 30"},
      {ymd(2023, 3, 31), ymd(2023, 3, 31), 1, 1, 1, 1, "same 31st"},
      {ymd(2023, 1, 1), ymd(2023, 12, 31), 365, 365, 360, 360, "whole year"},
      {ymd(2023, 3, 15), ymd(2024, 3, 14), 366, 366, 360, 360, "year over a leap day"},
      {ymd(2023, 2, 28), ymd(2024, 2, 27), 365, 365, 360, 360, "not the anniversary case"},
      {ymd(2023, 2, 28), ymd(2024, 2, 28), 366, 366, 360, 362, "anniversary case"},
      {ymd(2023, 2, 28), ymd(2024, 2, 29), 367, 367, 363, 363, "to a leap day"},
      {ymd(2024, 2, 29), ymd(2025, 2, 27), 365, 365, 360, 361, "anniversary from a leap day"},
      {ymd(2024, 2, 29), ymd(2025, 2, 28), 366, 366, 362, 362, "leap day to February end"},
      {ymd(2023, 3, 15), ymd(2023, 3, 10), 6, -4, -4, -4, "end before start"},
      {ymd(2023, 1, 31), ymd(2023, 1, 1), 31, -29, -28, -28, "end before a 31st start"},
      // A time of day never meets the anniversary comparisons, and "A" drops the fraction.
      {at(2023, 2, 28, 12, 0), ymd(2024, 2, 28), 365, 365, 361, 361, "start with a time of day"},
      {at(2024, 3, 5, 10, 0), at(2024, 3, 6, 9, 0), 1, 1, 2, 2, "less than a day apart"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.note << ": " << show(c.start) << " to " << show(c.end));
    // With reversed dates the plain function takes the distance and Consol keeps the sign: March
    // 15 to March 10 gives 5 + 1 = 6 and -5 + 1 = -4.
    EXPECT_EQ(DiasEntre(c.start, c.end, "A"), c.actual);
    EXPECT_EQ(DiasEntreConsol(c.start, c.end, "A"), c.actualConsol);
    EXPECT_EQ(DiasEntre(c.start, c.end, "C"), c.commercial);
    EXPECT_EQ(DiasEntreConsol(c.start, c.end, "C"), c.commercialConsol);
  }
}

// An unknown or empty type gives 0 instead of an error. A leading space is itself the first
// character, so " A" also gives 0.
TEST(DiasEntre, OnlyTheFirstCharacterOfTheCalendarTypeCountsAndCaseMatters) {
  const TDateTime start = ymd(2023, 1, 1), end = ymd(2023, 1, 31);
  const struct {
    const char16_t *type;
    int expected;
  } cases[] = {
      {u"A", 31}, {u"Actual", 31}, {u"C", 30}, {u"Comercial", 30}, {u"c", 0},
      {u"a", 0},  {u"B", 0},       {u"", 0},   {u" A", 0},
  };
  for (const auto &c : cases) {
    const QString type = QString::fromUtf16(c.type);
    SCOPED_TRACE(testing::Message() << "type \"" << type.toStdString() << '"');
    EXPECT_EQ(DiasEntre(start, end, type), c.expected);
    EXPECT_EQ(DiasEntreConsol(start, end, type), c.expected);
  }
}

// Serial of a chrono date, for comparing the runtime's encoder with an independent calendar.
TDateTime serialOf(std::chrono::sys_days day) {
  const std::chrono::year_month_day d{day};
  return EncodeDate(int(d.year()), unsigned(d.month()), unsigned(d.day()));
}

TEST(DiasEntre, ActualCountsAgreeWithPlainDayDifferencesOverRandomPairs) {
  using namespace std::chrono;
  const sys_days first = sys_days{year{1} / January / 1};
  const sys_days last = sys_days{year{9999} / December / 31};
  // The seed differs on each run and is printed on failure, so a failing run can be repeated by
  // putting that value here.
  const auto seed = std::random_device{}();
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> anyDay(0, (last - first).count());
  // Spans stay inside the signed 16-bit range of the count.
  std::uniform_int_distribution<int> offset(-32000, 32000);
  for (int i = 0; i < 20000; ++i) {
    const sys_days a = first + days{anyDay(rng)};
    sys_days b = a + days{offset(rng)};
    // A second date outside the calendar is mirrored to the other side of the first. With a on day
    // 100 and an offset of -500, b moves to day 600. The calendar is far longer than two spans of
    // 32000 days, so the mirrored date is inside it.
    if (b < first || b > last)
      b = a - (b - a);
    const int diff = (b - a).count();
    const TDateTime start = serialOf(a), end = serialOf(b);
    // ASSERT stops at the first mismatch, which avoids thousands of similar messages.
    ASSERT_EQ(DiasEntre(start, end, "A"), std::abs(diff) + 1)
        << "seed " << seed << ": " << show(start) << " to " << show(end);
    ASSERT_EQ(DiasEntreConsol(start, end, "A"), diff + 1)
        << "seed " << seed << ": " << show(start) << " to " << show(end);
  }
}

TEST(EsBisiesto, AgreesWithTheGregorianRuleForEveryYear) {
  for (int y = 1; y <= 9999; ++y)
    ASSERT_EQ(EsBisiesto(static_cast<uint16_t>(y)), std::chrono::year{y}.is_leap()) << "year " << y;
  // Fixed years for the century rule: 2000 is divisible by 400 and is a leap year, while 1900 and
  // 2100 are divisible only by 100 and are not.
  EXPECT_TRUE(EsBisiesto(2000));
  EXPECT_TRUE(EsBisiesto(2024));
  EXPECT_FALSE(EsBisiesto(1900));
  EXPECT_FALSE(EsBisiesto(2023));
  EXPECT_FALSE(EsBisiesto(2100));
}

// Both functions change the day in place and leave year and month alone. As an end, February 28
// becomes 30 in 2023 but stays 28 in 2024, where the 29th is the last day.
TEST(ValidarLimFecCal, CommercialEndAndStartDays) {
  const struct {
    int year, month, day, end, start;
  } cases[] = {
      {2023, 2, 28, 30, 28}, {2024, 2, 28, 28, 28}, {2024, 2, 29, 30, 29}, {2023, 1, 31, 30, 30},
      {2023, 4, 30, 30, 30}, {2023, 1, 30, 30, 30}, {2023, 3, 15, 15, 15}, {2100, 2, 28, 30, 28},
  };
  for (const auto &c : cases) {
    uint16_t y = c.year, m = c.month, d = c.day;
    ValidarLimFecCalCom(y, m, d);
    EXPECT_EQ(d, c.end) << c.year << '-' << c.month << '-' << c.day;
    EXPECT_EQ(y, c.year);
    EXPECT_EQ(m, c.month);
    // New copies are needed, because the first call may already have changed d.
    uint16_t y2 = c.year, m2 = c.month, d2 = c.day;
    ValidarLimFecCalComInic(y2, m2, d2);
    EXPECT_EQ(d2, c.start) << c.year << '-' << c.month << '-' << c.day;
  }
}

// The month is carried first and the day is clamped to the resulting month. Month 14 of 2023 is
// February 2024, month 0 is December 2022 and month -12 is December 2021. Month 13 with day 31
// keeps its 31, since it lands in January.
TEST(EncodeDateC, CarriesTheMonthIntoTheYearAndClampsTheDay) {
  const struct {
    int16_t year, month, day;
    TDateTime expected;
  } cases[] = {
      {2023, 2, 31, ymd(2023, 2, 28)},   {2024, 2, 30, ymd(2024, 2, 29)},
      {2023, 4, 31, ymd(2023, 4, 30)},   {2023, 0, 15, ymd(2022, 12, 15)},
      {2023, 14, 15, ymd(2024, 2, 15)},  {2023, -1, 10, ymd(2022, 11, 10)},
      {2023, -12, 5, ymd(2021, 12, 5)},  {2023, 25, 1, ymd(2025, 1, 1)},
      {2100, 2, 29, ymd(2100, 2, 28)},   {2023, 13, 31, ymd(2024, 1, 31)},
      {2023, 12, 31, ymd(2023, 12, 31)},
  };
  for (const auto &c : cases)
    EXPECT_EQ(EncodeDateC(c.year, c.month, c.day), c.expected)
        << c.year << '/' << c.month << '/' << c.day << " expected " << show(c.expected);
}

// Clamping covers days up to 31 only: February 31 is mended, but February 32 is not. The last two
// rows have a valid year that the month carries out of range, 9999 to 10000 and 1 to 0.
TEST(EncodeDateC, DaysAndYearsItCannotMendRaiseTheEncoderError) {
  const struct {
    int16_t year, month, day;
  } cases[] = {{2023, 1, 0}, {2023, 1, -3}, {2023, 1, 32}, {2023, 2, 32},
               {0, 6, 1},    {10000, 1, 1}, {9999, 13, 1}, {1, 0, 1}};
  for (const auto &c : cases)
    EXPECT_THROW(EncodeDateC(c.year, c.month, c.day), EConvertError)
        << c.year << '/' << c.month << '/' << c.day;
}

// oneDay asks for one more day after the move: January 31 plus one month is February 28, and the
// extra day makes it March 1.
struct AddCase {
  int16_t amount;
  char16_t unit;
  TDateTime date;
  bool oneDay;
  TDateTime expected;
};

TEST(SumaAFecha, MovesByDaysWeeksMonthsAndYears) {
  // D stands for days, S for weeks, M for months, and A or y for years. Month and year moves clamp
  // to the last day of the target month, so February 29, 2024 plus one year is February 28, 2025.
  const AddCase cases[] = {
      {1, u'M', ymd(2023, 1, 31), false, ymd(2023, 2, 28)},
      {1, u'M', ymd(2024, 1, 31), false, ymd(2024, 2, 29)},
      {1, u'm', ymd(2023, 3, 31), false, ymd(2023, 4, 30)},
      {-1, u'M', ymd(2023, 1, 15), false, ymd(2022, 12, 15)},
      {1, u'A', ymd(2024, 2, 29), false, ymd(2025, 2, 28)},
      {1, u'y', ymd(2024, 2, 29), false, ymd(2025, 2, 28)},
      {-24, u'M', ymd(2023, 5, 31), false, ymd(2021, 5, 31)},
      {2, u's', ymd(2023, 1, 1), false, ymd(2023, 1, 15)},
      {-1, u'S', ymd(2023, 1, 1), false, ymd(2022, 12, 25)},
      {1, u'D', ymd(2023, 1, 31), true, ymd(2023, 2, 2)},
      {1, u'M', ymd(2023, 1, 31), true, ymd(2023, 3, 1)},
      {-10, u'd', ymd(2023, 3, 5), false, ymd(2023, 2, 23)},
      // Days and weeks keep the time of day; months and years return midnight.
      {3, u'D', at(2023, 1, 30, 14, 30), false, at(2023, 2, 2, 14, 30)},
      {1, u'S', at(2023, 1, 30, 14, 30), false, at(2023, 2, 6, 14, 30)},
      {1, u'M', at(2023, 1, 30, 14, 30), false, ymd(2023, 2, 28)},
      {1, u'A', at(2023, 1, 30, 14, 30), false, ymd(2024, 1, 30)},
  };
  for (const auto &c : cases)
    EXPECT_EQ(SumaAFecha(c.amount, c.unit, c.date, c.oneDay), c.expected)
        << c.amount << ' ' << char(c.unit) << ' ' << show(c.date) << " one day " << c.oneDay
        << "; expected " << show(c.expected);
}

TEST(SumaAFecha, AmountsBeyondTheCalendarRaiseInsteadOfWrapping) {
  // 6 + 32767 months would wrap round in 16 bits to a date some 2700 years earlier.
  EXPECT_THROW(SumaAFecha(32767, u'M', ymd(9000, 6, 1), false), EConvertError);
  // 32767 months are 2730 years and 7 months, so the largest 16-bit amount still works from
  // January 2000 and gives August 4730.
  EXPECT_EQ(SumaAFecha(32767, u'M', ymd(2000, 1, 1), false), ymd(4730, 8, 1));
  // 2024 - 2030 is year -6, below the first year of the calendar.
  EXPECT_THROW(SumaAFecha(-2030, u'A', ymd(2024, 1, 1), false), EConvertError);
}

TEST(SumaAFecha, RejectsAnUnknownUnitFromBothOperations) {
  for (const char16_t unit : {u'X', u'H', u' ', u'\0', u'ñ'}) {
    try {
      SumaAFecha(1, unit, ymd(2023, 1, 1), false);
      // Reached only if the call did not throw. The unit is printed as a number because the null
      // character and "ñ" would not print well as a char.
      ADD_FAILURE() << "SumaAFecha accepted unit " << int(unit);
    } catch (const Exception &e) {
      EXPECT_EQ(e.Message(),
                QStringLiteral("Unidad de Tiempo inválida para la función SumaAFecha"));
    }
    try {
      SumaAFechaComerc(1, unit, ymd(2023, 1, 1), false, u'C');
      ADD_FAILURE() << "SumaAFechaComerc accepted unit " << int(unit);
    } catch (const Exception &e) {
      // The commercial variant reports the same text, with the name SumaAFecha in it.
      EXPECT_EQ(e.Message(),
                QStringLiteral("Unidad de Tiempo inválida para la función SumaAFecha"));
    }
  }
}

// With calendar "C", a day move is lengthened by one for each 31st from the start to the plain
// result, both included. January 15 plus 30 days is February 14; the span contains January 31, so
// the answer is February 15. Even an amount of 0 on a 31st moves to the 1st, while a backward move
// gets no correction. A lowercase "c" counts real days.
TEST(SumaAFechaComerc, CommercialDaysSkipThe31stsOfTheSpan) {
  struct ComercCase {
    int16_t amount;
    char16_t unit;
    TDateTime date;
    bool oneDay;
    char16_t calendar;
    TDateTime expected;
  };
  const ComercCase cases[] = {
      {30, u'D', ymd(2023, 1, 15), false, u'C', ymd(2023, 2, 15)},
      {30, u'D', ymd(2023, 1, 15), false, u'A', ymd(2023, 2, 14)},
      {30, u'D', ymd(2023, 1, 15), false, u'c', ymd(2023, 2, 14)},
      {1, u'D', ymd(2023, 1, 30), false, u'C', ymd(2023, 2, 1)},
      {0, u'D', ymd(2023, 1, 31), false, u'C', ymd(2023, 2, 1)},
      {-5, u'D', ymd(2023, 1, 31), false, u'C', ymd(2023, 1, 26)},
      {60, u'D', ymd(2023, 1, 1), false, u'C', ymd(2023, 3, 3)},
      {1, u'd', ymd(2023, 1, 29), true, u'C', ymd(2023, 2, 1)},
      // The walk covers start..start+amount only: the 31st reached by the extra day is not
      // counted again.
      {58, u'D', ymd(2023, 1, 31), false, u'C', ymd(2023, 3, 31)},
      // Other units behave as SumaAFecha.
      {1, u'M', ymd(2023, 1, 31), false, u'C', ymd(2023, 2, 28)},
      {1, u'S', ymd(2023, 1, 27), false, u'C', ymd(2023, 2, 3)},
      // The time of day stays.
      {1, u'D', at(2023, 1, 30, 8, 15), false, u'C', at(2023, 2, 1, 8, 15)},
  };
  for (const auto &c : cases)
    EXPECT_EQ(SumaAFechaComerc(c.amount, c.unit, c.date, c.oneDay, c.calendar), c.expected)
        << c.amount << ' ' << char(c.unit) << ' ' << show(c.date) << " calendar "
        << char(c.calendar) << "; expected " << show(c.expected);
}

// The inputs with a time of day show that the results fall at midnight.
TEST(MonthAndYearBoundaries, FirstAndLastDays) {
  for (int day = 1; day <= 29; ++day)
    EXPECT_EQ(UltimoDiaDelMes(at(2024, 2, day, 13, 5)), ymd(2024, 2, 29)) << "day " << day;
  for (int day = 1; day <= 28; ++day)
    EXPECT_EQ(UltimoDiaDelMes(ymd(2100, 2, day)), ymd(2100, 2, 28)) << "day " << day;
  EXPECT_EQ(UltimoDiaDelMes(ymd(2023, 1, 31)), ymd(2023, 1, 31));
  EXPECT_EQ(UltimoDiaDelMes(ymd(2023, 4, 1)), ymd(2023, 4, 30));
  EXPECT_EQ(UltimoDiaDelMes(ymd(2023, 12, 5)), ymd(2023, 12, 31));
  // The last month of the calendar has a last day too.
  EXPECT_EQ(UltimoDiaDelMes(ymd(9999, 12, 15)), ymd(9999, 12, 31));
  EXPECT_EQ(PrimerDiaDelMes(at(2023, 7, 19, 23, 59)), ymd(2023, 7, 1));
  EXPECT_EQ(EneroPrimero(at(2024, 10, 3, 9, 0)), ymd(2024, 1, 1));
  EXPECT_EQ(DiciembreUltimo(at(2024, 10, 3, 9, 0)), ymd(2024, 12, 31));
}

TEST(DateParts, DropTheTimeOfDay) {
  // One second before midnight: rounding instead of cutting the fraction would give March 1.
  const TDateTime value = at(2024, 2, 29, 23, 59, 59);
  EXPECT_EQ(Year(value), 2024);
  EXPECT_EQ(Month(value), 2);
  EXPECT_EQ(Day(value), 29);
  EXPECT_EQ(Year(ymd(1, 1, 1)), 1);
  EXPECT_EQ(Day(ymd(9999, 12, 31)), 31);
}

// A date that is not a number (NaN, ±∞) has no day count and no elapsed time: the runtime's
// conversion error, never a number read from an undefined conversion.
TEST(DayCounts, NonFiniteDatesRaiseTheConversionError) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const TDateTime day = ymd(2024, 3, 5);
  // Every comparison with NaN is false, so a plain range check can let it through; that is why it
  // is tried next to the infinities.
  for (const double bad : {nan, inf, -inf}) {
    // The other argument is an ordinary date, so each side has to be checked by itself.
    for (const bool badStart : {true, false}) {
      const TDateTime start = badStart ? bad : day;
      const TDateTime end = badStart ? day : bad;
      const std::string what = std::to_string(bad) + (badStart ? " as start" : " as end");
      EXPECT_THROW(DiasEntre(start, end, QStringLiteral("A")), EConvertError) << what;
      EXPECT_THROW(DiasEntreConsol(start, end, QStringLiteral("A")), EConvertError) << what;
      EXPECT_THROW(DiasEntre(start, end, QStringLiteral("C")), EConvertError) << what;
      EXPECT_THROW(DiasEntreConsol(start, end, QStringLiteral("C")), EConvertError) << what;
      EXPECT_THROW(timing::TimeEllapsed(start, end), EConvertError) << what;
    }
  }
}

} // namespace
} // namespace nm::calendar

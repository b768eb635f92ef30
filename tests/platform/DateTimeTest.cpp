/*
 * Pins date and time serials to known numbers: the whole part counts days from 30 December 1899
 * and the fraction is the part of the day gone by. Parts are encoded and serials decoded, first
 * for ordinary dates and times, then for refused parts, negative serials, rounding, calendar steps
 * and the clock. Refusals come out either as a false result or as an EConvertError, and both
 * routes are checked. The tests share no state, so their order does not matter.
 */
#include "platform/DateTime.h"
#include "platform/Exception.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

namespace nm {
namespace {

struct SerialCase {
  int y, m, d;
  double serial;
};

TEST(DateTime, EncodeDateGivesTheSerialsAroundDayZero) {
  const SerialCase cases[] = {
      {1899, 12, 30, 0},    {1899, 12, 29, -1},   {1900, 1, 1, 2},    {1996, 1, 1, 35065},
      {2000, 1, 1, 36526},  {2024, 3, 5, 45356},  {1, 1, 1, -693593}, {9999, 12, 31, 2958465},
      {2024, 2, 29, 45351}, {1800, 1, 1, -36522},
  };
  for (const auto &c : cases) {
    // Exact comparison is fine here because whole days have an exact double. 1900-01-01 lies two
    // days after day zero, hence 2, and the day before day zero is -1.
    EXPECT_EQ(EncodeDate(c.y, c.m, c.d), c.serial) << c.y << "-" << c.m << "-" << c.d;
    int y, m, d;
    DecodeDate(c.serial, y, m, d);
    EXPECT_EQ((std::array{y, m, d}), (std::array{c.y, c.m, c.d})) << "serial " << c.serial;
  }
}

TEST(DateTime, EncodeDateRefusesImpossibleDates) {
  // Years run from 1 to 9999. 1900 divides by 100 but not by 400, so it has no 29 February.
  const int bad[][3] = {{2023, 2, 29}, {0, 1, 1},     {10000, 1, 1}, {2024, 0, 1},
                        {2024, 13, 1}, {2024, 4, 31}, {2024, 1, 0},  {1900, 2, 29}};
  for (const auto &b : bad) {
    TDateTime r = 123;
    EXPECT_FALSE(TryEncodeDate(b[0], b[1], b[2], r)) << b[0] << "-" << b[1] << "-" << b[2];
    EXPECT_EQ(r, 123) << "result untouched on failure";
    try {
      EncodeDate(b[0], b[1], b[2]);
      // ADD_FAILURE does not return, so the rows after a failing one still run.
      ADD_FAILURE() << "no error for " << b[0] << "-" << b[1] << "-" << b[2];
    } catch (const EConvertError &e) {
      EXPECT_EQ(e.Message(), QStringLiteral("Argumento no válido para codificar una fecha"));
    }
  }
}

TEST(DateTime, EncodeTimeRangesAndHour24) {
  // Six hours is 6/24 = 0.25 of a day, which a double holds exactly.
  EXPECT_EQ(EncodeTime(6, 0, 0, 0), 0.25);
  EXPECT_EQ(EncodeTime(12, 0, 0, 0), 0.5);
  EXPECT_EQ(EncodeTime(18, 0, 0, 0), 0.75);
  // Hour 24 is accepted when the other parts are zero and gives one whole day. A single
  // millisecond more is refused, as the first bad row shows.
  EXPECT_EQ(EncodeTime(24, 0, 0, 0), 1.0);
  const int bad[][4] = {{24, 0, 0, 1}, {25, 0, 0, 0},   {-1, 0, 0, 0}, {0, 60, 0, 0},
                        {0, 0, 60, 0}, {0, 0, 0, 1000}, {0, -1, 0, 0}};
  for (const auto &b : bad)
    EXPECT_THROW(EncodeTime(b[0], b[1], b[2], b[3]), EConvertError)
        << b[0] << ":" << b[1] << ":" << b[2] << "." << b[3];
}

TEST(DateTime, NegativeSerialsReadTheTimeFromTheAbsoluteFraction) {
  // The day comes from truncating towards zero and the time from the absolute fraction. So -1.25
  // is day -1, 29 December, plus 0.25 of a day, 6:00, while -0.25 and 0.25 name the same moment on
  // day zero.
  struct Case {
    double v;
    int y, m, d, h, n;
  } cases[] = {
      {-1.25, 1899, 12, 29, 6, 0},  {-0.25, 1899, 12, 30, 6, 0}, {0.25, 1899, 12, 30, 6, 0},
      {-0.75, 1899, 12, 30, 18, 0}, {2.75, 1900, 1, 1, 18, 0},   {-1.5, 1899, 12, 29, 12, 0},
  };
  for (const auto &c : cases) {
    int y, m, d, h, n, s, z;
    DecodeDateTime(c.v, y, m, d, h, n, s, z);
    EXPECT_EQ((std::array{y, m, d, h, n, s, z}), (std::array{c.y, c.m, c.d, c.h, c.n, 0, 0}))
        << "serial " << c.v;
  }
  // Adding a time to a negative date names the wrong moment; EncodeDateTime subtracts it.
  EXPECT_EQ(EncodeDate(1899, 12, 29) + EncodeTime(6, 0, 0, 0), -0.75);
  EXPECT_EQ(EncodeDateTime(1899, 12, 29, 6, 0, 0, 0), -1.25);
  EXPECT_EQ(EncodeDateTime(2024, 3, 5, 12, 0, 0, 0), 45356.5);
  // DayOfWeek counts from Sunday = 1. Rounding down instead would take -1.5 to day -2, a Thursday.
  EXPECT_EQ(DayOfWeek(-1.5), 6) << "Friday, from the truncated day";
}

TEST(DateTime, DecodingRoundsToTheMillisecondAndCarriesTheDay) {
  int h, n, s, z, y, m, d;
  // 0.0006 seconds is 0.6 milliseconds, which rounds up to one millisecond past noon.
  DecodeTime(0.5 + 0.0006 / 86400, h, n, s, z);
  EXPECT_EQ((std::array{h, n, s, z}), (std::array{12, 0, 0, 1}));
  // This is about 8.6 microseconds short of midnight. Rounding reaches 24:00, so the date must
  // move on to 6 March together with the time going back to zero.
  const double almost = EncodeDate(2024, 3, 5) + 0.9999999999;
  DecodeDateTime(almost, y, m, d, h, n, s, z);
  EXPECT_EQ((std::array{y, m, d, h, n, s, z}), (std::array{2024, 3, 6, 0, 0, 0, 0}));
  // NaN names no day and 1e12 lies far beyond year 9999, so both must throw instead of leaving
  // made-up parts.
  EXPECT_THROW(DecodeDate(std::nan(""), y, m, d), EConvertError);
  EXPECT_THROW(DecodeDate(1e12, y, m, d), EConvertError);
}

TEST(DateTime, EncodeDateTimeNamesTheBadParts) {
  try {
    EncodeDateTime(2023, 2, 29, 0, 0, 0, 0);
    FAIL();
  } catch (const EConvertError &e) {
    EXPECT_EQ(e.Message(),
              QStringLiteral("'2023-02-29 00:00:00.000' no es una fecha y hora válida"));
  }
}

TEST(DateTime, CalendarArithmetic) {
  const double noon = EncodeTime(12, 0, 0, 0);
  // A step in months keeps the day of the month but cuts it to the last day of the target month:
  // 31 January 2024 plus one month is 29 February. The time of day is carried over, and -13 months
  // from January 2024 crosses two year ends to December 2022.
  struct Case {
    double from;
    int months;
    double expected;
  } months[] = {
      {EncodeDate(2024, 1, 31), 1, EncodeDate(2024, 2, 29)},
      {EncodeDate(2023, 1, 31), 1, EncodeDate(2023, 2, 28)},
      {EncodeDate(2024, 3, 31), -1, EncodeDate(2024, 2, 29)},
      {EncodeDate(2024, 2, 29), 12, EncodeDate(2025, 2, 28)},
      {EncodeDate(2024, 11, 15) + noon, 3, EncodeDate(2025, 2, 15) + noon},
      {EncodeDate(2024, 1, 15), -13, EncodeDate(2022, 12, 15)},
  };
  for (const auto &c : months)
    EXPECT_EQ(IncMonth(c.from, c.months), c.expected) << c.from << " + " << c.months;
  EXPECT_EQ(IncYear(EncodeDate(2024, 2, 29), 1), EncodeDate(2025, 2, 28));
  EXPECT_EQ(IncDay(EncodeDate(2024, 2, 28) + noon, 2), EncodeDate(2024, 3, 1) + noon);

  // 1 January 2024 is a Monday. DayOfWeek counts from Sunday = 1 and gives 2, while DayOfTheWeek
  // counts from Monday = 1 and gives 1; the Sunday after it gives 1 and 7.
  EXPECT_EQ(DayOfWeek(EncodeDate(2024, 1, 1)), 2);
  EXPECT_EQ(DayOfTheWeek(EncodeDate(2024, 1, 1)), 1);
  EXPECT_EQ(DayOfWeek(EncodeDate(2024, 1, 7)), 1);
  EXPECT_EQ(DayOfTheWeek(EncodeDate(2024, 1, 7)), 7);

  // Unfinished units are dropped: one day and 23:59 hours counts as 1 day, and a tenth of a second
  // as 0 seconds.
  EXPECT_EQ(DaysBetween(EncodeDate(2024, 3, 5), EncodeDateTime(2024, 3, 6, 23, 59, 0, 0)), 1);
  EXPECT_EQ(SecondsBetween(EncodeTime(10, 0, 0, 0), EncodeTime(9, 59, 59, 900)), 0);
  // Neither time of day need be exact in binary, yet a full second must not be lost to truncation
  // of the difference.
  EXPECT_EQ(SecondsBetween(EncodeTime(9, 59, 59, 0), EncodeTime(10, 0, 0, 0)), 1);
}

TEST(DateTime, RoundingHelpers) {
  // Round takes ties to the even neighbour, so 2.5 gives 2 and 3.5 gives 4. This differs from
  // FormatFloat, which rounds ties away from zero.
  struct Case {
    double v;
    int64_t trunc, round, floor, ceil;
  } cases[] = {
      {-2.7, -2, -3, -3, -2}, {2.7, 2, 3, 2, 3},      {0.5, 0, 0, 0, 1},
      {1.5, 1, 2, 1, 2},      {2.5, 2, 2, 2, 3},      {3.5, 3, 4, 3, 4},
      {-0.5, 0, 0, -1, 0},    {-1.5, -1, -2, -2, -1}, {-2.5, -2, -2, -3, -2},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(Trunc(c.v), c.trunc) << c.v;
    EXPECT_EQ(Round(c.v), c.round) << c.v;
    EXPECT_EQ(Floor(c.v), c.floor) << c.v;
    EXPECT_EQ(Ceil(c.v), c.ceil) << c.v;
  }
  // The fraction keeps the sign of the value. Subtracting the whole part leaves a small binary
  // error, so the comparison allows a few units in the last place.
  EXPECT_DOUBLE_EQ(Frac(-2.7), -0.7 + 0.0);
  EXPECT_EQ(Int(-2.7), -2.0);
  // 1e19 is above the largest int64_t, about 9.22e18.
  EXPECT_THROW(Round(1e19), EConvertError);
}

TEST(DateTime, NowDateAndTimeAgree) {
  // Date is read before Now, so passing midnight between the two still leaves now at or after
  // today. The extra 0.0001 of a day allows about 8.6 seconds past midnight.
  const TDateTime today = Date();
  const TDateTime now = Now();
  EXPECT_EQ(today, std::trunc(today));
  EXPECT_GE(now, today);
  EXPECT_LT(now, today + 1.0001);
  EXPECT_GE(Time(), 0);
  EXPECT_LT(Time(), 1);
  EXPECT_EQ(FromQDate(QDate(2024, 3, 5)), 45356);
  EXPECT_EQ(ToQDateTime(45356.75), QDateTime(QDate(2024, 3, 5), QTime(18, 0)));
}

} // namespace
} // namespace nm

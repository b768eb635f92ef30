/*
 * Checks elapsed-time texts, adding to a time of day, and the numbered stopwatches. Times are
 * doubles counted in days, so many expectations depend on which side of a whole second a value
 * falls. The stopwatch tests pass their own clock to the table to get exact readings, and the last
 * one uses the process-wide table with the real clock.
 */
#include "library/calendar/Timing.h"

#include "platform/Exception.h"
#include "tests/library/CalendarTestSupport.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QThread>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace nm::timing {
namespace {

using test::at;
using test::show;

// The smallest serial span whose millisecond product is not below the given count, so a row
// states exactly that span; the rounding of a nearest double to either side is tested apart.
TDateTime spanOf(int64_t ms) {
  TDateTime span = static_cast<double>(ms) / 86'400'000.0;
  // The product is taken in long double so that, where that type is wider than double, a shortfall
  // is not rounded away.
  const auto product = [](TDateTime v) { return static_cast<long double>(v) * 86'400'000.0L; };
  // Negative spans step away from zero as well, because the formatter truncates toward zero and a
  // product just short of the count would lose a unit.
  const TDateTime toward = ms < 0 ? -INFINITY : INFINITY;
  while (ms >= 0 ? product(span) < ms : product(span) > ms)
    span = std::nextafter(span, toward);
  return span;
}

constexpr int64_t kSecond = 1000, kMinute = 60 * kSecond, kHour = 60 * kMinute, kDay = 24 * kHour;

TEST(TimeEllapsed, TextsOfTheReferenceSpans) {
  // Each field is truncated and carries its own sign: minus 90 minutes gives -1H and -30M, and the
  // odd 999 ms vanish on both sides of zero.
  const struct {
    int64_t ms;
    const char *expected;
  } cases[] = {
      {kDay + 2 * kHour + 3 * kMinute + 4 * kSecond, "1D:2H:3M:4S."},
      {59 * kSecond, "0D:0H:0M:59S."},
      {0, "0D:0H:0M:0S."},
      {26 * kHour, "1D:2H:0M:0S."},
      {1500, "0D:0H:0M:1S."},
      {-5 * kSecond, "0D:0H:0M:-5S."},
      {-(kHour + 30 * kMinute), "0D:-1H:-30M:0S."},
      {-(2 * kDay + 999), "-2D:0H:0M:0S."},
      {1 * kHour + 2 * kMinute + 3 * kSecond, "0D:1H:2M:3S."},
      {400 * kDay + 23 * kHour + 59 * kMinute + 59 * kSecond + 999, "400D:23H:59M:59S."},
  };
  for (const auto &c : cases)
    EXPECT_EQ(TimeEllapsed(0, spanOf(c.ms)), QString::fromLatin1(c.expected)) << c.ms << " ms";
  // A later start and the same span give the same text.
  const TDateTime start = at(2024, 3, 5, 8, 0);
  EXPECT_EQ(TimeEllapsed(start + spanOf(kHour), start + spanOf(kHour) + spanOf(kDay)),
            QStringLiteral("1D:0H:0M:0S."));
}

TEST(TimeEllapsed, AProductAHairBelowASecondCountsTheLowerSecond) {
  const TDateTime oneSecond = spanOf(kSecond);
  EXPECT_EQ(TimeEllapsed(0, oneSecond), QStringLiteral("0D:0H:0M:1S."));
  // One double lower, the product is just under 1000 ms and counts as 999, which holds no whole
  // second. One step below a day likewise gives 23:59:59.
  EXPECT_EQ(TimeEllapsed(0, std::nextafter(oneSecond, 0.0)), QStringLiteral("0D:0H:0M:0S."));
  const TDateTime oneDay = 1.0;
  EXPECT_EQ(TimeEllapsed(0, oneDay), QStringLiteral("1D:0H:0M:0S."));
  EXPECT_EQ(TimeEllapsed(0, std::nextafter(oneDay, 0.0)), QStringLiteral("0D:23H:59M:59S."));
}

TEST(SumaATiempo, AddsToOneFieldAndCarriesUpwards) {
  // For example, 1500 ms on 10:00:59 leave 500 ms and carry one second; that makes 60 seconds,
  // which carry into the minute and give 10:01:00.500. The letters h and H act alike, and the
  // unknown X adds nothing.
  const struct {
    int16_t amount;
    char16_t unit;
    TDateTime time;
    TDateTime expected;
  } cases[] = {
      {90, u's', EncodeTime(10, 0, 0, 0), EncodeTime(10, 1, 30, 0)},
      {1500, u'L', EncodeTime(10, 0, 59, 0), EncodeTime(10, 1, 0, 500)},
      {2, u'h', EncodeTime(10, 15, 0, 0), EncodeTime(12, 15, 0, 0)},
      {45, u'M', EncodeTime(10, 15, 0, 0), EncodeTime(11, 0, 0, 0)},
      {32767, u'L', EncodeTime(0, 0, 0, 0), EncodeTime(0, 0, 32, 767)},
      {-15, u'M', EncodeTime(10, 45, 0, 0), EncodeTime(10, 30, 0, 0)},
      // The date part is dropped, with any unit.
      {1, u'H', at(2024, 3, 5, 6, 0), EncodeTime(7, 0, 0, 0)},
      {5, u'X', at(2024, 3, 5, 6, 7, 8, 9), EncodeTime(6, 7, 8, 9)},
  };
  for (const auto &c : cases)
    EXPECT_EQ(SumaATiempo(c.amount, c.unit, c.time), c.expected)
        << c.amount << ' ' << char(c.unit) << ' ' << show(c.time) << "; expected "
        << show(c.expected);
}

TEST(SumaATiempo, ReachingMidnightRaisesTheTimeEncoderError) {
  // 45 + 30 minutes carry into hour 24, which the encoder refuses.
  EXPECT_THROW(SumaATiempo(30, u'M', EncodeTime(23, 45, 0, 0)), EConvertError);
  // Exactly 24:00 is the next day, not a time of day.
  EXPECT_THROW(SumaATiempo(15, u'M', EncodeTime(23, 45, 0, 0)), EConvertError);
  // A single millisecond carries through all the fields up to hour 24.
  EXPECT_THROW(SumaATiempo(1, u'L', EncodeTime(23, 59, 59, 999)), EConvertError);
  // No borrow from the next unit: a field below zero is refused, not wrapped.
  EXPECT_THROW(SumaATiempo(-30, u'M', EncodeTime(10, 15, 0, 0)), EConvertError);
}

// Gives the message of the error raised, or a null string if there was none, so a call that is
// wrongly accepted shows up as a text mismatch.
QString actionError(TStopwatchTable &table, uint8_t number, QChar action) {
  try {
    table.Cronometro(number, action);
  } catch (const Exception &e) {
    return e.Message();
  }
  return {};
}

TEST(Stopwatches, StartReadRestartAndRejectBadActionsOrNumbers) {
  TDateTime now = 45000.25;
  // The clock reads the local variable by reference, so the test moves time by changing it. The
  // values used are multiples of a quarter day and exact in binary, which allows comparison
  // without a tolerance.
  TStopwatchTable table([&] { return now; });

  // Never started: the reading is the time since the zero date, the date-time itself.
  EXPECT_EQ(table.Cronometro(3, u'R'), 45000.25);
  EXPECT_EQ(table.Cronometro(2, u'I'), 45000.25);
  now += 0.5;
  EXPECT_EQ(table.Cronometro(2, u'R'), 0.5);
  EXPECT_EQ(table.Cronometro(3, u'R'), 45000.75) << "starting 2 must not touch 3";
  now += 0.25;
  EXPECT_EQ(table.Cronometro(2, u'I'), 45001.0);
  EXPECT_EQ(table.Cronometro(2, u'R'), 0.0) << "starting again restarts";

  // Lower-case letters are refused too: the action is matched with its case.
  for (const char16_t action : {u'i', u'r', u'X', u' '})
    EXPECT_EQ(actionError(table, 2, action),
              QStringLiteral("Accion inválida para la función Cronometro"))
        << "action " << int(action);
  // 0 and 6 lie just outside the range, and 255 is the largest number the type can hold.
  for (const uint8_t number : {uint8_t(0), uint8_t(6), uint8_t(255)})
    for (const char16_t action : {u'I', u'R'})
      EXPECT_EQ(actionError(table, number, action),
                QStringLiteral("Número de cronómetro inválido para la función Cronometro: %1 "
                               "(debe estar entre 1 y 5)")
                    .arg(number))
          << "stopwatch " << int(number);
  now += 1;
  EXPECT_EQ(table.Cronometro(2, u'R'), 1.0) << "refused calls leave the slot alone";
  for (uint8_t n = 1; n <= 5; ++n)
    EXPECT_NO_THROW(table.Cronometro(n, u'I')) << "stopwatch " << int(n);
}

TEST(Stopwatches, ThreadsStartAndReadTheirOwnSlotsConcurrently) {
  std::atomic<int64_t> ticks{0};
  // Each call of the clock moves it on by one, so a reading taken after the same thread's start
  // must be at least 1.
  TStopwatchTable table([&] { return static_cast<TDateTime>(++ticks); });
  std::vector<std::thread> threads;
  std::atomic<int> bad{0};
  for (uint8_t n = 1; n <= TStopwatchTable::kCount; ++n)
    threads.emplace_back([&, n] {
      for (int i = 0; i < 2000; ++i) {
        const TDateTime started = table.Cronometro(n, u'I');
        // Only this thread writes slot n, and the clock only moves forward.
        if (table.Cronometro(n, u'R') <= 0 || started <= 0)
          ++bad;
      }
    });
  // The threads use locals by reference, and destroying a joinable std::thread ends the program,
  // so they are joined before anything else happens.
  for (auto &t : threads)
    t.join();
  EXPECT_EQ(bad.load(), 0);
}

TEST(Stopwatches, TheProcessTableRunsOnTheRealClock) {
  IniciarCronometro(4);
  const TDateTime first = GetTiempoCronometro(4);
  EXPECT_GE(first, 0.0);
  // 1.0 / 24 is one hour, since readings are in days.
  EXPECT_LT(first, 1.0 / 24) << "just started";
  QElapsedTimer deadline;
  deadline.start();
  TDateTime later = first;
  // Two quick readings can be equal at the clock's resolution, so it polls until the value grows;
  // after five seconds it gives up and the check below fails instead of hanging.
  while ((later = GetTiempoCronometro(4)) <= first && deadline.elapsed() < 5000)
    QThread::msleep(1);
  EXPECT_GT(later, first) << "the reading grows";
  IniciarCronometro(4);
  EXPECT_LT(GetTiempoCronometro(4), later) << "starting again resets it";
  // The accessor has to return the same table each time, or a start made through one call could
  // not be read through another.
  EXPECT_EQ(&ProcessStopwatches(), &ProcessStopwatches());
}

} // namespace
} // namespace nm::timing

/*
 * Checks the conversions between numbers and text in both directions. Tables of fixed examples
 * come first; then two generated tests compare FormatFloat with a second way to get the same text,
 * once with exactTwoDecimals and once with the general pattern interpreter. Format settings are
 * passed in explicitly, so the results do not depend on those of the process. The generators start
 * from fixed seeds, so a failing value comes back on each run.
 */
#include "platform/NumberFormat.h"
#include "platform/Exception.h"

#include "FormatTestSupport.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <cmath>
#include <limits>
#include <vector>

namespace nm {
namespace {

using test::GermanSettings;
using test::UsSettings;

// Rounding works on the value the double really holds, with ties going away from zero. 0.125 is
// exact, so it is a true tie and gives 0.13; 1.005 and 2.675 are stored slightly below their
// written form and give 1.00 and 2.67.
TEST(FormatFloat, PatternsAndHalfAwayRounding) {
  const TFormatSettings us = UsSettings();
  // Sections stand for positive, negative and zero values. An empty one falls back to the first,
  // so "0.00;;" still writes -1.00, and an empty first section gives the general form. The zero
  // section needs a value of exactly zero: 0.001 rounds to 0.00 but does not print "zero".
  struct Case {
    // A 0 always writes a digit while # writes nothing for a missing one, so "#" on 0 is empty
    // text. A comma turns on grouping wherever it stands among the digits, and literals may split
    // the digits: "000-000" on 12345 gives 012-345.
    const char *pattern;
    // With a single section the minus sign is dropped when all digits round to zero, so -0.4 gives
    // "0". A negative section writes its own minus as a literal and keeps it: -0.001 gives
    // "-0.00".
    double value;
    // Very large values leave the pattern aside and take the general form with 15 digits: 1e17 is
    // still grouped, 1e19 becomes "1E19".
    const char *expected;
  } cases[] = {
      {"0", 0.5, "1"},
      {"0", 2.5, "3"},
      {"0", -2.5, "-3"},
      {"0", 1.4999999999999998, "1"},
      {"0.00", 0.125, "0.13"},
      {"0.00", -0.125, "-0.13"},
      {"0.00", 1.005, "1.00"},
      {"0.00", 2.675, "2.67"},
      {",0.00", 129809.495, "129,809.49"}, // stored as 129809.49499999999534...
      {"0.00", 1.125, "1.13"},
      {"0.00", -1.125, "-1.13"},
      {"0", 1.5, "2"},
      {"#,##0.00", 1234567.891, "1,234,567.89"},
      {"#,##0.00", -1234567.891, "-1,234,567.89"},
      {"#,##0", 999.5, "1,000"},
      {"#,##0", 1234567.5, "1,234,568"},
      {"0,000", 1234567.5, "1,234,568"},
      {"000.00", 3.14159, "003.14"},
      {"00000", 42, "00042"},
      {"\"$\"#,##0.00", 1234.5, "$1,234.50"},
      {"#", 0, ""},
      {"#.##", 0, ""},
      {"#.##", 0.5, ".5"},
      {"#.00", 0.5, ".50"},
      {"0.##", 1.0, "1"},
      {"0.##", 1.25, "1.25"},
      {"0.0#", 1.2, "1.2"},
      {"0 %", 12, "12 %"},
      {"0.00", 999.999, "1000.00"},
      {"#,##0.00", 1e15, "1,000,000,000,000,000.00"},
      {"0", 1e19, "1E19"},
      {"0.00", -0.0, "0.00"},
      {"'x'0'y'", 5, "x5y"},
      {"0.00E+00", 12345.678, "1.23E+04"},
      {"0.00E-00", 12345.678, "1.23E04"},
      {"0.00E-00", 0.00012345, "1.23E-04"},
      {"#.###E+0", 0.0012346, "1.235E-3"},
      {"#.###E+0", 0.0012345, "1.234E-3"}, // stored as 0.00123449999...
      {"0.00E+00", 0, "0.00E+00"},
      {"0.0e+0", 95, "9.5e+1"},
      {"0.00;(0.00)", -12.375, "(12.38)"},
      {"0.00;(0.00)", 12.375, "12.38"},
      {"0.00;-0.00;\"zero\"", 0, "zero"},
      {"0.00;;\"zero\"", -1, "-1.00"},
      {"0.00;(0.00);", 0, "0.00"},
      {";(0)", 1.5, "1.5"},
      {"", 1234.5, "1234.5"},
      {"0", -0.4, "0"},
      {"0.0", -0.04, "0.0"},
      {"0.00;-0.00;\"zero\"", 0.001, "0.00"},
      {"0.00;-0.00;\"zero\"", -0.001, "-0.00"},
      {"\"$\"0.00", -5, "-$5.00"},
      {"Total: #,##0.00 COP", 1234.5, "Total: 1,234.50 COP"},
      {"000-000", 12345, "012-345"},
      {"#,##0.00;(#,##0.00)", -1234.5, "(1,234.50)"},
      {"0.000", 1.0005, "1.000"},
      {"0.000", 1.0625, "1.063"},
      {"#,##0", 1e17, "100,000,000,000,000,000"},
      {"0.00", 5e-324, "0.00"},
      {"0.00", 1.7976931348623157e308, "1.79769313486232E308"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(FormatFloat(QString::fromUtf8(c.pattern), c.value, us), QString::fromUtf8(c.expected))
        << "pattern '" << c.pattern << "' on " << c.value;
}

TEST(FormatFloat, UsesTheSettingsSeparators) {
  EXPECT_EQ(FormatFloat(QStringLiteral("#,##0.00"), 1234567.891, GermanSettings()),
            QStringLiteral("1.234.567,89"));
  TFormatSettings none = UsSettings();
  // A null separator switches grouping off even though the pattern asks for it.
  none.ThousandSeparator = QChar();
  EXPECT_EQ(FormatFloat(QStringLiteral("#,##0.00"), 1234567.891, none),
            QStringLiteral("1234567.89"));
}

// Fifteen digits hide the usual binary noise, so 0.1 + 0.2 prints as 0.3, but not the coarser
// error of a float. Plain notation ends at 1e15 on the large side and just below 0.00001 on the
// small side, where the exponent form takes over.
TEST(FloatToStr, FifteenSignificantDigits) {
  const TFormatSettings us = UsSettings();
  struct Case {
    double value;
    const char *expected;
  } cases[] = {
      {0, "0"},
      {999999999999999.0, "999999999999999"},
      {1e15, "1E15"},
      {-1e15, "-1E15"},
      {1234567890123456.0, "1.23456789012346E15"},
      {1.5e300, "1.5E300"},
      {0.00001, "0.00001"},
      {0.000009999, "9.999E-6"},
      {1e-6, "1E-6"},
      {0.000012345, "0.000012345"},
      {1.0 / 3, "0.333333333333333"},
      {2.0 / 3, "0.666666666666667"},
      {0.1 + 0.2, "0.3"},
      {double(0.1f), "0.100000001490116"},
      {1234.5, "1234.5"},
      {-0.5, "-0.5"},
      {100, "100"},
      {std::numeric_limits<double>::quiet_NaN(), "NAN"},
      {std::numeric_limits<double>::infinity(), "INF"},
      {-std::numeric_limits<double>::infinity(), "-INF"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(FloatToStr(c.value, us), QString::fromUtf8(c.expected)) << c.value;
  EXPECT_EQ(FloatToStr(1234.5, GermanSettings()), QStringLiteral("1234,5"));
}

TEST(FloatToStrF, Formats) {
  const TFormatSettings us = UsSettings();
  EXPECT_EQ(FloatToStrF(1234.5, TFloatFormat::ffNumber, 15, 2, us), QStringLiteral("1,234.50"));
  EXPECT_EQ(FloatToStrF(1234.5, TFloatFormat::ffFixed, 15, 2, us), QStringLiteral("1234.50"));
  EXPECT_EQ(FloatToStrF(0.125, TFloatFormat::ffFixed, 15, 2, us), QStringLiteral("0.13"));
  // The precision counts all significant digits, so 15 means one before the point and 14 after it.
  EXPECT_EQ(FloatToStrF(1e15, TFloatFormat::ffExponent, 15, 2, us),
            QStringLiteral("1.00000000000000E+15"));
  EXPECT_EQ(FloatToStrF(2.0 / 3, TFloatFormat::ffGeneral, 4, 0, us), QStringLiteral("0.6667"));
}

// Spaces and tabs around the number are dropped, and either side of the decimal separator may be
// empty, but not both.
TEST(StrToFloat, AcceptsOnlyTheDecimalSeparator) {
  const TFormatSettings us = UsSettings();
  struct Case {
    const char *text;
    double value;
  } good[] = {{"1.5", 1.5}, {" 1.5 ", 1.5}, {"-2", -2},        {"+3.25", 3.25}, {".5", 0.5},
              {"5.", 5},    {"1e3", 1000},  {"1.5E-2", 0.015}, {"0012", 12},    {"\t7\t", 7}};
  for (const auto &c : good) {
    double r;
    ASSERT_TRUE(TryStrToFloat(QString::fromUtf8(c.text), r, us)) << "'" << c.text << "'";
    EXPECT_EQ(r, c.value) << "'" << c.text << "'";
  }
  // Thousand separators are refused, not skipped. "1e999" is well formed but overflows a double,
  // and the last entry is a digit from another script, which does not count as one.
  for (const char *bad : {"", " ", "1,000.5", "$10", "1.5.5", "0x10", "1e", "e3", "-", ".", "1 5",
                          "INF", "NAN", "1e999", "١"}) {
    double r;
    EXPECT_FALSE(TryStrToFloat(QString::fromUtf8(bad), r, us)) << "'" << bad << "'";
  }
  double r;
  EXPECT_TRUE(TryStrToFloat(QStringLiteral("1,5"), r, GermanSettings()));
  EXPECT_EQ(r, 1.5);
  // The point is the German thousand separator. Skipping it would turn "1.5" into 15 without
  // notice.
  EXPECT_FALSE(TryStrToFloat(QStringLiteral("1.5"), r, GermanSettings()));
  try {
    StrToFloat(QStringLiteral("x"), us);
    FAIL();
  } catch (const EConvertError &e) {
    EXPECT_EQ(e.Message(), QStringLiteral("'x' no es un valor de punto flotante válido"));
  }
}

// Hexadecimal text may use all 32 bits and is then read as signed, so $FFFFFFFF is -1 and
// $80000000 is the smallest int32_t. Decimal text must fit the signed range, which is why
// 2147483648 is refused. A minus before a hexadecimal number negates it.
TEST(StrToInt, DecimalAndHexadecimal) {
  struct Case {
    const char *text;
    int32_t value;
  } good[] = {{"123", 123},
              {" 123", 123},
              {"-45", -45},
              {"+7", 7},
              {"00012", 12},
              {"$1F", 31},
              {"0x1f", 31},
              {"0X1F", 31},
              {"x1F", 31},
              {"X1f", 31},
              {"-$10", -16},
              {"$FFFFFFFF", -1},
              {"2147483647", 2147483647},
              {"-2147483648", INT32_MIN},
              {"$80000000", INT32_MIN}};
  for (const auto &c : good) {
    int32_t r;
    ASSERT_TRUE(TryStrToInt(QString::fromUtf8(c.text), r)) << "'" << c.text << "'";
    EXPECT_EQ(r, c.value) << "'" << c.text << "'";
  }
  // Leading spaces are allowed, but a trailing space or a tab is refused, unlike in TryStrToFloat.
  // $100000000 needs a 33rd bit.
  for (const char *bad : {"", " ", "123 ", "12a", "12.0", "1e3", "1_000", "$", "0x", "2147483648",
                          "-2147483649", "$100000000", "%101", "&17", "\t5", "1 000", "--1"}) {
    int32_t r;
    EXPECT_FALSE(TryStrToInt(QString::fromUtf8(bad), r)) << "'" << bad << "'";
  }
  try {
    StrToInt(QStringLiteral("12a"));
    FAIL();
  } catch (const EConvertError &e) {
    EXPECT_EQ(e.Message(), QStringLiteral("'12a' no es un valor entero válido"));
  }
  EXPECT_EQ(StrToIntDef(QStringLiteral("x"), -9), -9);
  // The 64-bit limits are checked on both sides: 9223372036854775808 is one too many as a positive
  // number but fits with a minus sign.
  EXPECT_EQ(StrToInt64(QStringLiteral("9223372036854775807")), INT64_MAX);
  int64_t r;
  EXPECT_FALSE(TryStrToInt64(QStringLiteral("9223372036854775808"), r));
  EXPECT_TRUE(TryStrToInt64(QStringLiteral("-9223372036854775808"), r));
  EXPECT_EQ(r, INT64_MIN);
}

TEST(NumberText, SmallConversions) {
  // The second argument is a minimum width: 255 is padded to four digits, while a 64-bit -1 keeps
  // its sixteen digits although only one was asked for.
  EXPECT_EQ(IntToHex(255, 4), QStringLiteral("00FF"));
  EXPECT_EQ(IntToHex(-1, 8), QStringLiteral("FFFFFFFF"));
  EXPECT_EQ(IntToHex(int64_t{-1}, 1), QStringLiteral("FFFFFFFFFFFFFFFF"));
  // True is written as the number -1 unless the words are asked for.
  EXPECT_EQ(BoolToStr(true), QStringLiteral("-1"));
  EXPECT_EQ(BoolToStr(true, true), QStringLiteral("True"));
  EXPECT_TRUE(StrToBool(QStringLiteral("TRUE")));
  EXPECT_FALSE(StrToBool(QStringLiteral("false")));
  EXPECT_FALSE(StrToBool(QStringLiteral("0")));
  // Numbers are accepted as well as the two words, with 0 as false and 2 as true; other words
  // throw.
  EXPECT_TRUE(StrToBool(QStringLiteral("2")));
  EXPECT_THROW(StrToBool(QStringLiteral("yes")), EConvertError);
}

} // namespace
} // namespace nm

namespace nm {
namespace {

// Oracle: Qt's fixed notation with 60 decimals is the exact expansion of these values; round its
// digit string half away from zero at two decimals.
QString exactTwoDecimals(double v) {
  // The sign is set aside here, so the rounding below moves away from zero for negative values
  // too.
  QString s = QString::number(std::fabs(v), 'f', 60);
  const qsizetype point = s.indexOf(QLatin1Char('.'));
  // The digits are kept without the point, the last two being the decimals, so that a carry can
  // run straight through them.
  QString kept = s.left(point) + s.mid(point + 1, 2);
  // The third decimal settles it alone: from 5 on, the value is a tie or above it, and both round
  // up.
  if (s[point + 3] >= QLatin1Char('5')) {
    // The carry turns trailing nines into zeros. For 999.996 the digits 99999 all become zeros, i
    // ends at -1, and the 1 put in front gives 100000, that is 1000.00.
    qsizetype i = kept.size() - 1;
    while (i >= 0 && kept[i] == QLatin1Char('9'))
      kept[i--] = QLatin1Char('0');
    if (i < 0)
      kept.prepend(QLatin1Char('1'));
    else
      kept[i] = QChar(kept[i].unicode() + 1);
  }
  QString out = kept.left(kept.size() - 2) + QLatin1Char('.') + kept.right(2);
  // A value whose digits all rounded to zero loses its sign, as in FormatFloat: -0.004 gives
  // "0.00".
  if (v < 0 && out.contains(QRegularExpression(QStringLiteral("[1-9]"))))
    out.prepend(QLatin1Char('-'));
  return out;
}

TEST(FormatFloat, TwoDecimalsAgreeWithTheExactExpansion) {
  const TFormatSettings us = test::UsSettings();
  uint64_t seed = 12345;
  // A linear congruential generator; unsigned arithmetic wraps by definition, so the sequence is
  // the same on every platform.
  auto next = [&] { return seed = seed * 6364136223846793005ull + 1442695040888963407ull; };
  // The shift leaves 24 bits, and subtracting 2^23 centres them, so the base values run from
  // -8388.608 to 8388.607.
  for (int i = 0; i < 20000; ++i) {
    // Thousandths make ties at the third decimal frequent; half of them get a random tail.
    double v = static_cast<double>(static_cast<int64_t>(next() >> 40) - (1 << 23)) / 1000.0;
    // The shift leaves 53 bits, which divided by 2^53 give a number from 0 up to but not including
    // 1. Scaled by a thousandth, it fills the gap between two neighbouring base values.
    if (i % 2)
      v += static_cast<double>(next() >> 11) / 9007199254740992.0 / 1000.0;
    // Seventeen significant digits identify a double exactly, so the printed value is enough to
    // repeat a failure.
    ASSERT_EQ(FormatFloat(QStringLiteral("0.00"), v, us), exactTwoDecimals(v))
        << "value " << QString::number(v, 'g', 17).toStdString();
  }
}

// "0", "0.00" and "#,##0.00" have a fast path of their own. The same pattern with an empty
// negative section ("0.00;") means the same thing and goes through the general interpreter, so
// the two must agree on every value: ties at the last place, tails just above and below them,
// negative values that round to zero, every magnitude up to where the fast path gives way.
TEST(FormatFloat, AmountPatternsAgreeWithTheGeneralInterpreter) {
  // The three settings cover different separators and no grouping at all, since "#,##0.00" depends
  // on both.
  TFormatSettings none = UsSettings();
  none.ThousandSeparator = QChar();
  const TFormatSettings settings[] = {UsSettings(), GermanSettings(), none};
  uint64_t seed = 987654321;
  auto next = [&] { return seed = seed * 6364136223846793005ull + 1442695040888963407ull; };
  // Fixed values for the edges that random ones would seldom hit: both zeros, ties and near ties,
  // negatives that round to zero, large amounts and the smallest doubles. 4503599627370495.5 is
  // 2^52 - 0.5, the largest double that still has a fraction.
  std::vector<double> values{0.0,
                             -0.0,
                             0.5,
                             -0.5,
                             1.5,
                             2.5,
                             0.005,
                             0.015,
                             0.125,
                             1.005,
                             2.675,
                             -0.004,
                             -0.005,
                             129809.495,
                             1e13,
                             4.5e13,
                             4.6e13,
                             9.9e15,
                             1e17,
                             1e18,
                             -1e18,
                             4503599627370495.5,
                             std::numeric_limits<double>::min(),
                             std::numeric_limits<double>::denorm_min()};
  for (int i = 0; i < 15000; ++i) {
    const int magnitude = static_cast<int>(next() >> 60); // 0..15 digits before the point
    // A fraction below 1 is scaled by a power of ten, so small and large amounts come up about
    // equally often.
    double v = static_cast<double>(next() >> 11) / 9007199254740992.0 * std::pow(10.0, magnitude);
    switch (i % 4) {
    case 0: // exact halves of the last place, and the doubles on either side of them
      // For 12.3456 this gives (1234 + 0.5) / 100 = 12.345, a tie at the second decimal as closely
      // as a double can hold it.
      v = (std::floor(v * 100) + 0.5) / 100;
      // Every fourth value comes here, so i / 4 counts them and the remainder picks a direction:
      // one step towards zero, one step up, or no step, since nextafter returns v when both
      // arguments are equal.
      v = std::nextafter(v, (i / 4) % 3 == 0 ? 0.0 : (i / 4) % 3 == 1 ? 1e300 : v);
      break;
    case 1:
      v = std::floor(v) + 0.5;
      break;
    default:
      break;
    }
    values.push_back((next() & 1) ? -v : v);
  }
  for (const TFormatSettings &fs : settings)
    for (const char *pattern : {"0", "0.00", "#,##0.00"})
      for (double v : values) {
        const QString fast = FormatFloat(QString::fromLatin1(pattern), v, fs);
        // The semicolon adds the empty negative section that leads to the general interpreter.
        const QString general = FormatFloat(QString::fromLatin1(pattern) + u';', v, fs);
        ASSERT_EQ(fast, general) << "pattern " << pattern << " on "
                                 << QString::number(v, 'g', 17).toStdString();
      }
}

} // namespace
} // namespace nm

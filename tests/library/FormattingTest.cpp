/*
 * Checks the formatting functions against tables of inputs and the exact text or value expected
 * for each. The tests share nothing but settings(), which hands every caller a fresh settings
 * object, so they can run in any order. Most functions under test take those settings as an
 * argument, which lets the expected decimal mark and date order be fixed here. Table rows are
 * checked with EXPECT macros, so one wrong row is reported with its inputs and the rest still run.
 */
#include "library/calendar/Formatting.h"

#include "platform/Exception.h"
#include "tests/library/CalendarTestSupport.h"

#include <gtest/gtest.h>

namespace nm::formatting {
namespace {

using test::at;

// Settings with a full stop or a comma as decimal separator, and no grouping.
TFormatSettings settings(QChar decimal) {
  // Fields not set below keep the values of DefaultFormatSettings.
  TFormatSettings fs = DefaultFormatSettings();
  fs.DecimalSeparator = decimal;
  // A null QChar stands for no grouping mark; a test that wants grouping has to set one itself.
  fs.ThousandSeparator = QChar();
  fs.DateSeparator = u'/';
  // Day first, which is the order of the date texts used in TypeTests.
  fs.ShortDateFormat = QStringLiteral("dd/mm/yyyy");
  return fs;
}

// Shown decimals are rounded with halves away from zero: 0.125 at two decimals is 12.5 hundredths
// and gives 13. With zero or negative decimals the fraction is cut instead, so 12.9 gives 12, and
// the separator is still written, as in "12.". In -0.001 at two decimals no digit but zero is
// left, so the minus sign goes too.
TEST(FormatearNumero, WholePartSeparatorAndFixedDecimals) {
  const struct {
    long double number;
    const char *separator;
    int16_t decimals;
    const char *expected;
  } cases[] = {
      {1234.56L, ".", 2, "1234.56"},
      {2.05L, ".", 2, "2.05"},
      {7, ".", 2, "7.00"},
      {12.5L, ".", 0, "12."},
      {1234.5L, ",", 2, "1234,50"},
      {1234.56L, "", 2, "123456"},
      {0.125L, ".", 2, "0.13"},
      {0.004L, ".", 3, "0.004"},
      {12.9L, "", 0, "12"},
      // Digits that round up to 10^decimals carry into the whole part.
      {0.995L, ".", 2, "1.00"},
      {9.9996L, ".", 3, "10.000"},
      {0.96L, ",", 1, "1,0"},
      // The sign goes in front of the whole part, and only when something non-zero shows.
      {-1234.56L, ".", 2, "-1234.56"},
      {-0.5L, ".", 2, "-0.50"},
      {-2.995L, ".", 2, "-3.00"},
      {-0.001L, ".", 2, "0.00"},
      {-7, "", 0, "-7"},
      // Negative decimals show no digits, like zero decimals.
      {12.5L, ".", -2, "12."},
  };
  for (const auto &c : cases)
    EXPECT_EQ(FormatearNumero(c.number, QString::fromLatin1(c.separator), c.decimals),
              QString::fromLatin1(c.expected))
        << static_cast<double>(c.number) << " sep '" << c.separator << "' decimals " << c.decimals;
  // Callers holding doubles get the same digits.
  EXPECT_EQ(FormatearNumero(0.995, QStringLiteral("."), 2), QStringLiteral("1.00"));
  // The nearest doubles to 0.995 and 2.05 lie slightly below those numbers. Taken exactly, 0.995
  // is 99.4999… hundredths, which would round to 0.99, so these checks fail if a double is widened
  // and rounded without allowing for that.
  EXPECT_EQ(FormatearNumero(2.05, QStringLiteral("."), 2), QStringLiteral("2.05"));
  EXPECT_EQ(FormatearNumero(1234.56, QStringLiteral("."), 2), QStringLiteral("1234.56"));
}

// Cut 'D' drops characters from the right end and 'I' from the left, so "ABCDEF" at 4 gives "ABCD"
// or "CDEF". Justify 'D' puts the fill in front and 'I' puts it behind. The codes are capitals,
// and an unknown one gives an empty text, but only when it is needed: "ABC" at length 3 comes back
// whole even with 'X' for both. A length of zero or less gives an empty text.
TEST(CorregirLongitud, FillsOrCutsToTheLength) {
  const struct {
    int16_t length;
    const char *text;
    char cut, fill, justify;
    const char *expected;
  } cases[] = {
      {5, "123", 'D', '0', 'D', "00123"},   {5, "ABC", 'D', ' ', 'I', "ABC  "},
      {4, "ABCDEF", 'D', ' ', 'D', "ABCD"}, {4, "ABCDEF", 'I', ' ', 'D', "CDEF"},
      {3, "ABC", 'X', ' ', 'X', "ABC"},     {5, "ABC", 'D', ' ', 'X', ""},
      {4, "ABCDEF", 'X', ' ', 'D', ""},     {4, "ABCDEF", 'd', ' ', 'D', ""},
      {5, "ABC", 'D', ' ', 'i', ""},        {0, "ABC", 'D', ' ', 'D', ""},
      {0, "", 'X', ' ', 'X', ""},           {-2, "ABC", 'I', ' ', 'D', ""},
      {3, "", 'D', '*', 'I', "***"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(CorregirLongitud(c.length, QString::fromLatin1(c.text), QChar(c.cut), QChar(c.fill),
                               QChar(c.justify)),
              QString::fromLatin1(c.expected))
        << c.length << " '" << c.text << "' cut " << c.cut << " fill '" << c.fill << "' justify "
        << c.justify;
}

// Both separators run through the same expectations, so a decimal comma in the settings must not
// reach the result. One third shows the precision: 15 significant digits.
TEST(FStFormatearFlotante, AlwaysAFullStop) {
  for (const QChar decimal : {QChar(u'.'), QChar(u',')}) {
    const TFormatSettings fs = settings(decimal);
    EXPECT_EQ(FStFormatearFlotante(1234.5L, fs), QStringLiteral("1234.5"));
    EXPECT_EQ(FStFormatearFlotante(0.1L, fs), QStringLiteral("0.1"));
    EXPECT_EQ(FStFormatearFlotante(-2.25L, fs), QStringLiteral("-2.25"));
    EXPECT_EQ(FStFormatearFlotante(1.0L / 3, fs), QStringLiteral("0.333333333333333"));
    EXPECT_EQ(FStFormatearFlotante(42, fs), QStringLiteral("42"));
  }
}

// The result is a number, not text, so the pattern serves only to choose the rounding. Halves go
// away from zero, as -2.5 to -3 shows.
TEST(FormatearFloat, RoundsToWhatThePatternShows) {
  const TFormatSettings point = settings(u'.'), comma = settings(u',');
  EXPECT_EQ(FormatearFloat(QStringLiteral("0.00"), 2.675L, point), 2.67) << "binary 2.67499…";
  EXPECT_EQ(FormatearFloat(QStringLiteral("0.00"), 0.125L, point), static_cast<double>(0.13));
  EXPECT_EQ(FormatearFloat(QStringLiteral("0"), -2.5L, comma), -3);
  EXPECT_EQ(FormatearFloat(QStringLiteral("0.0"), 1234.56L, comma), static_cast<double>(1234.6));
  EXPECT_THROW(FormatearFloat(QStringLiteral("#,##0.00"), 1234567.891L,
                              [] {
                                // settings() leaves grouping off, so this call turns it on to make
                                // the pattern produce 1,234,567.89. Text with grouping marks does
                                // not convert to a number, hence EConvertError; the literal "$" in
                                // the next check fails in the same way.
                                TFormatSettings fs = settings(u'.');
                                fs.ThousandSeparator = u',';
                                return fs;
                              }()),
               EConvertError);
  EXPECT_THROW(FormatearFloat(QStringLiteral("\"$\"0.00"), 3.5L, point), EConvertError);
}

// The third argument is the default, and it goes through the pattern as well: null with 1.5 gives
// "1.50". Text that reads as a number counts as one, so "3.456" and 3.456 give the same result.
TEST(FormatFloatDef, FormatsTheValueWhenItIsANumberElseTheDefault) {
  const TFormatSettings fs = settings(u'.');
  const QString pattern = QStringLiteral("0.00");
  EXPECT_EQ(FormatFloatDef(pattern, Variant(QStringLiteral("abc")), 0, fs), QStringLiteral("0.00"));
  EXPECT_EQ(FormatFloatDef(pattern, Variant(3.456), 0, fs), QStringLiteral("3.46"));
  EXPECT_EQ(FormatFloatDef(pattern, Variant(QStringLiteral("3.456")), 0, fs),
            QStringLiteral("3.46"));
  EXPECT_EQ(FormatFloatDef(pattern, Null(), 1.5L, fs), QStringLiteral("1.50"));
  EXPECT_EQ(FormatFloatDef(pattern, Variant(int32_t(7)), 0, fs), QStringLiteral("7.00"));
}

// The month (3) and the minute (7) differ so that the two meanings of MM can be told apart: after
// the hour it is the minute, which makes "HH:MM" give 14:07 and not 14:03. An AM/PM or A/P mark
// switches to the 12-hour clock, and the mark comes out in lower case even when the pattern has it
// in capitals.
TEST(FormatearFecha, PatternLettersInAnyCase) {
  const TFormatSettings fs = settings(u'.');
  const TDateTime value = at(2024, 3, 5, 14, 7, 9);
  const struct {
    const char *pattern;
    const char *expected;
  } cases[] = {
      {"DD/MM/YYYY", "05/03/2024"}, {"dd/mm/yyyy", "05/03/2024"}, {"YYYYMMDD", "20240305"},
      {"HH:NN:SS", "14:07:09"},     {"H:NN AM/PM", "2:07 pm"},    {"h:nn A/P", "2:07 p"},
      {"Dd-Mm-yY", "05-03-24"},     {"HH:MM", "14:07"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(FormatearFecha(value, QString::fromLatin1(c.pattern), fs),
              QString::fromLatin1(c.expected))
        << c.pattern;
}

// The choice is case-sensitive: capital 'C' gives the full name, while 'c' and 'A' both give the
// abbreviation.
TEST(NombreMes, FullNamesWithCAndAbbreviationsOtherwise) {
  const char *full[] = {"ENERO", "FEBRERO", "MARZO",      "ABRIL",   "MAYO",      "JUNIO",
                        "JULIO", "AGOSTO",  "SEPTIEMBRE", "OCTUBRE", "NOVIEMBRE", "DICIEMBRE"};
  const char *abbreviated[] = {"ENE", "FEB", "MAR", "ABR", "MAY", "JUN",
                               "JUL", "AGO", "SEP", "OCT", "NOV", "DIC"};
  for (int16_t m = 1; m <= 12; ++m) {
    EXPECT_EQ(NombreMes(m, u'C'), QString::fromLatin1(full[m - 1])) << "month " << m;
    EXPECT_EQ(NombreMes(m, u'c'), QString::fromLatin1(abbreviated[m - 1])) << "month " << m;
    EXPECT_EQ(NombreMes(m, u'A'), QString::fromLatin1(abbreviated[m - 1])) << "month " << m;
  }
  // Months outside 1 to 12 give an empty text rather than an error, with either kind of name.
  for (const int16_t m : {int16_t(0), int16_t(13), int16_t(-1), int16_t(32767)}) {
    EXPECT_EQ(NombreMes(m, u'C'), QString()) << "month " << m;
    EXPECT_EQ(NombreMes(m, u'X'), QString()) << "month " << m;
  }
}

// A date is stored as a serial number, 45356 being 2024-03-05, so numeric values pass as dates and
// date values pass as numbers. Text is judged by what it reads as: "12.5" is a number but no date,
// although the double 2.5 passes as both.
TEST(TypeTests, DatesAndNumbersUnderVariantConversion) {
  const TFormatSettings fs = settings(u'.');
  const struct {
    Variant value;
    bool date;
    bool number;
    const char *what;
  } cases[] = {
      {Variant(int32_t(5)), true, true, "integer"},
      {Variant(2.5), true, true, "double"},
      {Variant::FromDate(45356), true, true, "date"},
      {Variant(QStringLiteral("05/03/2024")), true, false, "text of a date"},
      {Variant(QStringLiteral("12.5")), false, true, "text of a number"},
      {Variant(QStringLiteral("abc")), false, false, "other text"},
      {Variant(QStringLiteral("31/02/2024")), false, false, "text of an impossible date"},
      {Null(), false, false, "null"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(EsFecha(c.value, fs), c.date) << c.what;
    EXPECT_EQ(EsNumero(c.value, fs), c.number) << c.what;
  }
  // A variant array is no number; EsNumero never fails.
  EXPECT_FALSE(EsNumero(VarArrayOf({Variant(int32_t(1))}), fs));
}

// The result holds the greater left bound and the smaller right bound. [1, 10] and [5, 20] give
// [5, 10]; ranges that touch, such as [1, 5] and [5, 9], share one point; for [1, 4] and [5, 9]
// the left bound 5 would exceed the right bound 4, so both elements are null. Bounds are compared
// as variants, which is why texts and dates work too.
TEST(IntersecRangNum, OverlapOfTwoRanges) {
  const auto i = [](int v) { return Variant(int32_t(v)); };
  const struct {
    Variant l1, r1, l2, r2;
    Variant left, right;
  } cases[] = {
      {i(1), i(10), i(5), i(20), i(5), i(10)},
      {i(1), i(5), i(5), i(9), i(5), i(5)},
      {i(1), i(4), i(5), i(9), Null(), Null()},
      {i(5), i(20), i(1), i(10), i(5), i(10)},
      {i(1), i(20), i(5), i(10), i(5), i(10)},
      {i(3), i(3), i(3), i(3), i(3), i(3)},
      {Variant(QStringLiteral("B")), Variant(QStringLiteral("M")), Variant(QStringLiteral("D")),
       Variant(QStringLiteral("Z")), Variant(QStringLiteral("D")), Variant(QStringLiteral("M"))},
      {Variant::FromDate(45000), Variant::FromDate(45100), Variant::FromDate(45050),
       Variant::FromDate(45200), Variant::FromDate(45050), Variant::FromDate(45100)},
  };
  for (const auto &c : cases) {
    const TArrayVar r = IntersecRangNum(c.l1, c.r1, c.l2, c.r2);
    EXPECT_TRUE(r[0] == c.left && r[1] == c.right)
        << "[" << VarToStr(c.l1).toStdString() << ", " << VarToStr(c.r1).toStdString() << "] and ["
        << VarToStr(c.l2).toStdString() << ", " << VarToStr(c.r2).toStdString() << "] gave ["
        << VarToStr(r[0]).toStdString() << ", " << VarToStr(r[1]).toStdString() << "]";
  }
  // On a tie the second range's bound is the one taken.
  const TArrayVar tie =
      IntersecRangNum(Variant(int32_t(5)), Variant(int32_t(9)), Variant(5.0), Variant(9.0));
  // 5 and 5.0 compare equal, so only the variant type tells which range the bound came from.
  EXPECT_EQ(tie[0].VarType(), varDouble);
  EXPECT_EQ(tie[1].VarType(), varDouble);
  EXPECT_TRUE(IntersecRangNum(Variant(int32_t(1)), Variant(int32_t(4)), Variant(int32_t(5)),
                              Variant(int32_t(9)))[0]
                  .IsNull());
}

} // namespace
} // namespace nm::formatting

/*
 * Checks the conversions between TDateTime values and text in both directions: formatting by
 * pattern, then parsing of dates, times and the two together. Settings are passed explicitly to
 * each conversion, so separators, field order and names come from them and not from the machine's
 * locale. The Try functions report bad text by returning false, while the plain ones throw
 * EConvertError, in two cases with the Spanish message checked. Expectations for missing or short
 * years are computed from today's date, so they move with the calendar. The last test joins both
 * directions in a round trip.
 */
#include "platform/DateFormat.h"
#include "platform/Exception.h"

#include "FormatTestSupport.h"

#include <gtest/gtest.h>

namespace nm {
namespace {

using test::GermanSettings;
using test::UsSettings;

// An afternoon hour tells 12-hour from 24-hour output, and the one-digit month, day, minute and
// second, with a two-digit millisecond, make zero padding visible.
const TDateTime kMoment = EncodeDateTime(2024, 3, 5, 14, 7, 9, 45);

// An empty pattern acts as "c", the short date followed by the long time. Letters that are no
// specifier, such as "q!", are copied through, and quoted text loses its quotes.
TEST(FormatDateTime, EachSpecifier) {
  const TFormatSettings us = UsSettings();
  struct Case {
    // Runs longer than a specifier's longest form act as that form: "hhh" as "hh", "mmmmm" as
    // "mmmm". "mm" means minutes when it follows an hour, even across a quoted literal, and the
    // month otherwise, so "hh mm" gives "14 07" but "mm:ss" gives "03:09".
    const char *pattern;
    // "c" leaves the time out at exactly midnight, which is why the plain date and the value 0,
    // the epoch of 12/30/1899, print no hour.
    TDateTime value;
    // An am/pm marker turns the hour before it into 12-hour form, so the formatter has to know of
    // it before writing "h": 14 becomes 2 and 0 becomes 12. "am/pm" and "a/p" keep the letter case
    // of the pattern, so "Am/Pm" yields "Pm".
    const char *expected;
  } cases[] = {
      {"c", kMoment, "3/5/2024 2:07:09 PM"},
      {"", kMoment, "3/5/2024 2:07:09 PM"},
      {"c", EncodeDate(2024, 3, 5), "3/5/2024"},
      {"c", 0, "12/30/1899"},
      {"ddddd", kMoment, "3/5/2024"},
      {"dddddd", kMoment, "Tuesday, March 5, 2024"},
      {"ddddddd", kMoment, "Tuesday, March 5, 2024"},
      {"t", kMoment, "2:07 PM"},
      {"tt", kMoment, "2:07:09 PM"},
      {"d/m/yy", kMoment, "5/3/24"},
      {"dd/mm/yyyy", kMoment, "05/03/2024"},
      {"ddd dddd mmm mmmm", kMoment, "Tue Tuesday Mar March"},
      {"mmmmm", kMoment, "March"},
      {"h:n:s", kMoment, "14:7:9"},
      {"hh:nn:ss.zzz", kMoment, "14:07:09.045"},
      {"z zz", kMoment, "45 045"},
      {"yyyy-mm-dd hh:mm", kMoment, "2024-03-05 14:07"},
      {"YYYY-MM-DD HH:NN:SS", kMoment, "2024-03-05 14:07:09"},
      {"mm:ss", kMoment, "03:09"},
      {"hh mm", kMoment, "14 07"},
      {"hh' h 'mm", kMoment, "14 h 07"},
      {"yyy", kMoment, "2024"},
      {"hhh", kMoment, "14"},
      {"yyyy", EncodeDate(5, 1, 1), "0005"},
      {"h:nn am/pm", kMoment, "2:07 pm"},
      {"h:nn AM/PM", kMoment, "2:07 PM"},
      {"h:nn Am/Pm", kMoment, "2:07 Pm"},
      {"h:nn a/p", kMoment, "2:07 p"},
      {"h:nn A/P", EncodeTime(9, 5, 0, 0), "9:05 A"},
      {"hh:nn AMPM", EncodeTime(0, 5, 0, 0), "12:05 AM"},
      {"hh:nn AMPM", EncodeTime(12, 0, 0, 0), "12:00 PM"},
      {"\"literal\" 'x' yyyy", kMoment, "literal x 2024"},
      {"dd\"/\"mm", kMoment, "05/03"},
      {"q!", kMoment, "q!"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(FormatDateTime(QString::fromUtf8(c.pattern), c.value, us),
              QString::fromUtf8(c.expected))
        << "pattern '" << c.pattern << "' on " << c.value;
}

TEST(FormatDateTime, SeparatorsComeFromTheSettings) {
  // The "/" in a pattern stands for the date separator of the settings, and ":" likewise for the
  // time separator.
  EXPECT_EQ(FormatDateTime(QStringLiteral("dd/mm/yyyy"), kMoment, GermanSettings()),
            QStringLiteral("05.03.2024"));
  TFormatSettings dots = UsSettings();
  dots.TimeSeparator = QLatin1Char('.');
  EXPECT_EQ(FormatDateTime(QStringLiteral("hh:nn"), kMoment, dots), QStringLiteral("14.07"));
}

TEST(FormatDateTime, SpanishDefaultsAndShortcuts) {
  const TFormatSettings es = DefaultFormatSettings();
  // Without the quotes, the "d" of "de" would be read as a day specifier.
  EXPECT_EQ(FormatDateTime(QStringLiteral("dddd d 'de' mmmm"), kMoment, es),
            QStringLiteral("martes 5 de marzo"));
  EXPECT_EQ(FormatDateTime(QStringLiteral("ddd mmm"), EncodeDate(2024, 8, 7), es),
            QStringLiteral("mié ago"));
  EXPECT_EQ(DateToStr(kMoment, es), QStringLiteral("05/03/2024"));
  EXPECT_EQ(TimeToStr(kMoment, es), QStringLiteral("14:07:09"));
  EXPECT_EQ(DateTimeToStr(kMoment, es), QStringLiteral("05/03/2024 14:07:09"));
  // A value at midnight prints as a date alone, unlike the one above.
  EXPECT_EQ(DateTimeToStr(EncodeDate(2024, 3, 5), es), QStringLiteral("05/03/2024"));
}

TEST(StrToDate, AcceptsTheClassicForms) {
  const TFormatSettings us = UsSettings();
  // Text without a year, such as "3/5", takes the current one.
  const int year = QDate::currentDate().year();
  struct Case {
    const char *text;
    // Four digits are taken literally: "0024" is the year 24 and does not pass through the century
    // window.
    int y, m, d;
  } cases[] = {
      {"3/5/2024", 2024, 3, 5},  {" 3/5/2024", 2024, 3, 5},  {"3 / 5 / 2024", 2024, 3, 5},
      {"3/5/2024 ", 2024, 3, 5}, {"03/05/2024", 2024, 3, 5}, {"3/5", year, 3, 5},
      {"1/1/0024", 24, 1, 1},    {"2/29/2024", 2024, 2, 29}, {"12/31/9999", 9999, 12, 31},
  };
  for (const auto &c : cases) {
    // Starts at a value no row expects, so a success that stored nothing would be caught.
    TDateTime r = -1;
    ASSERT_TRUE(TryStrToDate(QString::fromUtf8(c.text), r, us)) << "'" << c.text << "'";
    EXPECT_EQ(r, EncodeDate(c.y, c.m, c.d)) << "'" << c.text << "'";
  }
  TDateTime r;
  // A trailing separator with no year after it is accepted once day and month are both there; "3/"
  // is refused further down.
  ASSERT_TRUE(TryStrToDate(QStringLiteral("5.3."), r, GermanSettings()));
  EXPECT_EQ(r, EncodeDate(year, 3, 5));
  TFormatSettings ymd = UsSettings();
  // The order of the fields is taken from ShortDateFormat, so the same parser reads year first
  // here.
  ymd.ShortDateFormat = QStringLiteral("yyyy/mm/dd");
  ASSERT_TRUE(TryStrToDate(QStringLiteral("2024/3/5"), r, ymd));
  EXPECT_EQ(r, EncodeDate(2024, 3, 5));
  EXPECT_EQ(StrToDate(QStringLiteral("05/03/2024"), DefaultFormatSettings()),
            EncodeDate(2024, 3, 5));
}

TEST(StrToDate, TwoDigitYearsUseTheCenturyWindow) {
  const TFormatSettings us = UsSettings();
  const int current = QDate::currentDate().year();
  // The window covers the hundred years from cutoff to cutoff + 99. If the current year were 2024,
  // the cutoff would be 1974: 75 gives 1975, while 24 first gives 1924, which is below the cutoff
  // and moves on to 2024.
  const int cutoff = current - 50;
  for (int yy : {0, 1, 24, 49, 50, 68, 75, 76, 99}) {
    int expected = cutoff / 100 * 100 + yy;
    if (expected < cutoff)
      expected += 100;
    TDateTime r;
    const QString text = QStringLiteral("1/1/%1").arg(yy, 2, 10, QLatin1Char('0'));
    ASSERT_TRUE(TryStrToDate(text, r, us)) << text.toStdString();
    EXPECT_EQ(YearOf(r), expected) << text.toStdString();
    EXPECT_GE(YearOf(r), cutoff);
    EXPECT_LT(YearOf(r), cutoff + 100);
  }
  TDateTime r;
  ASSERT_TRUE(TryStrToDate(QStringLiteral("1/1/7"), r, us));
  // A one-digit year goes through the window too, and stays 2007 until the cutoff passes it.
  EXPECT_EQ(YearOf(r), 2007 < cutoff ? 2107 : 2007);
}

TEST(StrToDate, RefusesOtherForms) {
  const TFormatSettings us = UsSettings();
  // Wrong separators, missing or extra parts, signs, trailing text and values off the calendar all
  // fail; a time after the date is not ignored either.
  for (const char *bad :
       {"", " ", "3-5-2024", "3", "3/", "2/30/2024", "13/5/2024", "3/5/2024 10:00", "3/5/2024x",
        "a/b/c", "3//5", "0/5/2024", "3/5/0000", "-3/5/2024", "3/5/2024/1", "3.5.2024"}) {
    TDateTime r = 7;
    EXPECT_FALSE(TryStrToDate(QString::fromUtf8(bad), r, us)) << "'" << bad << "'";
  }
  TDateTime r;
  EXPECT_FALSE(TryStrToDate(QStringLiteral("5/3/2024"), r, GermanSettings()));
  try {
    // The form is right for day-first settings, so only the calendar check can refuse it.
    StrToDate(QStringLiteral("31/02/2024"), DefaultFormatSettings());
    FAIL();
  } catch (const EConvertError &e) {
    EXPECT_EQ(e.Message(), QStringLiteral("'31/02/2024' no es una fecha válida"));
  }
  EXPECT_EQ(StrToDateDef(QStringLiteral("x"), 42, us), 42);
}

TEST(StrToTime, TimeSyntax) {
  const TFormatSettings us = UsSettings();
  struct Case {
    const char *text;
    int h, n, s, z;
  } good[] = {
      {"10:30", 10, 30, 0, 0},   {"10:30:15", 10, 30, 15, 0},   {"10:30:15.250", 10, 30, 15, 250},
      {"2:30 PM", 14, 30, 0, 0}, {"2:30 pm", 14, 30, 0, 0},     {"12:00 AM", 0, 0, 0, 0},
      {"12:00 PM", 12, 0, 0, 0}, {" 23:59:59 ", 23, 59, 59, 0},
  };
  for (const auto &c : good) {
    TDateTime r;
    ASSERT_TRUE(TryStrToTime(QString::fromUtf8(c.text), r, us)) << "'" << c.text << "'";
    // The comparison is exact, so parser and EncodeTime must arrive at the same fraction of a day.
    EXPECT_EQ(r, EncodeTime(c.h, c.n, c.s, c.z)) << "'" << c.text << "'";
  }
  // A lone hour, a bare "p" and a fourth part after a colon are refused, and so is 13 with PM,
  // since a marker limits the hour to 12.
  for (const char *bad :
       {"10", "10:30p", "24:00", "10:61", "25:00", "13:00 PM", "", "10:30:15:1"}) {
    TDateTime r;
    EXPECT_FALSE(TryStrToTime(QString::fromUtf8(bad), r, us)) << "'" << bad << "'";
  }
  EXPECT_THROW(StrToTime(QStringLiteral("x"), us), EConvertError);
}

TEST(StrToDateTime, DateThenOptionalTime) {
  const TFormatSettings us = UsSettings();
  EXPECT_EQ(StrToDateTime(QStringLiteral("3/5/2024"), us), EncodeDate(2024, 3, 5));
  EXPECT_EQ(StrToDateTime(QStringLiteral("3/5/2024 10:00"), us),
            EncodeDateTime(2024, 3, 5, 10, 0, 0, 0));
  EXPECT_EQ(StrToDateTime(QStringLiteral("3/5/2024  2:07:09 PM"), us),
            EncodeDateTime(2024, 3, 5, 14, 7, 9, 0));
  // Before the epoch the time fraction counts away from zero: day -1 at 06:00 is -1.25, not -0.75.
  EXPECT_EQ(StrToDateTime(QStringLiteral("12/29/1899 06:00"), us), -1.25);
  try {
    // The date part is valid, yet the bad hour fails the whole text, and the message quotes all of
    // it.
    StrToDateTime(QStringLiteral("3/5/2024 25:00"), us);
    FAIL();
  } catch (const EConvertError &e) {
    EXPECT_EQ(e.Message(), QStringLiteral("'3/5/2024 25:00' no es una fecha y hora válida"));
  }
}

TEST(StrToDate, RoundTripsWithDateToStr) {
  const TFormatSettings es = DefaultFormatSettings();
  // Steps of 9973 days, about 27 years, sample the whole range from year 1 to 9999. Whole days are
  // needed because DateToStr drops the time, and years must be written with four digits, or the
  // early ones would come back through the century window.
  for (TDateTime d = EncodeDate(1, 1, 1); d <= EncodeDate(9999, 12, 31); d += 9973)
    EXPECT_EQ(StrToDate(DateToStr(d, es), es), d) << DateToStr(d, es).toStdString();
}

} // namespace
} // namespace nm

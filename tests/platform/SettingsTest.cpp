/*
 * Checks the format settings at three levels: the one record of the process, the built-in Spanish
 * defaults, and a record built from environment variables. EnvGuard puts the variables back after
 * the test that changes them, so the other tests still see the environment the process started
 * with.
 */
#include "platform/FormatSettings.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace nm {
namespace {

// Sets environment variables for one scope and restores them afterwards.
class EnvGuard {
public:
  // The old value is saved before it is overwritten. Only the pointer to the name is kept, so the
  // name must outlive the guard, as a string literal does.
  void set(const char *name, const char *value) {
    saved_.emplace_back(name, qEnvironmentVariableIsSet(name)
                                  ? std::optional<QByteArray>(qgetenv(name))
                                  : std::nullopt);
    qputenv(name, value);
  }
  ~EnvGuard() {
    // Restoring in reverse order lets the oldest saved value win when a name was set twice.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
      if (it->second)
        qputenv(it->first, *it->second);
      else
        qunsetenv(it->first);
  }

private:
  // An empty optional means that the variable was not set, which differs from being set to empty
  // text.
  std::vector<std::pair<const char *, std::optional<QByteArray>>> saved_;
};

TEST(FormatSettings, TheProcessRecordComesFromThePinnedEnvironment) {
  const TFormatSettings &fs = FormatSettings();
  EXPECT_EQ(fs.ShortDateFormat, QStringLiteral("dd/mm/yyyy"));
  EXPECT_EQ(fs.DateSeparator, QLatin1Char('/'));
  // The default is a comma, so a point here shows that the environment was applied.
  EXPECT_EQ(fs.DecimalSeparator, QLatin1Char('.'));
  EXPECT_EQ(&fs, &FormatSettings()) << "one record for the process";
}

TEST(FormatSettings, DefaultIsSpanish) {
  const TFormatSettings fs = DefaultFormatSettings();
  EXPECT_EQ(fs.LongMonthNames[0], QStringLiteral("enero"));
  EXPECT_EQ(fs.LongMonthNames[11], QStringLiteral("diciembre"));
  EXPECT_EQ(fs.LongDayNames[0], QStringLiteral("domingo"));
  EXPECT_EQ(fs.LongDayNames[3], QStringLiteral("miércoles"));
  EXPECT_EQ(fs.DecimalSeparator, QLatin1Char(','));
  EXPECT_EQ(fs.ThousandSeparator, QLatin1Char('.'));
  EXPECT_EQ(fs.TwoDigitYearCenturyWindow, 50);
}

TEST(FormatSettings, OverridesAndTheirLimits) {
  EnvGuard env;
  env.set("NIVARA_SHORTDATE", "yyyy-mm-dd");
  env.set("NIVARA_DATESEP", "-");
  // A separator must be a single character; a refused override leaves the default comma in place.
  env.set("NIVARA_DECIMALSEP", "..");
  env.set("NIVARA_THOUSANDSEP", "");
  env.set("NIVARA_LONGTIME", "hh:nn:ss.zzz");
  const TFormatSettings fs = FormatSettingsFromEnvironment();
  EXPECT_EQ(fs.ShortDateFormat, QStringLiteral("yyyy-mm-dd"));
  EXPECT_EQ(fs.DateSeparator, QLatin1Char('-'));
  EXPECT_EQ(fs.DecimalSeparator, QLatin1Char(',')) << "two characters are refused";
  EXPECT_TRUE(fs.ThousandSeparator.isNull()) << "empty means no grouping";
  EXPECT_EQ(fs.LongTimeFormat, QStringLiteral("hh:nn:ss.zzz"));
}

} // namespace
} // namespace nm

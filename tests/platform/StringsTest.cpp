/*
 * Checks the text helpers and the string list against fixed inputs and exact results. The free
 * functions take and return QString and count characters from 1, while TStringList counts its
 * items from 0. Each test builds its own values, so the tests need no order among themselves.
 * Inside a list test the order matters, because later checks read the list as earlier edits left
 * it.
 */
#include "platform/Strings.h"
#include "platform/Exception.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace nm {
namespace {

TEST(Strings, TrimStopsAtSpace) {
  // The no-break space lies above U+0020, so Trim keeps it, while the control character \x01 goes
  // with the blanks. QString::trimmed removes both blanks and no-break spaces and could not stand
  // in for Trim.
  const QString nbsp = QString(QChar(0x00A0));
  EXPECT_EQ(Trim(QStringLiteral(" \t\r\n x y \x01")), QStringLiteral("x y"));
  EXPECT_EQ(Trim(nbsp + QStringLiteral("x") + nbsp), nbsp + QStringLiteral("x") + nbsp);
  EXPECT_EQ(TrimLeft(QStringLiteral("  x  ")), QStringLiteral("x  "));
  EXPECT_EQ(TrimRight(QStringLiteral("  x  ")), QStringLiteral("  x"));
  EXPECT_EQ(Trim(QStringLiteral("   ")), QString());
}

TEST(Strings, CopyAndPosAreOneBased) {
  // An index below 1 is raised to 1 without shortening the count, so {-3, 5} still gives five
  // characters. A count past the end is cut, as {5, 100} gives "ef".
  struct Case {
    int index, count;
    const char *expected;
  } cases[] = {{1, 2, "ab"}, {0, 2, "ab"}, {-3, 5, "abcde"}, {5, 100, "ef"},
               {7, 1, ""},   {3, 0, ""},   {3, -1, ""},      {6, 1, "f"}};
  for (const auto &c : cases)
    EXPECT_EQ(Copy(QStringLiteral("abcdef"), c.index, c.count), QString::fromUtf8(c.expected))
        << "Copy('abcdef', " << c.index << ", " << c.count << ")";
  // The text to find comes first. Zero means no match, which positions starting at 1 leave free,
  // and an empty search text also gives 0.
  EXPECT_EQ(Pos(QStringLiteral("cd"), QStringLiteral("abcdef")), 3);
  EXPECT_EQ(Pos(QStringLiteral("CD"), QStringLiteral("abcdef")), 0);
  EXPECT_EQ(Pos(QString(), QStringLiteral("abc")), 0);
  // The search starts at position 2 and so passes the first "a", yet the result still counts from
  // the start of the whole text.
  EXPECT_EQ(PosEx(QStringLiteral("a"), QStringLiteral("abca"), 2), 4);
}

TEST(Strings, CaseAndComparison) {
  // Without the Ansi prefix only ASCII letters change case, so the ñ stays as it is.
  EXPECT_EQ(UpperCase(QStringLiteral("añb")), QStringLiteral("AñB"));
  EXPECT_EQ(AnsiUpperCase(QStringLiteral("añb")), QStringLiteral("AÑB"));
  EXPECT_EQ(LowerCase(QStringLiteral("AÑB")), QStringLiteral("aÑb"));
  // The result is the difference of the first unequal characters, here 97 - 66 = 31.
  EXPECT_EQ(CompareStr(QStringLiteral("a"), QStringLiteral("B")), 31);
  EXPECT_LT(CompareStr(QStringLiteral("ab"), QStringLiteral("abc")), 0);
  EXPECT_TRUE(SameText(QStringLiteral("Apple"), QStringLiteral("APPLE")));
  EXPECT_FALSE(SameText(QStringLiteral("ñ"), QStringLiteral("Ñ")));
  EXPECT_TRUE(AnsiSameText(QStringLiteral("ñ"), QStringLiteral("Ñ")));
}

TEST(Strings, StringReplaceFlags) {
  // Searching resumes after the inserted text, so replacing "a" by "aa" in "abab" ends with
  // "aabaab" instead of matching its own output. Matches do not overlap: "aaaa" holds two of "aa".
  // An empty search text leaves the input unchanged.
  struct Case {
    const char *s, *from, *to;
    TReplaceFlags flags;
    const char *expected;
  } cases[] = {
      {"aXbxcX", "x", "-", rfIgnoreCase, "a-bxcX"},
      {"aXbxcX", "x", "-", rfIgnoreCase | rfReplaceAll, "a-b-c-"},
      {"aXbxcX", "x", "-", rfReplaceAll, "aXb-cX"},
      {"aXbxcX", "x", "-", 0, "aXb-cX"},
      {"aaaa", "aa", "b", rfReplaceAll, "bb"},
      {"abc", "", "x", rfReplaceAll, "abc"},
      {"abab", "a", "aa", rfReplaceAll, "aabaab"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(StringReplace(QString::fromUtf8(c.s), QString::fromUtf8(c.from),
                            QString::fromUtf8(c.to), c.flags),
              QString::fromUtf8(c.expected))
        << c.s << " / " << c.from << " -> " << c.to << " flags " << c.flags;
  EXPECT_EQ(QuotedStr(QStringLiteral("O'Neil")), QStringLiteral("'O''Neil'"));
}

TEST(TStringList, UnsortedKeepsDuplicatesAndFindsWithoutCase) {
  TStringList l;
  EXPECT_EQ(l.Add(QStringLiteral("pera")), 0);
  EXPECT_EQ(l.Add(QStringLiteral("Apple")), 1);
  EXPECT_EQ(l.Add(QStringLiteral("pera")), 2);
  EXPECT_EQ(l.Count(), 3);
  // Lookup ignores case and returns the first match, so "PERA" gives 0 although index 2 matches
  // too.
  EXPECT_EQ(l.IndexOf(QStringLiteral("APPLE")), 1);
  EXPECT_EQ(l.IndexOf(QStringLiteral("PERA")), 0);
  EXPECT_EQ(l.IndexOf(QStringLiteral("uva")), -1);
  l.Insert(0, QStringLiteral("uva"));
  // Before the swap the list is uva, pera, Apple, pera.
  l.Exchange(0, 3);
  EXPECT_EQ(l.ToQStringList(), (QStringList{"pera", "pera", "Apple", "uva"}));
  l.Delete(1);
  // The last line gets its CR LF too.
  EXPECT_EQ(l.Text(), QStringLiteral("pera\r\nApple\r\nuva\r\n"));
  try {
    l.Strings(3);
    FAIL();
  } catch (const EStringListError &e) {
    EXPECT_EQ(e.Message(), QStringLiteral("Índice de lista fuera de límites (3)"));
  }
  EXPECT_THROW(l.Delete(-1), EStringListError);
}

TEST(TStringList, TextSplitsOnEveryLineBreak) {
  TStringList l;
  l.SetText(QStringLiteral("one\r\ntwo\nthree\rfour"));
  EXPECT_EQ(l.ToQStringList(), (QStringList{"one", "two", "three", "four"}));
  // A final break ends its line and does not open an empty one, whereas two breaks in a row, as
  // below, do leave an empty item between them.
  l.SetText(QStringLiteral("x\r\n"));
  EXPECT_EQ(l.Count(), 1);
  l.SetText(QStringLiteral("a\n\nb"));
  EXPECT_EQ(l.ToQStringList(), (QStringList{"a", "", "b"}));
  l.SetText(QString());
  EXPECT_EQ(l.Count(), 0);
}

TEST(TStringList, ValuesAndCommaText) {
  TStringList l;
  l.SetText(QStringLiteral("Clave=uno\nclave=dos\n otro = tres\nsin igual"));
  EXPECT_EQ(l.Values(QStringLiteral("CLAVE")), QStringLiteral("uno"));
  // Blanks around the equals sign belong to the name and the value; neither is trimmed.
  EXPECT_EQ(l.Values(QStringLiteral(" otro ")), QStringLiteral(" tres"));
  EXPECT_EQ(l.Values(QStringLiteral("falta")), QString());
  EXPECT_EQ(l.Names(0), QStringLiteral("Clave"));
  // The whole line is rewritten, so the name takes the caller's spelling: "Clave=uno" becomes
  // "clave=nuevo".
  l.SetValues(QStringLiteral("clave"), QStringLiteral("nuevo"));
  EXPECT_EQ(l.Strings(0), QStringLiteral("clave=nuevo"));
  l.SetValues(QStringLiteral("CLAVE"), QString());
  EXPECT_EQ(l.Values(QStringLiteral("clave")), QStringLiteral("dos")) << "'' deletes the first";
  // A name not yet in the list is appended as a new line.
  l.SetValues(QStringLiteral("nueva"), QStringLiteral("x"));
  EXPECT_EQ(l.Strings(l.Count() - 1), QStringLiteral("nueva=x"));

  TStringList c;
  // Comma text also splits at blanks outside quotes; with the last argument of SetDelimitedText
  // true, only the given delimiter splits and "a b" stays whole.
  c.SetCommaText(QStringLiteral("a b,\"c d\",e"));
  EXPECT_EQ(c.ToQStringList(), (QStringList{"a", "b", "c d", "e"}));
  c.SetDelimitedText(QStringLiteral("a b,\"c d\",e"), QLatin1Char(','), QLatin1Char('"'), true);
  EXPECT_EQ(c.ToQStringList(), (QStringList{"a b", "c d", "e"}));
  // A doubled quote inside a quoted item stands for one quote, and adjacent delimiters give an
  // empty item.
  c.SetDelimitedText(QStringLiteral("\"x\"\"y\",,z"), QLatin1Char(','), QLatin1Char('"'), true);
  EXPECT_EQ(c.ToQStringList(), (QStringList{"x\"y", "", "z"}));
}

} // namespace
} // namespace nm

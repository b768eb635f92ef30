/*
 * Checks two text helpers against tables of cases: one splits a phrase into words, the other cuts
 * the WHERE clause out of an SQL command. Both go by characters and not by SQL grammar, so the
 * rows also fix the results for keywords inside names and for unusual spacing.
 */
#include "library/calendar/SqlText.h"

#include "tests/library/CalendarTestSupport.h"

#include <gtest/gtest.h>

namespace nm::texts {
namespace {

TEST(SepararPalabras, OnlySpacesSeparateWords) {
  // Runs of spaces, and spaces at either end, yield no empty words.
  const struct {
    const char16_t *phrase;
    QStringList words;
  } cases[] = {
      {u"  a  b ", {u"a"_qs, u"b"_qs}},
      {u"a\tb c", {u"a\tb"_qs, u"c"_qs}},
      {u"\t", {}},
      {u"", {}},
      {u"   ", {}},
      {u"uno dos  tres", {u"uno"_qs, u"dos"_qs, u"tres"_qs}},
      // A word of control characters only is dropped; one with text keeps them.
      {u"a \r\n b\r\n", {u"a"_qs, u"b\r\n"_qs}},
      // Other Unicode spaces are not separators.
      {u"a\u00A0b", {u"a\u00A0b"_qs}},
      {u"\u00A0", {u"\u00A0"_qs}},
  };
  for (const auto &c : cases) {
    const QString phrase = QString::fromUtf16(c.phrase);
    EXPECT_EQ(SepararPalabras(phrase), c.words) << '"' << phrase.toStdString() << '"';
  }
}

// The clause starts at the first WHERE and stops one character before ORDER BY, or before GROUP BY
// when there is no ORDER BY. A closing keyword that comes ahead of WHERE gives an empty result.
TEST(SentenciaWhere, ClauseFromWhereToTheNextClause) {
  // Upper-casing ß gives SS, one character more, so offsets found in an upper-cased copy would cut
  // the original command in the wrong place.
  const struct {
    const char16_t *command;
    const char16_t *expected;
    const char *note;
  } cases[] = {
      {u"SELECT A FROM T WHERE X = 1", u"WHERE X = 1", "to the end"},
      {u"SELECT A FROM T WHERE X = 1 GROUP BY A", u"WHERE X = 1", "before GROUP BY"},
      {u"SELECT A FROM T WHERE X = 1 GROUP BY A ORDER BY B", u"WHERE X = 1 GROUP BY A",
       "ORDER BY wins"},
      {u"SELECT A FROM T WHERE X = 1 ORDER BY B", u"WHERE X = 1", "before ORDER BY"},
      {u"SELECT A FROM T", u"", "no WHERE"},
      {u"", u"", "empty"},
      {u"select a from t where x = 1 order by b", u"where x = 1", "lower case"},
      {u"Select a From t Where x = 1 Group By a", u"Where x = 1", "mixed case"},
      {u"SELECT A FROM T\r\nWHERE X = 1\r\nGROUP BY A", u"WHERE X = 1\r",
       "CR LF: only the LF before GROUP BY is left out"},
      {u"SELECT A FROM T\r\nWHERE X = 1\r\nGROUP BY A\r\nORDER BY B",
       u"WHERE X = 1\r\nGROUP BY A\r", "CR LF with both clauses"},
      {u"SELECT A FROM T\nWHERE X = 1\nORDER BY B\n", u"WHERE X = 1", "LF only"},
      {u"SELECT A FROM T GROUP BY A WHERE X", u"", "GROUP BY before WHERE"},
      {u"SELECT A FROM T ORDER BY A, WHERE_COL", u"", "ORDER BY before a WHERE inside a name"},
      {u"SELECT A FROM T WHERE X = 1 GROUP  BY A", u"WHERE X = 1 GROUP  BY A",
       "two spaces are no keyword"},
      {u"SELECT NOWHERE FROM T", u"WHERE FROM T", "first occurrence anywhere"},
      {u"SELECT 'straße' FROM T WHERE X = 'ß' ORDER BY A", u"WHERE X = 'ß'",
       "positions kept with letters whose upper case is longer"},
  };
  for (const auto &c : cases) {
    const QString command = QString::fromUtf16(c.command);
    EXPECT_EQ(SentenciaWhere(command), QString::fromUtf16(c.expected))
        << c.note << ": \"" << command.toStdString() << '"';
  }
}

} // namespace
} // namespace nm::texts

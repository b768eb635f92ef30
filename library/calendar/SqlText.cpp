#include "library/calendar/SqlText.h"

#include "platform/Strings.h"

namespace nm::texts {

TArrayPalabras SepararPalabras(const QString &pStFrase) {
  TArrayPalabras words;
  QString word;
  const auto flush = [&] {
    if (!Trim(word).isEmpty())
      words.append(word);
    word.clear();
  };
  for (const QChar c : pStFrase) {
    if (c == u' ')
      flush();
    else
      word.append(c);
  }
  flush();
  return words;
}

QString SentenciaWhere(const QString &commandText) {
  // ASCII upper-casing keeps every position of the copy equal to the original's; a full Unicode
  // mapping may lengthen text (ß becomes SS) and shift them.
  const QString upper = UpperCase(commandText);
  const int where = Pos(QStringLiteral("WHERE"), upper);
  if (where == 0)
    return {};
  int end = static_cast<int>(commandText.size()) + 1;
  if (const int group = Pos(QStringLiteral("GROUP BY"), upper); group > 0)
    end = group - 1;
  if (const int order = Pos(QStringLiteral("ORDER BY"), upper); order > 0)
    end = order - 1;
  return Copy(commandText, where, end - where);
}

} // namespace nm::texts

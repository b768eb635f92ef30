#pragma once

// Text helpers for query texts: they work on the SQL as plain text (keywords searched in an
// upper-cased copy), not on a parsed statement.

#include <QString>
#include <QStringList>

namespace nm::texts {

// The words of a phrase, in order.
using TArrayPalabras = QStringList;

// Splits at spaces only; a word is kept as written (tabs and line breaks stay inside it) unless
// it holds nothing but blanks and control characters.
TArrayPalabras SepararPalabras(const QString &pStFrase);

// The WHERE clause of a command text: from the first "WHERE" up to, not including, the
// character in front of the first "ORDER BY" (else of the first "GROUP BY"), or to the end.
// Keywords are found regardless of case; empty when there is no WHERE or a following clause
// stands before it.
QString SentenciaWhere(const QString &commandText);

} // namespace nm::texts

#pragma once

// String routines with the runtime's rules (positions are 1-based at this interface) and the
// string list.

#include <QString>
#include <QStringList>

namespace nm {

// Remove characters up to U+0020 (space and control characters) from the ends; U+00A0 and other
// Unicode spaces stay.
QString Trim(const QString &s);
QString TrimLeft(const QString &s);
QString TrimRight(const QString &s);

// 1-based; index < 1 counts as 1 without shortening count; count <= 0 or index past the end
// give ''.
QString Copy(const QString &s, int index, int count);
// 1-based index of the first occurrence, 0 when absent or when sub is empty; case-sensitive.
int Pos(const QString &sub, const QString &s);
// Same, searching from the 1-based offset.
int PosEx(const QString &sub, const QString &s, int offset = 1);

// ASCII letters only.
QString UpperCase(const QString &s);
QString LowerCase(const QString &s);
// Every letter (locale-independent Unicode case mapping).
QString AnsiUpperCase(const QString &s);
QString AnsiLowerCase(const QString &s);

// Ordinal difference (<0, 0, >0) and ASCII case-insensitive comparisons.
int CompareStr(const QString &a, const QString &b);
int CompareText(const QString &a, const QString &b);
bool SameText(const QString &a, const QString &b);
// Case-insensitive over every letter.
int AnsiCompareText(const QString &a, const QString &b);
bool AnsiSameText(const QString &a, const QString &b);

enum TReplaceFlag { rfReplaceAll = 1, rfIgnoreCase = 2 };
using TReplaceFlags = int;
// Without rfReplaceAll only the first occurrence is replaced; left to right, never re-scanned.
// An empty oldPattern returns s unchanged.
QString StringReplace(const QString &s, const QString &oldPattern, const QString &newPattern,
                      TReplaceFlags flags = 0);

// Text in single quotes with inner quotes doubled: O'Neil -> 'O''Neil'.
QString QuotedStr(const QString &s);
QString StringOfChar(QChar c, int count);

// Unsorted list that keeps insertion order and every duplicate. IndexOf and Values compare
// without regard to case. Out-of-range indexes raise EStringListError
// «Índice de lista fuera de límites (n)».
class TStringList {
public:
  TStringList() = default;

  int Count() const { return static_cast<int>(items_.size()); }
  const QString &Strings(int index) const;
  const QString &operator[](int index) const { return Strings(index); }
  void SetStrings(int index, const QString &value);

  // Appends and returns the new index.
  int Add(const QString &s);
  void Insert(int index, const QString &s);
  void Delete(int index);
  void Exchange(int a, int b);
  void Clear() { items_.clear(); }
  // First index whose text matches without regard to case, or -1.
  int IndexOf(const QString &s) const;
  void AddStrings(const TStringList &other);

  // Lines joined with CR LF, each followed by one; assigning splits on CR LF, LF and CR.
  QString Text() const;
  void SetText(const QString &text);

  // Comma-separated form: items quoted with '"', inner quotes doubled. Reading splits on ','
  // and, unless strictDelimiter, on blanks outside quotes.
  void SetCommaText(const QString &text);
  void SetDelimitedText(const QString &text, QChar delimiter = QLatin1Char(','),
                        QChar quote = QLatin1Char('"'), bool strictDelimiter = false);

  // name=value lines: Names/ValueFromIndex split at the first '='; Values finds the first line
  // whose name matches without regard to case ('' when none). Setting '' deletes the line;
  // setting a new name appends it.
  QString Names(int index) const;
  QString ValueFromIndex(int index) const;
  QString Values(const QString &name) const;
  void SetValues(const QString &name, const QString &value);
  int IndexOfName(const QString &name) const;

  const QStringList &ToQStringList() const { return items_; }
  static TStringList FromQStringList(const QStringList &items);

private:
  void check(int index) const;
  QStringList items_;
};

} // namespace nm

/*
 * Implements 1-based string helpers and a string list on top of QString and QStringList, shifting
 * positions to Qt's 0-based indexes inside the calls. Two kinds of case handling run side by side:
 * one changes ASCII letters alone, the other uses Unicode mapping, and the list's lookups go
 * through the Unicode one. The list holds plain lines; name=value pairs are found by searching
 * those lines at call time, so there is no separate key table to keep in step, and indexes shift
 * after a removal.
 */
#include "platform/Strings.h"

#include "platform/Exception.h"

namespace nm {

namespace {
bool low(QChar c) {
  return c.unicode() <= 0x20;
}
char16_t asciiUpper(char16_t c) {
  // The two ASCII letter cases lie 32 apart: 'a' (97) becomes 'A' (65), while 'ñ' is outside the
  // range and comes back as it was.
  return c >= u'a' && c <= u'z' ? c - 32 : c;
}
char16_t asciiLower(char16_t c) {
  return c >= u'A' && c <= u'Z' ? c + 32 : c;
}
} // namespace

QString Trim(const QString &s) {
  qsizetype b = 0, e = s.size();
  while (b < e && low(s[b]))
    ++b;
  while (e > b && low(s[e - 1]))
    --e;
  return s.mid(b, e - b);
}

QString TrimLeft(const QString &s) {
  qsizetype b = 0;
  while (b < s.size() && low(s[b]))
    ++b;
  return s.mid(b);
}

QString TrimRight(const QString &s) {
  qsizetype e = s.size();
  while (e > 0 && low(s[e - 1]))
    --e;
  return s.left(e);
}

QString Copy(const QString &s, int index, int count) {
  if (index < 1)
    index = 1;
  if (count <= 0 || index > s.size())
    return QString();
  return s.mid(index - 1, count);
}

int Pos(const QString &sub, const QString &s) {
  return PosEx(sub, s, 1);
}

int PosEx(const QString &sub, const QString &s, int offset) {
  if (sub.isEmpty() || offset < 1 || offset > s.size())
    return 0;
  // indexOf gives -1 when nothing is found, so the added 1 turns a miss into 0 and a hit into a
  // 1-based position: "c" in "abc" is 2 + 1 = 3.
  return static_cast<int>(s.indexOf(sub, offset - 1, Qt::CaseSensitive)) + 1;
}

QString UpperCase(const QString &s) {
  QString r = s;
  for (QChar &c : r)
    c = QChar(asciiUpper(c.unicode()));
  return r;
}

QString LowerCase(const QString &s) {
  QString r = s;
  for (QChar &c : r)
    c = QChar(asciiLower(c.unicode()));
  return r;
}

QString AnsiUpperCase(const QString &s) {
  return s.toUpper();
}
QString AnsiLowerCase(const QString &s) {
  return s.toLower();
}

int CompareStr(const QString &a, const QString &b) {
  const qsizetype n = std::min(a.size(), b.size());
  for (qsizetype i = 0; i < n; ++i)
    if (a[i] != b[i])
      return int(a[i].unicode()) - int(b[i].unicode());
  return static_cast<int>(a.size() - b.size());
}

int CompareText(const QString &a, const QString &b) {
  // Folding to upper case decides where the characters between the two letter ranges land: '_'
  // (95) sorts after "a", which is compared as 65.
  return CompareStr(UpperCase(a), UpperCase(b));
}
bool SameText(const QString &a, const QString &b) {
  return CompareText(a, b) == 0;
}

int AnsiCompareText(const QString &a, const QString &b) {
  return a.compare(b, Qt::CaseInsensitive);
}
bool AnsiSameText(const QString &a, const QString &b) {
  return AnsiCompareText(a, b) == 0;
}

QString StringReplace(const QString &s, const QString &oldPattern, const QString &newPattern,
                      TReplaceFlags flags) {
  // An empty pattern would match without moving `from` forward, so with rfReplaceAll the loop
  // below would not end.
  if (oldPattern.isEmpty())
    return s;
  const Qt::CaseSensitivity cs = (flags & rfIgnoreCase) ? Qt::CaseInsensitive : Qt::CaseSensitive;
  QString out;
  qsizetype from = 0;
  while (true) {
    qsizetype at = s.indexOf(oldPattern, from, cs);
    if (at < 0)
      break;
    out += QStringView(s).mid(from, at - from);
    out += newPattern;
    from = at + oldPattern.size();
    if (!(flags & rfReplaceAll))
      break;
  }
  out += QStringView(s).mid(from);
  return out;
}

QString QuotedStr(const QString &s) {
  QString r = s;
  r.replace(QLatin1Char('\''), QLatin1String("''"));
  return QLatin1Char('\'') + r + QLatin1Char('\'');
}

QString StringOfChar(QChar c, int count) {
  return count > 0 ? QString(count, c) : QString();
}

// ---- TStringList ----

void TStringList::check(int index) const {
  if (index < 0 || index >= Count())
    throw EStringListError(QStringLiteral("Índice de lista fuera de límites (%1)").arg(index));
}

const QString &TStringList::Strings(int index) const {
  check(index);
  return items_[index];
}

void TStringList::SetStrings(int index, const QString &value) {
  check(index);
  items_[index] = value;
}

int TStringList::Add(const QString &s) {
  items_.append(s);
  return Count() - 1;
}

void TStringList::Insert(int index, const QString &s) {
  // Unlike check(), this accepts index == Count(), which appends.
  if (index < 0 || index > Count())
    throw EStringListError(QStringLiteral("Índice de lista fuera de límites (%1)").arg(index));
  items_.insert(index, s);
}

void TStringList::Delete(int index) {
  check(index);
  items_.removeAt(index);
}

void TStringList::Exchange(int a, int b) {
  check(a);
  check(b);
  items_.swapItemsAt(a, b);
}

int TStringList::IndexOf(const QString &s) const {
  for (int i = 0; i < Count(); ++i)
    if (AnsiSameText(items_[i], s))
      return i;
  return -1;
}

void TStringList::AddStrings(const TStringList &other) {
  items_.append(other.items_);
}

// Each line carries its own CR LF, so an empty list gives '' and a list with one empty line gives
// a single CR LF; SetText reads both back as they were.
QString TStringList::Text() const {
  QString out;
  for (const QString &s : items_) {
    out += s;
    out += QLatin1String("\r\n");
  }
  return out;
}

void TStringList::SetText(const QString &text) {
  items_.clear();
  qsizetype start = 0, i = 0;
  while (i < text.size()) {
    QChar c = text[i];
    if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
      items_.append(text.mid(start, i - start));
      // CR LF counts as one break; without this step the LF would add an empty line.
      if (c == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n'))
        ++i;
      start = i + 1;
    }
    ++i;
  }
  // Text that ends in a break adds no empty last line: "a" plus CR LF gives one item, not two.
  if (start < text.size())
    items_.append(text.mid(start));
}

void TStringList::SetCommaText(const QString &text) {
  SetDelimitedText(text);
}

// Each pass reads one item, quoted or plain, then steps over the blanks and at most one delimiter
// behind it. A quote opens a quoted item only as the item's first character. So a b, "c d" gives
// the three items a, b and c d; with strictDelimiter it gives two, a b and the rest with its
// leading blank and its quotes.
void TStringList::SetDelimitedText(const QString &text, QChar delimiter, QChar quote,
                                   bool strictDelimiter) {
  items_.clear();
  const qsizetype n = text.size();
  qsizetype i = 0;
  auto isSep = [&](QChar c) {
    return c == delimiter || (!strictDelimiter && c.unicode() > 0 && c.unicode() <= 0x20);
  };
  if (!strictDelimiter)
    while (i < n && text[i].unicode() <= 0x20)
      ++i;
  while (i < n) {
    QString item;
    if (text[i] == quote) {
      ++i;
      while (i < n) {
        if (text[i] == quote) {
          if (i + 1 < n && text[i + 1] == quote) {
            item += quote;
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        item += text[i++];
      }
      // Text after the closing quote up to the next separator belongs to the item.
      while (i < n && !isSep(text[i]))
        item += text[i++];
    } else {
      while (i < n && !isSep(text[i]))
        item += text[i++];
    }
    items_.append(item);
    if (!strictDelimiter)
      while (i < n && text[i].unicode() <= 0x20 && text[i] != delimiter)
        ++i;
    if (i < n && text[i] == delimiter) {
      ++i;
      if (!strictDelimiter)
        while (i < n && text[i].unicode() <= 0x20)
          ++i;
      // A delimiter at the very end stands for one more empty item: "a," gives two items, while an
      // empty text gives none.
      if (i >= n)
        items_.append(QString());
    }
  }
}

QString TStringList::Names(int index) const {
  const QString &s = Strings(index);
  qsizetype eq = s.indexOf(QLatin1Char('='));
  return eq < 0 ? QString() : s.left(eq);
}

QString TStringList::ValueFromIndex(int index) const {
  const QString &s = Strings(index);
  qsizetype eq = s.indexOf(QLatin1Char('='));
  return eq < 0 ? QString() : s.mid(eq + 1);
}

int TStringList::IndexOfName(const QString &name) const {
  for (int i = 0; i < Count(); ++i) {
    qsizetype eq = items_[i].indexOf(QLatin1Char('='));
    if (eq >= 0 && AnsiSameText(items_[i].left(eq), name))
      return i;
  }
  return -1;
}

QString TStringList::Values(const QString &name) const {
  int i = IndexOfName(name);
  return i < 0 ? QString() : ValueFromIndex(i);
}

// A changed line takes the caller's spelling of the name: setting KEY to 2 turns key=1 into KEY=2.
void TStringList::SetValues(const QString &name, const QString &value) {
  int i = IndexOfName(name);
  if (value.isEmpty()) {
    if (i >= 0)
      items_.removeAt(i);
    return;
  }
  if (i < 0)
    items_.append(name + QLatin1Char('=') + value);
  else
    items_[i] = name + QLatin1Char('=') + value;
}

TStringList TStringList::FromQStringList(const QStringList &items) {
  TStringList l;
  l.items_ = items;
  return l;
}

} // namespace nm

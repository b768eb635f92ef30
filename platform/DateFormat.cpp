/*
 * Formats date-times by a letter pattern and reads them back from text, with the separators, names
 * and patterns of a TFormatSettings. Formatting splits the value once into Parts and walks the
 * pattern, calling itself for the letters that stand for a whole pattern. Parsing moves a Scanner
 * along the text: scanDate and scanTime each consume their portion, and the Try functions then
 * require that nothing is left. Those write their result only on success, and the StrTo functions
 * add an exception or a default value to them.
 */
#include "platform/DateFormat.h"

#include "platform/Exception.h"

namespace nm {

namespace {

QString pad(int v, int width) {
  return QString::number(v).rightJustified(width, QLatin1Char('0'));
}

bool startsWithCI(const QString &s, qsizetype i, QLatin1String what) {
  return s.mid(i, what.size()).compare(what, Qt::CaseInsensitive) == 0;
}

// True when an am/pm, a/p or ampm specifier appears at or after i (outside quotes).
bool twelveHourAhead(const QString &f, qsizetype i) {
  QChar quote;
  for (; i < f.size(); ++i) {
    QChar c = f[i];
    if (!quote.isNull()) {
      if (c == quote)
        quote = QChar();
      continue;
    }
    if (c == QLatin1Char('"') || c == QLatin1Char('\''))
      quote = c;
    else if (startsWithCI(f, i, QLatin1String("am/pm")) ||
             startsWithCI(f, i, QLatin1String("a/p")) || startsWithCI(f, i, QLatin1String("ampm")))
      return true;
  }
  return false;
}

struct Parts {
  int year, month, day, hour, min, sec, msec, dow; // dow 0 = Sunday
  bool hasTime;
};

Parts partsOf(TDateTime value) {
  Parts p{};
  DecodeDateTime(value, p.year, p.month, p.day, p.hour, p.min, p.sec, p.msec);
  // DayOfWeek counts from 1 for Sunday, while the day name tables are indexed from 0.
  p.dow = DayOfWeek(value) - 1;
  // Exact midnight counts as having no time, so the c specifier prints the date alone.
  p.hasTime = p.hour || p.min || p.sec || p.msec;
  return p;
}

// Appends the value to out as pattern f says; nested patterns append to the same text. Characters
// that are no specifier are copied unchanged.
void formatInto(QString &out, const QString &f, const Parts &p, TDateTime value,
                const TFormatSettings &fs, int depth) {
  if (depth > 3)
    return;          // a format that names itself through c/ddddd/t cannot recurse for ever
  char16_t last = 0; // last letter specifier, for the minutes rule
  for (qsizetype i = 0; i < f.size();) {
    QChar c = f[i];
    char16_t lc = c.toLower().unicode();
    if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
      qsizetype end = f.indexOf(c, i + 1);
      // An unclosed quote makes the rest of the pattern literal text.
      if (end < 0)
        end = f.size();
      out += f.mid(i + 1, end - i - 1);
      i = end + 1;
      continue;
    }
    if (c == QLatin1Char('/')) {
      out += fs.DateSeparator;
      ++i;
      continue;
    }
    if (c == QLatin1Char(':')) {
      out += fs.TimeSeparator;
      ++i;
      continue;
    }
    if (lc == u'a') {
      if (startsWithCI(f, i, QLatin1String("am/pm"))) {
        // Copied from the pattern to keep its letter case: at 15 hours "AM/PM" prints PM and
        // "am/pm" prints pm.
        out += p.hour < 12 ? f.mid(i, 2) : f.mid(i + 3, 2);
        i += 5;
      } else if (startsWithCI(f, i, QLatin1String("a/p"))) {
        out += p.hour < 12 ? f.mid(i, 1) : f.mid(i + 2, 1);
        i += 3;
      } else if (startsWithCI(f, i, QLatin1String("ampm"))) {
        out += p.hour < 12 ? fs.TimeAMString : fs.TimePMString;
        i += 4;
      } else {
        out += c;
        ++i;
        continue;
      }
      last = u'a';
      continue;
    }
    if (QStringLiteral("cdmyhnszt").contains(QChar(lc))) {
      qsizetype n = 1;
      // Repeated letters, in either case, form one specifier whose length selects the form.
      while (i + n < f.size() && f[i + n].toLower().unicode() == lc)
        ++n;
      // Separators and literals do not change last, so in "hh:mm" the m still follows h and means
      // minutes, while in "dd/mm" it follows d and means the month.
      const bool minutesHere = lc == u'm' && last == u'h';
      switch (lc) {
      case u'c':
        formatInto(out, fs.ShortDateFormat, p, value, fs, depth + 1);
        if (p.hasTime) {
          out += QLatin1Char(' ');
          formatInto(out, fs.LongTimeFormat, p, value, fs, depth + 1);
        }
        break;
      case u'd':
        if (n <= 2)
          out += pad(p.day, int(n));
        else if (n == 3)
          out += fs.ShortDayNames[p.dow];
        else if (n == 4)
          out += fs.LongDayNames[p.dow];
        else
          formatInto(out, n == 5 ? fs.ShortDateFormat : fs.LongDateFormat, p, value, fs, depth + 1);
        break;
      case u'm':
        if (minutesHere)
          out += pad(p.min, n >= 2 ? 2 : 1);
        else if (n <= 2)
          out += pad(p.month, int(n));
        else if (n == 3)
          out += fs.ShortMonthNames[p.month - 1];
        else
          out += fs.LongMonthNames[p.month - 1];
        break;
      case u'y':
        // 2005 prints as 05 for one or two letters and as 2005 for more.
        out += n <= 2 ? pad(p.year % 100, 2) : pad(p.year, 4);
        break;
      case u'h': {
        int h = p.hour;
        // A marker further on in this same pattern selects the 12-hour clock: 0 and 12 both print
        // as 12, and 15 as 3.
        if (twelveHourAhead(f, i + n)) {
          h %= 12;
          if (h == 0)
            h = 12;
        }
        out += pad(h, n >= 2 ? 2 : 1);
        break;
      }
      case u'n':
        out += pad(p.min, n >= 2 ? 2 : 1);
        break;
      case u's':
        out += pad(p.sec, n >= 2 ? 2 : 1);
        break;
      case u'z':
        out += pad(p.msec, n >= 2 ? 3 : 1);
        break;
      case u't':
        formatInto(out, n == 1 ? fs.ShortTimeFormat : fs.LongTimeFormat, p, value, fs, depth + 1);
        break;
      }
      last = lc;
      i += n;
      continue;
    }
    out += c;
    ++i;
  }
}

// ---- parsing ----

class Scanner {
public:
  // Keeps a reference, so the text must outlive the scanner.
  explicit Scanner(const QString &s) : s_(s) {}
  void blanks() {
    while (i_ < s_.size() && s_[i_] == QLatin1Char(' '))
      ++i_;
  }
  bool atEnd() const { return i_ >= s_.size(); }
  bool take(QChar c) {
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  // Unsigned decimal number of at most 9 digits; `digits` receives its length.
  bool number(int &value, int &digits) {
    qsizetype start = i_;
    value = 0;
    // Nine digits give at most 999999999, which fits in an int without overflow.
    while (i_ < s_.size() && s_[i_] >= QLatin1Char('0') && s_[i_] <= QLatin1Char('9') &&
           i_ - start < 9) {
      value = value * 10 + (s_[i_].unicode() - u'0');
      ++i_;
    }
    digits = int(i_ - start);
    // A digit still waiting here is a tenth one or one from another script. Either fails the call
    // instead of cutting the number short, but the position has already moved.
    if (i_ < s_.size() && s_[i_].isDigit())
      return false;
    return digits > 0;
  }
  bool takeCI(const QString &what) {
    if (!what.isEmpty() && s_.mid(i_, what.size()).compare(what, Qt::CaseInsensitive) == 0) {
      i_ += what.size();
      return true;
    }
    return false;
  }
  qsizetype pos() const { return i_; }
  void setPos(qsizetype p) { i_ = p; }

private:
  const QString &s_;
  qsizetype i_ = 0;
};

enum class Order { DMY, MDY, YMD };

// The first d, m or y in the short date pattern decides the order; a pattern with none of them
// counts as day first.
Order orderOf(const QString &shortDate) {
  for (QChar c : shortDate) {
    char16_t l = c.toLower().unicode();
    if (l == u'd')
      return Order::DMY;
    if (l == u'm')
      return Order::MDY;
    if (l == u'y')
      return Order::YMD;
  }
  return Order::DMY;
}

int expandYear(int year, int digits, int window) {
  // The number of digits typed decides, not the value: "0024" stays year 24.
  if (digits > 2)
    return year;
  int current = QDate::currentDate().year();
  if (window <= 0)
    return year + current / 100 * 100;
  // The window sets the earliest year a short one can mean. In 2024 with a window of 50 the cutoff
  // is 1974: 74 becomes 1974, while 73 gives 1973, falls below it and becomes 2073.
  int cutoff = current - window;
  year += cutoff / 100 * 100;
  if (year < cutoff)
    year += 100;
  return year;
}

bool scanDate(Scanner &sc, TDateTime &result, const TFormatSettings &fs) {
  int n[3] = {0, 0, 0}, len[3] = {0, 0, 0};
  int count = 0;
  sc.blanks();
  while (count < 3) {
    if (!sc.number(n[count], len[count]))
      return false;
    ++count;
    sc.blanks();
    if (!sc.take(fs.DateSeparator))
      break;
    sc.blanks();
    // One trailing separator is tolerated.
    qsizetype here = sc.pos();
    int dummy, dl;
    // Looks ahead only to learn whether another number follows; if so, the position is put back
    // and the loop reads it as the next part.
    if (!sc.number(dummy, dl))
      break;
    sc.setPos(here);
  }
  sc.blanks();
  if (count < 2)
    return false;
  int y, m, d, ylen = 4;
  Order order = orderOf(fs.ShortDateFormat);
  // Two numbers take the current year. "5/3" is 5 March in day-first order and 3 May in the other
  // two.
  if (count == 2) {
    y = QDate::currentDate().year();
    if (order == Order::DMY) {
      d = n[0];
      m = n[1];
    } else {
      m = n[0];
      d = n[1];
    }
  } else {
    switch (order) {
    case Order::DMY:
      d = n[0], m = n[1], y = n[2], ylen = len[2];
      break;
    case Order::MDY:
      m = n[0], d = n[1], y = n[2], ylen = len[2];
      break;
    default:
      y = n[0], ylen = len[0], m = n[1], d = n[2];
      break;
    }
    y = expandYear(y, ylen, fs.TwoDigitYearCenturyWindow);
  }
  return TryEncodeDate(y, m, d, result);
}

bool scanTime(Scanner &sc, TDateTime &result, const TFormatSettings &fs) {
  int v[3] = {0, 0, 0}, len;
  int count = 0, msec = 0;
  sc.blanks();
  while (count < 3) {
    if (!sc.number(v[count], len))
      return false;
    ++count;
    // A separator taken here demands another number, so "10:30" is accepted and "10:30:" is not.
    if (count == 3 || !sc.take(fs.TimeSeparator))
      break;
  }
  if (count < 2)
    return false;
  if (count == 3 && sc.take(QLatin1Char('.'))) {
    // The digits count milliseconds and are not a decimal fraction: "10:30:15.5" means 5 ms.
    if (!sc.number(msec, len) || len > 3)
      return false;
  }
  sc.blanks();
  int hour = v[0];
  bool am = sc.takeCI(fs.TimeAMString) || sc.takeCI(QStringLiteral("AM"));
  bool pm = !am && (sc.takeCI(fs.TimePMString) || sc.takeCI(QStringLiteral("PM")));
  // 12 AM becomes 0, 12 PM stays 12 and 3 PM becomes 15; with a marker, an hour above 12 is
  // refused.
  if (am || pm) {
    if (hour > 12)
      return false;
    if (am && hour == 12)
      hour = 0;
    if (pm && hour < 12)
      hour += 12;
  }
  sc.blanks();
  if (hour > 23)
    return false;
  return TryEncodeTime(hour, v[1], v[2], msec, result);
}

} // namespace

QString FormatDateTime(const QString &format, TDateTime value, const TFormatSettings &fs) {
  QString out;
  Parts p = partsOf(value);
  formatInto(out, format.isEmpty() ? QStringLiteral("c") : format, p, value, fs, 0);
  return out;
}

QString DateToStr(TDateTime value, const TFormatSettings &fs) {
  // Five d's select fs.ShortDateFormat.
  return FormatDateTime(QStringLiteral("ddddd"), value, fs);
}

QString TimeToStr(TDateTime value, const TFormatSettings &fs) {
  // A double t selects fs.LongTimeFormat.
  return FormatDateTime(QStringLiteral("tt"), value, fs);
}

QString DateTimeToStr(TDateTime value, const TFormatSettings &fs) {
  return FormatDateTime(QStringLiteral("c"), value, fs);
}

bool TryStrToDate(const QString &text, TDateTime &result, const TFormatSettings &fs) {
  Scanner sc(text);
  TDateTime d;
  // scanDate stops where the date ends, so trailing text is caught by atEnd.
  if (!scanDate(sc, d, fs) || !sc.atEnd())
    return false;
  result = d;
  return true;
}

TDateTime StrToDate(const QString &text, const TFormatSettings &fs) {
  TDateTime d;
  if (!TryStrToDate(text, d, fs))
    throw EConvertError(QStringLiteral("'%1' no es una fecha válida").arg(text));
  return d;
}

TDateTime StrToDateDef(const QString &text, TDateTime def, const TFormatSettings &fs) {
  TDateTime d;
  return TryStrToDate(text, d, fs) ? d : def;
}

bool TryStrToTime(const QString &text, TDateTime &result, const TFormatSettings &fs) {
  Scanner sc(text);
  TDateTime t;
  if (!scanTime(sc, t, fs) || !sc.atEnd())
    return false;
  result = t;
  return true;
}

TDateTime StrToTime(const QString &text, const TFormatSettings &fs) {
  TDateTime t;
  if (!TryStrToTime(text, t, fs))
    throw EConvertError(QStringLiteral("'%1' no es una hora válida").arg(text));
  return t;
}

bool TryStrToDateTime(const QString &text, TDateTime &result, const TFormatSettings &fs) {
  Scanner sc(text);
  TDateTime d, t = 0;
  if (!scanDate(sc, d, fs))
    return false;
  // scanDate has also consumed the blanks after the date, so a text with only a date is at its end
  // here and keeps t at 0.
  if (!sc.atEnd() && (!scanTime(sc, t, fs) || !sc.atEnd()))
    return false;
  // The fraction of a TDateTime runs forward within the day even when the day number is negative,
  // so the time is subtracted there: day -2 at 06:00 is -2.25, not -1.75.
  result = d < 0 ? d - t : d + t;
  return true;
}

TDateTime StrToDateTime(const QString &text, const TFormatSettings &fs) {
  TDateTime v;
  if (!TryStrToDateTime(text, v, fs))
    throw EConvertError(QStringLiteral("'%1' no es una fecha y hora válida").arg(text));
  return v;
}

} // namespace nm

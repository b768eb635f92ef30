#pragma once

// Small helpers of the calendar part's tests: dates by their parts and readable date texts for
// failure messages.

#include "platform/DateFormat.h"
#include "platform/DateTime.h"

#include <QString>

#include <ostream>
#include <string>

namespace nm::test {

inline TDateTime ymd(int year, int month, int day) {
  return EncodeDate(year, month, day);
}

inline TDateTime at(int year, int month, int day, int hour, int minute, int second = 0,
                    int ms = 0) {
  return EncodeDateTime(year, month, day, hour, minute, second, ms);
}

// "2024-02-29 00:00:00.000 (45351)" for failure messages.
inline std::string show(TDateTime value) {
  QString text;
  try {
    text = FormatDateTime(QStringLiteral("yyyy\"-\"mm\"-\"dd hh\":\"nn\":\"ss.zzz"), value);
  } catch (...) {
    text = QStringLiteral("?");
  }
  return QStringLiteral("%1 (%2)").arg(text).arg(value, 0, 'g', 17).toStdString();
}

} // namespace nm::test

// GoogleTest prints QString values as UTF-8 text in failure messages.
inline void PrintTo(const QString &text, std::ostream *os) {
  *os << '"' << text.toStdString() << '"';
}

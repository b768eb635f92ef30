/*
 * Converts a value read from a query into the Variant that a field of a given type stores.
 * FromSqlValue chooses by the field's type and passes dates and times to StoredDateTime, which
 * chooses by the type the driver delivered. Texts then go through up to three readings, cheapest
 * first: the fixed layout, a tolerant pattern, and a plain number taken as a serial.
 */
#include "framework/data/SqlValue.h"

#include "platform/Exception.h"

#include <QDateTime>
#include <QRegularExpression>

namespace nm {

namespace {

// Date-time texts as SQLite and PostgreSQL give them back: "yyyy-MM-dd[( |T)HH:mm[:ss[.zzz]]]".
// The form the data layer writes, "yyyy-MM-dd HH:mm:ss.zzz" (or its first 10 or 19 characters),
// read without a regular expression: it is on the path of every row.
bool FastDateTime(const QString &t, TDateTime &out) {
  const qsizetype n = t.size();
  if (n != 10 && n != 19 && n != 23)
    return false;
  // Reads unchecked positions, so the length test above must come first. Only ASCII digits pass; a
  // sign or a space makes the text fall through to the slower pattern.
  const auto digits = [&](qsizetype at, int count, int &value) {
    value = 0;
    for (int i = 0; i < count; ++i) {
      const char16_t c = t[at + i].unicode();
      if (c < u'0' || c > u'9')
        return false;
      value = value * 10 + (c - u'0');
    }
    return true;
  };
  int y, m, d, h = 0, mi = 0, s = 0, ms = 0;
  if (!digits(0, 4, y) || t[4] != u'-' || !digits(5, 2, m) || t[7] != u'-' || !digits(8, 2, d))
    return false;
  if (n >= 19 && ((t[10] != u' ' && t[10] != u'T') || !digits(11, 2, h) || t[13] != u':' ||
                  !digits(14, 2, mi) || t[16] != u':' || !digits(17, 2, s)))
    return false;
  if (n == 23 && (t[19] != u'.' || !digits(20, 3, ms)))
    return false;
  return TryEncodeDateTime(y, m, d, h, mi, s, ms, out);
}

TDateTime ParseStoredDateTime(const QString &text, const QString &field) {
  TDateTime fast;
  if (FastDateTime(text, fast))
    return fast;
  // Takes what the fixed layout refuses, such as one-digit months or a missing seconds part. A
  // zone suffix is matched but not captured, so "2024-03-05 10:00:00+02" keeps 10:00 as its time.
  static const QRegularExpression rx(
      QStringLiteral("^\\s*(\\d{4})-(\\d{1,2})-(\\d{1,2})(?:[ "
                     "T](\\d{1,2}):(\\d{2})(?::(\\d{2})(?:[.,](\\d{1,9}))?)?)?"
                     "\\s*(?:Z|[+-]\\d{2}(?::?\\d{2})?)?\\s*$"));
  const auto m = rx.match(text);
  if (!m.hasMatch()) {
    bool ok = false;
    const double serial = text.toDouble(&ok);
    if (ok)
      return serial;
    throw EConvertError(
        QStringLiteral("'%1' no es una fecha válida en el campo '%2'").arg(text, field));
  }
  int ms = 0;
  // Pads or cuts the fraction to three digits: "5" becomes "500", and "123456" becomes "123".
  if (!m.captured(7).isEmpty())
    ms = (m.captured(7) + QStringLiteral("00")).left(3).toInt();
  // Groups that took no part in the match are empty and convert to 0, so a date without a time
  // means midnight.
  return EncodeDateTime(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(),
                        m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(), ms);
}

} // namespace

TDateTime StoredDateTime(const QVariant &v, const QString &field) {
  switch (v.typeId()) {
  case QMetaType::QDateTime:
    return FromQDateTime(v.toDateTime());
  case QMetaType::QDate:
    return FromQDate(v.toDate());
  case QMetaType::QTime: {
    const QTime t = v.toTime();
    return EncodeTime(t.hour(), t.minute(), t.second(), t.msec());
  }
  case QMetaType::Double:
  case QMetaType::Int:
  case QMetaType::LongLong:
    return v.toDouble();
  case QMetaType::QString:
    return ParseStoredDateTime(*static_cast<const QString *>(v.constData()), field);
  default:
    return ParseStoredDateTime(v.toString(), field);
  }
}

Variant FromSqlValue(const QVariant &v, TFieldType type, const QString &field) {
  // Tested before any conversion, which would otherwise turn a NULL into 0, false or an empty
  // text.
  if (v.isNull() || !v.isValid())
    return Variant::Null();
  switch (type) {
  case TFieldType::ftSmallint:
  case TFieldType::ftShortint:
  case TFieldType::ftByte:
    return Variant(static_cast<int16_t>(v.toInt()));
  case TFieldType::ftInteger:
  case TFieldType::ftWord:
  case TFieldType::ftLongWord:
  case TFieldType::ftAutoInc:
    return Variant(static_cast<int32_t>(v.toLongLong()));
  case TFieldType::ftLargeint:
    return Variant(static_cast<int64_t>(v.toLongLong()));
  case TFieldType::ftFloat:
  case TFieldType::ftSingle:
  case TFieldType::ftCurrency:
  case TFieldType::ftBCD:
  case TFieldType::ftFMTBcd:
    return Variant(v.toDouble());
  case TFieldType::ftBoolean:
    // QVariant's own rule counts any text but "", "0" and "false" as true, so "f" or "n" would
    // come out true. Here only the listed texts do.
    if (v.typeId() == QMetaType::QString) {
      const QString s = v.toString().trimmed().toLower();
      return Variant(s == u"1" || s == u"t" || s == u"true" || s == u"y");
    }
    return Variant(v.toBool());
  case TFieldType::ftDate:
  case TFieldType::ftTime:
  case TFieldType::ftDateTime:
  case TFieldType::ftTimeStamp:
    return Variant::FromDate(StoredDateTime(v, field));
  case TFieldType::ftBlob:
    return Variant(v.toByteArray());
  default:
    return Variant(v.toString());
  }
}

} // namespace nm

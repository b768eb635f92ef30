/*
 * Converts field definitions and rows to client-dataset XML and back. Writing names each field's
 * type through ToXmlType and formats its values through ValueToXml; reading reverses this with
 * FromXmlType and ValueFromXml, so a change to one side of a pair needs the matching change in the
 * other. The reader makes a single forward pass, which requires the field definitions to come
 * before the rows, since rows are sized and resolved against the definitions gathered so far. A
 * null has no text form: its attribute is left out, and the reader starts each row as all nulls.
 */
#include "framework/data/DataPacket.h"

#include "platform/DateTime.h"
#include "platform/Exception.h"

#include <QRegularExpression>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace nm {

namespace {

// Declared noreturn so that callers can go on after a failed check as if it had passed, without a
// return of their own.
[[noreturn]] void Bad(const QString &why) {
  throw EDatabaseError(QStringLiteral("Paquete de datos no válido: %1").arg(why));
}

// The fieldtype and SUBTYPE attributes of a FIELD element. An empty subType means that SUBTYPE is
// not written.
struct XmlType {
  QString fieldType;
  QString subType;
};

// Several types share one XML name, so the mapping does not fully reverse: ftFMTBcd comes back as
// ftBCD and ftTimeStamp as ftDateTime. The switch has no default, which lets the compiler warn
// when a new field type is not handled.
XmlType ToXmlType(TFieldType t) {
  switch (t) {
  case TFieldType::ftString:
    return {QStringLiteral("string"), {}};
  case TFieldType::ftFixedChar:
    return {QStringLiteral("string"), QStringLiteral("FixedChar")};
  case TFieldType::ftWideString:
    return {QStringLiteral("string.uni"), {}};
  case TFieldType::ftSmallint:
    return {QStringLiteral("i2"), {}};
  case TFieldType::ftInteger:
    return {QStringLiteral("i4"), {}};
  case TFieldType::ftAutoInc:
    return {QStringLiteral("i4"), QStringLiteral("Autoinc")};
  case TFieldType::ftWord:
    return {QStringLiteral("ui2"), {}};
  case TFieldType::ftLongWord:
    return {QStringLiteral("ui4"), {}};
  case TFieldType::ftShortint:
    return {QStringLiteral("i1"), {}};
  case TFieldType::ftByte:
    return {QStringLiteral("ui1"), {}};
  case TFieldType::ftLargeint:
    return {QStringLiteral("i8"), {}};
  case TFieldType::ftBoolean:
    return {QStringLiteral("boolean"), {}};
  case TFieldType::ftFloat:
    return {QStringLiteral("r8"), {}};
  case TFieldType::ftSingle:
    return {QStringLiteral("r4"), {}};
  case TFieldType::ftCurrency:
    return {QStringLiteral("r8"), QStringLiteral("Money")};
  case TFieldType::ftBCD:
  case TFieldType::ftFMTBcd:
    return {QStringLiteral("fixed"), {}};
  case TFieldType::ftDate:
    return {QStringLiteral("date"), {}};
  case TFieldType::ftTime:
    return {QStringLiteral("time"), {}};
  case TFieldType::ftDateTime:
  case TFieldType::ftTimeStamp:
    return {QStringLiteral("dateTime"), {}};
  case TFieldType::ftMemo:
    // The bin.hex name covers memos as well as blobs, but only ftBlob values are encoded. Memo
    // values travel as plain text, and the subtype tells the reader which is which.
    return {QStringLiteral("bin.hex"), QStringLiteral("Text")};
  case TFieldType::ftWideMemo:
    return {QStringLiteral("bin.hex"), QStringLiteral("WideText")};
  case TFieldType::ftBlob:
    return {QStringLiteral("bin.hex"), QStringLiteral("Binary")};
  // Falls through to the plain string type, so such a field is read back as ftString.
  case TFieldType::ftUnknown:
    break;
  }
  return {QStringLiteral("string"), {}};
}

// Ignores case and accepts two names that ToXmlType does not produce, fixedfmt and sqldatetime. An
// unrecognised subtype falls back to the base type, for example i4 to ftInteger; an unrecognised
// type gives ftUnknown, which the packet reader rejects.
TFieldType FromXmlType(const QString &fieldType, const QString &subType) {
  const QString t = fieldType.toLower();
  const QString s = subType.toLower();
  if (t == u"string")
    return s == u"fixedchar" ? TFieldType::ftFixedChar : TFieldType::ftString;
  if (t == u"string.uni")
    return TFieldType::ftWideString;
  if (t == u"i2")
    return TFieldType::ftSmallint;
  if (t == u"i4")
    return s == u"autoinc" ? TFieldType::ftAutoInc : TFieldType::ftInteger;
  if (t == u"ui2")
    return TFieldType::ftWord;
  if (t == u"ui4")
    return TFieldType::ftLongWord;
  if (t == u"i1")
    return TFieldType::ftShortint;
  if (t == u"ui1")
    return TFieldType::ftByte;
  if (t == u"i8")
    return TFieldType::ftLargeint;
  if (t == u"boolean")
    return TFieldType::ftBoolean;
  if (t == u"r8")
    return s == u"money" ? TFieldType::ftCurrency : TFieldType::ftFloat;
  if (t == u"r4")
    return TFieldType::ftSingle;
  if (t == u"fixed" || t == u"fixedfmt")
    return TFieldType::ftBCD;
  if (t == u"date")
    return TFieldType::ftDate;
  if (t == u"time")
    return TFieldType::ftTime;
  if (t == u"datetime" || t == u"sqldatetime")
    return TFieldType::ftDateTime;
  if (t == u"bin.hex") {
    if (s == u"text")
      return TFieldType::ftMemo;
    if (s == u"widetext")
      return TFieldType::ftWideMemo;
    return TFieldType::ftBlob;
  }
  return TFieldType::ftUnknown;
}

// Fills with zeros on the left up to w digits, so Pad(7, 3) gives "007". A longer number is not
// cut.
QString Pad(int v, int w) {
  return QStringLiteral("%1").arg(v, w, 10, QLatin1Char('0'));
}

// Expects a value that is neither null nor empty; DataPacketToXml skips those before calling.
QString ValueToXml(const Variant &v, TFieldType type) {
  switch (type) {
  case TFieldType::ftDate:
  case TFieldType::ftTime:
  case TFieldType::ftDateTime:
  case TFieldType::ftTimeStamp: {
    int y, m, d, h, mi, s, ms;
    DecodeDateTime(v.AsDate(), y, m, d, h, mi, s, ms);
    QString date = Pad(y, 4) + Pad(m, 2) + Pad(d, 2);
    // Milliseconds follow the seconds with no separator: 5 March 2024, 14:07:09.045 becomes
    // "20240305T14:07:09045". The pattern in ValueFromXml relies on the fixed widths to split it
    // again.
    QString time = Pad(h, 2) + u':' + Pad(mi, 2) + u':' + Pad(s, 2) + Pad(ms, 3);
    if (type == TFieldType::ftDate)
      return date;
    if (type == TFieldType::ftTime)
      return time;
    return date + u'T' + time;
  }
  case TFieldType::ftBoolean:
    return v.AsBoolean() ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
  case TFieldType::ftBlob:
    // A blob held as a string is encoded from its UTF-8 bytes. Base64 output is pure ASCII, so the
    // Latin-1 conversion loses nothing.
    return QString::fromLatin1((v.IsByteArray() ? v.AsBytes() : v.AsString().toUtf8()).toBase64());
  default:
    // Seventeen significant digits are enough for any double to be read back to the same value, at
    // the price of texts such as 0.10000000000000001 for 0.1.
    if (IsFloatType(type))
      return QString::number(v.AsDouble(), 'g', 17);
    if (IsIntegerType(type))
      return QString::number(v.AsInt64());
    return v.AsString();
  }
}

// Each branch parses the text for one family of types and clears ok when it cannot. The shared
// check near the end then reports the text together with the field name, before the value is
// coerced to the declared type.
Variant ValueFromXml(const QString &text, const TFieldDef &def) {
  const TFieldType type = def.DataType;
  bool ok = true;
  Variant out;
  if (IsDateTimeType(type)) {
    // One pattern serves dates, times and both together, since each half is optional. Hyphens in
    // the date and a point or comma before the milliseconds are accepted too, though ValueToXml
    // writes neither.
    static const QRegularExpression rx(
        QStringLiteral("^(?:(\\d{4})-?(\\d{2})-?(\\d{2}))?T?(?:(\\d{2}):(\\d{2}):(\\d{2})(?:[.,]?("
                       "\\d{1,3}))?)?$"));
    const auto m = rx.match(text.trimmed());
    // With both halves optional the pattern also matches an empty text, which therefore has to be
    // refused separately.
    if (!m.hasMatch() || text.trimmed().isEmpty())
      Bad(QStringLiteral("fecha '%1' en el campo %2").arg(text, def.Name));
    TDateTime date = 0;
    if (!m.captured(1).isEmpty())
      date = EncodeDate(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    TDateTime time = 0;
    // The fraction is padded on the right to three digits: "5" becomes "500" and means 500 ms,
    // "045" stays 45 ms, and a missing fraction gives 0.
    if (!m.captured(4).isEmpty())
      time = EncodeTime(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(),
                        (m.captured(7) + QStringLiteral("00")).left(3).toInt());
    // In a TDateTime the time part counts away from zero, even for days before the base date. Day
    // -2 at 06:00 is therefore -2 - 0.25 = -2.25; adding would give -1.75, which is another day.
    out = Variant::FromDate(date >= 0 ? date + time : date - time);
  } else if (type == TFieldType::ftBoolean) {
    const QString t = text.trimmed().toUpper();
    ok = t == u"TRUE" || t == u"FALSE" || t == u"1" || t == u"0";
    out = Variant(t == u"TRUE" || t == u"1");
  } else if (type == TFieldType::ftBlob) {
    out = Variant(QByteArray::fromBase64(text.toLatin1()));
  } else if (IsFloatType(type)) {
    out = Variant(text.trimmed().toDouble(&ok));
  } else if (type == TFieldType::ftLargeint) {
    out = Variant(static_cast<int64_t>(text.trimmed().toLongLong(&ok)));
  } else if (IsIntegerType(type)) {
    // Parsed as 64 bits first, so that 2147483648 is rejected by the range check instead of
    // wrapping to a negative number in the cast.
    const qlonglong v = text.trimmed().toLongLong(&ok);
    ok = ok && v >= INT32_MIN && v <= INT32_MAX;
    out = Variant(static_cast<int32_t>(v));
  } else {
    out = Variant(text);
  }
  if (!ok)
    Bad(QStringLiteral("valor '%1' en el campo %2").arg(text, def.Name));
  return CoerceToFieldType(out, type, def.Name);
}

} // namespace

QString DataPacketToXml(const TDataPacket &packet) {
  QString out;
  QXmlStreamWriter w(&out);
  w.writeStartDocument(QStringLiteral("1.0"), true);
  w.writeStartElement(QStringLiteral("DATAPACKET"));
  w.writeAttribute(QStringLiteral("Version"), QStringLiteral("2.0"));
  w.writeStartElement(QStringLiteral("METADATA"));
  w.writeStartElement(QStringLiteral("FIELDS"));
  for (int i = 0; i < packet.defs.Count(); ++i) {
    const TFieldDef &d = packet.defs[i];
    // An integer field flagged AutoIncrement is written as i4 with subtype Autoinc, the only place
    // where the flag is kept. The reader turns that back into ftInteger plus the flag.
    const XmlType xt =
        ToXmlType(d.AutoIncrement && d.DataType == TFieldType::ftInteger ? TFieldType::ftAutoInc
                                                                         : d.DataType);
    // Attributes written after writeEmptyElement still belong to that element, and the writer
    // closes it by itself, so no writeEndElement may be added here.
    w.writeEmptyElement(QStringLiteral("FIELD"));
    w.writeAttribute(QStringLiteral("attrname"), d.Name);
    w.writeAttribute(QStringLiteral("fieldtype"), xt.fieldType);
    if (!xt.subType.isEmpty())
      w.writeAttribute(QStringLiteral("SUBTYPE"), xt.subType);
    if (d.Required)
      w.writeAttribute(QStringLiteral("required"), QStringLiteral("true"));
    if (IsTextType(d.DataType) && d.Size > 0)
      w.writeAttribute(QStringLiteral("WIDTH"), QString::number(d.Size));
  }
  w.writeEndElement(); // FIELDS
  w.writeEmptyElement(QStringLiteral("PARAMS"));
  w.writeEndElement(); // METADATA
  w.writeStartElement(QStringLiteral("ROWDATA"));
  for (const TRow &row : packet.rows) {
    w.writeEmptyElement(QStringLiteral("ROW"));
    // A row may be shorter than the definitions; its missing trailing fields are left out and read
    // back as null.
    for (int i = 0; i < packet.defs.Count() && i < static_cast<int>(row.size()); ++i) {
      const Variant &v = row[static_cast<size_t>(i)];
      if (v.IsNull() || v.IsEmpty())
        continue;
      // The field name becomes the attribute name, so it must be a valid XML name and unique
      // within the packet.
      w.writeAttribute(packet.defs[i].Name, ValueToXml(v, packet.defs[i].DataType));
    }
  }
  w.writeEndElement(); // ROWDATA
  w.writeEndElement(); // DATAPACKET
  w.writeEndDocument();
  return out;
}

// The two flags make FIELD count only inside FIELDS and ROW only inside ROWDATA. Other elements
// are passed over, but the root must be DATAPACKET.
TDataPacket DataPacketFromXml(const QString &xml) {
  TDataPacket packet;
  QXmlStreamReader r(xml);
  bool sawRoot = false, inFields = false, inRows = false;
  // A parse error also ends this loop, because atEnd then returns true; the error is picked up
  // afterwards.
  while (!r.atEnd()) {
    r.readNext();
    if (r.isStartElement()) {
      const auto name = r.name();
      if (!sawRoot) {
        if (name != u"DATAPACKET")
          Bad(QStringLiteral("se esperaba DATAPACKET y hay %1").arg(name.toString()));
        sawRoot = true;
      } else if (name == u"FIELDS") {
        inFields = true;
      } else if (name == u"ROWDATA") {
        inRows = true;
      } else if (name == u"FIELD" && inFields) {
        const auto a = r.attributes();
        const QString fname = a.value(QStringLiteral("attrname")).toString();
        if (fname.isEmpty())
          Bad(QStringLiteral("campo sin nombre"));
        const QString ftype = a.value(QStringLiteral("fieldtype")).toString();
        const TFieldType t = FromXmlType(ftype, a.value(QStringLiteral("SUBTYPE")).toString());
        if (t == TFieldType::ftUnknown)
          Bad(QStringLiteral("tipo '%1' del campo %2").arg(ftype, fname));
        // A missing WIDTH converts to 0, matching the writer, which omits it for sizes that are
        // not positive.
        TFieldDef &d =
            packet.defs.Add(fname, t == TFieldType::ftAutoInc ? TFieldType::ftInteger : t,
                            a.value(QStringLiteral("WIDTH")).toInt());
        d.AutoIncrement = t == TFieldType::ftAutoInc;
        d.Required = a.value(QStringLiteral("required")).compare(u"true", Qt::CaseInsensitive) == 0;
      } else if (name == u"ROW" && inRows) {
        // Starts with a null for each field defined so far, so an absent attribute needs no
        // handling. Attributes are matched by name, and their order does not matter.
        TRow row(static_cast<size_t>(packet.defs.Count()), Variant::Null());
        for (const auto &attr : r.attributes()) {
          const int i = packet.defs.IndexOf(attr.name().toString());
          if (i < 0)
            continue; // RowState and other bookkeeping attributes
          row[static_cast<size_t>(i)] = ValueFromXml(attr.value().toString(), packet.defs[i]);
        }
        packet.rows.push_back(std::move(row));
      }
    } else if (r.isEndElement()) {
      if (r.name() == u"FIELDS")
        inFields = false;
      else if (r.name() == u"ROWDATA")
        inRows = false;
    }
  }
  // Ill-formed or truncated XML is reported with the parser's own message, and the rows gathered
  // up to then are discarded by the throw.
  if (r.hasError())
    Bad(r.errorString());
  if (!sawRoot)
    Bad(QStringLiteral("está vacío"));
  return packet;
}

} // namespace nm

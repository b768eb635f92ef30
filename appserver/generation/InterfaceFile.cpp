#include "appserver/generation/InterfaceFile.h"

#include "appserver/generation/Formatting.h"
#include "appserver/generation/Validation.h"
#include "platform/Exception.h"
#include "platform/NumberFormat.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <array>
#include <cmath>
#include <span>

namespace nm::generation {

namespace {

enum class Kind { Type, Text, Digits, Sign, Nature, Date, DateTime, Filler };

struct FieldDef {
  const char16_t *label;
  int16_t width;
  Kind kind;
};

constexpr std::array<FieldDef, 9> kHeader{{
    {u"Tipo de registro", 2, Kind::Type},
    {u"Empresa", 5, Kind::Digits},
    {u"NIT", 15, Kind::Digits},
    {u"Nombre de la empresa", 40, Kind::Text},
    {u"Documento", 20, Kind::Text},
    {u"Fecha inicial", 8, Kind::Date},
    {u"Fecha final", 8, Kind::Date},
    {u"Fecha de generación", 14, Kind::DateTime},
    {u"Relleno", 16, Kind::Filler},
}};

constexpr std::array<FieldDef, 13> kDetail{{
    {u"Tipo de registro", 2, Kind::Type},
    {u"Secuencia", 9, Kind::Digits},
    {u"Tipo Contabilización", 1, Kind::Text},
    {u"Contabilización", 5, Kind::Digits},
    {u"Proceso", 5, Kind::Digits},
    {u"Fecha Proceso", 8, Kind::Date},
    {u"Cuenta", 30, Kind::Text},
    {u"Naturaleza", 1, Kind::Nature},
    {u"Centro de costos", 5, Kind::Digits},
    {u"Tercero", 15, Kind::Digits},
    {u"Cuenta relacionada", 30, Kind::Text},
    {u"Signo del valor", 1, Kind::Sign},
    {u"Valor", 16, Kind::Digits},
}};

constexpr std::array<FieldDef, 7> kControl{{
    {u"Tipo de registro", 2, Kind::Type},
    {u"Número de registros", 9, Kind::Digits},
    {u"Signo de los débitos", 1, Kind::Sign},
    {u"Total débitos", 18, Kind::Digits},
    {u"Signo de los créditos", 1, Kind::Sign},
    {u"Total créditos", 18, Kind::Digits},
    {u"Relleno", 79, Kind::Filler},
}};

const QString kHeaderType = QStringLiteral("01");
const QString kDetailType = QStringLiteral("02");
const QString kControlType = QStringLiteral("99");

// The 27 characters that Windows-1252 places in 0x80..0x9F; the rest of 0xA0..0xFF is Latin-1.
bool InWindows1252(char16_t c) {
  if ((c >= 0x20 && c < 0x7F) || (c >= 0xA0 && c <= 0xFF))
    return true;
  static constexpr char16_t kExtra[] = {0x20AC, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                        0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x017D, 0x2018,
                                        0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC,
                                        0x2122, 0x0161, 0x203A, 0x0153, 0x017E, 0x0178};
  for (char16_t e : kExtra)
    if (e == c)
      return true;
  return false;
}

// One field's text in the encoding: control characters, characters the encoding cannot hold and
// (in UTF-8) characters beyond the basic plane become '?', so that every character is one
// position of the record.
QString Representable(const QString &value, FileEncoding encoding) {
  QString out;
  out.reserve(value.size());
  for (qsizetype i = 0; i < value.size(); ++i) {
    const char16_t c = value[i].unicode();
    bool ok;
    if (QChar::isSurrogate(c)) {
      ok = false;
      if (QChar::isHighSurrogate(c) && i + 1 < value.size() && value[i + 1].isLowSurrogate())
        ++i; // one character, one '?'
    } else if (encoding == FileEncoding::Windows1252) {
      ok = InWindows1252(c);
    } else {
      ok = c >= 0x20 && c != 0x7F && !(c >= 0x80 && c <= 0x9F);
    }
    out.append(ok ? QChar(c) : QChar(u'?'));
  }
  return out;
}

class Composer {
public:
  explicit Composer(FileEncoding encoding) : encoding_(encoding) {}

  void Add(const FieldDef &def, const QString &value) {
    const QString label = QString::fromUtf16(def.label);
    switch (def.kind) {
    case Kind::Filler:
      text_ += QString(def.width, u' ');
      return;
    case Kind::Digits:
      Fit(label, def.width, value, u'I', u'0', u'D', value);
      return;
    default: {
      const QString clean = Representable(value, encoding_);
      if (clean != value)
        issues_.append({kCaracterNoRepresentable, label, value, clean});
      Fit(label, def.width, clean, u'D', u' ', u'I', value);
      return;
    }
    }
  }

  // A whole number without sign; a negative or fractional value is written by its whole part
  // without sign and reported.
  void AddNumber(const FieldDef &def, std::optional<long double> value) {
    if (!value) {
      Add(def, QString());
      return;
    }
    const long double whole = std::trunc(std::fabs(*value));
    const QString digits = fmt::FormatearNumero(whole, QString(), 0);
    if (whole != *value)
      issues_.append({kValorNoEntero, QString::fromUtf16(def.label),
                      FloatToStr(static_cast<double>(*value)), digits});
    Add(def, digits);
  }

  Record Take() { return {std::move(text_), std::move(issues_)}; }

private:
  void Fit(const QString &label, int16_t width, const QString &value, QChar cut, QChar fill,
           QChar justify, const QString &original) {
    const QString fitted = fmt::CorregirLongitud(width, value, cut, fill, justify);
    if (value.size() > width)
      issues_.append({kValorNoCabe, label, original, fitted});
    text_ += fitted;
  }

  FileEncoding encoding_;
  QString text_;
  QVector<FieldIssue> issues_;
};

QString Date8(TDateTime d) {
  return fmt::FormatearFecha(d, QStringLiteral("yyyymmdd"));
}

std::optional<long double> Widen(const std::optional<int16_t> &v) {
  return v ? std::optional<long double>(*v) : std::nullopt;
}
std::optional<long double> Widen(const std::optional<double> &v) {
  return v ? std::optional<long double>(*v) : std::nullopt;
}

void AddAmount(Composer &c, const FieldDef &sign, const FieldDef &digits, int64_t cents,
               const QString &digitText) {
  c.Add(sign, cents < 0 ? QStringLiteral("-") : QStringLiteral("+"));
  c.Add(digits, digitText);
}

} // namespace

FileEncoding ParseEncoding(const QString &name) {
  const QString n = name.trimmed().toLower();
  if (n.isEmpty() || n == u"windows-1252" || n == u"cp1252")
    return FileEncoding::Windows1252;
  if (n == u"utf-8" || n == u"utf8")
    return FileEncoding::Utf8;
  throw Exception(QStringLiteral("La codificación «%1» del archivo de interfaz no es válida: "
                                 "use windows-1252 o utf-8.")
                      .arg(name));
}

QString EncodingName(FileEncoding encoding) {
  return encoding == FileEncoding::Utf8 ? QStringLiteral("utf-8") : QStringLiteral("windows-1252");
}

QString DescribeIssue(const FieldIssue &issue) {
  switch (issue.code) {
  case kValorNoCabe:
    return QStringLiteral(
               "el valor «%1» no cabe en el campo «%2» (%3 caracteres); se escribió «%4».")
        .arg(issue.value, issue.field)
        .arg(issue.written.size())
        .arg(issue.written);
  case kCaracterNoRepresentable:
    return QStringLiteral("el valor «%1» del campo «%2» tiene caracteres que el archivo no admite; "
                          "se escribió «%3».")
        .arg(issue.value, issue.field, issue.written);
  default:
    return QStringLiteral("el valor %1 del campo «%2» no es un número entero sin signo; se "
                          "escribió %3.")
        .arg(issue.value, issue.field, issue.written);
  }
}

int64_t AmountCents(std::optional<double> amount) {
  if (!amount)
    return 0;
  return std::llround(fmt::RedondearVenez(*amount) * 100);
}

Record BuildHeader(const HeaderData &h, FileEncoding encoding) {
  Composer c(encoding);
  c.Add(kHeader[0], kHeaderType);
  c.AddNumber(kHeader[1], static_cast<long double>(h.company));
  c.AddNumber(kHeader[2], Widen(h.nit));
  c.Add(kHeader[3], h.companyName.trimmed());
  c.Add(kHeader[4], h.document.trimmed());
  c.Add(kHeader[5], Date8(h.firstDate));
  c.Add(kHeader[6], Date8(h.lastDate));
  c.Add(kHeader[7], fmt::FormatearFecha(h.generatedAt, QStringLiteral("yyyymmddhhnnss")));
  c.Add(kHeader[8], {});
  return c.Take();
}

Record BuildDetail(const GroupedMovement &m, const QString &relatedAccount, FileEncoding encoding) {
  const GroupKey &k = m.key;
  Composer c(encoding);
  c.Add(kDetail[0], kDetailType);
  c.AddNumber(kDetail[1], static_cast<long double>(m.sequence));
  c.Add(kDetail[2], k.tipCont.value_or(QString()).trimmed());
  c.AddNumber(kDetail[3], Widen(k.codCont));
  c.AddNumber(kDetail[4], Widen(k.codIpro));
  c.Add(kDetail[5], k.fecProc ? Date8(*k.fecProc) : QString(8, u'0'));
  c.Add(kDetail[6], k.codCuen.value_or(QString()).trimmed());
  c.Add(kDetail[7], k.natTran.value_or(QString()).trimmed());
  c.AddNumber(kDetail[8], Widen(k.codCcos));
  c.AddNumber(kDetail[9], Widen(k.codTerc));
  c.Add(kDetail[10], relatedAccount.trimmed());
  const long double rounded = m.valTran ? fmt::RedondearVenez(*m.valTran) : 0.0L;
  AddAmount(c, kDetail[11], kDetail[12], AmountCents(m.valTran),
            fmt::FormatearNumero(std::fabs(rounded), QString(), 2));
  return c.Take();
}

Record BuildControl(int32_t details, int64_t debitCents, int64_t creditCents,
                    FileEncoding encoding) {
  Composer c(encoding);
  c.Add(kControl[0], kControlType);
  c.AddNumber(kControl[1], static_cast<long double>(details));
  const auto whole = [](int64_t cents) {
    return fmt::FormatearNumero(static_cast<long double>(cents < 0 ? -cents : cents), QString(), 0);
  };
  AddAmount(c, kControl[2], kControl[3], debitCents, whole(debitCents));
  AddAmount(c, kControl[4], kControl[5], creditCents, whole(creditCents));
  c.Add(kControl[6], {});
  return c.Take();
}

struct RecordEncoder::Converter {
  QStringEncoder windows1252{"windows-1252"};
};

RecordEncoder::RecordEncoder(FileEncoding encoding)
    : encoding_(encoding), converter_(std::make_unique<Converter>()) {}

RecordEncoder::~RecordEncoder() = default;

QByteArray RecordEncoder::Encode(const QString &record) {
  QByteArray bytes;
  if (encoding_ == FileEncoding::Utf8) {
    bytes = record.toUtf8();
  } else {
    QStringEncoder &encoder = converter_->windows1252;
    bytes = encoder.encode(record);
    if (encoder.hasError()) {
      converter_ = std::make_unique<Converter>();
      throw Exception(
          QStringLiteral("El registro «%1» tiene caracteres que windows-1252 no admite.")
              .arg(record));
    }
  }
  bytes.append("\r\n", 2);
  return bytes;
}

QByteArray EncodeRecord(const QString &record, FileEncoding encoding) {
  return RecordEncoder(encoding).Encode(record);
}

QString CentsText(int64_t cents) {
  const uint64_t magnitude = cents < 0 ? 0 - static_cast<uint64_t>(cents) : cents;
  return QStringLiteral("%1%2.%3")
      .arg(cents < 0 ? QStringLiteral("-") : QString())
      .arg(magnitude / 100)
      .arg(magnitude % 100, 2, 10, QChar(u'0'));
}

namespace {

class FileChecker {
public:
  FileChecker(QIODevice &file, FileEncoding encoding) : file_(file), encoding_(encoding) {}

  std::optional<QString> Run(const FileTotals &expected) {
    bool header = false;
    std::optional<FileTotals> control;
    FileTotals details;
    while (!file_.atEnd()) {
      ++line_;
      if (control)
        return Fail(
            QStringLiteral("hay datos después del registro de control (línea %1).").arg(line_));
      QString text;
      if (auto problem = ReadLine(text))
        return problem;
      const QString type = text.left(2);
      if (!header) {
        if (type != kHeaderType)
          return WrongType(type, kHeaderType);
        if (auto problem = Parse(text, kHeader))
          return problem;
        header = true;
      } else if (type == kDetailType) {
        if (auto problem = Parse(text, kDetail))
          return problem;
        const int64_t sequence = fields_[1].toLongLong();
        if (sequence != details.details + 1)
          return Fail(QStringLiteral("la línea %1 tiene la secuencia %2 y se esperaba %3.")
                          .arg(line_)
                          .arg(sequence)
                          .arg(details.details + 1));
        ++details.details;
        const int64_t cents = Signed(fields_[11], fields_[12]);
        (fields_[7] == u"D" ? details.debitCents : details.creditCents) += cents;
      } else if (type == kControlType) {
        if (auto problem = Parse(text, kControl))
          return problem;
        control = FileTotals{static_cast<int32_t>(fields_[1].toLongLong()),
                             Signed(fields_[2], fields_[3]), Signed(fields_[4], fields_[5])};
      } else {
        return WrongType(type, QStringLiteral("%1 o %2").arg(kDetailType, kControlType));
      }
    }
    if (!header)
      return Fail(QStringLiteral("el archivo está vacío."));
    if (!control)
      return Fail(QStringLiteral("falta el registro de control."));
    if (control->details != details.details)
      return Fail(QStringLiteral("el registro de control indica %1 registros de detalle y el "
                                 "archivo tiene %2.")
                      .arg(control->details)
                      .arg(details.details));
    if (control->debitCents != details.debitCents)
      return Fail(QStringLiteral("el total de débitos del registro de control (%1) no coincide "
                                 "con la suma de los detalles (%2).")
                      .arg(CentsText(control->debitCents), CentsText(details.debitCents)));
    if (control->creditCents != details.creditCents)
      return Fail(QStringLiteral("el total de créditos del registro de control (%1) no coincide "
                                 "con la suma de los detalles (%2).")
                      .arg(CentsText(control->creditCents), CentsText(details.creditCents)));
    if (details.details != expected.details)
      return Fail(QStringLiteral("el archivo tiene %1 registros de detalle y se agruparon %2 "
                                 "movimientos.")
                      .arg(details.details)
                      .arg(expected.details));
    if (details.debitCents != expected.debitCents)
      return Fail(QStringLiteral("los débitos del archivo (%1) no coinciden con los de los "
                                 "movimientos agrupados (%2).")
                      .arg(CentsText(details.debitCents), CentsText(expected.debitCents)));
    if (details.creditCents != expected.creditCents)
      return Fail(QStringLiteral("los créditos del archivo (%1) no coinciden con los de los "
                                 "movimientos agrupados (%2).")
                      .arg(CentsText(details.creditCents), CentsText(expected.creditCents)));
    return std::nullopt;
  }

private:
  static QString Fail(const QString &what) {
    return QStringLiteral("El archivo generado no pasa la verificación: %1").arg(what);
  }

  QString WrongType(const QString &type, const QString &wanted) const {
    return Fail(QStringLiteral("la línea %1 es de tipo «%2» y se esperaba %3.")
                    .arg(line_)
                    .arg(type, wanted));
  }

  std::optional<QString> ReadLine(QString &text) {
    // Longest sound line: 128 characters of up to 3 bytes each, then CR LF.
    const QByteArray bytes = file_.readLine(kRecordWidth * 3 + 3);
    if (!bytes.endsWith("\r\n"))
      return Fail(QStringLiteral("la línea %1 no termina en CR LF.").arg(line_));
    const QByteArrayView body(bytes.constData(), bytes.size() - 2);
    if (encoding_ == FileEncoding::Utf8) {
      QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
      text = decoder.decode(body);
      if (decoder.hasError())
        return Fail(QStringLiteral("la línea %1 no es texto utf-8 válido.").arg(line_));
    } else {
      QStringDecoder decoder("windows-1252");
      text = decoder.decode(body);
    }
    if (text.size() != kRecordWidth)
      return Fail(QStringLiteral("la línea %1 tiene %2 caracteres y deben ser %3.")
                      .arg(line_)
                      .arg(text.size())
                      .arg(kRecordWidth));
    return std::nullopt;
  }

  template <size_t N>
  std::optional<QString> Parse(const QString &text, const std::array<FieldDef, N> &layout) {
    fields_.clear();
    qsizetype at = 0;
    for (const FieldDef &def : layout) {
      const QString value = text.mid(at, def.width);
      at += def.width;
      fields_.append(value);
      if (!Valid(def.kind, value))
        return Fail(QStringLiteral("el campo «%1» de la línea %2 no es válido: «%3».")
                        .arg(QString::fromUtf16(def.label))
                        .arg(line_)
                        .arg(value));
    }
    return std::nullopt;
  }

  static bool AllDigits(const QString &v) {
    for (QChar c : v)
      if (c < u'0' || c > u'9')
        return false;
    return !v.isEmpty();
  }

  static bool Valid(Kind kind, const QString &v) {
    switch (kind) {
    case Kind::Type:
    case Kind::Text:
      return true;
    case Kind::Digits:
      return AllDigits(v);
    case Kind::Sign:
      return v == u"+" || v == u"-";
    case Kind::Nature:
      return v == u"D" || v == u"C";
    case Kind::Date:
    case Kind::DateTime: {
      if (!AllDigits(v))
        return false;
      TDateTime d;
      if (!TryEncodeDate(v.mid(0, 4).toInt(), v.mid(4, 2).toInt(), v.mid(6, 2).toInt(), d))
        return false;
      return kind == Kind::Date ||
             TryEncodeTime(v.mid(8, 2).toInt(), v.mid(10, 2).toInt(), v.mid(12, 2).toInt(), 0, d);
    }
    case Kind::Filler:
      return v.count(u' ') == v.size();
    }
    return false;
  }

  static int64_t Signed(const QString &sign, const QString &digits) {
    const int64_t value = digits.toLongLong();
    return sign == u"-" ? -value : value;
  }

  QIODevice &file_;
  FileEncoding encoding_;
  int line_ = 0;
  QStringList fields_;
};

} // namespace

std::optional<QString> CheckFile(QIODevice &file, FileEncoding encoding,
                                 const FileTotals &expected) {
  return FileChecker(file, encoding).Run(expected);
}

QString SuggestedFileName(const QString &document, TDateTime firstDate, TDateTime lastDate) {
  QString doc = document.trimmed();
  for (QChar &c : doc) {
    const char16_t u = c.unicode();
    const bool safe = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') ||
                      (u >= u'0' && u <= u'9') || u == u'-' || u == u'_';
    if (!safe)
      c = u'_';
  }
  return QStringLiteral("InterfazContable_%1_%2_%3.txt")
      .arg(doc, Date8(firstDate), Date8(lastDate));
}

} // namespace nm::generation

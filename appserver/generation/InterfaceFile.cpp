#include "appserver/generation/InterfaceFile.h"

#include "appserver/generation/Validation.h"
#include "library/calendar/Formatting.h"
#include "library/calendar/Rounding.h"
#include "platform/Exception.h"
#include "platform/NumberFormat.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <array>
#include <cmath>
#include <span>
#include <string_view>
#include <vector>

namespace nm::generation {

namespace {

using layout::Field;
using layout::kControl;
using layout::kDetail;
using layout::kHeader;
using layout::Kind;
namespace header = layout::header;
namespace detail = layout::detail;
namespace control = layout::control;

const QString kHeaderType = QString::fromLatin1(layout::kHeaderType);
const QString kDetailType = QString::fromLatin1(layout::kDetailType);
const QString kControlType = QString::fromLatin1(layout::kControlType);

// The 27 characters that Windows-1252 places in 0x80..0x9F; the rest of 0xA0..0xFF is Latin-1.
bool InWindows1252(char16_t c) {
  // Control characters, DEL and the code points 0x80 to 0x9F fall through to the table, which
  // holds none of them, and are refused.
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
    // A surrogate pair is consumed whole, so an emoji between A and B gives "A?B"; a lone
    // surrogate also becomes one '?'.
    if (QChar::isSurrogate(c)) {
      ok = false;
      if (QChar::isHighSurrogate(c) && i + 1 < value.size() && value[i + 1].isLowSurrogate())
        ++i; // one character, one '?'
    } else if (encoding == FileEncoding::Windows1252) {
      ok = InWindows1252(c);
    } else {
      // UTF-8 could encode control characters, so they are excluded by hand: a line feed inside a
      // text would split the record in two.
      ok = c >= 0x20 && c != 0x7F && !(c >= 0x80 && c <= 0x9F);
    }
    out.append(ok ? QChar(c) : QChar(u'?'));
  }
  return out;
}

class Composer {
public:
  explicit Composer(FileEncoding encoding) : encoding_(encoding) {}

  void Add(const Field &def, const QString &value) {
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
  void AddNumber(const Field &def, std::optional<long double> value) {
    if (!value) {
      Add(def, QString());
      return;
    }
    const long double whole = std::trunc(std::fabs(*value));
    const QString digits = formatting::FormatearNumero(whole, QString(), 0);
    if (whole != *value)
      issues_.append({kValorNoEntero, QString::fromUtf16(def.label),
                      FloatToStr(static_cast<double>(*value)), digits});
    Add(def, digits);
  }

  // Moves the text and the issues out, so the composer is spent afterwards.
  Record Take() { return {std::move(text_), std::move(issues_)}; }

private:
  void Fit(const QString &label, int16_t width, const QString &value, QChar cut, QChar fill,
           QChar justify, const QString &original) {
    const QString fitted = formatting::CorregirLongitud(width, value, cut, fill, justify);
    if (value.size() > width)
      issues_.append({kValorNoCabe, label, original, fitted});
    text_ += fitted;
  }

  FileEncoding encoding_;
  QString text_;
  QVector<FieldIssue> issues_;
};

QString Date8(TDateTime d) {
  return formatting::FormatearFecha(d, QStringLiteral("yyyymmdd"));
}

// Both overloads bring a code to the type AddNumber takes and keep null as null, which must not
// turn into a number on the way.
std::optional<long double> Widen(const std::optional<int16_t> &v) {
  return v ? std::optional<long double>(*v) : std::nullopt;
}
std::optional<long double> Widen(const std::optional<double> &v) {
  return v ? std::optional<long double>(*v) : std::nullopt;
}

void AddAmount(Composer &c, const Field &sign, const Field &digits, int64_t cents,
               const QString &digitText) {
  c.Add(sign, cents < 0 ? QStringLiteral("-") : QStringLiteral("+"));
  c.Add(digits, digitText);
}

} // namespace

// The character count shown for a value that did not fit is the size of what was written, which
// Fit has already brought to the field's width. The default case serves kValorNoEntero, the
// remaining code that Composer raises.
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
  return std::llround(rounding::RedondearVenez(*amount) * 100);
}

Record BuildHeader(const HeaderData &h, FileEncoding encoding) {
  Composer c(encoding);
  c.Add(kHeader.fields[header::Type], kHeaderType);
  c.AddNumber(kHeader.fields[header::Company], static_cast<long double>(h.company));
  c.AddNumber(kHeader.fields[header::Nit], Widen(h.nit));
  c.Add(kHeader.fields[header::CompanyName], h.companyName.trimmed());
  c.Add(kHeader.fields[header::Document], h.document.trimmed());
  c.Add(kHeader.fields[header::FirstDate], Date8(h.firstDate));
  c.Add(kHeader.fields[header::LastDate], Date8(h.lastDate));
  c.Add(kHeader.fields[header::GeneratedAt],
        formatting::FormatearFecha(h.generatedAt, QStringLiteral("yyyymmddhhnnss")));
  c.Add(kHeader.fields[header::Fill], {});
  return c.Take();
}

Record BuildDetail(const GroupedMovement &m, const QString &relatedAccount, FileEncoding encoding) {
  const GroupKey &k = m.key;
  Composer c(encoding);
  c.Add(kDetail.fields[detail::Type], kDetailType);
  c.AddNumber(kDetail.fields[detail::Sequence], static_cast<long double>(m.sequence));
  c.Add(kDetail.fields[detail::AccountingType], k.tipCont.value_or(QString()).trimmed());
  c.AddNumber(kDetail.fields[detail::Accounting], Widen(k.codCont));
  c.AddNumber(kDetail.fields[detail::Process], Widen(k.codIpro));
  c.Add(kDetail.fields[detail::ProcessDate],
        k.fecProc ? Date8(*k.fecProc) : QString(kDetail.Width(detail::ProcessDate), u'0'));
  c.Add(kDetail.fields[detail::Account], k.codCuen.value_or(QString()).trimmed());
  c.Add(kDetail.fields[detail::Nature], k.natTran.value_or(QString()).trimmed());
  c.AddNumber(kDetail.fields[detail::CostCentre], Widen(k.codCcos));
  c.AddNumber(kDetail.fields[detail::ThirdParty], Widen(k.codTerc));
  c.Add(kDetail.fields[detail::RelatedAccount], relatedAccount.trimmed());
  const long double rounded = m.valTran ? rounding::RedondearVenez(*m.valTran) : 0.0L;
  AddAmount(c, kDetail.fields[detail::AmountSign], kDetail.fields[detail::Amount],
            AmountCents(m.valTran), formatting::FormatearNumero(std::fabs(rounded), QString(), 2));
  return c.Take();
}

Record BuildControl(int32_t details, int64_t debitCents, int64_t creditCents,
                    FileEncoding encoding) {
  Composer c(encoding);
  c.Add(kControl.fields[control::Type], kControlType);
  c.AddNumber(kControl.fields[control::Count], static_cast<long double>(details));
  const auto whole = [](int64_t cents) {
    return formatting::FormatearNumero(static_cast<long double>(cents < 0 ? -cents : cents),
                                       QString(), 0);
  };
  AddAmount(c, kControl.fields[control::DebitSign], kControl.fields[control::Debit], debitCents,
            whole(debitCents));
  AddAmount(c, kControl.fields[control::CreditSign], kControl.fields[control::Credit], creditCents,
            whole(creditCents));
  c.Add(kControl.fields[control::Fill], {});
  return c.Take();
}

namespace {

// Printable ASCII trimmed of blanks, left-aligned in a blank-filled field; false for any other
// character (trimmed() would drop other white space, the encodings treat the rest apart) or a
// text that does not fit.
bool PutText(char *&at, int width, QStringView text) {
  qsizetype b = 0, e = text.size();
  while (b < e && text[b] == u' ')
    ++b;
  while (e > b && text[e - 1] == u' ')
    --e;
  if (e - b > width)
    return false;
  char *const end = at + width;
  for (qsizetype i = b; i < e; ++i) {
    const char16_t c = text[i].unicode();
    // Part of the field may be written and `at` moved by now, so on false the whole buffer has to
    // be dropped.
    if (c < 0x20 || c >= 0x7F)
      return false;
    *at++ = static_cast<char>(c);
  }
  std::fill(at, end, ' ');
  at = end;
  return true;
}

// A null text becomes a blank field, the same result as value_or(QString()) in BuildDetail.
bool PutText(char *&at, int width, const std::optional<QString> &text) {
  return PutText(at, width, text ? QStringView(*text) : QStringView());
}

// A value below 10^width, right-aligned and zero-filled.
void PutDigits(char *&at, int width, uint64_t value) {
  // Fills from the last position backwards: 42 in width 5 becomes 00042. Higher digits that do not
  // fit would vanish without notice, so the limit has to hold before the call.
  for (int i = width - 1; i >= 0; --i) {
    at[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  at += width;
}

// The result fits a uint64_t up to n = 19; the largest power used here is 16.
constexpr uint64_t Power10(int n) {
  uint64_t p = 1;
  while (n-- > 0)
    p *= 10;
  return p;
}

// A code the general path writes without an issue: null (zeros) or a whole number from 0 that
// fits.
template <class T> bool PutCode(char *&at, int width, const std::optional<T> &value) {
  if (!value) {
    PutDigits(at, width, 0);
    return true;
  }
  const T v = *value;
  // Written as !(v >= 0) so that NaN is refused along with negatives. In width 5, 99999 is
  // written, while 100000 and 12.5 are left to the general path, which reports them.
  if (!(v >= 0) || v != std::trunc(v) ||
      static_cast<double>(v) >= static_cast<double>(Power10(width)))
    return false;
  PutDigits(at, width, static_cast<uint64_t>(v));
  return true;
}

} // namespace

bool EncodePlainDetail(const GroupedMovement &m, QStringView relatedAccount, int64_t cents,
                       RecordBytes &out) {
  const GroupKey &k = m.key;
  const auto width = [](size_t field) { return kDetail.Width(field); };
  char *at = out.data();
  *at++ = layout::kDetailType[0];
  *at++ = layout::kDetailType[1];
  if (m.sequence < 1 || m.sequence >= static_cast<int64_t>(Power10(width(detail::Sequence))))
    return false;
  PutDigits(at, width(detail::Sequence), static_cast<uint64_t>(m.sequence));
  if (!PutText(at, width(detail::AccountingType), k.tipCont) ||
      !PutCode(at, width(detail::Accounting), k.codCont) ||
      !PutCode(at, width(detail::Process), k.codIpro))
    return false;
  if (k.fecProc) {
    // yyyymmdd
    int y, mo, d;
    DecodeDate(*k.fecProc, y, mo, d);
    PutDigits(at, 4, static_cast<uint64_t>(y));
    PutDigits(at, 2, static_cast<uint64_t>(mo));
    PutDigits(at, 2, static_cast<uint64_t>(d));
  } else {
    PutDigits(at, width(detail::ProcessDate), 0);
  }
  if (!PutText(at, width(detail::Account), k.codCuen) ||
      !PutText(at, width(detail::Nature), k.natTran) ||
      !PutCode(at, width(detail::CostCentre), k.codCcos) ||
      !PutCode(at, width(detail::ThirdParty), k.codTerc) ||
      !PutText(at, width(detail::RelatedAccount), relatedAccount))
    return false;
  // The general path writes FormatearNumero of the rounded amount, which is the decimal text of
  // its whole cents while they fit the field.
  const uint64_t magnitude = cents < 0 ? 0 - static_cast<uint64_t>(cents) : cents;
  if (magnitude >= Power10(width(detail::Amount)))
    return false;
  *at++ = cents < 0 ? '-' : '+';
  PutDigits(at, width(detail::Amount), magnitude);
  *at++ = '\r';
  *at++ = '\n';
  return true;
}

// Keeps the encoder between records, so it is not created again for each one.
struct RecordEncoder::Converter {
  QStringEncoder windows1252{"windows-1252"};
};

RecordEncoder::RecordEncoder(FileEncoding encoding)
    : encoding_(encoding), converter_(std::make_unique<Converter>()) {}

// Defined here because unique_ptr can delete a Converter only where the type is complete.
RecordEncoder::~RecordEncoder() = default;

QByteArray RecordEncoder::Encode(const QString &record) {
  QByteArray bytes;
  if (encoding_ == FileEncoding::Utf8) {
    bytes = record.toUtf8();
  } else {
    QStringEncoder &encoder = converter_->windows1252;
    bytes = encoder.encode(record);
    if (encoder.hasError()) {
      // The error state stays with the encoder, so without a fresh one the next good record would
      // throw as well.
      converter_ = std::make_unique<Converter>();
      throw Exception(
          QStringLiteral("El registro «%1» tiene caracteres que windows-1252 no admite.")
              .arg(record));
    }
  }
  bytes.append("\r\n", 2);
  return bytes;
}

// Creates an encoder for this one record; a loop over many records should keep a RecordEncoder.
QByteArray EncodeRecord(const QString &record, FileEncoding encoding) {
  return RecordEncoder(encoding).Encode(record);
}

namespace {

// The record's characters as one byte each, for the checks: Windows-1252 bytes as they are, and
// in UTF-8 every character outside ASCII as 0x80, which no check of a digit, sign, nature, date
// or filler field accepts; `text` is the decoded record when it is needed for a message.
struct CheckedLine {
  std::array<char, kRecordWidth> chars{};
  // Stays empty when the bytes in chars are already one per character, and Text takes that as its
  // signal.
  QString text;
};

bool AllDigits(std::string_view v) {
  for (char c : v)
    if (c < '0' || c > '9')
      return false;
  return !v.empty();
}

// Expects characters that AllDigits has accepted and does not check them again.
int TwoDigits(std::string_view v, size_t at) {
  return (v[at] - '0') * 10 + (v[at + 1] - '0');
}

// Type and Text pass here with any content; Check compares the type itself. Dates must exist in
// the calendar, so 20240230 is refused although it is all digits. The time is read only for
// DateTime, since a Date view ends after eight characters.
bool Valid(Kind kind, std::string_view v) {
  switch (kind) {
  case Kind::Type:
  case Kind::Text:
    return true;
  case Kind::Digits:
    return AllDigits(v);
  case Kind::Sign:
    return v == "+" || v == "-";
  case Kind::Nature:
    return v == "D" || v == "C";
  case Kind::Date:
  case Kind::DateTime: {
    if (!AllDigits(v))
      return false;
    TDateTime d;
    if (!TryEncodeDate(TwoDigits(v, 0) * 100 + TwoDigits(v, 2), TwoDigits(v, 4), TwoDigits(v, 6),
                       d))
      return false;
    return kind == Kind::Date ||
           TryEncodeTime(TwoDigits(v, 8), TwoDigits(v, 10), TwoDigits(v, 12), 0, d);
  }
  case Kind::Filler:
    return v.find_first_not_of(' ') == std::string_view::npos;
  }
  return false;
}

// Run only on fields that Valid has accepted as digits. The widest has 18, below the 19 digits
// where an int64_t could overflow.
int64_t DigitsValue(std::string_view v) {
  int64_t value = 0;
  for (char c : v)
    value = value * 10 + (c - '0');
  return value;
}

int64_t Signed(std::string_view sign, std::string_view digits) {
  const int64_t value = DigitsValue(digits);
  return sign == "-" ? -value : value;
}

} // namespace

struct FileChecker::State {
  explicit State(FileEncoding encoding) : encoding_(encoding) {}

  static QString Fail(const QString &what) {
    return QStringLiteral("El archivo generado no pasa la verificación: %1").arg(what);
  }

  void Add(QByteArrayView record) {
    // Counted even after a problem, but the first problem stays, as later ones may only follow
    // from it.
    ++lines_;
    if (problem_)
      return;
    problem_ = Check(record);
  }

  std::optional<QString> Check(QByteArrayView record) {
    if (control_)
      return Fail(
          QStringLiteral("hay datos después del registro de control (línea %1).").arg(lines_));
    if (auto problem = Decode(record))
      return problem;
    const std::string_view chars(line_.chars.data(), line_.chars.size());
    const std::string_view type = chars.substr(0, 2);
    if (!header_) {
      if (type != layout::kHeaderType)
        return WrongType(kHeaderType);
      if (auto problem = Parse(kHeader))
        return problem;
      header_ = true;
    } else if (type == layout::kDetailType) {
      if (auto problem = Parse(kDetail))
        return problem;
      const int64_t sequence = DigitsValue(fields_[detail::Sequence]);
      if (sequence != details_.details + 1)
        return Fail(QStringLiteral("la línea %1 tiene la secuencia %2 y se esperaba %3.")
                        .arg(lines_)
                        .arg(sequence)
                        .arg(details_.details + 1));
      ++details_.details;
      const int64_t cents = Signed(fields_[detail::AmountSign], fields_[detail::Amount]);
      (fields_[detail::Nature] == "D" ? details_.debitCents : details_.creditCents) += cents;
    } else if (type == layout::kControlType) {
      if (auto problem = Parse(kControl))
        return problem;
      control_ = FileTotals{static_cast<int32_t>(DigitsValue(fields_[control::Count])),
                            Signed(fields_[control::DebitSign], fields_[control::Debit]),
                            Signed(fields_[control::CreditSign], fields_[control::Credit])};
    } else {
      return WrongType(QStringLiteral("%1 o %2").arg(kDetailType, kControlType));
    }
    return std::nullopt;
  }

  std::optional<QString> Decode(QByteArrayView record) {
    // The first line feed must be the last byte and follow a CR. The test end < 1 covers both a
    // line without one (-1) and a line feed alone (0).
    const qsizetype end = record.indexOf('\n');
    if (end < 1 || end != record.size() - 1 || record[end - 1] != '\r')
      return Fail(QStringLiteral("la línea %1 no termina en CR LF.").arg(lines_));
    const QByteArrayView body = record.first(record.size() - 2);
    CheckedLine &line = line_;
    line.text.clear();
    bool ascii = true;
    for (char c : body)
      if (static_cast<unsigned char>(c) >= 0x80)
        ascii = false;
    // Only here do bytes and characters differ: "ñ" takes two bytes but one position. ASCII lines
    // skip the decoder.
    if (encoding_ == FileEncoding::Utf8 && !ascii) {
      // Stateless makes a character cut off at the end of the line an error instead of something
      // to be completed by the next call.
      QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
      line.text = decoder.decode(body);
      if (decoder.hasError())
        return Fail(QStringLiteral("la línea %1 no es texto utf-8 válido.").arg(lines_));
      if (line.text.size() != kRecordWidth)
        return WrongWidth(line.text.size());
      for (int i = 0; i < kRecordWidth; ++i) {
        const char16_t c = line.text[i].unicode();
        line.chars[i] = c < 0x80 ? static_cast<char>(c) : '\x80';
      }
      return std::nullopt;
    }
    // One byte is one character: ASCII in either encoding, and every byte of Windows-1252.
    if (body.size() != kRecordWidth)
      return WrongWidth(body.size());
    std::copy(body.begin(), body.end(), line.chars.begin());
    return std::nullopt;
  }

  // from and width are positions of the record, which match byte offsets only while line_.text is
  // empty.
  QString Text(int from, int width) const {
    if (line_.text.isEmpty()) {
      const QByteArrayView bytes(line_.chars.data() + from, width);
      if (encoding_ == FileEncoding::Utf8)
        return QString::fromLatin1(bytes); // ASCII only here
      QStringDecoder decoder("windows-1252");
      return decoder.decode(bytes);
    }
    return line_.text.mid(from, width);
  }

  QString WrongType(const QString &wanted) const {
    return Fail(QStringLiteral("la línea %1 es de tipo «%2» y se esperaba %3.")
                    .arg(lines_)
                    .arg(Text(0, 2), wanted));
  }

  QString WrongWidth(qsizetype characters) const {
    return Fail(QStringLiteral("la línea %1 tiene %2 caracteres y deben ser %3.")
                    .arg(lines_)
                    .arg(characters)
                    .arg(kRecordWidth));
  }

  template <size_t N> std::optional<QString> Parse(const layout::RecordLayout<N> &record) {
    fields_.clear();
    int at = 0;
    for (const Field &def : record.fields) {
      const std::string_view value(line_.chars.data() + at, def.width);
      fields_.push_back(value);
      if (!Valid(def.kind, value))
        return Fail(QStringLiteral("el campo «%1» de la línea %2 no es válido: «%3».")
                        .arg(QString::fromUtf16(def.label))
                        .arg(lines_)
                        .arg(Text(at, def.width)));
      at += def.width;
    }
    return std::nullopt;
  }

  // Compares the file first with itself and then with the totals the caller expects. The second
  // part is needed because a detail missing from both the lines and the control record would still
  // leave the file consistent. Nothing is changed.
  std::optional<QString> Finish(const FileTotals &expected) const {
    if (problem_)
      return problem_;
    // With no problem recorded, a missing header can only mean that no line was ever added.
    if (!header_)
      return Fail(QStringLiteral("el archivo está vacío."));
    if (!control_)
      return Fail(QStringLiteral("falta el registro de control."));
    if (control_->details != details_.details)
      return Fail(QStringLiteral("el registro de control indica %1 registros de detalle y el "
                                 "archivo tiene %2.")
                      .arg(control_->details)
                      .arg(details_.details));
    if (control_->debitCents != details_.debitCents)
      return Fail(QStringLiteral("el total de débitos del registro de control (%1) no coincide "
                                 "con la suma de los detalles (%2).")
                      .arg(CentsText(control_->debitCents), CentsText(details_.debitCents)));
    if (control_->creditCents != details_.creditCents)
      return Fail(QStringLiteral("el total de créditos del registro de control (%1) no coincide "
                                 "con la suma de los detalles (%2).")
                      .arg(CentsText(control_->creditCents), CentsText(details_.creditCents)));
    if (details_.details != expected.details)
      return Fail(QStringLiteral("el archivo tiene %1 registros de detalle y se agruparon %2 "
                                 "movimientos.")
                      .arg(details_.details)
                      .arg(expected.details));
    if (details_.debitCents != expected.debitCents)
      return Fail(QStringLiteral("los débitos del archivo (%1) no coinciden con los de los "
                                 "movimientos agrupados (%2).")
                      .arg(CentsText(details_.debitCents), CentsText(expected.debitCents)));
    if (details_.creditCents != expected.creditCents)
      return Fail(QStringLiteral("los créditos del archivo (%1) no coinciden con los de los "
                                 "movimientos agrupados (%2).")
                      .arg(CentsText(details_.creditCents), CentsText(expected.creditCents)));
    return std::nullopt;
  }

  FileEncoding encoding_;
  int lines_ = 0;
  bool header_ = false;
  std::optional<FileTotals> control_;
  // Running count and sums of the details read, kept apart from what the control record claims in
  // control_.
  FileTotals details_;
  std::optional<QString> problem_;
  CheckedLine line_;
  std::vector<std::string_view> fields_;
};

FileChecker::FileChecker(FileEncoding encoding) : state_(std::make_unique<State>(encoding)) {}
FileChecker::~FileChecker() = default;
void FileChecker::Add(QByteArrayView record) {
  state_->Add(record);
}
// Lets a caller stop feeding records early; Finish then returns the same problem.
bool FileChecker::Failed() const {
  return state_->problem_.has_value();
}
std::optional<QString> FileChecker::Finish(const FileTotals &expected) const {
  return state_->Finish(expected);
}
FileTotals FileChecker::Details() const {
  return state_->details_;
}
// Empty until a valid control record has been read.
std::optional<FileTotals> FileChecker::Control() const {
  return state_->control_;
}

// Reads from the device's current position, so it must be open for reading and placed at the
// start. It stops at the first problem, and an overlong line arrives cut without its line feed,
// which Decode refuses.
std::optional<QString> CheckFile(QIODevice &file, FileEncoding encoding,
                                 const FileTotals &expected) {
  FileChecker checker(encoding);
  while (!file.atEnd()) {
    // Longest sound line: 128 characters of up to 3 bytes each, then CR LF.
    checker.Add(file.readLine(kRecordWidth * 3 + 3));
    if (checker.Failed())
      break;
  }
  return checker.Finish(expected);
}

// Replaces every character of the document outside ASCII letters, digits, '-' and '_', so
// separators cannot turn it into a path: "CC 12/3" becomes "CC_12_3", followed by both dates as
// eight digits.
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

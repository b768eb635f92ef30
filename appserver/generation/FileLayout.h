#pragma once

// The layout of the accounting interface file (docs/interface-file.md): its three records, their
// fields in order with their widths, and the positions derived from them. Everything that writes,
// checks or reads the file takes its widths and positions from here.

#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>

namespace nm::generation {

inline constexpr int kRecordWidth = 128;

enum class FileEncoding { Windows1252, Utf8 };

// "windows-1252" (also "cp1252") or "utf-8" (also "utf8"), without regard to case; an empty text
// is the default Windows-1252. Anything else raises Exception with a Spanish message.
FileEncoding ParseEncoding(const QString &name);
QString EncodingName(FileEncoding encoding);

// A file's figures: its count of detail records and their debit and credit totals in cents.
struct FileTotals {
  int32_t details = 0;
  int64_t debitCents = 0;
  int64_t creditCents = 0;
  friend bool operator==(const FileTotals &, const FileTotals &) = default;
};

// Cents as decimal text with a full stop: -123456 -> "-1234.56".
QString CentsText(int64_t cents);

namespace layout {

// What a field holds: the record type, text left-aligned and blank-filled, digits right-aligned
// and zero-filled, a sign (+ or -), a nature (D or C), a date (yyyymmdd), a moment
// (yyyymmddhhnnss) or blanks.
enum class Kind { Type, Text, Digits, Sign, Nature, Date, DateTime, Filler };

struct Field {
  const char16_t *label; // the field's name in messages
  int16_t width;
  Kind kind;
};

template <size_t N> struct RecordLayout {
  std::array<Field, N> fields;
  // The 0-based position of field `i` (docs/interface-file.md gives them 1-based).
  constexpr int At(size_t i) const {
    int at = 0;
    for (size_t f = 0; f < i; ++f)
      at += fields[f].width;
    return at;
  }
  constexpr int Width(size_t i) const { return fields[i].width; }
  constexpr int Total() const { return At(N); }
};

inline constexpr char kHeaderType[] = "01";
inline constexpr char kDetailType[] = "02";
inline constexpr char kControlType[] = "99";

namespace header {
enum : size_t { Type, Company, Nit, CompanyName, Document, FirstDate, LastDate, GeneratedAt, Fill };
}
inline constexpr RecordLayout<9> kHeader{{{
    {u"Tipo de registro", 2, Kind::Type},
    {u"Empresa", 5, Kind::Digits},
    {u"NIT", 15, Kind::Digits},
    {u"Nombre de la empresa", 40, Kind::Text},
    {u"Documento", 20, Kind::Text},
    {u"Fecha inicial", 8, Kind::Date},
    {u"Fecha final", 8, Kind::Date},
    {u"Fecha de generación", 14, Kind::DateTime},
    {u"Relleno", 16, Kind::Filler},
}}};

namespace detail {
enum : size_t {
  Type,
  Sequence,
  AccountingType,
  Accounting,
  Process,
  ProcessDate,
  Account,
  Nature,
  CostCentre,
  ThirdParty,
  RelatedAccount,
  AmountSign,
  Amount
};
}
inline constexpr RecordLayout<13> kDetail{{{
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
}}};

namespace control {
enum : size_t { Type, Count, DebitSign, Debit, CreditSign, Credit, Fill };
}
inline constexpr RecordLayout<7> kControl{{{
    {u"Tipo de registro", 2, Kind::Type},
    {u"Número de registros", 9, Kind::Digits},
    {u"Signo de los débitos", 1, Kind::Sign},
    {u"Total débitos", 18, Kind::Digits},
    {u"Signo de los créditos", 1, Kind::Sign},
    {u"Total créditos", 18, Kind::Digits},
    {u"Relleno", 79, Kind::Filler},
}}};

static_assert(kHeader.Total() == kRecordWidth && kDetail.Total() == kRecordWidth &&
              kControl.Total() == kRecordWidth);

// A detail's grouping values, the fields from its accounting type to its third party: what
// records of two files are matched on.
inline constexpr int kKeyAt = kDetail.At(detail::AccountingType);
inline constexpr int kKeyWidth = kDetail.At(detail::RelatedAccount) - kKeyAt;
// A field's position inside the grouping values.
constexpr int KeyAt(size_t field) {
  return kDetail.At(field) - kKeyAt;
}

} // namespace layout

} // namespace nm::generation

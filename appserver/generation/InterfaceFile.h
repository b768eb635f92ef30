#pragma once

// The records of the accounting interface file (layout in docs/interface-file.md), their
// encoding, the suggested file name, and the read-back check that every built file passes
// before it is delivered. Plain functions: no database, no server.

#include "appserver/generation/Movement.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <QVector>

#include <cstdint>
#include <memory>
#include <optional>

namespace nm::generation {

inline constexpr int kRecordWidth = 128;

enum class FileEncoding { Windows1252, Utf8 };

// "windows-1252" (also "cp1252") or "utf-8" (also "utf8"), without regard to case; an empty text
// is the default Windows-1252. Anything else raises Exception with a Spanish message.
FileEncoding ParseEncoding(const QString &name);
QString EncodingName(FileEncoding encoding);

// A value that did not fit its field as it stood: what it was and what was written instead.
struct FieldIssue {
  int code = 0; // kValorNoCabe, kCaracterNoRepresentable or kValorNoEntero
  QString field;
  QString value;
  QString written;
  friend bool operator==(const FieldIssue &, const FieldIssue &) = default;
};
// Spanish text of an issue, e.g. "el campo «Cuenta» admite 30 caracteres y el valor «...» tiene
// 35; se escribió «...»."
QString DescribeIssue(const FieldIssue &issue);

// One record without its line end, exactly kRecordWidth characters, with what had to be changed.
struct Record {
  QString text;
  QVector<FieldIssue> issues;
};

struct HeaderData {
  int16_t company = 0;
  std::optional<double> nit;
  QString companyName;
  QString document;
  TDateTime firstDate = 0;
  TDateTime lastDate = 0;
  TDateTime generatedAt = 0;
};

Record BuildHeader(const HeaderData &header, FileEncoding encoding);
// `relatedAccount` is the configured related account, empty when none.
Record BuildDetail(const GroupedMovement &movement, const QString &relatedAccount,
                   FileEncoding encoding);
Record BuildControl(int32_t details, int64_t debitCents, int64_t creditCents,
                    FileEncoding encoding);

// The grouped amount rounded to cents with the library's currency rule, as whole cents; a null
// amount is 0.
int64_t AmountCents(std::optional<double> amount);

// The record's bytes in the encoding, followed by CR LF. The record must come from a Build*
// function, which keeps only characters the encoding holds.
QByteArray EncodeRecord(const QString &record, FileEncoding encoding);

// The same for many records, with one converter for all of them.
class RecordEncoder {
public:
  explicit RecordEncoder(FileEncoding encoding);
  ~RecordEncoder();
  RecordEncoder(const RecordEncoder &) = delete;
  RecordEncoder &operator=(const RecordEncoder &) = delete;
  QByteArray Encode(const QString &record);

private:
  FileEncoding encoding_;
  struct Converter;
  std::unique_ptr<Converter> converter_;
};

struct FileTotals {
  int32_t details = 0;
  int64_t debitCents = 0;
  int64_t creditCents = 0;
  friend bool operator==(const FileTotals &, const FileTotals &) = default;
};

// Reads a built file from its start against the layout and compares its control record with
// its detail records and with `expected` (the totals of the grouped movements). Returns the
// Spanish description of the first difference found, or nothing when the file is sound.
std::optional<QString> CheckFile(QIODevice &file, FileEncoding encoding,
                                 const FileTotals &expected);

// "InterfazContable_<document>_<yyyymmdd>_<yyyymmdd>.txt": a bare name, the document's
// characters other than ASCII letters, digits, '-' and '_' replaced by '_'.
QString SuggestedFileName(const QString &document, TDateTime firstDate, TDateTime lastDate);

// Cents as decimal text with a full stop: -123456 -> "-1234.56".
QString CentsText(int64_t cents);

} // namespace nm::generation

#pragma once

// The records of the accounting interface file (layout in FileLayout.h), their
// encoding, the suggested file name, and the read-back check that every built file passes
// before it is delivered. Plain functions: no database, no server.

#include "appserver/generation/FileLayout.h"
#include "appserver/generation/Movement.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <QVector>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

namespace nm::generation {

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

// The check of a file against the layout, one record at a time as it is written: every line ends
// in CR LF and holds kRecordWidth characters, a header first, details numbered from 1, a control
// record last whose count and totals equal the details' and `expected` (the totals of the
// grouped movements); every field parses.
class FileChecker {
public:
  explicit FileChecker(FileEncoding encoding);
  ~FileChecker();
  FileChecker(const FileChecker &) = delete;
  FileChecker &operator=(const FileChecker &) = delete;

  // One line as written, its CR LF included.
  void Add(QByteArrayView line);
  // A difference has been found already; what follows it is not looked at.
  bool Failed() const;
  // After the last line: the Spanish description of the first difference, or nothing when the
  // file is sound.
  std::optional<QString> Finish(const FileTotals &expected) const;
  // What the lines read so far hold, as parsed from their bytes: the details' count and totals,
  // and the control record's figures once it has been read.
  FileTotals Details() const;
  std::optional<FileTotals> Control() const;

private:
  struct State;
  std::unique_ptr<State> state_;
};

// The same check of a whole file, read from its start.
std::optional<QString> CheckFile(QIODevice &file, FileEncoding encoding,
                                 const FileTotals &expected);

// A detail record's bytes, CR LF included, written straight into `out` when every field is
// plain: texts of printable ASCII that fit their fields once trimmed, codes without sign or
// fraction that fit, an amount whose cents fit. The bytes are then exactly those of
// EncodeRecord(BuildDetail(...)) in either encoding, and the record has no issues. False, with
// `out` undefined, when a field needs BuildDetail, which says what it changed. `cents` is
// AmountCents(movement.valTran), which the caller needs for the totals too.
using RecordBytes = std::array<char, kRecordWidth + 2>;
bool EncodePlainDetail(const GroupedMovement &movement, QStringView relatedAccount, int64_t cents,
                       RecordBytes &out);

// "InterfazContable_<document>_<yyyymmdd>_<yyyymmdd>.txt": a bare name, the document's
// characters other than ASCII letters, digits, '-' and '_' replaced by '_'.
QString SuggestedFileName(const QString &document, TDateTime firstDate, TDateTime lastDate);

} // namespace nm::generation

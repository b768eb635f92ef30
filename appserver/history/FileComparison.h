#pragma once

// What changed between two accounting interface files (layout in docs/interface-file.md), and
// the reading of a file's records that it rests on. Detail records are matched by their
// grouping values (positions 12-81), not by their line: a record inserted near the top does not
// make every later one "changed". The positions are those of generation/FileLayout.h. The header's
// generation moment is left aside, so a re-run of the same movements compares identical. Plain
// functions: no database, no server.

#include "appserver/generation/FileLayout.h"
#include "appserver/history/RunRecord.h"

#include <QByteArray>
#include <QChar>
#include <QString>
#include <QVector>

#include <optional>

namespace nm::history {

// One detail record as written.
struct DetailLine {
  int32_t sequence = 0;
  QString key;     // positions 12-81: type, accounting code, process, date, account, nature,
                   // cost centre, third party
  QString related; // positions 82-111
  int64_t cents = 0;
  QChar nature; // position 61: D or C
  friend bool operator==(const DetailLine &, const DetailLine &) = default;
};

struct InterfaceFileContent {
  QString header; // the header record, its generation moment blanked
  QVector<DetailLine> details;
  Totals detailTotals;           // count of detail records, sums of the D and C amounts
  std::optional<Totals> control; // the control record's figures
};

// Reads the records of a file. Exception with a Spanish message naming the line when the bytes
// are not an interface file (a line without CR LF or not 128 characters, an unknown record type,
// an amount or a count that is not digits, a second control record).
InterfaceFileContent ReadInterfaceFile(const QByteArray &bytes, generation::FileEncoding encoding);

struct DetailChange {
  enum class Kind { Added, Removed, Changed };
  Kind kind = Kind::Changed;
  DetailLine before; // Removed and Changed
  DetailLine after;  // Added and Changed
};

struct FileChanges {
  int32_t added = 0;
  int32_t removed = 0;
  int32_t changed = 0;
  bool headerChanged = false;
  Totals before; // detail records and their totals of the earlier file
  Totals after;  // of the later one
  // Changed and added records in the order of the later file, then the removed ones.
  QVector<DetailChange> list;
  bool Identical() const { return added == 0 && removed == 0 && changed == 0 && !headerChanged; }
};

// Records that share their grouping values are paired in file order; what is left over on
// either side is added or removed. A pair whose related account or amount differ is changed.
FileChanges CompareFiles(const InterfaceFileContent &before, const InterfaceFileContent &after);

// What changed since `earlier` (a run named as LastSuccessfulText or RunText give it):
// "identical" or the counts and the totals before and after. The information row of a run whose
// file is compared with the company's last successful run of the document.
QString ChangeSummary(const FileChanges &changes, const QString &earlier);
// "la última ejecución exitosa ({...}, 31/01/2027 08:30:15)" and "la ejecución {...} (...)".
QString LastSuccessfulText(const RunRecord &run);
QString RunText(const RunRecord &run);

// "Contabilización 1, Proceso 2, Fecha 15/01/2027, Cuenta 510506, Naturaleza D, Centro de
// costos 10, Tercero 1000017" from a detail record's grouping values.
QString DescribeKey(const QString &key);

// A count and its totals: "144 registros, débitos 1234.56, créditos 1234.56".
QString DescribeTotals(const Totals &totals);

} // namespace nm::history

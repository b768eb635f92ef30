#pragma once

// What each kind of import brings in: its table, its columns with their types and limits, the key
// that makes a row unique (parameters) and the help text with an example line.

#include <QString>
#include <QStringList>

#include <optional>
#include <span>

namespace nm::import {

enum class ImportKind { Movements, Accounts, CostCentres, Processes };

enum class ColumnType {
  SmallInt,  // a whole number of -32768 to 32767
  Amount,    // a number with a decimal point (or comma with ';'), no thousands separators
  Text,      // up to `length` characters
  Timestamp, // AAAA-MM-DD [hh:mm[:ss[.zzz]]] or DD/MM/AAAA [hh:mm[:ss[.zzz]]]
  Choice,    // one of the letters in `choices`
};

struct ColumnDef {
  const char *name;
  ColumnType type;
  int length = 0;                // Text and Choice
  bool required = false;         // the file must have the column and every row a value
  const char *choices = nullptr; // Choice: the letters allowed
  const char *meaning = nullptr; // for --help
};

struct KindDef {
  ImportKind kind;
  const char *name;  // on the command line
  const char *table; // where the rows go
  const char *what;  // for --help and the summary
  std::span<const ColumnDef> columns;
  std::span<const int> key; // indexes into columns (COD_EMPR completes it); empty for movements
  const char *exampleHeader;
  const char *exampleLine;
};

// Every kind, in the order of the help text (parameters before the movements that need them).
std::span<const KindDef> Kinds();
const KindDef *FindKind(const QString &name);

// The column index of name (already upper-cased) in the kind, or nullopt.
std::optional<int> ColumnIndex(const KindDef &kind, const QString &upperName);

// The columns that the import fills when the file leaves them out.
constexpr const char *kCompanyColumn = "COD_EMPR";

// The --help text that explains every kind's columns with an example line.
QString KindsHelp();

} // namespace nm::import

/*
 * Imports a CSV file in two passes over the same text, inside one transaction. The first pass
 * converts and checks the rows, gathering faults and totals; the second converts them again and
 * hands them to a Writer for SQLite or PostgreSQL. Import::Run sets the order: transaction, known
 * keys, checks, deletion of what is replaced, writing, commit. Leaving before the commit, through
 * faults, a dry run or an exception, makes the transaction's destructor roll back. Both passes
 * share one RowReader, whose cells are overwritten by the next row, so a row must be used before
 * another is read.
 */
#include "appserver/import/Importer.h"

#include "appserver/import/CsvReader.h"
#include "framework/data/Params.h"
#include "framework/data/SDatabase.h"
#include "platform/DateTime.h"
#include "platform/Exception.h"
#include "platform/NumberFormat.h"

#include <libpq-fe.h>
#include <sqlite3.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QLoggingCategory>
#include <QSet>
#include <QSqlDriver>
#include <QSqlQuery>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

Q_DECLARE_LOGGING_CATEGORY(lcServer)

namespace nm::import {

namespace {

QString Utf8(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// ---- One value of one column -------------------------------------------------------------

struct Cell {
  // Tells which of the members below holds the value. The others may keep data from an earlier
  // row, because Row resets only the kind, so look at the kind first.
  enum class Kind : uint8_t { Null, Int, Real, Text };
  Kind kind = Kind::Null;
  int64_t integer = 0;
  double real = 0;
  std::string_view text; // into the record's field or into buffer
  std::string buffer;
};

// An empty run is not a number. This is what refuses a lone "-", and amounts such as ".5" or "5."
// that lack digits on one side of the mark.
bool AllDigits(std::string_view s) {
  if (s.empty())
    return false;
  for (const char c : s)
    if (c < '0' || c > '9')
      return false;
  return true;
}

// Takes off one sign at most: "--5" leaves "-5", which the digit check then refuses.
std::string_view WithoutSign(std::string_view s, bool &negative) {
  negative = false;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  return s;
}

bool ParseSmallInt(std::string_view s, int64_t &value, QString &why) {
  bool negative;
  const std::string_view digits = WithoutSign(s, negative);
  if (!AllDigits(digits)) {
    why = QStringLiteral("no es un número entero válido");
    return false;
  }
  const auto *end = digits.data() + digits.size();
  int64_t v = 0;
  // The length test comes first and keeps the value far from overflowing. The sign is applied
  // before the range test because the range is not symmetric: "-32768" is read as 32768 and
  // passes, while "32768" does not.
  if (digits.size() > 6 || std::from_chars(digits.data(), end, v).ptr != end ||
      (negative ? -v : v) < INT16_MIN || (negative ? -v : v) > INT16_MAX) {
    why = QStringLiteral("no está entre -32768 y 32767");
    return false;
  }
  value = negative ? -v : v;
  return true;
}

bool ParseAmount(std::string_view s, bool decimalComma, double &value, QString &why) {
  bool negative;
  const std::string_view body = WithoutSign(s, negative);
  // Only the first mark splits the number, so a second one falls into the fraction and is refused
  // as a non-digit. With «;» as separator "1500000,00" splits into 1500000 and 00, while
  // "1.500,00" leaves "500,00" and fails.
  const size_t mark = body.find_first_of(decimalComma ? ".," : ".");
  const std::string_view whole = body.substr(0, mark);
  const std::string_view fraction =
      mark == std::string_view::npos ? std::string_view() : body.substr(mark + 1);
  if (!AllDigits(whole) || (mark != std::string_view::npos && !AllDigits(fraction)) ||
      body.size() > 40) {
    why = decimalComma ? QStringLiteral("no es un número válido (sin separadores de miles, con "
                                        "punto o coma decimal)")
                       : QStringLiteral("no es un número válido (sin separadores de miles, con "
                                        "punto decimal; la coma decimal pide el separador «;»)");
    return false;
  }
  // The body has at most 40 characters here, so with a minus sign it takes 41 of the 48.
  char text[48];
  size_t n = 0;
  if (negative)
    text[n++] = '-';
  // from_chars reads a decimal point whatever the locale, so a comma is turned into one. It does
  // not accept a leading plus either, which is why only the minus was put back.
  for (const char c : body)
    text[n++] = c == ',' ? '.' : c;
  double v = 0;
  const auto parsed = std::from_chars(text, text + n, v);
  if (parsed.ec != std::errc() || !std::isfinite(v)) {
    why = QStringLiteral("no es un número válido");
    return false;
  }
  value = v;
  return true;
}

// Reads 1..max digits at `at`; false when there are none.
bool Digits(std::string_view s, size_t &at, size_t min, size_t max, int &value) {
  // Stops after max digits and leaves the rest for the caller's next step to refuse. The callers
  // ask for at most nine digits, so the int cannot overflow.
  size_t n = 0;
  value = 0;
  while (at < s.size() && n < max && s[at] >= '0' && s[at] <= '9') {
    value = value * 10 + (s[at] - '0');
    ++at;
    ++n;
  }
  return n >= min;
}

// Moves on only when the character matches, so ParseTimestamp can also use it to try the optional
// seconds and fraction.
bool Expect(std::string_view s, size_t &at, char c) {
  if (at < s.size() && s[at] == c) {
    ++at;
    return true;
  }
  return false;
}

// AAAA-MM-DD or DD/MM/AAAA, then optionally (blank or T) hh:mm[:ss[.fff]]; written as the
// database keeps dates, "AAAA-MM-DD hh:mm:ss.zzz".
bool ParseTimestamp(std::string_view s, std::string &out) {
  size_t at = 0;
  int y = 0, m = 0, d = 0;
  // The fifth character decides the form: it is a dash in "2027-01-15" and a digit in
  // "15/01/2027".
  const bool iso = s.size() > 4 && s[4] == '-';
  if (iso) {
    if (!Digits(s, at, 4, 4, y) || !Expect(s, at, '-') || !Digits(s, at, 1, 2, m) ||
        !Expect(s, at, '-') || !Digits(s, at, 1, 2, d))
      return false;
  } else if (!Digits(s, at, 1, 2, d) || !Expect(s, at, '/') || !Digits(s, at, 1, 2, m) ||
             !Expect(s, at, '/') || !Digits(s, at, 4, 4, y)) {
    return false;
  }
  int h = 0, mi = 0, sec = 0, ms = 0;
  if (at < s.size()) {
    // The T is accepted after the year-first form only; otherwise one or more blanks must come
    // before the time. Once something follows the date, hours and minutes are compulsory, so a
    // date with a trailing blank is refused.
    if (iso && s[at] == 'T') {
      ++at;
    } else {
      if (s[at] != ' ')
        return false;
      while (at < s.size() && s[at] == ' ')
        ++at;
    }
    if (!Digits(s, at, 1, 2, h) || !Expect(s, at, ':') || !Digits(s, at, 2, 2, mi))
      return false;
    if (Expect(s, at, ':')) {
      if (!Digits(s, at, 2, 2, sec))
        return false;
      if (Expect(s, at, '.')) {
        int fraction = 0;
        const size_t from = at;
        if (!Digits(s, at, 1, 9, fraction))
          return false;
        const size_t digits = at - from;
        // Scales the fraction to milliseconds by its number of digits: ".5" is read as 5 and
        // becomes 500, ".123456" is read as 123456 and is cut, not rounded, to 123.
        ms = fraction;
        for (size_t i = digits; i < 3; ++i)
          ms *= 10;
        for (size_t i = 3; i < digits; ++i)
          ms /= 10;
      }
    }
    if (at != s.size())
      return false;
  }
  // The month is tested before it is passed to DaysInAMonth, and the order of the conditions
  // guarantees it.
  if (y < 1 || m < 1 || m > 12 || d < 1 || d > DaysInAMonth(y, m) || h > 23 || mi > 59 || sec > 59)
    return false;
  // Room for any int the format could print, so the compiler sees no truncation; the checks
  // above keep the text at 23 characters.
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", y, m, d, h, mi, sec, ms);
  out.assign(text, 23);
  return true;
}

// Counts code points of UTF-8 by skipping continuation bytes (10xxxxxx), so "ñ" takes two bytes
// but counts as one character against a column's limit.
int64_t Characters(std::string_view s) {
  int64_t n = 0;
  for (const char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
      ++n;
  return n;
}

// ---- Faults ------------------------------------------------------------------------------

class Faults {
public:
  explicit Faults(QString file) : file_(std::move(file)) {}

  // Counts every fault but keeps the text of the first kMaxFaultLines, so a file that is wrong in
  // all its rows does not pile up messages. Lines() reports the difference as a number.
  void Add(const QString &line) {
    if (count_++ < kMaxFaultLines)
      lines_ << line;
  }
  // Column, value and reason go in through a single arg call, so a "%5" inside the quoted value is
  // shown as it is and not taken for a placeholder.
  void AtValue(int line, const QString &column, std::string_view value, const QString &why) {
    Add(QStringLiteral("%1, línea %2, columna %3: «%4» %5")
            .arg(file_)
            .arg(line)
            .arg(column, Utf8(value), why));
  }
  void AtValue(int line, const char *column, std::string_view value, const QString &why) {
    AtValue(line, QLatin1String(column), value, why);
  }
  void AtLine(int line, const QString &why) {
    Add(QStringLiteral("%1, línea %2: %3").arg(file_).arg(line).arg(why));
  }
  void InFile(const QString &why) { Add(QStringLiteral("%1: %2").arg(file_, why)); }

  bool Any() const { return count_ > 0; }
  QStringList Lines() const {
    QStringList out = lines_;
    if (count_ > kMaxFaultLines)
      out << QStringLiteral("… y %1 errores más").arg(count_ - kMaxFaultLines);
    return out;
  }

private:
  QString file_;
  int64_t count_ = 0;
  QStringList lines_;
};

// ---- What the database already holds ----------------------------------------------------

TParams CompanyParams(int16_t company) {
  // Starts the parameter list for a query limited to one company; callers with more conditions add
  // their own parameters to it.
  TParams p;
  p.CreateParam(TFieldType::ftSmallint, QStringLiteral("P_COD_EMPR")).SetAsSmallInt(company);
  return p;
}

// The separator keeps different keys apart: without it, 1 with 12 and 11 with 2 would both read
// 112. Replace splits keys on the same character, so the two must change together.
QString KeyText(const QStringList &parts) {
  return parts.join(QChar(0x1F));
}

// Removes trailing blanks only. Text keys from the database and from the file both pass through
// here, so a value padded with blanks still matches.
QString TrimEnd(QString s) {
  while (!s.isEmpty() && s.back() == u' ')
    s.chop(1);
  return s;
}

// What the row checks look up in memory instead of running a query per row. A movements import
// fills the first three sets; the other kinds fill only keys.
struct Known {
  QSet<int> accountingCodes; // COD_CONT with accounts (NM_NCMCO)
  QSet<int> processes;       // COD_IPRO (NM_NCIPR)
  QSet<int> costCentres;     // COD_CONT << 16 | COD_CCOS (NM_NCRCO)
  QSet<QString> keys;        // the kind's keys present for the company
};

// Lists the columns in the order of kind.key, and LoadKnown reads the results by that same
// position.
QString KeyColumns(const KindDef &kind) {
  QStringList names;
  for (const int k : kind.key)
    names << QLatin1String(kind.columns[static_cast<size_t>(k)].name);
  return names.join(QStringLiteral(", "));
}

Known LoadKnown(SDatabase &db, const KindDef &kind, int16_t company) {
  Known known;
  const TParams p = CompanyParams(company);
  const auto each = [&](const QString &sql, const auto &take) {
    QSqlQuery q = db.Execute(sql, p);
    while (q.next())
      take(q);
  };
  if (kind.kind == ImportKind::Movements) {
    each(QStringLiteral("SELECT DISTINCT COD_CONT FROM NM_NCMCO WHERE COD_EMPR = :P_COD_EMPR"),
         [&](QSqlQuery &q) { known.accountingCodes.insert(q.value(0).toInt()); });
    each(QStringLiteral("SELECT COD_IPRO FROM NM_NCIPR WHERE COD_EMPR = :P_COD_EMPR"),
         [&](QSqlQuery &q) { known.processes.insert(q.value(0).toInt()); });
    each(QStringLiteral("SELECT COD_CONT, COD_CCOS FROM NM_NCRCO WHERE COD_EMPR = :P_COD_EMPR"),
         [&](QSqlQuery &q) {
           // Packs two 16-bit codes into one int: 1 and 100 give 65536 + 100 = 65636. The mask
           // keeps the sign bits of a negative cost centre out of the upper half. CheckRow must
           // pack its values in the same way.
           known.costCentres.insert(q.value(0).toInt() << 16 | (q.value(1).toInt() & 0xFFFF));
         });
    return known;
  }
  each(QStringLiteral("SELECT %1 FROM %2 WHERE COD_EMPR = :P_COD_EMPR")
           .arg(KeyColumns(kind), QLatin1String(kind.table)),
       [&](QSqlQuery &q) {
         QStringList parts;
         for (size_t i = 0; i < kind.key.size(); ++i) {
           const ColumnDef &c = kind.columns[static_cast<size_t>(kind.key[i])];
           // Numbers are written in their plain form, as KeyOf does with the file's values, so
           // "01" in the file matches a stored 1.
           parts << (c.type == ColumnType::SmallInt
                         ? QString::number(q.value(static_cast<int>(i)).toInt())
                         : TrimEnd(q.value(static_cast<int>(i)).toString()));
         }
         known.keys.insert(KeyText(parts));
       });
  return known;
}

// ---- The rows of the file ----------------------------------------------------------------

struct DocumentTotals {
  QString document;
  int64_t movements = 0;
  // Summed unrounded; Money and Balance round the totals to cents.
  long double debits = 0;
  long double credits = 0;
  // Movements that the document already has in the database, set by CheckAgainstDatabase. Replace
  // deletes only for documents where it is above zero.
  int64_t replaced = 0;
};

// Learns from the header which column each field belongs to, then turns records into cells in the
// order of the kind's columns. Header must have returned true before Row is called, and the
// mapping then serves both passes. Cells hold views into the record, so they are good only until
// the next Row.
class RowReader {
public:
  RowReader(const KindDef &kind, const ImportRequest &request, const CsvText &text, Faults &faults)
      : kind_(kind), request_(request), decimalComma_(text.separator == ';'), faults_(faults),
        cells_(kind.columns.size()) {
    // The moment is taken once, so all the rows without ACT_HORA carry the same time. The text has
    // 23 characters, plus the terminator.
    char now[24];
    int y, mo, d, h, mi, s, ms;
    DecodeDateTime(Now(), y, mo, d, h, mi, s, ms);
    std::snprintf(now, sizeof now, "%04d-%02d-%02d %02d:%02d:%02d.%03d", y, mo, d, h, mi, s, ms);
    now_.assign(now, 23);
  }

  // The header: which column each field is. False (with faults) when it cannot be used.
  bool Header(int line, std::span<const std::string_view> fields) {
    fileColumns_.clear();
    std::vector<bool> seen(kind_.columns.size(), false);
    for (const std::string_view f : fields) {
      const QString name = Utf8(f).trimmed().toUpper();
      if (name.isEmpty()) {
        // A column without a name, as a spreadsheet leaves after the last one: its values must
        // be empty too.
        fileColumns_.push_back(kUnnamed);
        continue;
      }
      const auto index = ColumnIndex(kind_, name);
      if (!index) {
        faults_.AtValue(
            line, name, f,
            name == u"RMT_NCMO"
                ? QStringLiteral("lo numera la base de datos: quite la columna")
                : QStringLiteral("no es una columna de %1").arg(QLatin1String(kind_.table)));
        // The unknown column still takes its place in the list, so the rest of the header is
        // checked too and all its faults come out together.
        fileColumns_.push_back(-1);
        continue;
      }
      if (seen[static_cast<size_t>(*index)])
        faults_.AtValue(line, kind_.columns[static_cast<size_t>(*index)].name, f,
                        QStringLiteral("está repetida en el encabezado"));
      seen[static_cast<size_t>(*index)] = true;
      fileColumns_.push_back(*index);
    }
    // ok covers unknown and missing columns. A repeated column is only recorded as a fault, which
    // is why the return value also looks at faults_.
    bool ok = std::find(fileColumns_.begin(), fileColumns_.end(), -1) == fileColumns_.end();
    for (size_t i = 0; i < kind_.columns.size(); ++i)
      if (kind_.columns[i].required && !seen[i]) {
        faults_.AtLine(line, QStringLiteral("falta la columna obligatoria %1")
                                 .arg(QLatin1String(kind_.columns[i].name)));
        ok = false;
      }
    return ok && !faults_.Any();
  }

  // Converts one record into cells(); false (with faults) when a value is wrong.
  bool Row(int line, std::span<const std::string_view> fields) {
    // With the wrong number of values the positions no longer match the header, so nothing else in
    // the row is checked. An unquoted 1500000,00 in a comma-separated file ends here, as it counts
    // as two values.
    if (fields.size() != fileColumns_.size()) {
      faults_.AtLine(line, QStringLiteral("tiene %1 valores y el encabezado %2 columnas")
                               .arg(fields.size())
                               .arg(fileColumns_.size()));
      return false;
    }
    // Clears what the previous row left, so a column that the file lacks stays null and is written
    // as such.
    for (Cell &c : cells_)
      c.kind = Cell::Kind::Null;
    bool ok = true;
    for (size_t i = 0; i < fields.size(); ++i) {
      if (fileColumns_[i] == kUnnamed) {
        if (!fields[i].empty()) {
          faults_.AtValue(line, QStringLiteral("%1 (sin nombre)").arg(i + 1), fields[i],
                          QStringLiteral("está en una columna sin nombre en el encabezado"));
          ok = false;
        }
        continue;
      }
      // A usable header leaves no -1 in the list, so past the unnamed case this is a valid index.
      const auto column = static_cast<size_t>(fileColumns_[i]);
      const ColumnDef &def = kind_.columns[column];
      if (fields[i].empty()) {
        if (def.required) {
          faults_.AtValue(line, def.name, "",
                          QStringLiteral("está vacío y la columna es obligatoria"));
          ok = false;
        }
        continue;
      }
      // Convert stands before ok in the expression so that it runs even after an earlier fault,
      // and one pass shows all the wrong values of the row.
      ok = Convert(line, def, cells_[column], fields[i]) && ok;
    }
    // The company, and the audit values the file leaves out.
    Cell &company = cells_[0];
    // A file may repeat the company but not name another one. If the column is absent or empty the
    // cell is null here and simply takes the company of the request.
    if (company.kind == Cell::Kind::Int && company.integer != request_.company) {
      faults_.AtValue(
          line, "COD_EMPR", company.buffer,
          QStringLiteral("no es la empresa de la importación (%1)").arg(request_.company));
      ok = false;
    }
    company.kind = Cell::Kind::Int;
    company.integer = request_.company;
    const size_t n = cells_.size();
    // The last two columns are ACT_HORA and ACT_ESTA in every kind. Both defaults point to text
    // that outlives the row: a member and a literal.
    if (cells_[n - 2].kind == Cell::Kind::Null) {
      cells_[n - 2].kind = Cell::Kind::Text;
      cells_[n - 2].text = now_;
    }
    if (cells_[n - 1].kind == Cell::Kind::Null) {
      cells_[n - 1].kind = Cell::Kind::Text;
      cells_[n - 1].text = "A";
    }
    return ok;
  }

  const std::vector<Cell> &Cells() const { return cells_; }
  const Cell &At(int column) const { return cells_[static_cast<size_t>(column)]; }

private:
  // A case that succeeds returns from inside the switch; one that fails breaks out with the reason
  // in why, and the fault is reported once, below.
  bool Convert(int line, const ColumnDef &def, Cell &cell, std::string_view field) {
    QString why;
    switch (def.type) {
    case ColumnType::SmallInt:
      if (!ParseSmallInt(field, cell.integer, why))
        break;
      cell.kind = Cell::Kind::Int;
      cell.buffer.assign(field); // for messages that quote it
      return true;
    case ColumnType::Amount:
      if (!ParseAmount(field, decimalComma_, cell.real, why))
        break;
      cell.kind = Cell::Kind::Real;
      return true;
    case ColumnType::Timestamp:
      if (!ParseTimestamp(field, cell.buffer)) {
        why = QStringLiteral("no es una fecha válida");
        break;
      }
      cell.kind = Cell::Kind::Text;
      cell.text = cell.buffer;
      return true;
    case ColumnType::Choice:
      // The value must be exactly one of the listed letters, capital included: "d" is refused for
      // NAT_TRAN.
      if (field.size() != 1 ||
          std::string_view(def.choices).find(field[0]) == std::string_view::npos) {
        why = def.choices == std::string_view("DC")
                  ? QStringLiteral("no es D (débito) ni C (crédito)")
                  : QStringLiteral("no es %1 ni %2")
                        .arg(QChar::fromLatin1(def.choices[0]), QChar::fromLatin1(def.choices[1]));
        break;
      }
      cell.kind = Cell::Kind::Text;
      cell.text = field;
      return true;
    case ColumnType::Text: {
      const int64_t n = Characters(field);
      if (field.find('\0') != std::string_view::npos) {
        // No database text holds it (PostgreSQL refuses it; SQLite would cut the text there).
        why = QStringLiteral("contiene un carácter nulo");
        break;
      }
      if (n > def.length) {
        why = QStringLiteral("tiene %1 caracteres y la columna admite %2").arg(n).arg(def.length);
        break;
      }
      cell.kind = Cell::Kind::Text;
      cell.text = field;
      return true;
    }
    }
    faults_.AtValue(line, def.name, field, why);
    cell.kind = Cell::Kind::Null;
    return false;
  }

  const KindDef &kind_;
  const ImportRequest &request_;
  bool decimalComma_;
  Faults &faults_;
  // Differs from the -1 of an unknown name: an unnamed column is allowed as long as its values are
  // empty, an unknown one makes the header unusable.
  static constexpr int kUnnamed = -2;
  std::vector<int> fileColumns_; // per field of the file, its column in the kind (-1: unknown)
  std::vector<Cell> cells_;      // per column of the kind
  std::string now_;
};

// Indexes of the movement columns the checks look at.
constexpr int kMovDocument = 1, kMovCont = 2, kMovProcess = 3, kMovNature = 7, kMovCostCentre = 8,
              kMovValue = 11;

// ---- Writing -----------------------------------------------------------------------------

QString ColumnList(const KindDef &kind) {
  // Names the columns in the order of the cells. Both writers send the values by position, so this
  // order is what puts them in the right columns.
  QStringList names;
  for (const ColumnDef &c : kind.columns)
    names << QLatin1String(c.name);
  return names.join(QStringLiteral(", "));
}

// Add takes one row, with a cell per column of the kind. Finish must follow the last row and come
// before the commit: the PostgreSQL writer still holds rows until then and learns there whether
// the server accepted them.
class Writer {
public:
  virtual ~Writer() = default;
  virtual void Add(const std::vector<Cell> &cells) = 0;
  virtual void Finish() = 0;
};

// Prepares one INSERT and runs it again for each row. The handle belongs to the database
// connection and is only borrowed, so the destructor releases the statement and nothing else.
class SqliteWriter final : public Writer {
public:
  SqliteWriter(sqlite3 *handle, const KindDef &kind) : handle_(handle) {
    QString marks;
    for (size_t i = 0; i < kind.columns.size(); ++i)
      marks += i ? QStringLiteral(", ?") : QStringLiteral("?");
    const QByteArray sql = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                               .arg(QLatin1String(kind.table), ColumnList(kind), marks)
                               .toUtf8();
    // A failed prepare leaves the statement null, so nothing is leaked when the constructor throws
    // and the destructor does not run.
    if (sqlite3_prepare_v2(handle_, sql.constData(), static_cast<int>(sql.size()), &statement_,
                           nullptr) != SQLITE_OK)
      Fail();
  }
  ~SqliteWriter() override { sqlite3_finalize(statement_); }

  void Add(const std::vector<Cell> &cells) override {
    int position = 1;
    for (const Cell &c : cells) {
      int rc = SQLITE_OK;
      switch (c.kind) {
      case Cell::Kind::Null:
        rc = sqlite3_bind_null(statement_, position);
        break;
      case Cell::Kind::Int:
        rc = sqlite3_bind_int64(statement_, position, c.integer);
        break;
      case Cell::Kind::Real:
        rc = sqlite3_bind_double(statement_, position, c.real);
        break;
      case Cell::Kind::Text:
        // SQLITE_STATIC makes SQLite use the text where it is, without a copy. That holds because
        // the row is stepped below, before the reader can overwrite the cells.
        rc = sqlite3_bind_text(statement_, position, c.text.data(), static_cast<int>(c.text.size()),
                               SQLITE_STATIC);
        break;
      }
      if (rc != SQLITE_OK)
        Fail();
      ++position;
    }
    // An INSERT ends with SQLITE_DONE. The reset makes the statement ready for the next row; it
    // keeps the old bindings, but the loop above binds all the positions again.
    if (sqlite3_step(statement_) != SQLITE_DONE)
      Fail();
    sqlite3_reset(statement_);
  }
  void Finish() override {}

private:
  [[noreturn]] void Fail() { throw EDatabaseError(QString::fromUtf8(sqlite3_errmsg(handle_))); }
  sqlite3 *handle_;
  sqlite3_stmt *statement_ = nullptr;
};

// COPY FROM STDIN in text form: tab between values, \N for null, backslash escapes.
class PgCopyWriter final : public Writer {
public:
  // Once this succeeds the connection is in copy mode and takes no other command until Finish, so
  // the deletions of Replace have to be done before.
  PgCopyWriter(PGconn *conn, const KindDef &kind) : conn_(conn) {
    const QByteArray sql = QStringLiteral("COPY %1 (%2) FROM STDIN")
                               .arg(QLatin1String(kind.table), ColumnList(kind))
                               .toUtf8();
    PGresult *r = PQexec(conn_, sql.constData());
    const bool ok = PQresultStatus(r) == PGRES_COPY_IN;
    PQclear(r);
    if (!ok)
      Fail();
    // The extra room is for the row that takes the buffer past the flush size.
    buffer_.reserve(kFlushBytes + 4096);
  }

  void Add(const std::vector<Cell> &cells) override {
    bool first = true;
    for (const Cell &c : cells) {
      if (!first)
        buffer_ += '\t';
      first = false;
      switch (c.kind) {
      case Cell::Kind::Null:
        // A text that reads \N in the file has its backslash doubled below, so it cannot be
        // confused with this null.
        buffer_ += "\\N";
        break;
      case Cell::Kind::Int:
        Number(c.integer);
        break;
      case Cell::Kind::Real:
        Number(c.real);
        break;
      case Cell::Kind::Text:
        // Tabs and line ends inside a value would otherwise be read as the end of a column or a
        // row, which matters because quoted CSV fields may contain them.
        for (const char ch : c.text) {
          switch (ch) {
          case '\\':
            buffer_ += "\\\\";
            break;
          case '\t':
            buffer_ += "\\t";
            break;
          case '\n':
            buffer_ += "\\n";
            break;
          case '\r':
            buffer_ += "\\r";
            break;
          default:
            buffer_ += ch;
          }
        }
        break;
      }
    }
    buffer_ += '\n';
    // Sends whole rows in blocks of about 1 MiB (1 << 20 bytes), so memory stays bounded however
    // long the file is.
    if (buffer_.size() >= kFlushBytes)
      Flush();
  }

  void Finish() override {
    Flush();
    // The null argument ends the copy normally; a text there would tell the server to make it
    // fail.
    if (PQputCopyEnd(conn_, nullptr) != 1)
      Fail();
    bool ok = true;
    QString why;
    // The results are read until there are no more, even after an error, because the connection
    // stays busy until then and the rollback needs it free.
    while (PGresult *r = PQgetResult(conn_)) {
      if (PQresultStatus(r) != PGRES_COMMAND_OK) {
        ok = false;
        why = QString::fromUtf8(PQresultErrorMessage(r)).trimmed();
      }
      PQclear(r);
    }
    if (!ok)
      throw EDatabaseError(why);
  }

private:
  static constexpr size_t kFlushBytes = 1 << 20;

  // to_chars ignores the locale, so the decimal mark is a point, and it writes a double with
  // enough digits to read back the same value. 32 characters hold either type.
  template <typename T> void Number(T value) {
    char text[32];
    const auto r = std::to_chars(text, text + sizeof text, value);
    buffer_.append(text, static_cast<size_t>(r.ptr - text));
  }
  void Flush() {
    if (!buffer_.empty() &&
        PQputCopyData(conn_, buffer_.data(), static_cast<int>(buffer_.size())) != 1)
      Fail();
    buffer_.clear();
  }
  [[noreturn]] void Fail() {
    throw EDatabaseError(QString::fromUtf8(PQerrorMessage(conn_)).trimmed());
  }
  PGconn *conn_;
  std::string buffer_;
};

// The open transaction of the import. SQLite takes the write lock at once (BEGIN IMMEDIATE), so
// what the checks read cannot change before the rows go in; PostgreSQL locks the table against
// other writers (readers go on).
class ImportTransaction {
public:
  ImportTransaction(SDatabase &db, const KindDef &kind, bool write) : db_(db) {
    db_.Open();
    QSqlDatabase c = db_.Connection();
    const QVariant handle = c.driver()->handle();
    // The variant's data can be cast only when it really holds that pointer type, so the type name
    // is compared first, along with the dialect. A dry run begins without asking for the write
    // lock.
    if (db_.Dialect() == TSqlDialect::SQLite && qstrcmp(handle.typeName(), "sqlite3*") == 0) {
      sqlite_ = *static_cast<sqlite3 *const *>(handle.constData());
      Sqlite(write ? "BEGIN IMMEDIATE" : "BEGIN");
    } else if (db_.Dialect() == TSqlDialect::PG && (qstrcmp(handle.typeName(), "PGconn*") == 0 ||
                                                    qstrcmp(handle.typeName(), "pg_conn*") == 0)) {
      pg_ = *static_cast<PGconn *const *>(handle.constData());
      db_.StartTransaction();
      if (write)
        db_.ExecSQL(QStringLiteral("LOCK TABLE %1 IN SHARE ROW EXCLUSIVE MODE")
                        .arg(QLatin1String(kind.table)));
    } else {
      throw EDatabaseError(
          QStringLiteral("La importación trabaja sobre SQLite o PostgreSQL, no sobre %1")
              .arg(db_.DriverName()));
    }
    open_ = true;
  }
  // Rolls back unless Commit succeeded. The exception is held back because one that left a
  // destructor while another was on its way would end the process.
  ~ImportTransaction() {
    if (!open_)
      return;
    try {
      if (sqlite_)
        Sqlite("ROLLBACK");
      else
        db_.Rollback();
    } catch (const Exception &) {
      // The connection is gone: nothing was committed.
    }
  }
  ImportTransaction(const ImportTransaction &) = delete;
  ImportTransaction &operator=(const ImportTransaction &) = delete;

  // open_ is cleared last, so if the commit throws, the destructor still tries to roll back.
  void Commit() {
    if (sqlite_)
      Sqlite("COMMIT");
    else
      db_.Commit();
    open_ = false;
  }

  // The writer works on the same connection as the transaction, so its rows are committed or
  // rolled back with it.
  std::unique_ptr<Writer> NewWriter(const KindDef &kind) {
    if (sqlite_)
      return std::make_unique<SqliteWriter>(sqlite_, kind);
    return std::make_unique<PgCopyWriter>(pg_, kind);
  }

private:
  void Sqlite(const char *sql) {
    if (sqlite3_exec(sqlite_, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
      throw EDatabaseError(QString::fromUtf8(sqlite3_errmsg(sqlite_)));
  }
  SDatabase &db_;
  sqlite3 *sqlite_ = nullptr;
  PGconn *pg_ = nullptr;
  bool open_ = false;
};

// ---- Progress ----------------------------------------------------------------------------

class Progress {
public:
  Progress(const ImportFeedback &feedback, const char *phase)
      : feedback_(feedback), phase_(QString::fromUtf8(phase)) {
    timer_.start();
  }
  // An empty text clears the progress line. A time above zero means that a line was shown, and so
  // that the callback exists.
  ~Progress() {
    if (shownAt_ > 0)
      feedback_.progress(QString());
  }
  Progress(const Progress &) = delete;
  Progress &operator=(const Progress &) = delete;

  void Row(int64_t rows) {
    // Only for files over a few thousand rows, and at most four times a second.
    if (!feedback_.progress || rows < 5000 || (rows & 1023) != 0 ||
        timer_.elapsed() - shownAt_ < 250)
      return;
    // At least 250 ms have passed by now, so the division below is never by zero. The rate is the
    // average since the phase began. Rows are looked at in steps of 1024, which makes 5120 the
    // first count that can be shown.
    shownAt_ = timer_.elapsed();
    const double perSecond = static_cast<double>(rows) * 1000.0 / static_cast<double>(shownAt_);
    feedback_.progress(QStringLiteral("%1: %2 filas (%3 filas/s)")
                           .arg(phase_)
                           .arg(rows)
                           .arg(static_cast<int64_t>(perSecond)));
  }

private:
  const ImportFeedback &feedback_;
  QString phase_;
  QElapsedTimer timer_;
  qint64 shownAt_ = 0;
};

// Amounts in the summary as the suite writes them in Spanish, whatever the environment says.
QString Cents(int64_t cents) {
  // Built once, on the first call. 150000000 cents come out as 1.500.000,00.
  static const TFormatSettings spanish = [] {
    TFormatSettings fs = FormatSettings();
    fs.DecimalSeparator = u',';
    fs.ThousandSeparator = u'.';
    return fs;
  }();
  return FormatFloat(QStringLiteral("#,##0.00"), static_cast<double>(cents) / 100.0, spanish);
}

QString Money(long double amount) {
  return Cents(std::llround(amount * 100.0L));
}

// Compares whole cents, so the tiny remainders that decimal fractions leave in binary sums do not
// show as a difference. A document that does not balance is only reported in the summary; it does
// not stop the import.
QString Balance(const DocumentTotals &d) {
  const int64_t debits = std::llround(d.debits * 100.0L);
  const int64_t credits = std::llround(d.credits * 100.0L);
  if (debits == credits)
    return QStringLiteral("cuadra");
  return QStringLiteral("no cuadra por %1").arg(Cents(std::llabs(debits - credits)));
}

// Builds the key in the same form as LoadKnown, so the two can be compared as text. The optional
// description is for messages, such as "COD_CONT 1, COD_CUEN 510506".
QString KeyOf(const KindDef &kind, const RowReader &row, QString *described = nullptr) {
  QStringList parts, named;
  for (const int k : kind.key) {
    const Cell &c = row.At(k);
    const QString text =
        c.kind == Cell::Kind::Int ? QString::number(c.integer) : TrimEnd(Utf8(c.text));
    parts << text;
    named << QStringLiteral("%1 %2").arg(QLatin1String(kind.columns[static_cast<size_t>(k)].name),
                                         text);
  }
  if (described)
    *described = named.join(QStringLiteral(", "));
  return KeyText(parts);
}

// Serves for a single Run: faults, totals and keys pile up in its members and are not reset. The
// request and the feedback are held by reference and must outlive it, and request.kind must not be
// null.
class Import {
public:
  Import(SDatabase &db, const ImportRequest &request, const ImportFeedback &feedback)
      : db_(db), request_(request), kind_(*request.kind), feedback_(feedback),
        fileName_(QFileInfo(request.file).fileName()), faults_(fileName_) {}

  ImportOutcome Run() {
    // The file is read before the transaction opens, so the lock is not held meanwhile.
    const CsvText text = ReadCsvFile(request_.file);
    ImportTransaction transaction(db_, kind_, !request_.dryRun);
    if (db_.Execute(QStringLiteral("SELECT 1 FROM GN_EMPRE WHERE COD_EMPR = :P_COD_EMPR"),
                    CompanyParams(request_.company))
            .next() == false)
      throw Exception(QStringLiteral("La empresa %1 no existe: créela antes con «nmicent-server "
                                     "addcompany %1 --name NOMBRE --nit NIT»")
                          .arg(request_.company));
    // Read once the transaction is open, so that in a real import the kind's own table is already
    // locked against other writers and the keys found here still hold when the rows go in.
    known_ = LoadKnown(db_, kind_, request_.company);
    RowReader reader(kind_, request_, text, faults_);
    Check(text, reader);
    // Skipped after a fault: rows that failed are missing from the document list, and the import
    // is refused anyway.
    if (!faults_.Any())
      CheckAgainstDatabase();
    ImportOutcome outcome;
    outcome.rows = rows_;
    if (faults_.Any()) {
      outcome.faults = faults_.Lines();
      return outcome;
    }
    if (!request_.dryRun) {
      // Deleting has to come before writing; afterwards it would take the new rows too.
      Replace();
      Write(text, reader, transaction);
      // Called with the rows written but not yet committed, so an exception from it undoes the
      // whole import.
      if (feedback_.beforeCommit)
        feedback_.beforeCommit();
      transaction.Commit();
    }
    outcome.ok = true;
    outcome.summary = Summary();
    return outcome;
  }

private:
  void Check(const CsvText &text, RowReader &reader) {
    bool header = true, usable = true;
    Progress progress(feedback_, "Comprobando");
    const CsvReadResult read =
        ReadCsvRecords(text, [&](int line, std::span<const std::string_view> fields) {
          // The first record is the header. If it cannot be used the callback returns false to end
          // the reading, since no row could be matched to columns.
          if (header) {
            header = false;
            usable = reader.Header(line, fields);
            return usable;
          }
          ++rows_;
          progress.Row(rows_);
          // The checks against known data need all the cells converted, so a row with a wrong
          // value is left out of them. The reading still goes on, to report the faults of later
          // rows in the same run.
          if (reader.Row(line, fields))
            CheckRow(line, reader);
          return true;
        });
    if (!read.ok)
      faults_.AtLine(read.faultLine,
                     QStringLiteral("un campo entre comillas no se cierra bien (las comillas "
                                    "dentro de un campo van dobladas: \"\")"));
    else if (header)
      faults_.InFile(QStringLiteral("el archivo está vacío: falta la línea de encabezado"));
  }

  void CheckRow(int line, const RowReader &row) {
    if (kind_.kind != ImportKind::Movements) {
      QString described;
      const QString key = KeyOf(kind_, row, &described);
      // insert keeps the first line when the key is already there, and that is the line the
      // message names. A key repeated within the file is refused even with --replace, which
      // applies only to rows already in the table.
      const auto [at, inserted] = keysInFile_.insert({key, line});
      if (!inserted)
        faults_.AtLine(
            line,
            QStringLiteral("la clave (%1) ya está en la línea %2").arg(described).arg(at->second));
      else if (known_.keys.contains(key) && !request_.replace)
        faults_.AtLine(line, QStringLiteral("%1 ya tiene la clave (%2) en la empresa %3; use "
                                            "--replace para reemplazarla")
                                 .arg(QLatin1String(kind_.table), described)
                                 .arg(request_.company));
      else if (known_.keys.contains(key))
        ++replacedKeys_;
      return;
    }
    const Cell &cont = row.At(kMovCont);
    const Cell &process = row.At(kMovProcess);
    const Cell &centre = row.At(kMovCostCentre);
    if (!known_.accountingCodes.contains(static_cast<int>(cont.integer)))
      faults_.AtValue(line, "COD_CONT", cont.buffer,
                      QStringLiteral("no es una contabilización con cuentas de la empresa %1 "
                                     "(NM_NCMCO)")
                          .arg(request_.company));
    if (!known_.processes.contains(static_cast<int>(process.integer)))
      faults_.AtValue(
          line, "COD_IPRO", process.buffer,
          QStringLiteral("no es un proceso de la empresa %1 (NM_NCIPR)").arg(request_.company));
    // An empty or zero cost centre means none and is not looked up. Any other must exist for this
    // COD_CONT, not just for the company.
    if (centre.kind == Cell::Kind::Int && centre.integer != 0 &&
        !known_.costCentres.contains(static_cast<int>(cont.integer) << 16 |
                                     static_cast<int>(centre.integer & 0xFFFF)))
      faults_.AtValue(line, "COD_CCOS", centre.buffer,
                      QStringLiteral("no es un centro de costos de la contabilización %1 de la "
                                     "empresa %2 (NM_NCRCO)")
                          .arg(cont.integer)
                          .arg(request_.company));
    const std::string_view document = row.At(kMovDocument).text;
    // Documents are kept in the order they first appear, which is the order of the summary, and
    // the map finds their place. The rows of a document need not be together in the file.
    auto it = documentIndex_.find(std::string(document));
    if (it == documentIndex_.end()) {
      it = documentIndex_.emplace(std::string(document), documents_.size()).first;
      documents_.push_back({Utf8(document)});
    }
    // The reference is taken after the push_back, which may move the elements. Below, whatever is
    // not D is a credit, as the column admits no letter but D and C.
    DocumentTotals &totals = documents_[it->second];
    ++totals.movements;
    (row.At(kMovNature).text == "D" ? totals.debits : totals.credits) += row.At(kMovValue).real;
  }

  // Runs one count per document once its rows are known. The other kinds return at once because
  // CheckRow already compared their keys.
  void CheckAgainstDatabase() {
    if (kind_.kind != ImportKind::Movements)
      return;
    for (DocumentTotals &d : documents_) {
      TParams p = CompanyParams(request_.company);
      p.CreateParam(TFieldType::ftString, QStringLiteral("P_NRO_DOCU")).SetAsString(d.document);
      QSqlQuery q = db_.Execute(QStringLiteral("SELECT COUNT(*) FROM NM_NCMOV WHERE COD_EMPR = "
                                               ":P_COD_EMPR AND NRO_DOCU = :P_NRO_DOCU"),
                                p);
      const int64_t present = q.next() ? q.value(0).toLongLong() : 0;
      if (present > 0 && !request_.replace)
        faults_.InFile(QStringLiteral("el documento %1 ya tiene %2 movimientos de la empresa %3; "
                                      "use --replace para reemplazarlo")
                           .arg(d.document)
                           .arg(present)
                           .arg(request_.company));
      d.replaced = present;
    }
  }

  void Replace() {
    if (!request_.replace)
      return;
    if (kind_.kind == ImportKind::Movements) {
      bool shown = false;
      for (const DocumentTotals &d : documents_) {
        if (d.replaced == 0)
          continue;
        // A long DELETE gives no progress of its own, so the line is shown beforehand and cleared
        // after the loop.
        if (feedback_.progress && d.replaced >= 5000) {
          feedback_.progress(QStringLiteral("Reemplazando el documento %1 (%2 movimientos)")
                                 .arg(d.document)
                                 .arg(d.replaced));
          shown = true;
        }
        TParams p = CompanyParams(request_.company);
        p.CreateParam(TFieldType::ftString, QStringLiteral("P_NRO_DOCU")).SetAsString(d.document);
        // Removes all of the document's movements for the company, not just those that match a row
        // of the file: with three stored and one in the file, one remains.
        db_.ExecSQL(QStringLiteral("DELETE FROM NM_NCMOV WHERE COD_EMPR = :P_COD_EMPR AND "
                                   "NRO_DOCU = :P_NRO_DOCU"),
                    p);
      }
      if (shown)
        feedback_.progress(QString());
      return;
    }
    if (replacedKeys_ == 0)
      return;
    QStringList where;
    for (const int k : kind_.key)
      where << QStringLiteral("%1 = :P_%1")
                   .arg(QLatin1String(kind_.columns[static_cast<size_t>(k)].name));
    // For accounts the condition becomes COD_EMPR = :P_COD_EMPR AND COD_CONT = :P_COD_CONT AND
    // COD_CUEN = :P_COD_CUEN.
    const QString sql = QStringLiteral("DELETE FROM %1 WHERE COD_EMPR = :P_COD_EMPR AND %2")
                            .arg(QLatin1String(kind_.table), where.join(QStringLiteral(" AND ")));
    for (const auto &[key, line] : keysInFile_) {
      // Only keys found both in the file and in the table are deleted; the company's other
      // parameters stay as they are.
      if (!known_.keys.contains(key))
        continue;
      // Undoes KeyText. The parts come back in the order of kind.key, which the loop below
      // follows.
      const QStringList parts = key.split(QChar(0x1F));
      TParams p = CompanyParams(request_.company);
      for (size_t i = 0; i < kind_.key.size(); ++i) {
        const ColumnDef &c = kind_.columns[static_cast<size_t>(kind_.key[i])];
        const QString name = QStringLiteral("P_%1").arg(QLatin1String(c.name));
        if (c.type == ColumnType::SmallInt)
          p.CreateParam(TFieldType::ftSmallint, name)
              .SetAsSmallInt(parts[static_cast<int>(i)].toInt());
        else
          p.CreateParam(TFieldType::ftString, name).SetAsString(parts[static_cast<int>(i)]);
      }
      db_.ExecSQL(sql, p);
    }
  }

  void Write(const CsvText &text, RowReader &reader, ImportTransaction &transaction) {
    std::unique_ptr<Writer> writer = transaction.NewWriter(kind_);
    bool header = true;
    int64_t rows = 0;
    Progress progress(feedback_, "Escribiendo");
    ReadCsvRecords(text, [&](int line, std::span<const std::string_view> fields) {
      // The header is skipped because the reader still has the mapping made in the first pass.
      if (header) {
        header = false;
        return true;
      }
      if (!reader.Row(line, fields)) // the file was checked: only a fault of ours lands here
        throw Exception(QStringLiteral("%1, línea %2: la fila cambió entre la comprobación y la "
                                       "escritura")
                            .arg(fileName_)
                            .arg(line));
      // The cells must be consumed here, before the next record replaces them.
      writer->Add(reader.Cells());
      progress.Row(++rows);
      return true;
    });
    // Without this the last block of a PostgreSQL copy would not be sent, nor its errors seen.
    writer->Finish();
  }

  // Uses the totals of the first pass, so a dry run and a real import give the same figures and
  // differ only in the wording.
  QStringList Summary() const {
    QStringList out;
    const QString table = QLatin1String(kind_.table);
    if (kind_.kind != ImportKind::Movements) {
      out << (request_.dryRun
                  ? QStringLiteral("%1: %2 filas comprobadas para la empresa %3 (%4 reemplazarían "
                                   "a las que existen); no se escribió nada")
                  : QStringLiteral("%1: %2 filas escritas para la empresa %3 (%4 reemplazan a las "
                                   "que existían)"))
                 .arg(table)
                 .arg(rows_)
                 .arg(request_.company)
                 .arg(replacedKeys_);
      return out;
    }
    for (const DocumentTotals &d : documents_) {
      QString replaced;
      if (d.replaced > 0)
        replaced = request_.dryRun ? QStringLiteral(", reemplazarían %1 existentes").arg(d.replaced)
                                   : QStringLiteral(", reemplazan %1 existentes").arg(d.replaced);
      const bool one = d.movements == 1;
      QString count = QStringLiteral("%1 %2")
                          .arg(d.movements)
                          .arg(one ? QStringLiteral("movimiento") : QStringLiteral("movimientos"));
      if (!request_.dryRun)
        count += one ? QStringLiteral(" escrito") : QStringLiteral(" escritos");
      out << QStringLiteral("Documento %1: %2%3; débitos %4, créditos %5, %6")
                 .arg(d.document, count, replaced, Money(d.debits), Money(d.credits), Balance(d));
    }
    if (request_.dryRun)
      out << QStringLiteral("Prueba: %1 movimientos comprobados; no se escribió nada").arg(rows_);
    return out;
  }

  SDatabase &db_;
  const ImportRequest &request_;
  const KindDef &kind_;
  const ImportFeedback &feedback_;
  // Must stay declared before faults_, which is built from it: members are initialised in the
  // order of declaration.
  QString fileName_;
  Faults faults_;
  Known known_;
  int64_t rows_ = 0;
  std::vector<DocumentTotals> documents_;
  std::unordered_map<std::string, size_t> documentIndex_;
  std::map<QString, int> keysInFile_; // key -> first line
  int64_t replacedKeys_ = 0;
};

} // namespace

// Runs one import and logs a line about it however it ends. Faults in the file come back in the
// outcome with ok false; other failures are thrown.
ImportOutcome RunImport(SDatabase &db, const ImportRequest &request,
                        const ImportFeedback &feedback) {
  QElapsedTimer timer;
  timer.start();
  // The log gets the file's name without its directory.
  const QString file = QFileInfo(request.file).fileName();
  const auto log = [&](const char *outcome, int64_t rows) {
    qCInfo(lcServer).noquote() << QStringLiteral("import kind=%1 company=%2 file=%3 rows=%4 "
                                                 "outcome=%5 ms=%6")
                                      .arg(QLatin1String(request.kind->name))
                                      .arg(request.company)
                                      .arg(file)
                                      .arg(rows)
                                      .arg(QLatin1String(outcome))
                                      .arg(timer.elapsed());
  };
  try {
    ImportOutcome outcome = Import(db, request, feedback).Run();
    log(!outcome.ok ? "refused" : request.dryRun ? "checked" : "written", outcome.rows);
    return outcome;
  } catch (...) {
    // The row count is given as 0 because the outcome was lost with the exception, which goes on
    // to the caller unchanged.
    log("failed", 0);
    throw;
  }
}

} // namespace nm::import

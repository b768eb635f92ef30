/*
 * Runs a query's SQL text on its database, loads the result into typed columns, and writes changed
 * rows back to the table. Changing the text closes the dataset and rebuilds the parameters from
 * the whole text; opening then executes it, works out a type for each result column and copies the
 * rows into a TRowStore. Writing starts in DoApplyChanges, which first makes a plan of table,
 * columns and keys, then sends one DELETE, UPDATE or INSERT per changed record inside a
 * transaction or savepoint. The table's description is kept in the query between applies, while
 * the plan is made anew each time. Numbers generated by the database reach the records only after
 * the whole batch has succeeded.
 */
#include "framework/data/SQuery.h"

#include "platform/DateTime.h"
#include "platform/Exception.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlIndex>
#include <QSqlRecord>

#include <sqlite3.h>

namespace nm {

namespace {

// RowParams::Where writes IS NULL for such a value, because in SQL a comparison "A = NULL" is
// never true and the row would not be found.
bool IsClear(const Variant &v) {
  return v.IsNull() || v.IsEmpty();
}

// Type of a column from its declared SQL type ("VARCHAR(30)", "SMALLINT", "TIMESTAMP"...).
TFieldType TypeFromDeclaration(const QString &declaration, int &size) {
  const QString d = declaration.trimmed().toUpper();
  size = 0;
  // Takes the first number after a parenthesis: "VARCHAR(30)" gives 30, and "NUMERIC(10,2)" gives
  // 10, which the numeric branch then leaves unused.
  static const QRegularExpression sizeRx(QStringLiteral("\\(\\s*(\\d+)"));
  const auto m = sizeRx.match(d);
  const int declaredSize = m.hasMatch() ? m.captured(1).toInt() : 0;
  if (d.isEmpty())
    return TFieldType::ftUnknown;
  // Must come before the CHAR test: "CHARACTER VARYING(20)" also starts with CHAR, but is a string
  // of variable length with size 20.
  if (d.contains(u"VARCHAR") || d.contains(u"VARYING")) {
    size = declaredSize;
    return TFieldType::ftString;
  }
  if (d.startsWith(u"CHAR") || d.startsWith(u"NCHAR") || d.startsWith(u"CHARACTER")) {
    // In SQL a CHAR declared without a length holds one character.
    size = declaredSize > 0 ? declaredSize : 1;
    return TFieldType::ftFixedChar;
  }
  if (d.contains(u"TEXT") || d.contains(u"CLOB"))
    return TFieldType::ftMemo;
  if (d.startsWith(u"SMALLINT"))
    return TFieldType::ftSmallint;
  if (d.startsWith(u"BIGINT"))
    return TFieldType::ftLargeint;
  if (d.startsWith(u"INT"))
    return TFieldType::ftInteger;
  if (d.startsWith(u"DOUBLE") || d.startsWith(u"REAL") || d.startsWith(u"FLOAT") ||
      d.startsWith(u"NUMERIC") || d.startsWith(u"DECIMAL"))
    return TFieldType::ftFloat;
  // TIMESTAMP and DATETIME are tested before DATE and TIME, which are prefixes of them; in the
  // other order "DATETIME" would become a plain date and "TIMESTAMP" a plain time.
  if (d.startsWith(u"TIMESTAMP") || d.startsWith(u"DATETIME"))
    return TFieldType::ftDateTime;
  if (d.startsWith(u"DATE"))
    return TFieldType::ftDate;
  if (d.startsWith(u"TIME"))
    return TFieldType::ftTime;
  if (d.startsWith(u"BOOL"))
    return TFieldType::ftBoolean;
  if (d.contains(u"BLOB") || d.contains(u"BYTEA"))
    return TFieldType::ftBlob;
  // An unknown type is no error: DoOpen then falls back on the type the driver reports for the
  // column.
  return TFieldType::ftUnknown;
}

// The cases are type OIDs of PostgreSQL's own catalogue, which are the same in every database;
// types created by users or extensions end in the default branch and are typed by DoOpen from the
// driver's metatype.
TFieldType TypeFromPgOid(int oid, int length, int &size) {
  size = 0;
  switch (oid) {
  case 16:
    return TFieldType::ftBoolean;
  case 17:
    return TFieldType::ftBlob;
  case 18:
    size = 1;
    return TFieldType::ftFixedChar;
  case 19:
    size = 63;
    return TFieldType::ftString;
  case 20:
    return TFieldType::ftLargeint;
  case 21:
    return TFieldType::ftSmallint;
  case 23:
    return TFieldType::ftInteger;
  case 25:
    return TFieldType::ftMemo;
  case 700:
  case 701:
  case 1700:
    return TFieldType::ftFloat;
  case 1042:
    // A length that is missing or not positive becomes 1 for fixed text, but 0 for variable text
    // below, as in TypeFromDeclaration.
    size = length > 0 ? length : 1;
    return TFieldType::ftFixedChar;
  case 1043:
    size = length > 0 ? length : 0;
    return TFieldType::ftString;
  case 1082:
    return TFieldType::ftDate;
  case 1083:
    return TFieldType::ftTime;
  case 1114:
  case 1184:
    return TFieldType::ftDateTime;
  default:
    return TFieldType::ftUnknown;
  }
}

// Last source of a type, used when neither a declaration nor an OID gave one. It never returns
// ftUnknown: whatever is not listed is read as a string.
TFieldType TypeFromMeta(const QMetaType &type) {
  switch (type.id()) {
  case QMetaType::Bool:
    return TFieldType::ftBoolean;
  case QMetaType::Short:
    return TFieldType::ftSmallint;
  case QMetaType::Int:
  case QMetaType::UInt:
    return TFieldType::ftInteger;
  case QMetaType::LongLong:
  case QMetaType::ULongLong:
    return TFieldType::ftLargeint;
  case QMetaType::Double:
  case QMetaType::Float:
    return TFieldType::ftFloat;
  case QMetaType::QDate:
    return TFieldType::ftDate;
  case QMetaType::QTime:
    return TFieldType::ftTime;
  case QMetaType::QDateTime:
    return TFieldType::ftDateTime;
  case QMetaType::QByteArray:
    return TFieldType::ftBlob;
  default:
    return TFieldType::ftString;
  }
}

} // namespace

namespace {

struct ColumnInfo {
  // ftUnknown marks a column still without a type, which makes DoOpen try its next source.
  TFieldType type = TFieldType::ftUnknown;
  int size = 0;
};

// Declared types of the result columns of a statement on SQLite, read by preparing it again
// on the same connection (nothing runs).
std::vector<ColumnInfo> SqliteColumns(QSqlDatabase &db, const QString &positionalSql, int count) {
  // Filled with unknown types from the start, so each early return below still gives the caller
  // one entry per result column.
  std::vector<ColumnInfo> out(static_cast<size_t>(count));
  const QVariant handle = db.driver()->handle();
  // The handle is a QVariant whose content depends on the driver; its type name is checked before
  // the cast, because reading another driver's handle as sqlite3* would be undefined behaviour.
  if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
    return out;
  sqlite3 *h = *static_cast<sqlite3 *const *>(handle.constData());
  sqlite3_stmt *stmt = nullptr;
  // The length is counted in bytes, and UTF-16 takes two per code unit: a text of 40 units is
  // passed as 80.
  if (sqlite3_prepare16_v2(h, positionalSql.utf16(), static_cast<int>(positionalSql.size() * 2),
                           &stmt, nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return out;
  }
  // The smaller of both counts keeps the index inside the vector and inside the statement's
  // columns.
  const int n = std::min(count, sqlite3_column_count(stmt));
  for (int i = 0; i < n; ++i) {
    // SQLite gives a declared type only for a result column taken directly from a table column;
    // for an expression such as COUNT(*) it is null, and the entry stays unknown. The text belongs
    // to the statement, so it is copied before the finalize.
    const auto *decl = static_cast<const char16_t *>(sqlite3_column_decltype16(stmt, i));
    if (decl)
      out[static_cast<size_t>(i)].type =
          TypeFromDeclaration(QString::fromUtf16(decl), out[static_cast<size_t>(i)].size);
  }
  sqlite3_finalize(stmt);
  return out;
}

struct TableInfo {
  QStringList columns;  // upper-cased
  QStringList primary;  // upper-cased, in key order
  QStringList autoIncs; // upper-cased
};

// Asks each dialect in its own way but always returns upper-cased names, which PlanApply compares
// with upper-cased field names. A table without columns is taken as missing and throws, so a
// returned description is never empty.
TableInfo DescribeTable(SDatabase &db, const QString &table) {
  TableInfo info;
  switch (db.Dialect()) {
  case TSqlDialect::SQLite: {
    TParams none;
    QString quoted = table;
    quoted.replace(u'"', QStringLiteral("\"\""));
    QSqlQuery q = db.Execute(QStringLiteral("PRAGMA table_info(\"%1\")").arg(quoted), none);
    struct Col {
      QString name, type;
      int pk;
    };
    std::vector<Col> cols;
    // Values 1, 2 and 5 of a table_info row are the column's name, its declared type and its place
    // in the primary key, counted from 1, with 0 for a column outside the key.
    while (q.next())
      cols.push_back(
          {q.value(1).toString().toUpper(), q.value(2).toString().toUpper(), q.value(5).toInt()});
    std::vector<std::pair<int, QString>> pk;
    for (const Col &c : cols) {
      info.columns << c.name;
      if (c.pk > 0)
        pk.emplace_back(c.pk, c.name);
    }
    // Rows arrive in column order, not key order. For columns A, B with PRIMARY KEY (B, A) the
    // pairs are (2, A), (1, B), and sorting gives B, A.
    std::sort(pk.begin(), pk.end());
    for (const auto &p : pk)
      info.primary << p.second;
    // Only an INTEGER PRIMARY KEY of its own is numbered by SQLite (the row id).
    for (const Col &c : cols)
      if (c.pk == 1 && pk.size() == 1 && c.type == u"INTEGER")
        info.autoIncs << c.name;
    break;
  }
  case TSqlDialect::PG: {
    // From the catalogue itself, in one statement: the information schema's views over it cost
    // several milliseconds a table, and every run's error log describes its table.
    TParams p;
    // PostgreSQL stores unquoted names in lower case, so the catalogue is searched with the
    // lower-cased name.
    p.CreateParam(TFieldType::ftString, QStringLiteral("T")).SetAsString(table.toLower());
    QSqlQuery q = db.Execute(
        QStringLiteral("SELECT a.attname, a.attidentity <> '' OR COALESCE(pg_get_expr(d.adbin, "
                       "d.adrelid), '') LIKE 'nextval(%', array_position(i.indkey::int2[], "
                       "a.attnum) FROM pg_attribute a JOIN pg_class c ON c.oid = a.attrelid "
                       "JOIN pg_namespace n ON n.oid = c.relnamespace LEFT JOIN pg_attrdef d ON "
                       "d.adrelid = a.attrelid AND d.adnum = a.attnum LEFT JOIN pg_index i ON "
                       "i.indrelid = c.oid AND i.indisprimary WHERE n.nspname = current_schema() "
                       "AND c.relname = :T AND c.relkind IN ('r', 'v', 'f', 'p') AND a.attnum > 0 "
                       "AND NOT a.attisdropped ORDER BY a.attnum"),
        p);
    std::vector<std::pair<int, QString>> pk;
    // One row per column: its name, whether the database numbers it (an identity column or a
    // nextval default), and its position in the primary key.
    while (q.next()) {
      const QString name = q.value(0).toString().toUpper();
      info.columns << name;
      if (q.value(1).toBool())
        info.autoIncs << name;
      // Null means outside the key. The test is for null and not for a positive number, since
      // positions in indkey start at 0; only their order matters to the sort.
      if (!q.value(2).isNull())
        pk.emplace_back(q.value(2).toInt(), name);
    }
    std::sort(pk.begin(), pk.end());
    for (const auto &k : pk)
      info.primary << k.second;
    break;
  }
  default: {
    // For the other dialects the Qt driver describes the table; which columns count as numbered
    // depends on what it reports as auto values.
    QSqlDatabase c = db.Connection();
    const QSqlRecord rec = c.record(table);
    for (int i = 0; i < rec.count(); ++i) {
      info.columns << rec.fieldName(i).toUpper();
      if (rec.field(i).isAutoValue())
        info.autoIncs << rec.fieldName(i).toUpper();
    }
    const QSqlIndex pk = c.primaryIndex(table);
    for (int i = 0; i < pk.count(); ++i)
      info.primary << pk.fieldName(i).toUpper();
    break;
  }
  }
  if (info.columns.isEmpty())
    throw EDatabaseError(QStringLiteral("La tabla '%1' no existe").arg(table));
  return info;
}

} // namespace

QString TableOfSelect(const QString &sql) {
  static const QRegularExpression rx(QStringLiteral("\\bFROM\\s+(\"[^\"]+\"|[A-Za-z_][\\w.$]*)"),
                                     QRegularExpression::CaseInsensitiveOption);
  // The first FROM followed by a name decides, so in a join it is the first table that gets
  // written. "SELECT A FROM dbo.T x" gives dbo.T, and a quoted name is returned without its
  // quotes.
  const auto m = rx.match(sql);
  if (!m.hasMatch())
    return QString();
  QString t = m.captured(1);
  if (t.startsWith(u'"'))
    t = t.mid(1, t.size() - 2);
  return t;
}

SQuery::SQuery(QObject *owner) : TDataSet(owner) {}

SQuery::~SQuery() = default;

SDatabase &SQuery::Db() const {
  if (!database_)
    throw EDatabaseError(
        QStringLiteral("La consulta %1 no tiene conexión a la base de datos").arg(Name()));
  return *database_;
}

void SQuery::SetSQL(const QStringList &lines) {
  // The rows belong to the old text, so the dataset is closed before the text changes, here as in
  // AddSQL and ClearSQL.
  Close();
  sql_ = lines;
  ParamsChangedBySql();
}

void SQuery::AddSQL(const QString &line) {
  Close();
  sql_ << line;
  ParamsChangedBySql();
}

void SQuery::ClearSQL() {
  Close();
  sql_.clear();
  ParamsChangedBySql();
}

void SQuery::ParamsChangedBySql() {
  // Each change parses the whole text again, so a statement built with AddSQL has a parameter list
  // matching its lines so far.
  params_.AssignFromSql(SQLText());
}

QString SQuery::SQLText() const {
  QString text;
  for (const QString &line : sql_) {
    // Every line, the last included, ends in a line break. This keeps words of adjacent lines
    // apart and ends a "--" comment with its own line. A query of blank lines is therefore not
    // empty, which is why callers trim before testing.
    text += line;
    text += QStringLiteral("\r\n");
  }
  return text;
}

void SQuery::ExecSQL() {
  const QString text = SQLText();
  if (text.trimmed().isEmpty())
    throw EDatabaseError(QStringLiteral("La consulta %1 no tiene sentencia SQL").arg(Name()));
  QSqlQuery q = Db().Execute(text, params_, true);
  // An inactive query means the statement hook skipped the statement, so no row was affected.
  rowsAffected_ = q.isActive() ? q.numRowsAffected() : 0;
}

void SQuery::DoOpen() {
  const QString text = SQLText();
  if (text.trimmed().isEmpty())
    throw EDatabaseError(QStringLiteral("La consulta %1 no tiene sentencia SQL").arg(Name()));
  SDatabase &db = Db();
  QSqlQuery q = db.Execute(text, params_, true);
  if (!q.isActive())
    return; // kept from the server by the statement hook: no columns, no rows
  if (!q.isSelect())
    throw EDatabaseError(
        QStringLiteral("La sentencia de la consulta %1 no devuelve filas").arg(Name()));
  const QSqlRecord rec = q.record();
  const int count = rec.count();
  std::vector<ColumnInfo> cols(static_cast<size_t>(count));
  if (db.Dialect() == TSqlDialect::SQLite) {
    QSqlDatabase c = db.Connection();
    cols = SqliteColumns(c, ParseSqlParams(text).sql, count);
  }
  // Types are tried in order: the declaration (SQLite, read above), the OID (PostgreSQL), then the
  // driver's metatype for whatever is still unknown.
  for (int i = 0; i < count; ++i) {
    ColumnInfo &ci = cols[static_cast<size_t>(i)];
    const QSqlField f = rec.field(i);
    if (ci.type == TFieldType::ftUnknown && db.Dialect() == TSqlDialect::PG)
      ci.type = TypeFromPgOid(f.typeID(), f.length(), ci.size);
    if (ci.type == TFieldType::ftUnknown) {
      ci.type = TypeFromMeta(f.metaType());
      ci.size = ci.type == TFieldType::ftString && f.length() > 0 ? f.length() : 0;
    }
  }

  // Field index for each result column, -1 when no field takes it. With fields NAME, ID and a
  // result of ID, NOTE, NAME it becomes {1, -1, 0}, and the inverse below, source, becomes {2, 0}.
  std::vector<int> target(static_cast<size_t>(count), -1);
  if (FieldDefsFromSource()) {
    for (int i = 0; i < count; ++i) {
      QString name = rec.fieldName(i);
      // Unquoted names come back folded to lower case from PostgreSQL; the suite writes them
      // in upper case.
      if (db.Dialect() == TSqlDialect::PG && name == name.toLower())
        name = name.toUpper();
      FieldDefs().Add(name, cols[static_cast<size_t>(i)].type, cols[static_cast<size_t>(i)].size);
      target[static_cast<size_t>(i)] = i;
    }
  } else {
    // With field definitions set beforehand, the result must contain each of them by name, in any
    // order; extra result columns are ignored.
    for (int d = 0; d < FieldDefs().Count(); ++d) {
      const int i = rec.indexOf(FieldDefs()[d].Name);
      int found = i;
      if (found < 0)
        for (int c = 0; c < count && found < 0; ++c)
          if (rec.fieldName(c).compare(FieldDefs()[d].Name, Qt::CaseInsensitive) == 0)
            found = c;
      if (found < 0)
        throw EDatabaseError(QStringLiteral("Campo '%1' no encontrado en el resultado de %2")
                                 .arg(FieldDefs()[d].Name, Name()));
      target[static_cast<size_t>(found)] = d;
    }
  }
  // Each field's value straight from its source column into the field's column.
  const int nDefs = FieldDefs().Count();
  std::vector<int> source(static_cast<size_t>(nDefs), -1);
  for (int i = 0; i < count; ++i)
    if (const int d = target[static_cast<size_t>(i)]; d >= 0)
      source[static_cast<size_t>(d)] = i;
  // Created only now because its columns are laid out from the field definitions, which the branch
  // above may just have added.
  TRowStore rows(FieldDefs());
  while (q.next()) {
    for (int d = 0; d < nDefs; ++d) {
      // Every field's column must grow by exactly one value per row, so a field without a source
      // gets a null to keep the columns equally long.
      const int i = source[static_cast<size_t>(d)];
      if (i >= 0)
        rows.Column(d).AppendSql(q.value(i));
      else
        rows.Column(d).AppendNull();
    }
  }
  AddRows(std::move(rows));
  // next() returns false both at the end of the rows and when a fetch fails; only the query's
  // error tells the two apart.
  if (q.lastError().isValid())
    throw EDatabaseError(q.lastError().text());
}

void SQuery::ApplyUpdates() {
  if (!Active())
    throw EDatabaseError(QStringLiteral("La consulta %1 no está abierta").arg(Name()));
  ApplyChangeLog();
}

// What an apply writes, worked out once per apply from the fields and the table: the table's
// writable columns among the fields, those the database numbers, and those that find a row.
struct SQuery::ApplyPlan {
  QString table;
  // These are indexes into the field definitions, and equally into a record's values and original.
  std::vector<int> writable, autoIncs, keys;
};

// The description of the table written, kept from one apply to the next of this query (a batch
// written every 50 rows must not ask the database for it every time).
struct SQuery::DescribedTable {
  // Compared by address in PlanApply to see whether the description still belongs to the query's
  // database.
  const SDatabase *database = nullptr;
  TSqlDialect dialect = TSqlDialect::Unknown;
  QString table;
  QStringList columns, primary, autoIncs; // as DescribeTable gives them
};

SQuery::ApplyPlan SQuery::PlanApply(SDatabase &db, const TFieldDefs &defs) {
  ApplyPlan plan;
  plan.table = updateTable_.isEmpty() ? TableOfSelect(SQLText()) : updateTable_;
  if (plan.table.isEmpty())
    throw EDatabaseError(
        QStringLiteral("No se puede escribir: la consulta %1 no indica su tabla").arg(Name()));
  // Database, dialect and table name together identify the kept description; when one of them
  // differs, the table is described again.
  if (!described_ || described_->database != &db || described_->dialect != db.Dialect() ||
      described_->table != plan.table) {
    TableInfo info = DescribeTable(db, plan.table);
    described_ = std::make_unique<DescribedTable>(
        DescribedTable{&db, db.Dialect(), plan.table, std::move(info.columns),
                       std::move(info.primary), std::move(info.autoIncs)});
  }
  const DescribedTable &info = *described_;

  for (int i = 0; i < defs.Count(); ++i) {
    const QString upper = defs[i].Name.toUpper();
    // Fields that are not columns of the table, such as those from a joined table or an
    // expression, are neither written nor used to find the row.
    if (!info.columns.contains(upper))
      continue;
    if (defs[i].AutoIncrement || info.autoIncs.contains(upper))
      plan.autoIncs.push_back(i);
    else
      plan.writable.push_back(i);
  }
  // Key fields set on the query take precedence over the table's primary key.
  const QStringList keyNames = !keyFields_.isEmpty() ? keyFields_ : info.primary;
  for (const QString &k : keyNames) {
    const int i = defs.IndexOf(k.trimmed());
    if (i >= 0)
      plan.keys.push_back(i);
  }
  // Part of a key is not enough, as it could match several rows: with key (A, B) and only A among
  // the fields, one key is found for two names and the fallback applies.
  if (plan.keys.empty() || static_cast<int>(plan.keys.size()) < keyNames.size()) {
    // Without its whole key in the query, a row is found by every value it was read with.
    plan.keys.clear();
    // Blobs and memos are left out, since several databases refuse to compare such columns with
    // "=".
    for (int i : plan.writable)
      if (!IsBlobType(defs[i].DataType) && defs[i].DataType != TFieldType::ftMemo)
        plan.keys.push_back(i);
    for (int i : plan.autoIncs)
      plan.keys.push_back(i);
  }
  return plan;
}

// Parameters P1, P2, ... of one row's statement, typed by their fields.
class SQuery::RowParams {
public:
  explicit RowParams(const TFieldDefs &defs) : defs_(defs) {}
  // Adds a parameter and returns its marker. Names follow the count, so the first call gives ":P1"
  // and the second ":P2".
  QString Bind(int field, const Variant &value) {
    TParam &param =
        params_.CreateParam(defs_[field].DataType, QStringLiteral("P%1").arg(params_.Count() + 1));
    param.SetValue(value);
    return QStringLiteral(":") + param.Name();
  }
  // "A = :P1 AND B IS NULL ..." over the key columns of a row as it was read.
  QString Where(const std::vector<int> &keys, const std::vector<Variant> &values) {
    // A clear value uses no parameter, so numbering stays without gaps: with A = 5, B null and C =
    // 7 the text is "A = :P1 AND B IS NULL AND C = :P2".
    QStringList parts;
    for (int k : keys) {
      const Variant &v = values[static_cast<size_t>(k)];
      if (IsClear(v))
        parts << QStringLiteral("%1 IS NULL").arg(defs_[k].Name);
      else
        parts << QStringLiteral("%1 = %2").arg(defs_[k].Name, Bind(k, v));
    }
    return parts.join(QStringLiteral(" AND "));
  }
  // The index is the order in which Bind created the parameters, counted from 0.
  void Set(int index, const Variant &value) { params_[index].SetValue(value); }
  const TParams &Params() const { return params_; }

private:
  const TFieldDefs &defs_;
  TParams params_;
};

void SQuery::DeleteRow(SDatabase &db, const ApplyPlan &plan, const TRecord &rec,
                       const TFieldDefs &defs) {
  RowParams p(defs);
  const QString sql =
      QStringLiteral("DELETE FROM %1 WHERE %2").arg(plan.table, p.Where(plan.keys, rec.original));
  // The row is sought by the values it was read with, so no match means it changed or went away
  // since. The exception makes DoApplyChanges undo the whole batch.
  if (db.ExecSQL(sql, p.Params()) < 1)
    throw EDatabaseError(
        QStringLiteral("El registro a eliminar ya no existe en %1: otro usuario lo cambió o lo "
                       "eliminó")
            .arg(plan.table));
}

void SQuery::UpdateRow(SDatabase &db, const ApplyPlan &plan, const TRecord &rec,
                       const TFieldDefs &defs) {
  RowParams p(defs);
  QStringList sets;
  for (int i : plan.writable) {
    const Variant &now = rec.values[static_cast<size_t>(i)];
    // Only changed columns are set, which leaves another user's changes to other columns alone
    // unless those columns serve as keys.
    if (!SameValue(now, rec.original[static_cast<size_t>(i)]))
      sets << QStringLiteral("%1 = %2").arg(defs[i].Name, p.Bind(i, now));
  }
  if (sets.isEmpty())
    return;
  // The SET markers were bound first, so the WHERE goes on counting: a changed NAME with key ID
  // gives "SET NAME = :P1 WHERE ID = :P2".
  const QString sql =
      QStringLiteral("UPDATE %1 SET %2 WHERE %3")
          .arg(plan.table, sets.join(QStringLiteral(", ")), p.Where(plan.keys, rec.original));
  if (db.ExecSQL(sql, p.Params()) < 1)
    throw EDatabaseError(
        QStringLiteral("El registro a modificar ya no existe en %1: otro usuario lo cambió o lo "
                       "eliminó")
            .arg(plan.table));
}

// Every insert of an apply has the same columns: one statement, prepared once, runs for each.
class SQuery::RowInserter {
public:
  // Plan and definitions are held by reference and must outlive the inserter.
  RowInserter(SDatabase &db, const ApplyPlan &plan, const TFieldDefs &defs)
      : plan_(plan), defs_(defs), params_(defs),
        returning_(db.Dialect() == TSqlDialect::PG && !plan.autoIncs.empty()) {
    QStringList names, values;
    for (int i : plan.writable) {
      names << defs[i].Name;
      // The null value only reserves a typed parameter; Insert supplies the real ones. Parameters
      // are created in the order of plan.writable, and both ways of running the statement rely on
      // that order.
      values << params_.Bind(i, Variant());
    }
    // With no writable column, an empty column list would be a syntax error, hence DEFAULT VALUES.
    QString sql = names.isEmpty() ? QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(plan.table)
                                  : QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                        .arg(plan.table, names.join(QStringLiteral(", ")),
                                             values.join(QStringLiteral(", ")));
    if (returning_) {
      QStringList ret;
      // Returned in the order of autoIncs, so that Insert can pair row[k] with autoIncs[k].
      for (int i : plan.autoIncs)
        ret << defs[i].Name;
      sql += QStringLiteral(" RETURNING ") + ret.join(QStringLiteral(", "));
    }
    statement_.emplace(db.Prepare(sql));
  }

  // Inserts the row; the numbers the database gave it are added to `generated`. A row kept by
  // column is bound from its columns.
  void Insert(TRecord &rec, std::vector<Generated> &generated) {
    if (rec.store) {
      // False means the hook kept the row from the server, so there is no generated number to
      // collect.
      if (!statement_->Run(*rec.store, static_cast<size_t>(rec.row), plan_.writable))
        return;
    } else {
      int n = 0;
      for (int i : plan_.writable)
        params_.Set(n++, rec.values[static_cast<size_t>(i)]);
      if (!statement_->Run(params_.Params()))
        return;
    }
    const auto add = [&](int field, const QVariant &value) {
      // Keeps a pointer to the record, not a copy, so the record must stay in place until
      // DoApplyChanges hands out the numbers.
      generated.push_back(
          {&rec, field, FromSqlValue(value, defs_[field].DataType, defs_[field].Name)});
    };
    if (returning_) {
      const std::vector<QVariant> row = statement_->FirstRow();
      for (size_t k = 0; k < plan_.autoIncs.size() && k < row.size(); ++k)
        add(plan_.autoIncs[k], row[k]);
    } else if (plan_.autoIncs.size() == 1) {
      const QVariant id = statement_->LastInsertId();
      if (id.isValid())
        add(plan_.autoIncs[0], id);
    }
  }

private:
  const ApplyPlan &plan_;
  const TFieldDefs &defs_;
  RowParams params_;
  bool returning_;
  std::optional<SDatabase::Prepared> statement_;
};

void SQuery::DoApplyChanges(const std::vector<TRecord *> &changes, const TFieldDefs &defs) {
  SDatabase &db = Db();
  // Planned before the transaction starts, so a missing table or key problem throws with nothing
  // to roll back.
  const ApplyPlan plan = PlanApply(db, defs);

  // When the caller already has a transaction open, a savepoint lets a failure undo this batch
  // alone and leaves the commit to the caller.
  const bool ownTransaction = !db.InTransaction();
  if (ownTransaction)
    db.StartTransaction();
  else
    db.ExecSQL(QStringLiteral("SAVEPOINT NM_APPLY"));

  std::vector<Generated> generated;
  try {
    // Created at the first inserted record, so a batch of only deletes and updates prepares no
    // INSERT.
    std::optional<RowInserter> inserter;
    for (TRecord *rec : changes) {
      switch (rec->status) {
      case TUpdateStatus::usDeleted:
        DeleteRow(db, plan, *rec, defs);
        break;
      case TUpdateStatus::usModified:
        UpdateRow(db, plan, *rec, defs);
        break;
      case TUpdateStatus::usInserted:
        if (!inserter)
          inserter.emplace(db, plan, defs);
        inserter->Insert(*rec, generated);
        break;
      default:
        break;
      }
    }
    // Lets go of the prepared INSERT before the transaction ends, because SQLite can refuse a
    // commit while a statement is still in progress.
    inserter.reset();
    if (ownTransaction)
      db.Commit();
    else
      db.ExecSQL(QStringLiteral("RELEASE SAVEPOINT NM_APPLY"));
  } catch (...) {
    try {
      if (ownTransaction) {
        db.Rollback();
      } else {
        // Rolling back to a savepoint undoes the work but keeps the savepoint itself, so it is
        // released as well.
        db.ExecSQL(QStringLiteral("ROLLBACK TO SAVEPOINT NM_APPLY"));
        db.ExecSQL(QStringLiteral("RELEASE SAVEPOINT NM_APPLY"));
      }
    } catch (const Exception &) {
      // The first error is the one to report; a failed rollback leaves the server to drop the
      // transaction with the connection.
    }
    // The inner handler is finished here, so this rethrows the error that stopped the batch, not
    // one from the rollback.
    throw;
  }
  // Numbers given by the database count only once the batch is committed.
  for (Generated &g : generated)
    g.record->given.emplace_back(g.field, std::move(g.value));
}

void SQuery::DiscardRows() {
  if (!Active())
    throw EDatabaseError(QStringLiteral("La consulta %1 no está abierta").arg(Name()));
  RemoveAllRows();
}

} // namespace nm

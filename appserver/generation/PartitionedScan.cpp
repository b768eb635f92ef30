#include "appserver/generation/PartitionedScan.h"

#include "appserver/generation/FileLayout.h"
#include "framework/data/PgNative.h"
#include "framework/data/SDatabase.h"
#include "framework/data/SQuery.h"
#include "framework/data/SqlValue.h"
#include "platform/Exception.h"

#include <QRegularExpression>
#include <QScopeGuard>
#include <QSqlQuery>

#include <algorithm>

namespace nm::generation {

namespace {

const QString kFecProc = QStringLiteral("FEC_PROC");

// The grouping columns a prefix may hold, in the index's order; FEC_PROC is the fourth.
const char *const kPrefixColumns[] = {"TIP_CONT", "COD_CONT", "COD_IPRO", "FEC_PROC", "COD_CUEN"};
constexpr int kFecProcColumn = 3;

// Enough prefixes for the slices to balance; more would only cost seeks.
constexpr size_t kSlicesPerConnection = 8;
constexpr size_t kMostPrefixes = 512;

std::optional<QString> OptText(const QVariant &v) {
  return v.isNull() ? std::nullopt : std::optional<QString>(v.toString());
}
std::optional<int16_t> OptSmall(const QVariant &v) {
  return v.isNull() ? std::nullopt : std::optional<int16_t>(static_cast<int16_t>(v.toInt()));
}
std::optional<double> OptDouble(const QVariant &v) {
  return v.isNull() ? std::nullopt : std::optional<double>(v.toDouble());
}

QString Key(int column) {
  return QStringLiteral("P_K%1").arg(column);
}

// A value read from the database, bound again as the same kind of value.
void Bind(TParams &params, const QString &name, const QVariant &value) {
  switch (value.typeId()) {
  case QMetaType::LongLong:
  case QMetaType::Int:
  case QMetaType::ULongLong:
  case QMetaType::UInt:
    params.CreateParam(TFieldType::ftLargeint, name).SetValue(Variant(int64_t(value.toLongLong())));
    break;
  case QMetaType::Double:
    params.CreateParam(TFieldType::ftFloat, name).SetAsFloat(value.toDouble());
    break;
  default: {
    TParam &p = params.CreateParam(TFieldType::ftString, name);
    if (!value.isNull())
      p.SetAsString(value.toString());
  }
  }
}

TParams WithPrefix(const TParams &movementParams, const Prefix &prefix) {
  TParams p = movementParams;
  for (size_t i = 0; i < prefix.size(); ++i)
    Bind(p, Key(int(i)), prefix[i]);
  return p;
}

QString PrefixCondition(TSqlDialect dialect, const Prefix &prefix) {
  QString out;
  for (size_t i = 0; i < prefix.size(); ++i) {
    const QString column = QString::fromLatin1(kPrefixColumns[i]);
    if (dialect != TSqlDialect::PG)
      out += QStringLiteral(" AND (%1 IS :%2)").arg(column, Key(int(i)));
    else if (prefix[i].isNull())
      out += QStringLiteral(" AND (%1 IS NULL)").arg(column);
    else
      out += QStringLiteral(" AND (%1 = :%2)").arg(column, Key(int(i)));
  }
  return out;
}

// The rows whose next column's values are looked for: the document's under `prefix`. Where that
// column is the date, only the dates of the run: the others would make slices with nothing to
// read. The lower bound is left to the first value's statement: one bound the seek starts from,
// the last value's after that.
QString ValuesWhere(TSqlDialect dialect, const Prefix &prefix) {
  QString where = QStringLiteral(" FROM NM_NCMOV WHERE (COD_EMPR = :P_COD_EMPR) AND "
                                 "(NRO_DOCU = :P_NRO_DOCU)") +
                  PrefixCondition(dialect, prefix);
  if (prefix.size() == kFecProcColumn)
    where += QStringLiteral(" AND (FEC_PROC <= :P_FEC_FINA)");
  return where;
}

// The values column `column` takes under `prefix`, in the index's order (NULL first), one seek
// each; nothing more once there would be more than `most`.
std::optional<std::vector<QVariant>> NextValues(SDatabase &db, const TParams &movementParams,
                                                const Prefix &prefix, size_t most) {
  const size_t column = prefix.size();
  const QString name = QString::fromLatin1(kPrefixColumns[column]);
  const QString where = ValuesWhere(TSqlDialect::SQLite, prefix);
  const bool dates = column == kFecProcColumn;
  const TParams params = WithPrefix(movementParams, prefix);
  std::vector<QVariant> values;
  if (!dates) {
    // A NULL date is outside every range.
    QSqlQuery q = db.Execute(QStringLiteral("SELECT 1") + where +
                                 QStringLiteral(" AND (%1 IS NULL) LIMIT 1").arg(name),
                             params);
    if (q.next())
      values.emplace_back();
  }
  const QString first = QStringLiteral("SELECT MIN(%1)").arg(name) + where +
                        (dates ? QStringLiteral(" AND (FEC_PROC >= :P_FEC_INIC)")
                               : QStringLiteral(" AND (%1 IS NOT NULL)").arg(name));
  const QString after = QStringLiteral("SELECT MIN(%1)").arg(name) + where +
                        QStringLiteral(" AND (%1 > :P_LAST)").arg(name);
  std::optional<QVariant> last;
  for (;;) {
    TParams p = params;
    if (last)
      Bind(p, QStringLiteral("P_LAST"), *last);
    QSqlQuery q = db.Execute(last ? after : first, p);
    if (!q.next() || q.value(0).isNull())
      return values;
    last = q.value(0);
    values.push_back(*last);
    if (values.size() > most)
      return std::nullopt;
  }
}

// The same on PostgreSQL, in one statement: a statement is a round trip there, where SQLite's
// seeks are calls. The values as PostgreSQL writes them, bound again as text of the column's type.
std::optional<std::vector<QVariant>> NextValuesPg(SDatabase &db, const TParams &movementParams,
                                                  const Prefix &prefix, size_t most) {
  const size_t column = prefix.size();
  const QString name = QString::fromLatin1(kPrefixColumns[column]);
  const QString where = ValuesWhere(TSqlDialect::PG, prefix);
  const bool dates = column == kFecProcColumn;
  // Each value the least one above the last, on the index (a recursive walk of its entries).
  QString sql = QStringLiteral("WITH RECURSIVE V(X) AS (SELECT MIN(%1)") + where +
                (dates ? QStringLiteral(" AND (FEC_PROC >= :P_FEC_INIC)")
                       : QStringLiteral(" AND (%1 IS NOT NULL)")) +
                QStringLiteral(" UNION ALL SELECT (SELECT MIN(%1)") + where +
                QStringLiteral(" AND (%1 > V.X)) FROM V WHERE V.X IS NOT NULL) SELECT X FROM (");
  // A NULL date is outside every range.
  if (!dates)
    sql += QStringLiteral("SELECT 0 AS O, NULL AS X WHERE EXISTS (SELECT 1") + where +
           QStringLiteral(" AND (%1 IS NULL)) UNION ALL ");
  sql += QStringLiteral("(SELECT 1 AS O, X FROM V WHERE X IS NOT NULL LIMIT :P_MOST)) W "
                        "ORDER BY O, X");
  TParams p = WithPrefix(movementParams, prefix);
  p.CreateParam(TFieldType::ftInteger, QStringLiteral("P_MOST")).SetAsInteger(int(most) + 1);
  std::vector<QVariant> values;
  PgRows rows(db, sql.arg(name), p);
  while (rows.Next())
    values.push_back(rows.IsNull(0) ? QVariant() : QVariant(*rows.String(0)));
  if (values.size() > most)
    return std::nullopt;
  return values;
}

// What pg_export_snapshot gives: hexadecimal numbers and dashes. Checked before it is written
// into SET TRANSACTION SNAPSHOT, which takes no parameter.
bool IsSnapshotName(const QString &name) {
  static const QRegularExpression form(QStringLiteral("^[0-9A-Fa-f]+(-[0-9A-Fa-f]+)+$"));
  return form.match(name).hasMatch();
}

} // namespace

QString GroupedStatement(TSqlDialect dialect, const Prefix &prefix) {
  const int prefixColumns = int(prefix.size());
  QString order = QStringLiteral("TIP_CONT, COD_CONT, COD_IPRO, FEC_PROC, COD_CUEN, NAT_TRAN, "
                                 "COD_CCOS, COD_TERC");
  const QString groupBy = order;
  if (dialect == TSqlDialect::PG || dialect == TSqlDialect::ORA)
    order = order.split(QStringLiteral(", ")).join(QStringLiteral(" NULLS FIRST, ")) +
            QStringLiteral(" NULLS FIRST");
  // A prefix that holds the date holds one of the run's dates (FindPrefixes takes only those):
  // the range is not checked again on every index entry, where SQLite would try each stored date
  // as a number for the column's numeric affinity.
  const QString dates = prefixColumns > kFecProcColumn
                            ? QString()
                            : QStringLiteral("(FEC_PROC >= :P_FEC_INIC) AND "
                                             "(FEC_PROC <= :P_FEC_FINA) AND ");
  return QStringLiteral("SELECT TIP_CONT, COD_CONT, COD_IPRO, FEC_PROC, COD_CUEN, NAT_TRAN, "
                        "COD_CCOS, COD_TERC, SUM(VAL_TRAN) AS VAL_TRAN, COUNT(*) AS NRO_MOVI "
                        "FROM NM_NCMOV WHERE %3(NRO_DOCU = :P_NRO_DOCU) AND "
                        "(COD_EMPR = :P_COD_EMPR)%4 GROUP BY %1 ORDER BY %2")
      .arg(groupBy, order, dates, PrefixCondition(dialect, prefix));
}

QString GroupedReadSetting(TSqlDialect dialect) {
  return dialect == TSqlDialect::PG ? QStringLiteral("SET LOCAL enable_sort = off") : QString();
}

GroupedRead::GroupedRead(SDatabase &db) : db_(db) {
  Begin(QString());
}

GroupedRead::GroupedRead(SDatabase &db, const QString &snapshot) : db_(db) {
  Begin(snapshot);
}

void GroupedRead::Begin(const QString &snapshot) {
  const QString setting = GroupedReadSetting(db_.Dialect());
  if (setting.isEmpty())
    return;
  if (!snapshot.isEmpty() && !IsSnapshotName(snapshot))
    throw EDatabaseError(
        QStringLiteral("Instantánea de la base de datos no válida: %1").arg(snapshot));
  db_.StartTransaction();
  open_ = true;
  // Ended here when a setting fails: the destructor of an object not made does not run.
  auto end = qScopeGuard([this] { End(); });
  // The settings travel as one text, one round trip. With sorting off the few values of a
  // prefix, sorted, look costly enough for the planner to compile the statement first (tens of
  // milliseconds for microseconds of work): no compiling.
  QString settings = QStringLiteral("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ; ");
  if (!snapshot.isEmpty())
    settings += QStringLiteral("SET TRANSACTION SNAPSHOT '%1'; ").arg(snapshot);
  db_.ExecSQL(settings + setting + QStringLiteral("; SET LOCAL jit = off"), TParams());
  end.dismiss();
}

GroupedRead::~GroupedRead() {
  End();
}

void GroupedRead::End() {
  if (!open_)
    return;
  open_ = false;
  if (db_.InTransaction()) {
    try {
      db_.Rollback();
    } catch (const Exception &) {
      // The connection's own failure; the read's outcome stands.
    }
  }
}

QString GroupedRead::ExportSnapshot() {
  if (!open_)
    return QString();
  QSqlQuery q = db_.Execute(QStringLiteral("SELECT pg_export_snapshot()"), TParams());
  QString name = q.next() ? q.value(0).toString() : QString();
  if (!IsSnapshotName(name))
    throw EDatabaseError(
        QStringLiteral("La base de datos no exportó su instantánea: '%1'").arg(name));
  return name;
}

GroupedRows::GroupedRows(SDatabase &db, const QString &sql, const TParams &params) {
  if (PgHandleOf(db))
    pg_ = std::make_unique<PgRows>(db, sql, params);
  else
    query_.emplace(db.Execute(sql, params));
}

GroupedRows::~GroupedRows() = default;

bool GroupedRows::Next(GroupedMovement &g) {
  if (!pg_) {
    if (!query_->next())
      return false;
    ReadGroupedRow(*query_, g);
    return true;
  }
  PgRows &r = *pg_;
  if (!r.Next())
    return false;
  GroupKey &k = g.key;
  k.tipCont = r.String(0);
  k.codCont = r.Small(1);
  k.codIpro = r.Small(2);
  if (r.IsNull(3)) {
    k.fecProc.reset();
  } else {
    if (r.Bytes(3) != QByteArrayView(lastDateText_) || lastDateText_.isNull()) {
      lastDateText_ = r.Bytes(3).toByteArray();
      lastDate_ = StoredDateTime(QVariant(r.Timestamp(3)), kFecProc);
    }
    k.fecProc = lastDate_;
  }
  k.codCuen = r.String(4);
  k.natTran = r.String(5);
  k.codCcos = r.Small(6);
  k.codTerc = r.Double(7);
  g.valTran = r.Double(8);
  // COUNT(*): a bigint, read as a number of 64 bits and taken as an int, as through the driver.
  g.movements = static_cast<int32_t>(QByteArrayView(r.Bytes(9)).toLongLong());
  return true;
}

void ReadGroupedRow(const QSqlQuery &q, GroupedMovement &g) {
  GroupKey &k = g.key;
  k.tipCont = OptText(q.value(0));
  k.codCont = OptSmall(q.value(1));
  k.codIpro = OptSmall(q.value(2));
  const QVariant fec = q.value(3);
  k.fecProc = fec.isNull() ? std::nullopt : std::optional<TDateTime>(StoredDateTime(fec, kFecProc));
  k.codCuen = OptText(q.value(4));
  k.natTran = OptText(q.value(5));
  k.codCcos = OptSmall(q.value(6));
  k.codTerc = OptDouble(q.value(7));
  g.valTran = OptDouble(q.value(8));
  g.movements = q.value(9).toInt();
}

std::vector<Prefix> FindPrefixes(SDatabase &db, const TParams &movementParams, int connections,
                                 int minMovements) {
  if (connections < 2)
    return {};
  const TSqlDialect dialect = db.Dialect();
  if (dialect == TSqlDialect::SQLite) {
    // Each connection must open the same database: a file, not one in memory of its own.
    const QString file = db.Param(QStringLiteral("Database"));
    if (file.isEmpty() || file.startsWith(u':') || file.contains(QStringLiteral("mode=memory")))
      return {};
  } else if (dialect != TSqlDialect::PG) {
    return {};
  }
  {
    // Counted on the index up to the least worth splitting: a small document reads at once.
    TParams p = movementParams;
    p.CreateParam(TFieldType::ftInteger, QStringLiteral("P_LIMIT")).SetAsInteger(minMovements);
    QSqlQuery q =
        db.Execute(QStringLiteral("SELECT COUNT(*) FROM (SELECT 1 FROM NM_NCMOV WHERE (COD_EMPR = "
                                  ":P_COD_EMPR) AND (NRO_DOCU = :P_NRO_DOCU) LIMIT :P_LIMIT) M"),
                   p);
    if (!q.next() || q.value(0).toInt() < minMovements)
      return {};
  }
  const size_t enough = size_t(connections) * kSlicesPerConnection;
  std::vector<Prefix> prefixes{Prefix{}};
  for (size_t column = 0; column < std::size(kPrefixColumns) && prefixes.size() < enough;
       ++column) {
    std::vector<Prefix> deeper;
    for (const Prefix &p : prefixes) {
      const size_t most = kMostPrefixes - std::min(kMostPrefixes, deeper.size());
      const std::optional<std::vector<QVariant>> values =
          dialect == TSqlDialect::PG ? NextValuesPg(db, movementParams, p, most)
                                     : NextValues(db, movementParams, p, most);
      if (!values)
        return prefixes.size() > 1 ? prefixes : std::vector<Prefix>{};
      for (const QVariant &v : *values) {
        Prefix longer = p;
        longer.push_back(v);
        deeper.push_back(std::move(longer));
      }
    }
    prefixes = std::move(deeper);
  }
  // All of one length (each level splits every prefix of the one before), as the statement
  // restricts them.
  return prefixes.size() > 1 ? prefixes : std::vector<Prefix>{};
}

PartitionedScan::PartitionedScan(SDatabase &db, TParams movementParams,
                                 std::vector<Prefix> prefixes, int connections,
                                 const AccountingParameters &parameters, QString snapshot)
    : db_(db), params_(std::move(movementParams)), prefixes_(std::move(prefixes)),
      parameters_(parameters), snapshot_(std::move(snapshot)) {
  const size_t workers = std::clamp<size_t>(size_t(connections), 1, prefixes_.size());
  const size_t slices = std::min(prefixes_.size(), workers * kSlicesPerConnection);
  for (size_t i = 0; i <= slices; ++i)
    bounds_.push_back(prefixes_.size() * i / slices);
  // Read ahead of the run by at most this many slices: the file is never held whole.
  window_ = workers;
  done_.resize(slices);
  errors_.resize(slices);
  for (size_t i = 0; i < workers; ++i)
    workers_.emplace_back([this] { Work(); });
}

PartitionedScan::~PartitionedScan() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  for (std::thread &t : workers_)
    t.join();
}

void PartitionedScan::Work() {
  // This thread's connection goes with it, however the work ends.
  const auto close = qScopeGuard([this] { db_.Close(); });
  std::optional<GroupedRead> transaction;
  // A connection that cannot read fails the slices it takes, as a failed read would.
  std::exception_ptr unready;
  if (db_.Dialect() == TSqlDialect::SQLite) {
    // The reads go through the index once, in order: a small page cache serves them as well as
    // a large one, and the run holds one per connection.
    try {
      db_.Execute(QStringLiteral("PRAGMA cache_size = -1024"), TParams());
    } catch (const Exception &) {
      // The default cache then; the read is the same.
    }
  } else {
    try {
      transaction.emplace(db_, snapshot_);
    } catch (...) {
      unready = std::current_exception();
    }
  }
  for (;;) {
    size_t slice;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(
          lock, [&] { return stopping_ || next_ >= done_.size() || next_ < consumed_ + window_; });
      if (stopping_ || next_ >= done_.size())
        break;
      slice = next_++;
    }
    std::optional<ScannedSlice> scanned;
    std::exception_ptr error;
    if (unready) {
      error = unready;
    } else {
      try {
        scanned = Read(slice);
      } catch (...) {
        error = std::current_exception();
      }
    }
    {
      std::lock_guard lock(mutex_);
      done_[slice] = std::move(scanned);
      errors_[slice] = error;
      if (error)
        stopping_ = true;
    }
    changed_.notify_all();
  }
}

std::optional<ScannedSlice> PartitionedScan::Next() {
  std::unique_lock lock(mutex_);
  if (consumed_ >= done_.size())
    return std::nullopt;
  const size_t slice = consumed_;
  changed_.wait(lock, [&] { return done_[slice] || errors_[slice]; });
  if (errors_[slice])
    std::rethrow_exception(errors_[slice]);
  std::optional<ScannedSlice> out = std::move(done_[slice]);
  done_[slice].reset();
  ++consumed_;
  lock.unlock();
  changed_.notify_all();
  return out;
}

ScannedSlice PartitionedScan::Read(size_t slice) {
  ScannedSlice out;
  RecordBytes plain;
  GroupedMovement g;
  g.sequence = 1; // written by the run
  const TSqlDialect dialect = db_.Dialect();
  for (size_t i = bounds_[slice]; i < bounds_[slice + 1]; ++i) {
    GroupedRows rows(db_, GroupedStatement(dialect, prefixes_[i]),
                     WithPrefix(params_, prefixes_[i]));
    while (rows.Next(g)) {
      if (stopping_)
        return out;
      const ValidationResult v = Validate(g, parameters_);
      const int64_t cents = AmountCents(g.valTran);
      if (v.faults.isEmpty() && EncodePlainDetail(g, v.relatedAccount, cents, plain)) {
        out.plain.append(plain.data(), qsizetype(plain.size()));
        out.movements += g.movements;
        const QStringView nature =
            g.key.natTran ? QStringView(*g.key.natTran).trimmed() : QStringView();
        if (nature == u"D")
          out.debitCents += cents;
        else if (nature == u"C")
          out.creditCents += cents;
      } else {
        out.others.emplace_back(int32_t(out.plain.size() / qsizetype(plain.size())), g);
      }
      out.last = g.key;
    }
  }
  // Held until the run takes it: no more than its bytes.
  out.plain.squeeze();
  return out;
}

void PartitionedScan::PutSequence(char *record, int32_t sequence) {
  constexpr int width = layout::kDetail.Width(layout::detail::Sequence);
  char *at = record + layout::kDetail.At(layout::detail::Sequence) + width;
  for (int i = 0; i < width; ++i) {
    *--at = char('0' + sequence % 10);
    sequence /= 10;
  }
}

} // namespace nm::generation

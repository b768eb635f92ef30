#include "appserver/generation/PartitionedScan.h"

#include "appserver/generation/FileLayout.h"
#include "framework/data/SDatabase.h"
#include "framework/data/SQuery.h"
#include "platform/Exception.h"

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

QString PrefixCondition(size_t columns) {
  QString out;
  for (size_t i = 0; i < columns; ++i)
    out +=
        QStringLiteral(" AND (%1 IS :%2)").arg(QString::fromLatin1(kPrefixColumns[i]), Key(int(i)));
  return out;
}

// The values column `column` takes under `prefix`, in the index's order (NULL first), one seek
// each; nothing more once there would be more than `most`.
std::optional<std::vector<QVariant>> NextValues(SDatabase &db, const TParams &movementParams,
                                                const Prefix &prefix, size_t most) {
  const size_t column = prefix.size();
  const QString name = QString::fromLatin1(kPrefixColumns[column]);
  QString where = QStringLiteral(" FROM NM_NCMOV WHERE (COD_EMPR = :P_COD_EMPR) AND "
                                 "(NRO_DOCU = :P_NRO_DOCU)") +
                  PrefixCondition(column);
  // Only the dates of the run: the others would make slices with nothing to read. The lower
  // bound only for the first: one bound the seek starts from, the last value's after that.
  const bool dates = column == kFecProcColumn;
  if (dates)
    where += QStringLiteral(" AND (FEC_PROC <= :P_FEC_FINA)");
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

} // namespace

QString GroupedStatement(TSqlDialect dialect, int prefixColumns) {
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
      .arg(groupBy, order, dates, PrefixCondition(size_t(prefixColumns)));
}

QString GroupedReadSetting(TSqlDialect dialect) {
  return dialect == TSqlDialect::PG ? QStringLiteral("SET LOCAL enable_sort = off") : QString();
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
  // Each connection must open the same database: a file, not one in memory of its own.
  const QString file = db.Param(QStringLiteral("Database"));
  if (connections < 2 || db.Dialect() != TSqlDialect::SQLite || file.isEmpty() ||
      file.startsWith(u':') || file.contains(QStringLiteral("mode=memory")))
    return {};
  {
    // Counted on the index up to the least worth splitting: a small document reads at once.
    TParams p = movementParams;
    p.CreateParam(TFieldType::ftInteger, QStringLiteral("P_LIMIT")).SetAsInteger(minMovements);
    QSqlQuery q =
        db.Execute(QStringLiteral("SELECT COUNT(*) FROM (SELECT 1 FROM NM_NCMOV WHERE (COD_EMPR = "
                                  ":P_COD_EMPR) AND (NRO_DOCU = :P_NRO_DOCU) LIMIT :P_LIMIT)"),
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
      const std::optional<std::vector<QVariant>> values =
          NextValues(db, movementParams, p, kMostPrefixes - std::min(kMostPrefixes, deeper.size()));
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

PartitionedScan::PartitionedScan(SDatabase &db, QString statement, TParams movementParams,
                                 std::vector<Prefix> prefixes, int connections,
                                 const AccountingParameters &parameters)
    : db_(db), statement_(std::move(statement)), params_(std::move(movementParams)),
      prefixes_(std::move(prefixes)), parameters_(parameters) {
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
  // The reads go through the index once, in order: a small page cache serves them as well as a
  // large one, and the run holds one per connection.
  try {
    db_.Execute(QStringLiteral("PRAGMA cache_size = -1024"), TParams());
  } catch (const Exception &) {
    // The default cache then; the read is the same.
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
    std::optional<ScannedSlice> read;
    std::exception_ptr error;
    try {
      read = Read(slice);
    } catch (...) {
      error = std::current_exception();
    }
    {
      std::lock_guard lock(mutex_);
      done_[slice] = std::move(read);
      errors_[slice] = error;
      if (error)
        stopping_ = true;
    }
    changed_.notify_all();
  }
  // This thread's connection goes with it.
  db_.Close();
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
  for (size_t i = bounds_[slice]; i < bounds_[slice + 1]; ++i) {
    QSqlQuery q = db_.Execute(statement_, WithPrefix(params_, prefixes_[i]));
    while (q.next()) {
      if (stopping_)
        return out;
      ReadGroupedRow(q, g);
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

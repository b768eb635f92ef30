/*
 * Stores each run of the program with its figures and file, and finds recorded runs again by
 * identifier, filter or last success. An insert cuts the file into pieces in a table of their own,
 * then hands the row with the file's size and SHA-256 to the chain, all in one transaction. Reads
 * share one column list whose positions Read relies on, and the file's bytes are fetched only when
 * asked for, from the row or from its pieces. Identifiers are brought to one normal form before
 * they are stored or searched. The SHA-256 helpers here also serve the chain's hashes.
 */
#include "appserver/history/RunRecord.h"

#include "framework/data/PgNative.h"
#include "framework/data/SDatabase.h"
#include "framework/data/SQuery.h"
#include "platform/Exception.h"

#include <QBuffer>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSqlQuery>
#include <QVariant>

#include <openssl/evp.h>

#include <new>

namespace nm::history {

namespace {

// `code` is what RES_EJEC stores and queries compare; `text` is for display and may hold accents,
// so it is read as UTF-8.
struct OutcomeName {
  Outcome outcome;
  const char *code;
  const char *text;
};
// NameOf falls back on index 4, so Failed has to stay the fifth entry.
const OutcomeName kOutcomes[] = {
    {Outcome::Success, "EXITO", "éxito"},    {Outcome::Warnings, "AVISOS", "avisos"},
    {Outcome::Errors, "ERRORES", "errores"}, {Outcome::Cancelled, "CANCELADA", "cancelada"},
    {Outcome::Failed, "FALLIDA", "fallida"},
};

const OutcomeName &NameOf(Outcome outcome) {
  for (const OutcomeName &n : kOutcomes)
    if (n.outcome == outcome)
      return n;
  return kOutcomes[4];
}

// Every column but the bytes, in the order Read() takes them.
const QString kColumns = QStringLiteral(
    "RMT_EJEC, COD_EMPR, COD_USUA, COD_PROG, RMT_SESI, NRO_DOCU, FEC_INIC, FEC_FINA, FEC_COMI, "
    "FEC_TERM, RES_EJEC, NRO_MOVI, NRO_DETA, NRO_FALL, NRO_AVIS, NRO_GRUP, DEB_MOVI, CRE_MOVI, "
    "NRO_RDET, DEB_RDET, CRE_RDET, NRO_RCTL, DEB_RCTL, CRE_RCTL, COD_CODI, NOM_ARCH, TAM_ARCH, "
    "SHA_ARCH, TXT_MOTI");

// A stored date; one that cannot be read is noted in the record, so a reader still gets the rest
// of the row.
TDateTime DateOf(const QVariant &v, const char *column, RunRecord &r) {
  try {
    return FromSqlValue(v, TFieldType::ftDateTime, QString::fromLatin1(column)).AsDate();
  } catch (const Exception &e) {
    r.unreadable << QStringLiteral("%1: %2").arg(QLatin1String(column), e.Message());
    // The zero is only a filler: whether the date could be read is told by `unreadable`, not by
    // the value.
    return 0;
  }
}

// Takes three neighbouring columns: count, debit and credit. The count alone decides whether there
// are totals, which holds because the insert writes all three or leaves all three null.
std::optional<Totals> OptTotals(const QSqlQuery &q, int at) {
  if (q.value(at).isNull())
    return std::nullopt;
  return Totals{q.value(at).toInt(), q.value(at + 1).toLongLong(), q.value(at + 2).toLongLong()};
}

// Columns are taken by position, so a change in kColumns must be matched here. Position 29 exists
// only when the query was built with WithFile::Yes.
RunRecord Read(const QSqlQuery &q, WithFile withFile) {
  RunRecord r;
  r.runId = q.value(0).toString().trimmed();
  r.company = static_cast<int16_t>(q.value(1).toInt());
  r.user = q.value(2).toString().trimmed();
  r.program = q.value(3).toString().trimmed();
  r.session = q.value(4).toInt();
  r.document = q.value(5).toString();
  r.firstDate = DateOf(q.value(6), "FEC_INIC", r);
  r.lastDate = DateOf(q.value(7), "FEC_FINA", r);
  r.startedAt = DateOf(q.value(8), "FEC_COMI", r);
  r.endedAt = DateOf(q.value(9), "FEC_TERM", r);
  // A code outside the table reads as Failed, so an unknown outcome is never shown as a success.
  r.outcome = OutcomeFromCode(q.value(10).toString()).value_or(Outcome::Failed);
  r.movementsRead = q.value(11).toInt();
  r.detailsWritten = q.value(12).toInt();
  r.faults = q.value(13).toInt();
  r.warnings = q.value(14).toInt();
  r.movements = {q.value(15).toInt(), q.value(16).toLongLong(), q.value(17).toLongLong()};
  // Positions 18 to 20 hold the detail totals and 21 to 23 the control totals; either group may be
  // absent.
  r.details = OptTotals(q, 18);
  r.control = OptTotals(q, 21);
  r.encoding = q.value(24).toString().trimmed();
  // Judged by the stored size and not by the bytes, so it is right even when the bytes were not
  // selected, and a file of 0 bytes still counts as a file.
  r.hasFile = !q.value(26).isNull();
  r.fileName = q.value(25).toString();
  r.fileSize = q.value(26).toLongLong();
  r.sha256 = q.value(27).toString().trimmed();
  r.cause = q.value(28).toString();
  // Empty for a run whose file lies in pieces; ReadOne fills it in afterwards.
  if (withFile == WithFile::Yes && r.hasFile)
    r.file = q.value(29).toByteArray();
  return r;
}

// BYT_ARCH goes last, so asking for it does not move the other positions.
QString SelectColumns(WithFile withFile) {
  return QStringLiteral("SELECT ") + kColumns +
         (withFile == WithFile::Yes ? QStringLiteral(", BYT_ARCH") : QString()) +
         QStringLiteral(" FROM NM_ICHIS");
}

// Collects typed parameters for one statement. The names must match the placeholders in the SQL,
// without the colon.
class Binder {
public:
  void Text(const char *name, const QString &value) {
    params_.CreateParam(TFieldType::ftString, QString::fromLatin1(name)).SetAsString(value);
  }
  void OptText(const char *name, const QString &value, bool present) {
    TParam &p = params_.CreateParam(TFieldType::ftString, QString::fromLatin1(name));
    if (present)
      p.SetAsString(value);
  }
  void Small(const char *name, int16_t value) {
    params_.CreateParam(TFieldType::ftSmallint, QString::fromLatin1(name)).SetAsSmallInt(value);
  }
  void Int(const char *name, int32_t value) {
    params_.CreateParam(TFieldType::ftInteger, QString::fromLatin1(name)).SetAsInteger(value);
  }
  void Large(const char *name, std::optional<int64_t> value) {
    TParam &p = params_.CreateParam(TFieldType::ftLargeint, QString::fromLatin1(name));
    if (value)
      p.SetValue(Variant(*value));
  }
  void Date(const char *name, TDateTime value) {
    params_.CreateParam(TFieldType::ftDateTime, QString::fromLatin1(name)).SetAsDateTime(value);
  }
  void Totals3(const char *count, const char *debit, const char *credit,
               const std::optional<Totals> &t) {
    TParam &p = params_.CreateParam(TFieldType::ftInteger, QString::fromLatin1(count));
    if (t)
      p.SetAsInteger(t->details);
    Large(debit, t ? std::optional<int64_t>(t->debitCents) : std::nullopt);
    Large(credit, t ? std::optional<int64_t>(t->creditCents) : std::nullopt);
  }
  void Blob(const char *name, const QByteArray &value, bool present) {
    TParam &p = params_.CreateParam(TFieldType::ftBlob, QString::fromLatin1(name));
    if (present)
      p.SetAsBlob(value);
  }
  const TParams &Params() const { return params_; }

private:
  TParams params_;
};

// The file's pieces: at most this many bytes each, so neither the program nor the database
// builds a row as large as the file.
constexpr qint64 kPieceSize = qint64(1) << 20;

// Inserts the pieces of the file read from `source`; its size and SHA-256 as stored (`writers`:
// the SHA-256 of the bytes as they were written, `writtenSize` their count; when given, the bytes
// read are counted against it instead of hashed again).
std::pair<int64_t, QString> InsertPieces(SDatabase &db, const QString &runId, QIODevice &source,
                                         const QString &writers, int64_t writtenSize) {
  // The source may stand at its end after being written, and reading from there would record an
  // empty file.
  if (!source.seek(0))
    throw EInOutError(QStringLiteral("No se pudo leer el archivo de la ejecución %1 para "
                                     "registrarlo: %2")
                          .arg(runId, source.errorString()));
  Sha256 sha;
  // With the writer's hash at hand the bytes are only counted; otherwise the hash is built piece
  // by piece, so the file need not be in memory whole.
  const bool hashed = !writers.isEmpty();
  int64_t size = 0;
  // Parts are numbered from 1, the order Pieces joins them in. A file of 2.5 MiB gives parts of
  // 1048576, 1048576 and 524288 bytes; an empty file gives no part at all.
  for (int32_t part = 1;; ++part) {
    const QByteArray piece = source.read(kPieceSize);
    if (piece.isEmpty()) {
      // An empty read means either the end or an error. Without this test a read that failed
      // halfway would be recorded as a shorter file.
      if (!source.atEnd())
        throw EInOutError(QStringLiteral("No se pudo leer el archivo de la ejecución %1 para "
                                         "registrarlo: %2")
                              .arg(runId, source.errorString()));
      break;
    }
    if (!hashed)
      sha.Add(piece);
    size += piece.size();
    Binder b;
    b.Text("P_RMT_EJEC", runId);
    b.Int("P_NRO_PART", part);
    b.Blob("P_BYT_PART", piece, true);
    const QString insert = QStringLiteral("INSERT INTO NM_ICHAR (RMT_EJEC, NRO_PART, BYT_PART) "
                                          "VALUES (:P_RMT_EJEC, :P_NRO_PART, :P_BYT_PART)");
    // On PostgreSQL the bytes go as they are, not as hexadecimal text twice their size.
    if (PgHandleOf(db))
      PgExec(db, insert, b.Params());
    else
      db.ExecSQL(insert, b.Params());
  }
  // The writer's hash is not computed again here, so the count is what shows that the file read
  // differs in length from the one written.
  if (hashed && size != writtenSize)
    throw EInOutError(QStringLiteral("El archivo de la ejecución %1 tiene %2 bytes y se "
                                     "escribieron %3.")
                          .arg(runId)
                          .arg(size)
                          .arg(writtenSize));
  // The size is the one counted here in both cases, and the caller stores it as TAM_ARCH.
  return {size, hashed ? writers : sha.Hex()};
}

// The file of a run recorded in pieces, whole.
QByteArray Pieces(SDatabase &db, const QString &runId, int64_t size) {
  // The order by part number is essential, since a select without it may return the pieces in any
  // order. The size only reserves memory; the result is as long as the pieces are.
  Binder b;
  b.Text("P_RMT_EJEC", runId);
  QSqlQuery q = db.Execute(QStringLiteral("SELECT BYT_PART FROM NM_ICHAR WHERE RMT_EJEC = "
                                          ":P_RMT_EJEC ORDER BY NRO_PART"),
                           b.Params());
  QByteArray out;
  out.reserve(static_cast<qsizetype>(size));
  while (q.next())
    out += q.value(0).toByteArray();
  return out;
}

// The record the query stands on; its file, when asked for, from the row (runs recorded before
// the pieces) or from its pieces once the query is done with.
RunRecord ReadOne(SDatabase &db, QSqlQuery &q, WithFile withFile) {
  // Position 29 is looked at only when the bytes were selected, and before finish(), after which
  // the query has no row to read.
  const bool inRow = withFile == WithFile::Yes && !q.value(29).isNull();
  RunRecord r = Read(q, withFile);
  // The record already holds its own values, and closing the query frees the connection for the
  // one that reads the pieces.
  q.finish();
  // Pieces are stored under the normalized identifier, so the search uses the same form.
  if (withFile == WithFile::Yes && r.hasFile && !inRow)
    r.file = Pieces(db, NormalizeRunId(r.runId), r.fileSize);
  return r;
}

} // namespace

QString OutcomeCode(Outcome outcome) {
  return QString::fromLatin1(NameOf(outcome).code);
}

// Accepts surrounding spaces and any letter case, so " exito " gives Success. Nothing comes back
// for an unknown code, and the caller chooses what that means.
std::optional<Outcome> OutcomeFromCode(const QString &code) {
  for (const OutcomeName &n : kOutcomes)
    if (code.trimmed().compare(QLatin1String(n.code), Qt::CaseInsensitive) == 0)
      return n.outcome;
  return std::nullopt;
}

QString OutcomeText(Outcome outcome) {
  return QString::fromUtf8(NameOf(outcome).text);
}

QString Sha256Hex(QByteArrayView bytes) {
  Sha256 sha;
  sha.Add(bytes);
  return sha.Hex();
}

// The digest is started here, so Add may be called straight away. A context that cannot be created
// or started is reported as std::bad_alloc.
Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  if (!context_ || EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) != 1)
    throw std::bad_alloc();
}

Sha256::~Sha256() {
  EVP_MD_CTX_free(context_);
}

// Bytes may come in any division: adding "ab" and then "c" gives the same digest as "abc". An
// empty view changes nothing.
void Sha256::Add(QByteArrayView bytes) {
  if (!bytes.isEmpty())
    EVP_DigestUpdate(context_, bytes.data(), static_cast<size_t>(bytes.size()));
}

// Ends the digest and starts a new one, so the object can be used again. A second call with no Add
// in between gives the hash of no bytes, not the same value again.
QString Sha256::Hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context_, digest, &length);
  EVP_DigestInit_ex(context_, EVP_sha256(), nullptr);
  // The array only borrows the local buffer; toHex makes the copy that outlives it.
  return QString::fromLatin1(
      QByteArray::fromRawData(reinterpret_cast<const char *>(digest), int(length)).toHex());
}

// The text comparisons in SQL need one spelling: lower case without braces and upper case with
// braces both become the same 38 characters, upper case in braces. Anything else throws
// EConvertError, so callers fail before their query runs.
QString NormalizeRunId(const QString &runId) {
  static const QRegularExpression guid(
      QStringLiteral("^\\{?([0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-"
                     "[0-9A-Fa-f]{12})\\}?$"));
  const QString text = runId.trimmed();
  const QRegularExpressionMatch m = guid.match(text);
  // Braces come in pairs or not at all.
  if (!m.hasMatch() || text.startsWith(u'{') != text.endsWith(u'}'))
    throw EConvertError(QStringLiteral("«%1» no es un identificador de ejecución (un GUID como "
                                       "{3F2504E0-4F89-11D3-9A0C-0305E82C3301}).")
                            .arg(runId));
  return u'{' + m.captured(1).toUpper() + u'}';
}

ChainHead InsertRunRecord(SDatabase &db, const RunRecord &r) {
  // Checked before a transaction is opened, so a malformed identifier leaves nothing to undo.
  const QString runId = NormalizeRunId(r.runId);
  // The pieces, the row and the chain's head move together or not at all.
  const bool own = !db.InTransaction();
  if (own)
    db.StartTransaction();
  // Covers every exception up to the dismissal below, so pieces already inserted do not stay
  // behind without their row.
  auto rollback = qScopeGuard([&] {
    if (own)
      db.Rollback();
  });
  int64_t size = 0;
  QString sha;
  if (r.hasFile) {
    QBuffer inMemory;
    QIODevice *source = r.fileSource;
    // The record's SHA-256 is taken over only together with a file source. For bytes in memory, or
    // a source without a hash, this is empty and InsertPieces computes it.
    const QString writers = source ? r.sha256 : QString();
    if (!source) {
      inMemory.setData(r.file);
      inMemory.open(QIODevice::ReadOnly);
      source = &inMemory;
    }
    // Has to come before the row, whose canonical content includes this size and hash. It also
    // means that on PostgreSQL the chain's head is not yet locked while a large file is being
    // sent.
    std::tie(size, sha) = InsertPieces(db, runId, *source, writers, r.fileSize);
  }
  const Variant null = Variant::Null();
  const auto opt = [&null](bool present, const Variant &v) { return present ? v : null; };
  // Missing totals become three nulls, which is what OptTotals expects when it reads them back.
  // Totals of zero are stored as zeros and stay distinct from missing ones.
  const auto totals = [&](RowValues &row, const char *count, const char *debit, const char *credit,
                          const std::optional<Totals> &t) {
    row[QLatin1String(count)] = t ? Variant(t->details) : null;
    row[QLatin1String(debit)] = t ? Variant(t->debitCents) : null;
    row[QLatin1String(credit)] = t ? Variant(t->creditCents) : null;
  };
  // The bytes are in NM_ICHAR; BYT_ARCH keeps those of runs recorded before.
  RowValues row{
      {QStringLiteral("RMT_EJEC"), Variant(runId)},
      {QStringLiteral("COD_EMPR"), Variant(r.company)},
      {QStringLiteral("COD_USUA"), Variant(r.user.trimmed())},
      {QStringLiteral("COD_PROG"), Variant(r.program.trimmed())},
      {QStringLiteral("RMT_SESI"), Variant(r.session)},
      {QStringLiteral("NRO_DOCU"), Variant(r.document.trimmed())},
      {QStringLiteral("FEC_INIC"), Variant::FromDate(r.firstDate)},
      {QStringLiteral("FEC_FINA"), Variant::FromDate(r.lastDate)},
      {QStringLiteral("FEC_COMI"), Variant::FromDate(r.startedAt)},
      {QStringLiteral("FEC_TERM"), Variant::FromDate(r.endedAt)},
      {QStringLiteral("RES_EJEC"), Variant(OutcomeCode(r.outcome))},
      {QStringLiteral("NRO_MOVI"), Variant(r.movementsRead)},
      {QStringLiteral("NRO_DETA"), Variant(r.detailsWritten)},
      {QStringLiteral("NRO_FALL"), Variant(r.faults)},
      {QStringLiteral("NRO_AVIS"), Variant(r.warnings)},
      {QStringLiteral("COD_CODI"), Variant(r.encoding)},
      {QStringLiteral("NOM_ARCH"), opt(r.hasFile, Variant(r.fileName))},
      {QStringLiteral("TAM_ARCH"), opt(r.hasFile, Variant(size))},
      {QStringLiteral("SHA_ARCH"), opt(r.hasFile, Variant(sha))},
      {QStringLiteral("HUE_ARCH"),
       opt(r.hasFile && !r.fingerprint.isEmpty(), Variant(r.fingerprint))},
      {QStringLiteral("TXT_MOTI"), opt(!r.cause.isEmpty(), Variant(r.cause))},
      {QStringLiteral("ACT_USUA"), Variant(r.user.trimmed())},
      {QStringLiteral("ACT_HORA"), Variant::FromDate(Now())},
      {QStringLiteral("ACT_ESTA"), Variant(QStringLiteral("A"))},
  };
  // These totals are not optional in the record, so their three columns always get values; the two
  // groups below may be null.
  totals(row, "NRO_GRUP", "DEB_MOVI", "CRE_MOVI", r.movements);
  totals(row, "NRO_RDET", "DEB_RDET", "CRE_RDET", r.details);
  totals(row, "NRO_RCTL", "DEB_RCTL", "CRE_RCTL", r.control);
  // InsertChained adds what the map still lacks: the number, the place, the seal mark and the
  // hashes.
  ChainHead head = InsertChained(db, std::move(row));
  rollback.dismiss();
  if (own)
    db.Commit();
  return head;
}

// With a company given, a run of another company gives the same empty result as a run that does
// not exist.
std::optional<RunRecord> FindRun(SDatabase &db, const QString &runId,
                                 std::optional<int16_t> company, WithFile withFile) {
  Binder b;
  b.Text("P_RMT_EJEC", NormalizeRunId(runId));
  QString sql = SelectColumns(withFile) + QStringLiteral(" WHERE RMT_EJEC = :P_RMT_EJEC");
  if (company) {
    b.Small("P_COD_EMPR", *company);
    sql += QStringLiteral(" AND COD_EMPR = :P_COD_EMPR");
  }
  QSqlQuery q = db.Execute(sql, b.Params());
  if (!q.next())
    return std::nullopt;
  return ReadOne(db, q, withFile);
}

// Empty both for an unknown run and for one stored without a fingerprint, so a caller cannot tell
// the two apart by the result.
std::optional<QByteArray> RunFingerprint(SDatabase &db, const QString &runId) {
  Binder b;
  b.Text("P_RMT_EJEC", NormalizeRunId(runId));
  const QString sql = QStringLiteral("SELECT HUE_ARCH FROM NM_ICHIS WHERE RMT_EJEC = :P_RMT_EJEC "
                                     "AND HUE_ARCH IS NOT NULL");
  if (PgHandleOf(db)) {
    // Its bytes as they are: Qt's driver reads a bytea as escaped text, several times its size.
    PgRows rows(db, sql, b.Params(), true);
    if (!rows.Next())
      return std::nullopt;
    return rows.Bytes(0).toByteArray();
  }
  QSqlQuery q = db.Execute(sql, b.Params());
  if (!q.next())
    return std::nullopt;
  return q.value(0).toByteArray();
}

// Each filter that is set adds one condition and its bound value; with none set the whole record
// is listed. The files are left out, and dates that cannot be read are noted in their record
// without stopping the list.
QVector<RunRecord> ListRuns(SDatabase &db, const RunFilter &filter) {
  Binder b;
  QStringList where;
  if (filter.company) {
    b.Small("P_COD_EMPR", *filter.company);
    where << QStringLiteral("COD_EMPR = :P_COD_EMPR");
  }
  if (filter.document) {
    b.Text("P_NRO_DOCU", filter.document->trimmed());
    where << QStringLiteral("NRO_DOCU = :P_NRO_DOCU");
  }
  if (filter.since) {
    // The limit itself is included: a run started exactly at `since` is listed.
    b.Date("P_FEC_COMI", *filter.since);
    where << QStringLiteral("FEC_COMI >= :P_FEC_COMI");
  }
  QString sql = SelectColumns(WithFile::No);
  if (!where.isEmpty())
    sql += QStringLiteral(" WHERE ") + where.join(QStringLiteral(" AND "));
  // Runs started at the same moment are ordered by number, the later recorded first, so the list
  // has a fixed order.
  sql += QStringLiteral(" ORDER BY FEC_COMI DESC, NRO_EJEC DESC");
  QSqlQuery q = db.Execute(sql, b.Params());
  QVector<RunRecord> out;
  while (q.next())
    out.append(Read(q, WithFile::No));
  return out;
}

// Only the Success outcome counts; a run that ended with warnings is passed over even if it has a
// file.
std::optional<RunRecord> LastSuccessfulRun(SDatabase &db, int16_t company, const QString &document,
                                           WithFile withFile, const QString &before) {
  Binder b;
  b.Small("P_COD_EMPR", company);
  b.Text("P_NRO_DOCU", document.trimmed());
  b.Text("P_RES_EJEC", OutcomeCode(Outcome::Success));
  QString sql = SelectColumns(withFile) +
                QStringLiteral(" WHERE COD_EMPR = :P_COD_EMPR AND NRO_DOCU = :P_NRO_DOCU AND "
                               "RES_EJEC = :P_RES_EJEC");
  // Limits the search to runs recorded before the given one, itself excluded. If that run is not
  // in the record the subquery is null, no row satisfies the comparison, and the result is empty.
  if (!before.isEmpty()) {
    b.Text("P_RMT_EJEC", NormalizeRunId(before));
    sql += QStringLiteral(
        " AND NRO_EJEC < (SELECT NRO_EJEC FROM NM_ICHIS WHERE RMT_EJEC = :P_RMT_EJEC)");
  }
  // The latest is judged by NRO_EJEC, the order of recording, and not by the start time as in
  // ListRuns, so a run that started earlier but was recorded later wins.
  sql += QStringLiteral(" ORDER BY NRO_EJEC DESC LIMIT 1");
  QSqlQuery q = db.Execute(sql, b.Params());
  if (!q.next())
    return std::nullopt;
  return ReadOne(db, q, withFile);
}

} // namespace nm::history

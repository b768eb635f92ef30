#include "appserver/generation/Generation.h"

#include "appserver/generation/Operations.h"
#include "appserver/generation/PartitionedScan.h"
#include "appserver/generation/Validation.h"
#include "appserver/providers/StreamedBytes.h"
#include "framework/data/SDatabase.h"
#include "framework/data/SProvider.h"
#include "framework/data/SQuery.h"
#include "framework/remote/RunMessages.h"
#include "framework/remote/ServerErrors.h"
#include "library/calendar/Formatting.h"
#include "library/errorlog/LogErrores.h"
#include "platform/DateFormat.h"
#include "platform/Exception.h"
#include "platform/Guid.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryFile>

#include <algorithm>
#include <cerrno>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <cstdlib>
#include <exception>
#include <thread>

// The server's own category: one line per run, for the operator.
Q_LOGGING_CATEGORY(lcRuns, "nm.server")

namespace nm::generation {

namespace {

// Marker of the generation's rows in the process registry.
const QString kMarcaRegistro = QStringLiteral("G");

std::optional<double> OptDouble(const QVariant &v) {
  return v.isNull() ? std::nullopt : std::optional<double>(v.toDouble());
}

// A second connection to the server's database for this run: the progress row and the error
// log are committed on it while the movements are still being read on the first, so a monitor
// sees them at once.
const char *const kConnectionKeys[] = {"Database",  "Server",   "Port",
                                       "User_Name", "Password", "Options"};

void CopyConnection(SDatabase &from, SDatabase &to) {
  to.SetDriverName(from.DriverName());
  // What watches the server's statements (a fault seam in tests) watches the run's as well, and
  // what sets up its connections sets up the run's.
  to.SetStatementHook(from.StatementHook());
  to.AfterConnect = from.AfterConnect;
  for (const char *key : kConnectionKeys) {
    const QString value = from.Param(QString::fromLatin1(key));
    if (!value.isEmpty())
      to.SetParam(QString::fromLatin1(key), value);
  }
}

// On a database server a connection is a process of its own there, whose first statements on
// each table read the catalogue: it costs more than a small run. Each database thread keeps its
// second connection from one run to the next (closed when the thread ends, and after a run that
// failed). A SQLite file costs little to open: a run opens its own, so a file replaced on disk is
// never written through an old handle.
SDatabase *KeptSideConnection(SDatabase &from) {
  if (from.Dialect() == TSqlDialect::SQLite)
    return nullptr;
  struct Kept {
    SDatabase db;
    QString names; // the connection it was opened for
  };
  thread_local Kept kept;
  QString names = from.DriverName();
  for (const char *key : kConnectionKeys)
    names += QLatin1Char('\n') + from.Param(QString::fromLatin1(key));
  if (names != kept.names) {
    kept.db.Close();
    kept.db.ClearParams();
    CopyConnection(from, kept.db);
    kept.names = names;
  }
  kept.db.SetStatementHook(from.StatementHook());
  return &kept.db;
}

// Gives the freed heap back to the system before the run takes the file's memory. The
// fingerprints and the database's copies of them were freed just before, but the allocator keeps
// blocks of their size on its heap once it has seen one freed (glibc raises its threshold for
// mapping large blocks), so they would stay in the process's resident memory beside the file.
void ReleaseFreedMemory() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

class Run {
public:
  Run(SDatabase &database, const QString &registeredPreview, const Settings &settings,
      const Login &login, const ProcesarRequest &request, const RunRegistry &runs,
      UnfinishedRuns &unfinished, const RunHistory &history, const std::function<bool()> &cancelled)
      : db_(database), preview_(registeredPreview), settings_(settings), login_(login),
        request_(request), runs_(runs), unfinished_(unfinished), history_(history),
        cancelled_(cancelled), encoder_(settings.encoding),
        fingerprinter_(history.Fingerprinter(settings.encoding)),
        keptSide_(KeptSideConnection(database)), side_(keptSide_ ? *keptSide_ : ownSide_) {}

  // The whole run: its state row first (a run already working is refused), then the run, then
  // its final state and one server log line, however it ends.
  int32_t Execute(Variant &reply);

private:
  int32_t Carry();
  // Ends the run: its final state and its record (NM_ICHIS) in one transaction, and the file to
  // deliver read into memory inside it, after the record took it from the temporary file in
  // pieces. The reason a client is told when they could not be written (empty when they were).
  QString FinishState(FinishedRun record);
  FinishedRun RunRecordOf(bool failed, int32_t result, const QString &why) const;
  // The built file's figures for the three-way control of the totals (kept by the record).
  void ControlTotals();
  // The information row on what changed since the company's last successful file of the
  // document.
  void CompareWithLastFile();
  // The built file, whole (only where a whole-file reading is needed).
  QByteArray ReadBuilt();
  void LogLine(const QString &outcome, const QString &cause) const;
  RunOwner Owner() const {
    return {login_.company, login_.user, login_.program, request_.sessionId};
  }

  void Log(int code, const QString &message) {
    log_.GrabarLog(Variant(static_cast<int32_t>(code)), message);
    if (code >= 200 && code < 300)
      ++counters_.warnings;
    else
      ++counters_.faults;
  }
  template <class Who> void LogIssues(Who &&who, const QVector<FieldIssue> &issues) {
    if (issues.isEmpty())
      return;
    const QString name = who();
    for (const FieldIssue &i : issues)
      Log(i.code, QStringLiteral("%1: %2").arg(name, DescribeIssue(i)));
  }

  TParams KeyParams() const;
  void StartRegistry();
  void UpdateRegistry(double codEmpl, const QString &nomEmpl);
  // The registry row alone, in the caller's transaction on `db`.
  void WriteRegistryRow(SDatabase &db, double codEmpl, const QString &nomEmpl);
  void SetStep(const QString &step) {
    counters_.step = step;
    UpdateRegistry(lastTerc_, lastCuen_);
  }
  TParams MovementParams() const;
  void LoadParameters();
  HeaderData LoadHeader();
  void Generate(QTemporaryFile &file);
  // The grouped read in one scan, or split over several connections (PartitionedScan).
  void ScanOnce(QTemporaryFile &file);
  void ScanInParts(QTemporaryFile &file, std::vector<Prefix> prefixes, const QString &snapshot);
  void Detail(QTemporaryFile &file, const GroupedMovement &movement);
  // Every byte of the file passes here: the checker sees what is written, as it is written.
  void Write(QTemporaryFile &file, QByteArrayView bytes);
  void WriteRecord(QTemporaryFile &file, const Record &record);
  void CheckCancelled() {
    if (cancelled_ && cancelled_()) {
      wasCancelled_ = true;
      throw Exception(QStringLiteral("La generación fue cancelada."));
    }
  }

  SDatabase &db_;
  const QString &preview_;
  const Settings &settings_;
  const Login &login_;
  const ProcesarRequest &request_;
  const RunRegistry &runs_;
  UnfinishedRuns &unfinished_;
  const RunHistory &history_;
  const std::function<bool()> &cancelled_;

  RecordEncoder encoder_;
  FileChecker checker_{settings_.encoding};
  // The file's fingerprint, taken from the same lines: the next run compares with it.
  std::unique_ptr<FileFingerprinter> fingerprinter_;
  QByteArray fingerprint_;
  // And its SHA-256 for the record, from the same bytes: the record does not hash them again.
  QString fileSha_;
  RecordBytes plain_;
  qint64 written_ = 0;
  SDatabase ownSide_;   // the run's second connection, unless a kept one
  SDatabase *keptSide_; // the thread's kept second connection, if any
  SDatabase &side_;
  errorlog::TLogErrores log_;
  RunCounters counters_;
  AccountingParameters parameters_;
  FileTotals totals_;
  double lastTerc_ = 0;
  QString lastCuen_;
  QElapsedTimer elapsed_;
  // Bytes of the file delivered; the first failure of the run itself (message of code 303).
  qsizetype bytesDelivered_ = 0;
  QString cause_;
  // The record's chain head once the run's row is committed.
  std::optional<QString> chain_;
  // For the run record: when the run started, whether it was cancelled, the built file's figures,
  // the file delivered.
  TDateTime startedAt_ = 0;
  bool wasCancelled_ = false;
  std::optional<FileFigures> fileFigures_;
  QByteArray delivered_;
  QString deliveredName_;
  // The file as built and checked, kept until the run has recorded it; delivered when set.
  std::unique_ptr<QTemporaryFile> built_;
  bool delivering_ = false;
};

TParams Run::KeyParams() const {
  TParams p;
  p.CreateParam(TFieldType::ftSmallint, QStringLiteral("PSM_COD_EMPR"))
      .SetAsSmallInt(login_.company);
  p.CreateParam(TFieldType::ftInteger, QStringLiteral("PIN_RMT_IPRO"))
      .SetAsInteger(request_.sessionId);
  p.CreateParam(TFieldType::ftString, QStringLiteral("PST_COD_USUA")).SetAsString(login_.user);
  p.CreateParam(TFieldType::ftString, QStringLiteral("PST_COD_PROG")).SetAsString(login_.program);
  return p;
}

const QString kKeyCondition = QStringLiteral(
    " WHERE COD_EMPR = :PSM_COD_EMPR AND RMT_IPRO = :PIN_RMT_IPRO"
    " AND UPPER(COD_USUA) = UPPER(:PST_COD_USUA) AND UPPER(COD_PROG) = UPPER(:PST_COD_PROG)");

void Run::StartRegistry() {
  // A row left by an earlier run of the same session is replaced, in one transaction.
  side_.StartTransaction();
  try {
    side_.ExecSQL(QStringLiteral("DELETE FROM GN_RGPRO") + kKeyCondition, KeyParams());
    TParams p = KeyParams();
    p.CreateParam(TFieldType::ftFloat, QStringLiteral("PDO_COD_EMPL")).SetAsFloat(0);
    p.CreateParam(TFieldType::ftString, QStringLiteral("PST_NOM_EMPL")).SetAsString(QString());
    p.CreateParam(TFieldType::ftInteger, QStringLiteral("PIN_NRO_REGI")).SetAsInteger(0);
    p.CreateParam(TFieldType::ftString, QStringLiteral("PST_RES_RGPR")).SetAsString(kMarcaRegistro);
    p.CreateParam(TFieldType::ftString, QStringLiteral("PST_DES_RGPR")).SetAsString(counters_.step);
    p.CreateParam(TFieldType::ftDateTime, QStringLiteral("PDT_FEC_RGPR")).SetAsDateTime(Now());
    p.CreateParam(TFieldType::ftFloat, QStringLiteral("PDO_NUM_RGPR"))
        .SetAsFloat(counters_.movementsTotal);
    side_.ExecSQL(QStringLiteral(
                      "INSERT INTO GN_RGPRO (RMT_IPRO, COD_EMPR, COD_EMPL, NOM_EMPL, NRO_REGI, "
                      "COD_USUA, COD_PROG, RES_RGPR, DES_RGPR, FEC_RGPR, NUM_RGPR) VALUES "
                      "(:PIN_RMT_IPRO, :PSM_COD_EMPR, :PDO_COD_EMPL, :PST_NOM_EMPL, :PIN_NRO_REGI, "
                      ":PST_COD_USUA, :PST_COD_PROG, :PST_RES_RGPR, :PST_DES_RGPR, :PDT_FEC_RGPR, "
                      ":PDO_NUM_RGPR)"),
                  p);
    side_.Commit();
  } catch (...) {
    RollbackAfterFailure(side_);
    throw;
  }
}

void Run::WriteRegistryRow(SDatabase &db, double codEmpl, const QString &nomEmpl) {
  TParams p = KeyParams();
  p.CreateParam(TFieldType::ftInteger, QStringLiteral("PIN_NRO_REGI"))
      .SetAsInteger(counters_.movementsRead);
  p.CreateParam(TFieldType::ftFloat, QStringLiteral("PDO_NUM_RGPR"))
      .SetAsFloat(counters_.movementsTotal);
  p.CreateParam(TFieldType::ftString, QStringLiteral("PST_DES_RGPR")).SetAsString(counters_.step);
  p.CreateParam(TFieldType::ftFloat, QStringLiteral("PDO_COD_EMPL")).SetAsFloat(codEmpl);
  p.CreateParam(TFieldType::ftString, QStringLiteral("PST_NOM_EMPL")).SetAsString(nomEmpl);
  p.CreateParam(TFieldType::ftDateTime, QStringLiteral("PDT_FEC_RGPR")).SetAsDateTime(Now());
  db.ExecSQL(QStringLiteral("UPDATE GN_RGPRO SET NRO_REGI = :PIN_NRO_REGI, NUM_RGPR = "
                            ":PDO_NUM_RGPR, DES_RGPR = :PST_DES_RGPR, COD_EMPL = "
                            ":PDO_COD_EMPL, NOM_EMPL = :PST_NOM_EMPL, FEC_RGPR = "
                            ":PDT_FEC_RGPR") +
                 kKeyCondition,
             p);
}

void Run::UpdateRegistry(double codEmpl, const QString &nomEmpl) {
  // The registry row and the run's state (what "Progreso" reads on any server) in one commit.
  side_.StartTransaction();
  try {
    WriteRegistryRow(side_, codEmpl, nomEmpl);
    runs_.Update(side_, request_.runId, counters_);
    side_.Commit();
  } catch (...) {
    RollbackAfterFailure(side_);
    throw;
  }
}

TParams Run::MovementParams() const {
  TParams p;
  p.CreateParam(TFieldType::ftDateTime, QStringLiteral("P_FEC_INIC"))
      .SetAsDateTime(request_.firstDate);
  p.CreateParam(TFieldType::ftDateTime, QStringLiteral("P_FEC_FINA"))
      .SetAsDateTime(request_.lastDate);
  p.CreateParam(TFieldType::ftString, QStringLiteral("P_NRO_DOCU")).SetAsString(request_.document);
  p.CreateParam(TFieldType::ftSmallint, QStringLiteral("P_COD_EMPR")).SetAsSmallInt(login_.company);
  return p;
}

TParams CompanyParam(int16_t company) {
  TParams p;
  p.CreateParam(TFieldType::ftSmallint, QStringLiteral("P_COD_EMPR")).SetAsSmallInt(company);
  return p;
}

void Run::LoadParameters() {
  // One statement at a time: a connection streams the rows of one statement only.
  {
    QSqlQuery q = db_.Execute(QStringLiteral("SELECT COD_CONT, COD_CUEN, MAN_CCOS FROM NM_NCMCO "
                                             "WHERE COD_EMPR = :P_COD_EMPR"),
                              CompanyParam(login_.company));
    while (q.next())
      parameters_.AddAccount(static_cast<int16_t>(q.value(0).toInt()), q.value(1).toString(),
                             q.value(2).toString());
  }
  QSqlQuery q = db_.Execute(QStringLiteral("SELECT COD_CONT, COD_CCOS, COD_CREL FROM NM_NCRCO "
                                           "WHERE COD_EMPR = :P_COD_EMPR"),
                            CompanyParam(login_.company));
  while (q.next())
    parameters_.AddRelatedAccount(static_cast<int16_t>(q.value(0).toInt()),
                                  static_cast<int16_t>(q.value(1).toInt()), q.value(2).toString());
}

HeaderData Run::LoadHeader() {
  QSqlQuery q = db_.Execute(
      QStringLiteral("SELECT NIT_EMPR, NOM_EMPR FROM GN_EMPRE WHERE COD_EMPR = :P_COD_EMPR"),
      CompanyParam(login_.company));
  if (!q.next())
    throw Exception(QStringLiteral("La empresa %1 no existe en GN_EMPRE.").arg(login_.company));
  HeaderData h;
  h.company = login_.company;
  h.nit = OptDouble(q.value(0));
  h.companyName = q.value(1).toString();
  h.document = request_.document;
  h.firstDate = request_.firstDate;
  h.lastDate = request_.lastDate;
  h.generatedAt = settings_.clock ? settings_.clock() : Now();
  return h;
}

void Run::Write(QTemporaryFile &file, QByteArrayView bytes) {
  checker_.Add(bytes);
  fingerprinter_->Add(bytes);
  errno = 0;
  if (file.write(bytes.data(), bytes.size()) != bytes.size()) {
    const int err = errno;
    throw EInOutError(QStringLiteral("No se pudo escribir el archivo temporal de la interfaz: %1")
                          .arg(FileErrorText(file, err)));
  }
  written_ += bytes.size();
}

void Run::WriteRecord(QTemporaryFile &file, const Record &record) {
  Write(file, encoder_.Encode(record.text));
}

void Run::Detail(QTemporaryFile &file, const GroupedMovement &g) {
  const ValidationResult v = Validate(g, parameters_);
  for (const Entry &e : v.faults)
    Log(e.code, e.message);
  const int64_t cents = AmountCents(g.valTran);
  if (EncodePlainDetail(g, v.relatedAccount, cents, plain_)) {
    Write(file, QByteArrayView(plain_.data(), plain_.size()));
  } else {
    const Record r = BuildDetail(g, v.relatedAccount, settings_.encoding);
    LogIssues([&] { return DescribeMovement(g); }, r.issues);
    WriteRecord(file, r);
  }
  ++counters_.detailsWritten;
  ++totals_.details;
  const QString &nature = g.key.natTran ? *g.key.natTran : QString();
  const QStringView n = QStringView(nature).trimmed();
  if (n == u"D")
    totals_.debitCents += cents;
  else if (n == u"C")
    totals_.creditCents += cents;
}

void Run::ScanOnce(QTemporaryFile &file) {
  GroupedRows rows(db_, GroupedStatement(db_.Dialect()), MovementParams());
  const int every = std::max(1, settings_.progressEvery);
  int32_t nextLook = every;
  QElapsedTimer sinceUpdate;
  sinceUpdate.start();
  GroupedMovement g;
  while (rows.Next(g)) {
    ++g.sequence;
    counters_.movementsRead += g.movements;
    Detail(file, g);
    if (counters_.movementsRead >= nextLook) {
      nextLook = (counters_.movementsRead / every + 1) * every;
      CheckCancelled();
      if (sinceUpdate.elapsed() >= settings_.progressIntervalMs) {
        lastTerc_ = g.key.codTerc.value_or(0);
        lastCuen_ = g.key.codCuen.value_or(QString()).trimmed();
        UpdateRegistry(lastTerc_, lastCuen_);
        sinceUpdate.start();
      }
    }
  }
  lastTerc_ = g.key.codTerc.value_or(0);
  lastCuen_ = g.key.codCuen.value_or(QString()).trimmed();
}

void Run::ScanInParts(QTemporaryFile &file, std::vector<Prefix> prefixes, const QString &snapshot) {
  PartitionedScan scan(db_, MovementParams(), std::move(prefixes), settings_.scanConnections,
                       parameters_, snapshot);
  constexpr qsizetype width = kRecordWidth + 2;
  int32_t sequence = 0;
  QElapsedTimer sinceUpdate;
  sinceUpdate.start();
  while (std::optional<ScannedSlice> slice = scan.Next()) {
    // The slice's plain records up to `upTo`, numbered in the file's order.
    int32_t written = 0;
    const auto plainUpTo = [&](int32_t upTo) {
      if (upTo <= written)
        return;
      // One record at a time: the checker and the fingerprint take the file line by line.
      char *record = slice->plain.data() + written * width;
      for (int32_t r = written; r < upTo; ++r, record += width) {
        PartitionedScan::PutSequence(record, ++sequence);
        Write(file, QByteArrayView(record, width));
      }
      counters_.detailsWritten += upTo - written;
      totals_.details += upTo - written;
      written = upTo;
    };
    for (auto &[before, g] : slice->others) {
      plainUpTo(before);
      g.sequence = ++sequence;
      counters_.movementsRead += g.movements;
      Detail(file, g);
    }
    plainUpTo(int32_t(slice->plain.size() / width));
    counters_.movementsRead += slice->movements;
    totals_.debitCents += slice->debitCents;
    totals_.creditCents += slice->creditCents;
    if (slice->last) {
      lastTerc_ = slice->last->codTerc.value_or(0);
      lastCuen_ = slice->last->codCuen.value_or(QString()).trimmed();
    }
    CheckCancelled();
    if (sinceUpdate.elapsed() >= settings_.progressIntervalMs) {
      UpdateRegistry(lastTerc_, lastCuen_);
      sinceUpdate.start();
    }
  }
}

void Run::Generate(QTemporaryFile &file) {
  const HeaderData header = LoadHeader();
  LoadParameters();
  SetStep(kPasoLeyendo);

  const Record head = BuildHeader(header, settings_.encoding);
  LogIssues([] { return QStringLiteral("Encabezado del archivo"); }, head.issues);
  WriteRecord(file, head);

  {
    // The prefixes and every part in the transaction's one snapshot: a row committed meanwhile
    // enters neither.
    GroupedRead read(db_);
    std::vector<Prefix> prefixes =
        FindPrefixes(db_, MovementParams(), settings_.scanConnections, settings_.partitionFrom);
    if (prefixes.empty())
      ScanOnce(file);
    else
      ScanInParts(file, std::move(prefixes), read.ExportSnapshot());
  }
  // The total is known once the last group is read. Until then it stays 0, which a monitor takes
  // for "not known yet" and keeps the count it was started with (the preview's); the movements
  // read so far as the total would show every look at the run as finished.
  counters_.movementsTotal = counters_.movementsRead;

  const Record control =
      BuildControl(totals_.details, totals_.debitCents, totals_.creditCents, settings_.encoding);
  LogIssues([] { return QStringLiteral("Registro de control"); }, control.issues);
  WriteRecord(file, control);

  if (counters_.movementsRead == 0)
    Log(kSinMovimientos,
        QStringLiteral("El documento %1 no tiene movimientos de la empresa %2 entre el %3 y el "
                       "%4; el archivo no tiene registros de detalle.")
            .arg(request_.document.trimmed())
            .arg(login_.company)
            .arg(formatting::FormatearFecha(request_.firstDate, QStringLiteral("dd/mm/yyyy")),
                 formatting::FormatearFecha(request_.lastDate, QStringLiteral("dd/mm/yyyy"))));
  if (totals_.debitCents != totals_.creditCents)
    Log(kDocumentoDescuadrado,
        QStringLiteral("El documento %1 no cuadra: débitos %2, créditos %3, diferencia %4.")
            .arg(request_.document.trimmed(), CentsText(totals_.debitCents),
                 CentsText(totals_.creditCents),
                 CentsText(totals_.debitCents - totals_.creditCents)));
}

// How many messages, in words: "1 mensaje", "40 mensajes".
QString Messages(int count) {
  return count == 1 ? QStringLiteral("1 mensaje") : QStringLiteral("%1 mensajes").arg(count);
}

// A value for one log line: on one line and bounded.
QString OneLine(const QString &text) {
  return LogExcerpt(text);
}

int32_t Run::Execute(Variant &reply) {
  elapsed_.start();
  startedAt_ = Now();
  counters_.step = kPasoIniciando;
  // A kept connection is not trusted after a failure: the next run opens a new one.
  bool failed = true;
  const auto dropKept = qScopeGuard([&] {
    if (failed && keptSide_)
      keptSide_->Close();
  });
  try {
    if (!keptSide_)
      CopyConnection(db_, side_);
    side_.Open();
    if (db_.Dialect() == TSqlDialect::SQLite) {
      // Readers and writers of the file at the same time: the progress row and the log are
      // committed while the movements are read on another connection. The schema puts the file
      // in this mode already (then this only reads it); here for files made before it did.
      side_.Execute(QStringLiteral("PRAGMA journal_mode=WAL"), TParams());
      // The run's commits only append to the log: the service checkpoints it after the run, in
      // the background (WalCheckpoint), so the last commit does not pay for copying the file's
      // pages into the database.
      side_.Execute(QStringLiteral("PRAGMA wal_autocheckpoint=0"), TParams());
    }
    // A run identifier names one run: the record keeps it for good.
    if (history_.IsRecorded(side_, request_.runId))
      throw EInvalidRequest(QStringLiteral("La ejecución %1 ya terminó y está registrada; cada "
                                           "ejecución necesita un identificador nuevo.")
                                .arg(request_.runId));
    if (!runs_.Start(side_, request_.runId, Owner(), counters_))
      throw EInvalidRequest(
          QStringLiteral("La ejecución %1 ya está en curso.").arg(request_.runId));
  } catch (const EInvalidRequest &e) {
    LogLine(QStringLiteral("refused"), e.Message());
    throw;
  } catch (const Exception &e) {
    LogLine(QStringLiteral("failed"), e.Message());
    throw;
  }

  std::exception_ptr failure;
  QString why;
  int32_t result = 1;
  try {
    result = Carry();
  } catch (const Exception &e) {
    failure = std::current_exception();
    why = e.Message();
  } catch (...) {
    failure = std::current_exception();
    why = QStringLiteral("error interno");
  }
  if (failure)
    counters_.step = kPasoConErrores;
  const QString unrecorded = FinishState(RunRecordOf(failure != nullptr, result, why));
  if (!failure && !unrecorded.isEmpty()) {
    // Without its record the run did not happen: nothing is delivered.
    why = QStringLiteral("La ejecución %1 no quedó registrada en NM_ICHIS y no se entrega: %2")
              .arg(request_.runId, unrecorded);
    failure = std::make_exception_ptr(Exception(why));
  }
  if (!failure && delivering_ && built_)
    if (TStreamedBytes *streamed = TStreamedBytes::Current()) {
      errno = 0;
      if (!built_->seek(0)) {
        const int err = errno;
        why = QStringLiteral("No se pudo leer el archivo temporal de la interfaz: %1")
                  .arg(FileErrorText(*built_, err));
        failure = std::make_exception_ptr(EInOutError(why));
      } else {
        // Generic's reply is its second argument, the file its element [3].
        streamed->Hand(std::move(built_), 1, 3);
      }
    }
  if (!failure)
    reply = ProcesarReply{counters_.warnings,       deliveredName_,          delivered_,
                          counters_.detailsWritten, counters_.movementsRead, counters_.faults}
                .ToVariant();
  const QString outcome = failure                  ? QStringLiteral("failed")
                          : result != 0            ? QStringLiteral("errors")
                          : counters_.warnings > 0 ? QStringLiteral("warnings")
                                                   : QStringLiteral("success");
  LogLine(outcome, failure ? why : cause_);
  if (failure)
    std::rethrow_exception(failure);
  failed = false;
  return result;
}

int32_t Run::Carry() {
  log_.InicLogCache(login_.program, login_.company, request_.sessionId, &side_, login_.user, Date(),
                    QString(), 0);

  QString fileName;
  try {
    StartRegistry();
    if (NormalizeStatement(request_.sql) != NormalizeStatement(preview_)) {
      Log(kSentenciaNoRegistrada,
          QStringLiteral("La consulta de la solicitud no es la consulta de movimientos registrada "
                         "en el servidor; no se leyó ningún movimiento."));
    } else {
      built_ = std::make_unique<QTemporaryFile>();
      QTemporaryFile &file = *built_;
      errno = 0;
      if (!file.open()) {
        const int err = errno;
        throw EInOutError(QStringLiteral("No se pudo crear el archivo temporal de la interfaz: %1")
                              .arg(FileErrorText(file, err)));
      }
      Generate(file);
      // The bytes were checked, counted and fingerprinted as they were written; the file stays
      // on disk until the run is recorded, and only then is read into memory, once, for the
      // reply. The buffered tail reaches the disk here: a full disk or a size limit shows now.
      errno = 0;
      if (!file.flush()) {
        const int err = errno;
        throw EInOutError(
            QStringLiteral("No se pudo escribir el archivo temporal de la interfaz: %1")
                .arg(FileErrorText(file, err)));
      }
      if (file.size() != written_)
        throw EInOutError(QStringLiteral("El archivo temporal de la interfaz tiene %1 bytes y se "
                                         "escribieron %2: %3")
                              .arg(file.size())
                              .arg(written_)
                              .arg(file.errorString()));
      ControlTotals();
      if (counters_.faults == 0) {
        SetStep(kPasoVerificando);
        if (auto problem = checker_.Finish(totals_)) {
          Log(kVerificacionFallida, *problem);
        } else {
          delivering_ = true;
          fileName = SuggestedFileName(request_.document, request_.firstDate, request_.lastDate);
          FileDigest digest = fingerprinter_->Finish();
          fingerprint_ = std::move(digest.fingerprint);
          fileSha_ = std::move(digest.sha256);
        }
      }
    }
  } catch (const Exception &e) {
    cause_ = e.Message();
    try {
      Log(kFalloDelProceso, e.Message());
    } catch (const Exception &logFailure) {
      // Not even queued for the error log: the run's error carries both reasons.
      throw Exception(QStringLiteral("La ejecución %1 falló: %2. No se pudo grabar en GN_DLOGE: %3")
                          .arg(request_.runId, cause_, logFailure.Message()));
    }
  }

  const bool failed = counters_.faults > 0;
  if (failed) {
    delivering_ = false;
    fileName.clear();
  }
  counters_.step = failed ? kPasoConErrores : kPasoTerminado;
  if (!failed)
    CompareWithLastFile();
  log_.AplicarLogCache();
  if (const int pending = log_.PendientesCache(); pending > 0) {
    // The messages are lost to the error log: the run's error carries the database's reason, and
    // the run's own failure when there was one, so the client and the report still tell why.
    const QString reason = log_.MotivoFalloCache();
    const QString lost =
        pending == 1 ? QStringLiteral("No se pudo grabar en GN_DLOGE 1 mensaje de la ejecución %1")
                           .arg(request_.runId)
                     : QStringLiteral("No se pudieron grabar en GN_DLOGE los %1 de la ejecución %2")
                           .arg(Messages(pending), request_.runId);
    QString text = reason.isEmpty() ? lost + u'.' : QStringLiteral("%1: %2").arg(lost, reason);
    if (!cause_.isEmpty())
      text = QStringLiteral("La ejecución %1 falló: %2. %3").arg(request_.runId, cause_, text);
    throw Exception(text);
  }

  bytesDelivered_ = delivering_ ? written_ : 0;
  deliveredName_ = fileName;
  return failed ? 1 : 0;
}

QByteArray Run::ReadBuilt() {
  QByteArray built(written_, Qt::Uninitialized);
  errno = 0;
  if (!built_ || !built_->seek(0) || built_->read(built.data(), written_) != written_) {
    const int err = errno;
    throw EInOutError(QStringLiteral("No se pudo leer el archivo temporal de la interfaz: %1")
                          .arg(built_ ? FileErrorText(*built_, err) : QString()));
  }
  return built;
}

// The final counters, in the registry row and in the run's state, even after a failure: then
// "Progreso" reports the movements the run did read; the run's record in the same transaction,
// so the final step is seen only once the record is committed. A failure may be the
// connection's (a database server restarted, its process for this connection ended): the end is
// written again on a fresh connection, after a pause that doubles each time. When the record
// cannot be written, the state alone is; when nothing can, the run is left to the service, which
// marks it interrupted as soon as the database answers again.
QString Run::FinishState(FinishedRun record) {
  counters_.finished = true;
  const auto recordAll = [&](SDatabase &db) {
    runs_.Finish(db, request_.runId, counters_, [&] {
      WriteRegistryRow(db, lastTerc_, lastCuen_);
      chain_ = history_.Record(db, record);
      // A streamed call sends the file from the temporary file after the run: it is never
      // held whole here.
      if (record.hasFile && delivering_ && !TStreamedBytes::Current()) {
        // The fingerprint is stored: its memory goes before the file's comes.
        record.fingerprint.clear();
        fingerprint_.clear();
        ReleaseFreedMemory();
        delivered_ = ReadBuilt();
      }
    });
  };
  // The reason for the log, and the one the client is told (ClientMessage).
  QString why, told;
  try {
    recordAll(side_);
    return {};
  } catch (const Exception &e) {
    chain_.reset(); // rolled back with the row
    why = e.Message();
    told = ClientMessage(e);
  }
  side_.Close();
  for (const std::chrono::milliseconds pause : settings_.finishRetryPauses) {
    std::this_thread::sleep_for(pause);
    SDatabase fresh;
    CopyConnection(db_, fresh);
    try {
      fresh.Open();
      // The commit may have been done when the connection was lost before its answer.
      if (history_.IsRecorded(fresh, request_.runId)) {
        if (record.hasFile && delivering_ && delivered_.isEmpty())
          delivered_ = ReadBuilt();
        return {};
      }
      recordAll(fresh);
      return {};
    } catch (const Exception &) {
      chain_.reset();
      // The first reason is the one told; a later one says only that the database is still away.
    }
  }
  qCWarning(lcRuns).noquote() << QStringLiteral(
                                     "run %1: its final state and record were not written: %2")
                                     .arg(request_.runId, LogExcerpt(why, 1000));
  // Finished all the same, so the identifier is not left running for ever.
  counters_.step = kPasoConErrores;
  try {
    SDatabase fresh;
    CopyConnection(db_, fresh);
    fresh.Open();
    runs_.Finish(fresh, request_.runId, counters_,
                 [&] { WriteRegistryRow(fresh, lastTerc_, lastCuen_); });
  } catch (const Exception &) {
    unfinished_.Add(request_.runId, Owner());
  }
  return told;
}

FinishedRun Run::RunRecordOf(bool failed, int32_t result, const QString &why) const {
  using Outcome = RunOutcome;
  FinishedRun r;
  r.runId = request_.runId;
  r.company = login_.company;
  r.user = login_.user;
  r.program = login_.program;
  r.session = request_.sessionId;
  r.document = request_.document.trimmed();
  r.firstDate = request_.firstDate;
  r.lastDate = request_.lastDate;
  r.startedAt = startedAt_;
  r.endedAt = Now();
  r.outcome = wasCancelled_                 ? Outcome::Cancelled
              : failed || !cause_.isEmpty() ? Outcome::Failed
              : result != 0                 ? Outcome::Errors
              : counters_.warnings > 0      ? Outcome::Warnings
                                            : Outcome::Success;
  r.movementsRead = counters_.movementsRead;
  r.detailsWritten = counters_.detailsWritten;
  r.faults = counters_.faults;
  r.warnings = counters_.warnings;
  r.movements = {totals_.details, totals_.debitCents, totals_.creditCents};
  if (fileFigures_) {
    r.details = fileFigures_->details;
    r.control = fileFigures_->control;
  }
  r.encoding = EncodingName(settings_.encoding);
  if (r.outcome == Outcome::Success || r.outcome == Outcome::Warnings) {
    r.hasFile = true;
    r.fileSource = built_.get();
    r.fileName = deliveredName_;
    r.fingerprint = fingerprint_;
    r.sha256 = fileSha_;
    r.fileSize = written_;
  }
  r.cause = failed ? why : cause_;
  return r;
}

void Run::ControlTotals() {
  const std::optional<FileTotals> control = checker_.Control();
  if (!checker_.Failed() && control) {
    // The checker parsed every record from the bytes written: the file's figures without
    // reading it again.
    FileFigures r;
    r.details = checker_.Details();
    r.control = control;
    r.mismatch = history_.TotalsMismatch(totals_, r.details, *r.control);
    fileFigures_ = r;
    if (fileFigures_->mismatch)
      Log(kTotalesNoCoinciden, *fileFigures_->mismatch);
    return;
  }
  try {
    fileFigures_ = history_.ReadFigures(totals_, ReadBuilt(), settings_.encoding);
  } catch (const Exception &) {
    // Not an interface file at all: the read-back check says what is wrong with it.
    return;
  }
  if (fileFigures_->mismatch)
    Log(kTotalesNoCoinciden, *fileFigures_->mismatch);
}

void Run::CompareWithLastFile() {
  QString text;
  try {
    const std::optional<QString> changes = history_.ChangesSinceLast(
        side_, login_.company, request_.document, fingerprint_,
        fileFigures_ ? std::optional<FileTotals>(fileFigures_->details) : std::nullopt,
        settings_.encoding, [this] { return ReadBuilt(); });
    if (!changes)
      return;
    text = *changes;
  } catch (const Exception &e) {
    // Information only: the run goes on, the row says why there is no comparison.
    text = QStringLiteral("No se pudo comparar el archivo con el de la última ejecución "
                          "exitosa: %1")
               .arg(e.Message());
  }
  // Written as it stands: information counts neither as a fault nor as a warning.
  log_.GrabarLog(Variant(static_cast<int32_t>(kCambiosDesdeElUltimoArchivo)), text);
}

void Run::LogLine(const QString &outcome, const QString &cause) const {
  const auto day = [](TDateTime d) { return FormatDateTime(QStringLiteral("yyyy-mm-dd"), d); };
  QString line =
      QStringLiteral("generation run=%1 user=%2 company=%3 document=\"%4\" dates=%5..%6 "
                     "outcome=%7 read=%8 written=%9 bytes=%10 ms=%11")
          .arg(request_.runId, OneLine(login_.user))
          .arg(login_.company)
          .arg(OneLine(request_.document), day(request_.firstDate), day(request_.lastDate), outcome)
          .arg(counters_.movementsRead)
          .arg(counters_.detailsWritten)
          .arg(bytesDelivered_)
          .arg(elapsed_.isValid() ? elapsed_.elapsed() : 0);
  // The record's chain after this run: a log kept elsewhere witnesses it.
  if (chain_)
    line += QStringLiteral(" chain=%1").arg(*chain_);
  if (!cause.isEmpty())
    line += QStringLiteral(" cause=\"%1\"").arg(LogExcerpt(cause, 1000));
  qCInfo(lcRuns).noquote() << line;
}

} // namespace

Settings SettingsFromEnvironment() {
  Settings s;
  bool number = false;
  const int connections = qEnvironmentVariableIntValue("NMICENT_SCAN_CONNECTIONS", &number);
  if (number)
    s.scanConnections = std::clamp(connections, 1, 16);
  s.encoding = ParseEncoding(qEnvironmentVariable("NMICENT_INTERFACE_ENCODING"));
  return s;
}

GenerationService::GenerationService(SDatabase &database, QString registeredPreview,
                                     const RunHistory &history, Settings settings)
    : database_(database), registeredPreview_(std::move(registeredPreview)), history_(history),
      settings_(std::move(settings)), checkpoint_(database),
      unfinished_(std::make_unique<UnfinishedRuns>(database_, runs_)) {}

int32_t GenerationService::Procesar(const Login &login, const Variant &request, Variant &reply,
                                    const std::function<bool()> &cancelled) {
  ProcesarRequest r = ReadRequest<ProcesarRequest>(request);
  CheckProcesarRequest(r);
  CheckRunProgram(login.program);
  // A run left unfinished by a database that did not answer is not «en curso» once it does.
  unfinished_->MarkNow();
  // However the run ends, what it wrote is checkpointed after it.
  const auto checkpoint = qScopeGuard([this] { checkpoint_.Request(); });
  return Run(database_, registeredPreview_, settings_, login, r, runs_, *unfinished_, history_,
             cancelled)
      .Execute(reply);
}

int GenerationService::MarkInterrupted() const {
  return runs_.MarkInterrupted(database_, settings_.staleRunAfter);
}

int32_t GenerationService::Progreso(const Login &login, const Variant &request,
                                    Variant &reply) const {
  ProgresoRequest r = ReadRequest<ProgresoRequest>(request);
  // Found in the form "Procesar" stored it, whatever its letter case.
  if (IsGuidText(r.runId))
    r.runId = r.runId.toUpper();
  // The run must belong to this login, and the request must name the same owner.
  const RunOwner owner{login.company, login.user, login.program, r.sessionId};
  const auto sameName = [](const QString &a, const QString &b) {
    return a.trimmed().compare(b.trimmed(), Qt::CaseInsensitive) == 0;
  };
  std::optional<RunCounters> counters;
  if (r.company == login.company && sameName(r.user, login.user) &&
      sameName(r.program, login.program))
    counters = runs_.Find(database_, r.runId, owner);
  if (!counters)
    throw ENotServed(QStringLiteral("No se encontró la ejecución %1.").arg(r.runId));
  if (!counters->finished) {
    try {
      if (MarkInterrupted() > 0)
        counters = runs_.Find(database_, r.runId, owner);
    } catch (const Exception &) {
      // Marking is a courtesy here (a read-only database refuses it); the state read stands.
    }
  }
  reply = ProgresoReply{counters->step,           counters->detailsWritten, counters->movementsRead,
                        counters->movementsTotal, counters->faults,         counters->warnings}
              .ToVariant();
  return 0;
}

} // namespace nm::generation

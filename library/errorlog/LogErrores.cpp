#include "library/errorlog/LogErrores.h"

#include "framework/data/SDatabase.h"
#include "library/calendar/Formatting.h"
#include "library/errorlog/SentenciasLog.h"
#include "library/errorlog/TextoLog.h"
#include "platform/Application.h"
#include "platform/Exception.h"
#include "platform/NumberFormat.h"
#include "platform/Strings.h"

#include <QSqlQuery>

namespace nm::errorlog {

namespace {

const QString kPrefijoGrabar = QStringLiteral("Error GrabarLog: ");

// Raises the error in flight again, its class kept, with the prefix before its message.
[[noreturn]] void RelanzarConPrefijo(const QString &prefijo) {
  // The bare throw needs an exception being handled, so this may be called only from inside a
  // catch block; elsewhere it would end the program through std::terminate.
  try {
    throw;
  } catch (Exception &e) {
    e.SetMessage(prefijo + e.Message());
    throw;
  }
}

// The key of one run for the count and the append. User and program are trimmed and put in upper
// case because the statements compare them with UPPER(RTRIM(column)): a stored "juan" padded with
// blanks is found by "JUAN". The insert does not use this method and stores both codes as they
// stand.
void AsignarClave(SQuery &q, const TIdentidadProceso &id, int32_t hilo) {
  q.ParamByName(QStringLiteral("PSM_COD_EMPR")).SetAsSmallInt(id.gSmCodigoEmpresa);
  q.ParamByName(QStringLiteral("PIN_RMT_LOGP")).SetAsInteger(id.gInRmtLogP);
  q.ParamByName(QStringLiteral("PST_COD_USUA")).SetAsString(UpperCase(Trim(id.gStCodUsua)));
  q.ParamByName(QStringLiteral("PST_COD_PROG")).SetAsString(UpperCase(Trim(id.gStCodProg)));
  q.ParamByName(QStringLiteral("PIN_RMT_THRD")).SetAsInteger(hilo);
}

// A batch log on a SQLite file in WAL mode commits without waiting for the disk
// (synchronous=NORMAL): a commit is still atomic and survives the program's crash; only the
// operating system's crash or a power cut can undo the last commits, never corrupt the file, and
// what it undoes is a run's log that the next run of that document clears and writes again
// (docs/decisions.md). In any other journal mode the connection keeps its setting.
void RelajarSincronizacion(SDatabase &db) {
  QSqlQuery modo = db.Execute(QStringLiteral("PRAGMA journal_mode"), TParams());
  if (modo.next() && modo.value(0).toString().compare(u"wal", Qt::CaseInsensitive) == 0)
    db.ExecSQL(QStringLiteral("PRAGMA synchronous=NORMAL"));
}

} // namespace

QString ProgramaDeEjecutable(const QString &ejecutable) {
  QString nombre = ExtractFileName(ejecutable);
  nombre.remove(QStringLiteral(".exe"), Qt::CaseInsensitive);
  return nombre;
}

QString TextoCodigo(const Variant &codigo) {
  if (formatting::EsNumero(codigo))
    return FormatFloat(QStringLiteral("0"), codigo.AsDouble());
  return VarToStr(codigo);
}

// The append and insert queries get no SQL here because their text depends on the driver, known
// only when InicLog receives a connection. The cache starts with the non-Oracle layout, and
// InicLogCache can define it again.
TLogErrores::TLogErrores(TIdentidadProceso *identidad, QObject *owner)
    : QObject(owner), CdsRptErrores(this), QryGnProgr(this), QryGnDlogeCount(this),
      QryUpdGnDloge(this), QryGnDlogeIns(this), QryInsGnDlogeCache(this),
      identidad_(identidad ? identidad : &propia_) {
  CdsRptErrores.SetName(QStringLiteral("CdsRptErrores"));
  CdsRptErrores.FieldDefs().Add(QStringLiteral("TXT_ERRO"), TFieldType::ftString, kMaxTextoEntrada);
  QryGnProgr.SetName(QStringLiteral("QryGnProgr"));
  QryGnProgr.SetSQL(SqlProgramaLookup());
  QryGnProgr.ParamByName(QStringLiteral("PSTCODPROG")).SetDataType(TFieldType::ftString);
  QryGnDlogeCount.SetName(QStringLiteral("QryGnDlogeCount"));
  QryGnDlogeCount.SetSQL(SqlConteoLog());
  QryUpdGnDloge.SetName(QStringLiteral("QryUpdGnDloge"));
  QryGnDlogeIns.SetName(QStringLiteral("QryGnDlogeIns"));
  QryInsGnDlogeCache.SetName(QStringLiteral("QryInsGnDlogeCache"));
  QryInsGnDlogeCache.SetSQL(SqlCacheLog());
  QryInsGnDlogeCache.SetUpdateTableName(QStringLiteral("GN_DLOGE"));
  DefinirCache(false);
}

TLogErrores::~TLogErrores() = default;

void TLogErrores::SetDatabase(SDatabase *database) {
  database_ = database;
  for (SQuery *q :
       {&QryGnProgr, &QryGnDlogeCount, &QryUpdGnDloge, &QryGnDlogeIns, &QryInsGnDlogeCache})
    q->SetDatabase(database);
}

void TLogErrores::IniciarListaCliente() {
  if (!CdsRptErrores.Active())
    CdsRptErrores.CreateDataSet();
  CdsRptErrores.EmptyDataSet();
}

void TLogErrores::InicLog(const QString &pStNomProg, int16_t pSmCodigoEmpresa, int32_t pInSessionID,
                          SDatabase *pDataBase, const QString &pStCodUsua, TDateTime pDtFecProc,
                          const QString & /*pStSqlQbe*/, int32_t pInThreadID) {
  TIdentidadProceso &id = *identidad_;
  // Direct mode is set before anything can fail; InicLogCache turns the cache on after this method
  // returns.
  gBoCacheLogErrores = false;
  // A user already present in the shared identity wins over the argument, while the program code
  // is replaced on each start.
  if (Trim(id.gStCodUsua).isEmpty())
    id.gStCodUsua = pStCodUsua;
  id.gStCodProg = pStNomProg;
  id.gSmCodigoEmpresa = pSmCodigoEmpresa;
  gBoIndErro = false;
  IniciarListaCliente();
  SetDatabase(pDataBase);
  if (Trim(id.gStCodProg).isEmpty())
    id.gStCodProg = ProgramaDeEjecutable(ApplicationExeName());
  if (Trim(id.gStCodProg).isEmpty())
    throw Exception(QStringLiteral("Error al iniciar Log de Errores: El código de programa no ha "
                                   "sido encontrado en el maestro de programas."));

  // The program code takes the form stored in the program master; empty when it is not there.
  QryGnProgr.Close();
  QryGnProgr.ParamByName(QStringLiteral("PSTCODPROG")).SetAsString(id.gStCodProg);
  try {
    QryGnProgr.Open();
    id.gStCodProg = QryGnProgr.IsEmpty()
                        ? QString()
                        : Trim(QryGnProgr.FieldByName(QStringLiteral("COD_PROG")).AsString());
  } catch (...) {
    QryGnProgr.Close();
    throw;
  }
  QryGnProgr.Close();

  // Date, session and thread change only once the lookup has gone through; if it raises, they keep
  // their earlier values.
  id.gDtFecProc = pDtFecProc;
  id.gInRmtLogP = pInSessionID;
  gInRmtThrd = pInThreadID;

  const QString driver = pDataBase ? pDataBase->DriverName() : QString();
  // Both texts are built again on each start since the new connection may have another driver.
  // Without a connection the driver name is empty, which selects the portable forms.
  QryUpdGnDloge.Close();
  QryUpdGnDloge.SetSQL(SqlActualizacionLog(driver));
  QryGnDlogeIns.Close();
  QryGnDlogeIns.SetSQL(SqlInsercionLog(driver));
}

void TLogErrores::InicLogCache(const QString &pStNomProg, int16_t pSmCodigoEmpresa,
                               int32_t pInSessionID, SDatabase *pDataBase,
                               const QString &pStCodUsua, TDateTime pDtFecProc,
                               const QString &pStSqlQbe, int32_t pInThreadID) {
  InicLog(pStNomProg, pSmCodigoEmpresa, pInSessionID, pDataBase, pStCodUsua, pDtFecProc, pStSqlQbe,
          pInThreadID);
  const bool oracle = pDataBase && EsOracle(pDataBase->DriverName());
  // Pending rows of an earlier session stay in the cache: its layout only changes when empty.
  if (!QryInsGnDlogeCache.UpdatesPending()) {
    // Closed before its columns are redefined, as RMT_ERRO is a plain integer on Oracle and an
    // auto-increment column elsewhere.
    QryInsGnDlogeCache.Close();
    DefinirCache(oracle);
  }
  if (pDataBase && pDataBase->Dialect() == TSqlDialect::SQLite)
    RelajarSincronizacion(*pDataBase);
  gBoCacheLogErrores = true;
}

void TLogErrores::DefinirCache(bool oracle) {
  // The columns of GN_DLOGE; on Oracle the writer supplies RMT_ERRO, elsewhere the database
  // numbers it on insert. GrabarServidor appends its rows in this order.
  TFieldDefs &defs = QryInsGnDlogeCache.FieldDefs();
  defs.Clear();
  defs.Add(QStringLiteral("ACT_USUA"), TFieldType::ftString, 8, true);
  defs.Add(QStringLiteral("ACT_HORA"), TFieldType::ftDateTime, 0, true);
  defs.Add(QStringLiteral("ACT_ESTA"), TFieldType::ftFixedChar, 1, true);
  defs.Add(QStringLiteral("COD_EMPR"), TFieldType::ftSmallint, 0, true);
  defs.Add(QStringLiteral("RMT_LOGP"), TFieldType::ftInteger, 0, true);
  defs.Add(QStringLiteral("COD_USUA"), TFieldType::ftFixedChar, 8, true);
  defs.Add(QStringLiteral("COD_PROG"), TFieldType::ftFixedChar, 8, true);
  defs.Add(QStringLiteral("FEC_PROC"), TFieldType::ftDateTime, 0, true);
  TFieldDef &numero = defs.Add(QStringLiteral("RMT_ERRO"),
                               oracle ? TFieldType::ftInteger : TFieldType::ftAutoInc, 0, oracle);
  numero.AutoIncrement = !oracle;
  defs.Add(QStringLiteral("RMT_THRD"), TFieldType::ftInteger, 0, true);
  defs.Add(QStringLiteral("TXT_ERRO"), TFieldType::ftMemo);
  QryInsGnDlogeCache.SetCachedUpdates(true);
}

void TLogErrores::InicLog() {
  gBoCacheLogErrores = false;
  gBoIndErro = false;
  IniciarListaCliente();
}

int TLogErrores::PendientesCache() const {
  return QryInsGnDlogeCache.ChangeCount();
}

// The cut to 1024 characters counts the code and its decoration: tags, colon and blanks take 10,
// so code 12 leaves 1024 - 12 = 1012 for the message. It applies to a new row, not to text
// appended to an existing one.
void TLogErrores::GrabarLog(const Variant &pVaCodigo, const QString &pStMenErro) {
  const QString limpio = DepurarMensaje(pStMenErro);
  gBoIndErro = true;
  GrabarServidor(TextoEntrada(TextoCodigo(pVaCodigo), limpio), true);
}

// Unlike GrabarLog, it adds no code and asks for no cut, so a text of 3000 characters is handed on
// whole.
void TLogErrores::GrabarLogQ2(const QString &pStMenErro) {
  const QString limpio = DepurarMensaje(pStMenErro);
  gBoIndErro = true;
  GrabarServidor(limpio, false);
}

void TLogErrores::GrabarServidor(const QString &texto, bool recortar) {
  if (!gBoCacheLogErrores) {
    GrabarDirecto(texto, recortar);
    return;
  }
  const TIdentidadProceso &id = *identidad_;
  SQuery &cache = QryInsGnDlogeCache;
  if (!cache.Active())
    cache.Open();
  // One row in the fields' order (DefinirCache); the database numbers RMT_ERRO, but on Oracle.
  const bool oracle = database_ && EsOracle(database_->DriverName());
  cache.AppendRecord({Variant(id.gStCodUsua), Variant::FromDate(Now()),
                      Variant(QStringLiteral("A")), Variant(id.gSmCodigoEmpresa),
                      Variant(id.gInRmtLogP), Variant(id.gStCodUsua), Variant(id.gStCodProg),
                      Variant::FromDate(id.gDtFecProc),
                      oracle ? Variant(int32_t{0}) : Variant::Null(), Variant(gInRmtThrd),
                      Variant(recortar ? Recortar(texto) : texto)});
  if (PendientesCache() >= kMaxPendientesCache)
    AplicarLogCache();
}

void TLogErrores::GrabarDirecto(const QString &texto, bool recortar) {
  const TIdentidadProceso &id = *identidad_;
  try {
    QryGnDlogeCount.Close();
    AsignarClave(QryGnDlogeCount, id, gInRmtThrd);
    QryGnDlogeCount.Open();
    // COUNT without grouping returns exactly one row, even for 0, so the value is read without an
    // emptiness check.
    const int32_t conteo = QryGnDlogeCount.FieldByName(QStringLiteral("CONTEO")).AsInteger();
    QryGnDlogeCount.Close();
    if (conteo > 0) {
      // Every row of the run gets the new line; the text added later is never cut.
      QryUpdGnDloge.ParamByName(QStringLiteral("PST_TXT_ERRO")).SetAsString(texto);
      AsignarClave(QryUpdGnDloge, id, gInRmtThrd);
      QryUpdGnDloge.ExecSQL();
    } else {
      SQuery &q = QryGnDlogeIns;
      q.ParamByName(QStringLiteral("PST_ACT_USUA")).SetAsString(id.gStCodUsua);
      q.ParamByName(QStringLiteral("PDT_ACT_HORA")).SetAsDateTime(Now());
      q.ParamByName(QStringLiteral("PST_ACT_ESTA")).SetAsString(QStringLiteral("A"));
      q.ParamByName(QStringLiteral("PSM_COD_EMPR")).SetAsSmallInt(id.gSmCodigoEmpresa);
      q.ParamByName(QStringLiteral("PIN_RMT_LOGP")).SetAsInteger(id.gInRmtLogP);
      q.ParamByName(QStringLiteral("PST_COD_USUA")).SetAsString(id.gStCodUsua);
      q.ParamByName(QStringLiteral("PST_COD_PROG")).SetAsString(id.gStCodProg);
      q.ParamByName(QStringLiteral("PDT_FEC_PROC")).SetAsDateTime(id.gDtFecProc);
      // Only the Oracle statement has this parameter; for the other drivers FindParam gives null
      // and the step is skipped.
      if (TParam *numero = q.Params().FindParam(QStringLiteral("PIN_RMT_ERRO")))
        numero->SetAsInteger(0);
      q.ParamByName(QStringLiteral("PIN_RMT_THRD")).SetAsInteger(gInRmtThrd);
      q.ParamByName(QStringLiteral("PST_TXT_ERRO")).SetAsString(recortar ? Recortar(texto) : texto);
      q.ExecSQL();
    }
  } catch (const Exception &) {
    // The count query may still be open if reading it failed. The prefix is added while this
    // handler is active, as RelanzarConPrefijo needs.
    QryGnDlogeCount.Close();
    RelanzarConPrefijo(kPrefijoGrabar);
  }
}

void TLogErrores::AgregarCliente(const QString &texto) {
  CdsRptErrores.Append();
  CdsRptErrores.FieldByName(QStringLiteral("TXT_ERRO")).SetAsString(Recortar(texto));
  CdsRptErrores.Post();
}

void TLogErrores::GrabarLogCli(const Variant &pVaCodigo, const QString &pStMenErro) {
  gBoIndErro = true;
  const QString limpio = DepurarMensaje(pStMenErro);
  AgregarCliente(TextoEntrada(TextoCodigo(pVaCodigo), Trim(limpio)));
}

void TLogErrores::GrabarLogQ2Cli(const QString &pStMenErro) {
  const QString limpio = DepurarMensaje(pStMenErro);
  gBoIndErro = true;
  AgregarCliente(Trim(limpio));
}

void TLogErrores::AplicarLogCache() {
  SQuery &cache = QryInsGnDlogeCache;
  // With nothing to write the method leaves at once: an open transaction is not rolled back, and
  // the reason of an earlier failure is kept.
  if (!cache.Active() || !cache.UpdatesPending())
    return;
  try {
    SDatabase *db = cache.Database();
    // ApplyUpdates runs its own transaction, so one already open is ended first; uncommitted work
    // on this connection is lost.
    if (db && db->InTransaction())
      db->Rollback();
    // One transaction of the query's own: all rows or none, and the rows stay pending on failure.
    cache.ApplyUpdates();
    // Applied rows are not kept in memory: the cache only ever holds what is still pending. It
    // stays open, so the next batch does not read the table's description again.
    cache.DiscardRows();
    motivoFalloCache_.clear();
  } catch (const Exception &e) {
    // The failure is kept instead of raised, so the run goes on. It is saved before the rollback,
    // which may fail itself.
    motivoFalloCache_ = e.Message();
    SDatabase *db = cache.Database();
    try {
      if (db && db->InTransaction())
        db->Rollback();
    } catch (const Exception &) {
      // The apply's own failure is what matters; the rows are still pending either way.
    }
  }
}

void TLogErrores::GrabarTitulo(const QString &pStMenErro) {
  gTxArcErro.EscribirLinea(pStMenErro + QLatin1Char(' '));
}

// Does not apply the cache: rows still pending at the end need a call to AplicarLogCache.
void TLogErrores::CerrarLog(TDateTime /*pDtHorInic*/, TDateTime &pDtHorFina) {
  pDtHorFina = Now();
}

} // namespace nm::errorlog

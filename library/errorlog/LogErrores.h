#pragma once

// TLogErrores: the per-run error log. It keeps the messages of one run of a program either as rows
// of GN_DLOGE (written directly, one row per run whose text grows with every message, or in
// batches, one row per message) or in the in-memory client list CdsRptErrores, which the error
// report prints.
//
// It is a plain class over an SDatabase, so the application server uses it as the screen's data
// module does:
//
//   nm::errorlog::TLogErrores log;
//   log.InicLog("NMPROC", empresa, sessionId, &database, usuario, fechaProceso, "", threadId);
//   log.GrabarLog(codigo, mensaje);      // direct: count, then insert or append
//   ...
//   log.InicLogCache(...);               // batch: GrabarLog/GrabarLogQ2 go to the cache,
//   log.GrabarLogQ2(mensaje);            // applied by itself at 50 pending rows;
//   log.AplicarLogCache();               // the caller applies the rest at the end of the run
//
// Direct writes raise EDatabaseError "Error GrabarLog: <driver message>" on failure. The database
// must be open; its driver identifier picks the dialect of the statements (exactly "MSSQL" or
// "ORA"; any other driver uses the portable forms). The log is not locked: one instance serves one
// thread at a time, and each thread of a run writes under its own thread identifier.

#include "framework/data/SClientDataSet.h"
#include "framework/data/SQuery.h"
#include "library/errorlog/ArchivoTexto.h"
#include "platform/DateTime.h"
#include "platform/Variant.h"

#include <QObject>
#include <QString>

#include <cstdint>

namespace nm {
class SDatabase;
}

namespace nm::errorlog {

// The process identity that the error log and the flags log share: whichever starts first fills an
// empty user or program code.
struct TIdentidadProceso {
  int16_t gSmCodigoEmpresa = 0;
  QString gStCodUsua;
  QString gStCodProg;
  TDateTime gDtFecProc = 0;
  int32_t gInRmtLogP = 0;
};

// Program code of an executable: its file name without folder and with every ".exe" removed,
// ignoring case.
QString ProgramaDeEjecutable(const QString &ejecutable);

// Text of an error code: a number (or a text that reads as one) as its nearest whole number,
// anything else as the variant's text; null gives the empty text.
QString TextoCodigo(const Variant &codigo);

// Rows pending in the batch cache at which a write applies it.
inline constexpr int kMaxPendientesCache = 50;

class TLogErrores : public QObject {
  Q_OBJECT

public:
  // identidad: shared with a flags log; not owned and must outlive the log. Without it the log
  // keeps its own.
  explicit TLogErrores(TIdentidadProceso *identidad = nullptr, QObject *owner = nullptr);
  ~TLogErrores() override;

  // Server log written directly. pStSqlQbe is accepted and not used. Raises "Error al iniciar Log
  // de Errores: ..." when no program code can be found.
  void InicLog(const QString &pStNomProg, int16_t pSmCodigoEmpresa, int32_t pInSessionID,
               SDatabase *pDataBase, const QString &pStCodUsua, TDateTime pDtFecProc,
               const QString &pStSqlQbe, int32_t pInThreadID);
  // Server log written in batches.
  void InicLogCache(const QString &pStNomProg, int16_t pSmCodigoEmpresa, int32_t pInSessionID,
                    SDatabase *pDataBase, const QString &pStCodUsua, TDateTime pDtFecProc,
                    const QString &pStSqlQbe, int32_t pInThreadID);
  // Client list only; the identity and the connection of an earlier session stay.
  void InicLog();

  void GrabarLog(const Variant &pVaCodigo, const QString &pStMenErro);
  void GrabarLogQ2(const QString &pStMenErro);
  void GrabarLogCli(const Variant &pVaCodigo, const QString &pStMenErro);
  void GrabarLogQ2Cli(const QString &pStMenErro);
  // Writes the pending batch rows in one transaction of their own (an open transaction of the
  // connection is rolled back first). A failure writes none of them, keeps them all pending and is
  // not reported.
  void AplicarLogCache();
  // One line, the text and a blank, in gTxArcErro; EInOutError when it is not open.
  void GrabarTitulo(const QString &pStMenErro);
  // pDtHorFina = now; nothing else is touched.
  void CerrarLog(TDateTime pDtHorInic, TDateTime &pDtHorFina);

  // Points the log's queries at a connection (not owned).
  void SetDatabase(SDatabase *database);
  SDatabase *Database() const { return database_; }

  TIdentidadProceso &Identidad() { return *identidad_; }
  const TIdentidadProceso &Identidad() const { return *identidad_; }
  bool CacheActiva() const { return gBoCacheLogErrores; }
  // Rows of the batch cache not yet written to GN_DLOGE.
  int PendientesCache() const;
  // The database's reason why the last apply wrote nothing; empty once an apply has written the
  // rows (the apply itself reports nothing, so a caller that must tell why asks here).
  const QString &MotivoFalloCache() const { return motivoFalloCache_; }

  // Set by every write of a session, cleared by the next start.
  bool gBoIndErro = false;
  QString gStRptDefinicion;
  QString gStTituloRpt;
  int32_t gInRmtThrd = 0;
  // Opened by whoever wants GrabarTitulo lines (the log never opens it).
  TArchivoTexto gTxArcErro;

  // The client list, one TXT_ERRO entry per message; open from the first start of a session.
  SClientDataSet CdsRptErrores;

  SQuery QryGnProgr;
  SQuery QryGnDlogeCount;
  SQuery QryUpdGnDloge;
  SQuery QryGnDlogeIns;
  SQuery QryInsGnDlogeCache;

private:
  void IniciarListaCliente();
  void GrabarServidor(const QString &texto, bool recortar);
  void GrabarDirecto(const QString &texto, bool recortar);
  void AgregarCliente(const QString &texto);
  void DefinirCache(bool oracle);

  TIdentidadProceso propia_;
  TIdentidadProceso *identidad_;
  SDatabase *database_ = nullptr;
  bool gBoCacheLogErrores = false;
  QString motivoFalloCache_;
};

} // namespace nm::errorlog

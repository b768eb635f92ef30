/*
 * Records each progress flag twice, as a text line and as a database row, within a session.
 * InicBanderas has to come first: it opens the file, creates the query and prepares the request
 * for flag numbers. GenerarBandera then reuses all three until CerrarBanderas drops the query. The
 * identity is held by reference, so changes made to it elsewhere show up in the next row.
 */
#include "library/data/Banderas.h"

#include "library/data/SecuenciaTabla.h"
#include "platform/Application.h"
#include "platform/DateTime.h"
#include "platform/Exception.h"

#include <QDir>

namespace nm::data {

// The ten parameter names here must match those GenerarBandera fills by name; rename them in both
// places.
QString SqlInsercionBandera() {
  return QStringLiteral(
      "INSERT INTO GN_DLOGF(ACT_USUA, ACT_HORA, ACT_ESTA,                      COD_EMPR, RMT_LOGP, "
      "COD_USUA, COD_PROG,                      FEC_PROC, RMT_FLAG, TXT_FLAG )               "
      "VALUES(:PSTACT_USUA, :PDTACT_HORA,                      :PSTACT_ESTA, :PSMCOD_EMPR,        "
      "              :PINRMT_LOGP,                                    :PSTCOD_USUA, :PSTCOD_PROG, "
      "                     :PDTFEC_PROC, :PINRMT_FLAG,                      :PSTTXT_FLAG ) ");
}

TBanderas::TBanderas(errorlog::TIdentidadProceso &identidad, SDatabase *biblioteca)
    : identidad_(identidad), biblioteca_(biblioteca) {}

TBanderas::~TBanderas() = default;

void TBanderas::InicBanderas(const QString &pStArchivoBanderas, const QString &pStCodUsua,
                             TDateTime pDtFecProc) {
  // A bare file name has no folder to create, whether the delimiter call yields an empty text or a
  // lone "/"; both skip mkpath.
  const QString carpeta = IncludeTrailingPathDelimiter(ExtractFilePath(pStArchivoBanderas));
  if (carpeta != QLatin1String("/") && !carpeta.isEmpty())
    QDir().mkpath(carpeta);
  gQrTemporalB = std::make_unique<SQuery>();
  gQrTemporalB->SetName(QStringLiteral("gQrTemporalB"));
  gQrTemporalB->SetDatabase(biblioteca_);
  if (identidad_.gStCodProg.isEmpty())
    identidad_.gStCodProg = errorlog::ProgramaDeEjecutable(ApplicationExeName());
  if (identidad_.gStCodUsua.isEmpty())
    identidad_.gStCodUsua = pStCodUsua;
  // Unlike the user and program codes, the process date is replaced at every start.
  identidad_.gDtFecProc = pDtFecProc;
  // The company of the flag numbers is fixed here, at the start of the session.
  gDataIB = VarArrayOf({Variant(identidad_.gSmCodigoEmpresa), Variant(QStringLiteral("GN_DLOGF")),
                        Variant(QStringLiteral("RMT_FLAG"))});
  // Stays false while the file is being opened. If AbrirAnexar throws, the query already exists
  // but the session does not count as started, which is why GenerarBandera tests both.
  gBoBanderasAbierto = false;
  gTxArcBand.AbrirAnexar(pStArchivoBanderas);
  gBoBanderasAbierto = true;
}

void TBanderas::GenerarBandera(const QString &pStMenBand) {
  if (!gQrTemporalB || !gBoBanderasAbierto)
    throw EInOutError(QStringLiteral("El registro de banderas no está iniciado: falta llamar a "
                                     "InicBanderas."));
  gTxArcBand.EscribirLinea(pStMenBand);
  SQuery &q = *gQrTemporalB;
  q.Close();
  q.SetSQL({SqlInsercionBandera()});
  q.ParamByName(QStringLiteral("PSTACT_USUA")).SetAsString(identidad_.gStCodUsua);
  q.ParamByName(QStringLiteral("PDTACT_HORA")).SetAsDateTime(Now());
  q.ParamByName(QStringLiteral("PSTACT_ESTA")).SetAsString(QStringLiteral("A"));
  // The row takes the company the identity holds now, while gDataIB keeps the one from the start
  // of the session.
  q.ParamByName(QStringLiteral("PSMCOD_EMPR")).SetAsSmallInt(identidad_.gSmCodigoEmpresa);
  q.ParamByName(QStringLiteral("PINRMT_LOGP")).SetAsInteger(identidad_.gInRmtLogP);
  q.ParamByName(QStringLiteral("PSTCOD_USUA")).SetAsString(identidad_.gStCodUsua);
  q.ParamByName(QStringLiteral("PSTCOD_PROG")).SetAsString(identidad_.gStCodProg);
  q.ParamByName(QStringLiteral("PDTFEC_PROC")).SetAsDateTime(identidad_.gDtFecProc);
  // Checked before the pointer is dereferenced for the allocator. The text line has already been
  // written at this point.
  if (!biblioteca_)
    throw EDatabaseError(QStringLiteral("El registro de banderas no tiene conexión a la base de "
                                        "datos."));
  // The number is requested after the other identity values are set, so an error in one of those
  // uses up no number.
  q.ParamByName(QStringLiteral("PINRMT_FLAG")).SetAsInteger(GenerarRMT(*biblioteca_, gDataIB));
  q.ParamByName(QStringLiteral("PSTTXT_FLAG")).SetAsString(pStMenBand);
  q.ExecSQL();
}

void TBanderas::CerrarBanderas(TDateTime /*pDtHorInic*/, TDateTime /*pDtHorFina*/) {
  // The session ends even when closing the file fails; the failure is then raised.
  struct Fin {
    TBanderas &b;
    // Runs on normal return and while an exception from Cerrar unwinds, so a later GenerarBandera
    // is refused in both cases.
    ~Fin() {
      b.gBoBanderasAbierto = false;
      b.gQrTemporalB.reset();
    }
  } fin{*this};
  // Without an open file only the query is released, so a repeated call does not close the file
  // again.
  if (gBoBanderasAbierto)
    gTxArcBand.Cerrar();
}

} // namespace nm::data

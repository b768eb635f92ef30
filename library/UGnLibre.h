#pragma once

// TDtmGnLibre: the suite's general library data module. The suite's programs call its operations
// by these names and in this parameter order; the work itself lives in the parts under
// calendar/, errorlog/ and data/, which this facade forwards to.

#include "framework/data/SClientDataSet.h"
#include "framework/data/SDatabase.h"
#include "framework/data/SQuery.h"
#include "library/calendar/LibraryCalendar.h"
#include "library/data/Banderas.h"
#include "library/errorlog/LogErrores.h"

#include <QObject>

namespace nm {

class SClientDataSet;

class TDtmGnLibre : public QObject {
  Q_OBJECT

public:
  explicit TDtmGnLibre(QObject *owner = nullptr);
  ~TDtmGnLibre() override;

  // ---- Calendar arithmetic, stopwatches, rounding and number texts, text operations ----

  // Calendar arithmetic (nm::calendar).
  uint16_t Year(TDateTime pTDFecha) const;
  uint16_t Month(TDateTime pTDFecha) const;
  uint16_t Day(TDateTime pTDFecha) const;
  TDateTime EneroPrimero(TDateTime pDTFecha) const;
  TDateTime DiciembreUltimo(TDateTime pDTFecha) const;
  TDateTime PrimerDiaDelMes(TDateTime pDTFecha) const;
  TDateTime UltimoDiaDelMes(TDateTime pDTFecha) const;
  bool EsBisiesto(uint16_t Year) const;
  void ValidarLimFecCalCom(uint16_t &pWoYear, uint16_t &pWoMonth, uint16_t &pWoDay) const;
  void ValidarLimFecCalComInic(uint16_t &pWoYear, uint16_t &pWoMonth, uint16_t &pWoDay) const;
  int16_t DiasEntre(TDateTime pDTFechaIni, TDateTime pDTFechaFin,
                    const QString &pStTipoDeCalentario) const;
  int16_t DiasEntreConsol(TDateTime pDTFechaIni, TDateTime pDTFechaFin,
                          const QString &pStTipoDeCalentario) const;
  TDateTime EncodeDateC(int16_t pSmAno, int16_t pSmMes, int16_t pSmDia) const;
  TDateTime SumaAFecha(int16_t pSmCantidad, QChar pChUnidad, TDateTime pTDFecha,
                       bool pBoAjusteUnDia) const;
  TDateTime SumaAFechaComerc(int16_t pSmCantidad, QChar pChUnidad, TDateTime pTDFecha,
                             bool pBoAjusteUnDia, QChar pChTipoCalen) const;

  // Stopwatches and elapsed time (nm::timing); the stopwatch table is the process's.
  TDateTime Cronometro(uint8_t pByCronometro, QChar pChAccion) const;
  void IniciarCronometro(uint8_t pByCronometro) const;
  TDateTime GetTiempoCronometro(uint8_t pByCronometro) const;
  TDateTime SumaATiempo(int16_t pSmCantidad, QChar pChUnidad, TDateTime pTDTiempo) const;
  QString TimeEllapsed(TDateTime pDtHorInic, TDateTime pDtHorFina) const;

  // Rounding and number texts (nm::rounding, nm::formatting).
  long double RedondearFloat(long double pExNumero, int16_t pSmPotenciaDiez) const;
  long double RedondearValor(long double pNumeroARedondear, int32_t pNumeroDeRedondeo,
                             TTipoRedondeo pTipoRedondeo) const;
  long double RedondearVenez(long double pExNumero) const;
  long double FormatearFloat(const QString &pStFormato, long double pExNumero) const;
  QString FStFormatearFlotante(long double PExValFlot) const;
  QString FormatFloatDef(const QString &Format, const Variant &Value, long double Default) const;
  QString FormatearNumero(long double pExNumero, const QString &pStSeparador,
                          int16_t pSmDecimales) const;
  QString CorregirLongitud(int16_t pSmLongitud, const QString &pStCadena, QChar pChTruncamiento,
                           QChar pChRelleno, QChar pChJustificacion) const;
  QString FormatearFecha(TDateTime pTDFecha, const QString &pStFormato) const;
  QString NombreMes(int16_t pSmMes, QChar pChTipo) const;
  bool EsFecha(const Variant &pVrFecha) const;
  bool EsNumero(const Variant &pVrNumero) const;
  TArrayVar IntersecRangNum(const Variant &pVrRango1Izq, const Variant &pVrRango1Der,
                            const Variant &pVrRango2Izq, const Variant &pVrRango2Der) const;

  // Text operations on query texts (nm::texts).
  TArrayPalabras SepararPalabras(const QString &pStFrase) const;
  // The WHERE clause of the dataset's command text; the dataset is not owned.
  QString SentenciaWhere(const SClientDataSet *pQry) const;
  QString SentenciaWhere(const QString &pStCommandText) const;

  // ---- end of calendar section ----

  // ---- Connection setup, server info, re-query helpers, ordering clauses ----

  // The library's own connection. Not connected at creation: it connects when a statement first
  // needs it, with parameters the caller gives (SetParam, LoadParams); none is built in. Its
  // after-connect event applies the dialect's session settings.
  SDatabase DBGnLibre;
  // Session settings of the SQL Server and Oracle dialects; always works on DBGnLibre.
  void DBGnLibreAfterConnect(SDatabase &Sender);
  // Readers of the suite settings file Textos.ini.
  int16_t VersionMSSQL() const;
  QString FechaServidor(TDateTime pDTFecha) const;

  // (Re)opens the dataset for the parameter values by position unless it is open with exactly
  // those; empty or null values leave their parameter as it was. The force flag always reopens.
  void ReConsultar(SClientDataSet &pQry, const TVariantList &pVaParams);
  void ReConsultar(SQuery &pQry, const TVariantList &pVaParams);
  void ReConsultar(SClientDataSet &pQry, const TVariantList &pVaParams, bool pBoForzar);
  void ReConsultar(SQuery &pQry, const TVariantList &pVaParams, bool pBoForzar);

  // Replaces the query's ordering clause with the ordering list and opens it again; only an
  // ordering list (columns or positions with ASC or DESC, separated by commas) is accepted.
  void VerOrden(SQuery &pQuery, const QString &pStFiltro);

  // ---- end of connection section ----

  // ---- Error log, key allocator, flags log, file names ----

private:
  // Declared before the public fields below, which are views of them. The error log is also a
  // plain class of its own (nm::errorlog::TLogErrores) for callers without this data module.
  errorlog::TIdentidadProceso FIdentidad;
  errorlog::TLogErrores FLogErrores{&FIdentidad, this};
  data::TBanderas FBanderas{FIdentidad, &DBGnLibre};

public:
  // Process identity, shared by the error log and the flags log.
  int16_t &gSmCodigoEmpresa = FIdentidad.gSmCodigoEmpresa;
  QString &gStCodUsua = FIdentidad.gStCodUsua;
  QString &gStCodProg = FIdentidad.gStCodProg;
  TDateTime &gDtFecProc = FIdentidad.gDtFecProc;
  int32_t &gInRmtLogP = FIdentidad.gInRmtLogP;

  // Error log session and its writing.
  bool &gBoIndErro = FLogErrores.gBoIndErro;
  QString &gStRptDefinicion = FLogErrores.gStRptDefinicion;
  QString &gStTituloRpt = FLogErrores.gStTituloRpt;
  int32_t &gInRmtThrd = FLogErrores.gInRmtThrd;
  errorlog::TArchivoTexto &gTxArcErro = FLogErrores.gTxArcErro;
  // The client list the error report prints; open once a log was started.
  SClientDataSet &CdsRptErrores = FLogErrores.CdsRptErrores;
  errorlog::TLogErrores &LogErrores() { return FLogErrores; }

  // Server log written directly (one GN_DLOGE row per run) or in batches; every SQL query of the
  // data module is pointed at pDataBase.
  void InicLog(const QString &pStNomProg, int16_t pSmCodigoEmpresa, int32_t pInSessionID,
               SDatabase *pDataBase, const QString &pStCodUsua, TDateTime pDtFecProc,
               const QString &pStSqlQbe, int32_t pInThreadID);
  void InicLogCache(const QString &pStNomProg, int16_t pSmCodigoEmpresa, int32_t pInSessionID,
                    SDatabase *pDataBase, const QString &pStCodUsua, TDateTime pDtFecProc,
                    const QString &pStSqlQbe, int32_t pInThreadID);
  // Client list only.
  void InicLog();
  void GrabarLog(const Variant &pVaCodigo, const QString &pStMenErro);
  void GrabarLogQ2(const QString &pStMenErro);
  void GrabarLogCli(const Variant &pVaCodigo, const QString &pStMenErro);
  void GrabarLogQ2Cli(const QString &pStMenErro);
  void AplicarLogCache();
  void GrabarTitulo(const QString &pStMenErro);
  void CerrarLog(TDateTime pDtHorInic, TDateTime &pDtHorFina);

  // Next number of a numbered table for a company: pDataIn = [company, table, column]; runs on
  // DBGnLibre.
  int32_t GenerarRMT(const Variant &pDataIn);

  // Flags log: a line in the flags file (opened for appending by InicBanderas), then a numbered
  // GN_DLOGF row on DBGnLibre.
  errorlog::TArchivoTexto &gTxArcBand = FBanderas.gTxArcBand;
  bool &gBoBanderasAbierto = FBanderas.gBoBanderasAbierto;
  std::unique_ptr<SQuery> &gQrTemporalB = FBanderas.gQrTemporalB;
  Variant &gDataIB = FBanderas.gDataIB;
  void InicBanderas(const QString &pStArchivoBanderas, SDatabase *pDataBase,
                    const QString &pStCodUsua, TDateTime pDtFecProc);
  void GenerarBandera(const QString &pStMenBand);
  void CerrarBanderas(TDateTime pDtHorInic, TDateTime pDtHorFina);

  // Output file names.
  QString GenerarSecuenciaArchivo(const QString &pStFileName, bool pBoUseExist);
  void GenerarSecuenciaArchivo(const QString &pStFileName, const QString &pStFileExt,
                               QString &pStArchivoError);
  bool ArchivoenUso(const QString &pStFileName);

  // ---- end of error log section ----

  // ---- Lookup helpers ----

  // ---- end of lookup section ----

  // ---- Log cleanup and error report ----

  // ---- end of report section ----

private:
  // ---- state of the connection section ----

  // ---- state of the error log section ----
  // Points every SQL query of the data module (the error log's among them) at a connection.
  void ApuntarConsultas(SDatabase *pDataBase);

  // ---- state of the report section ----
};

} // namespace nm

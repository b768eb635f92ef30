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
#include <QStringList>

class QTableView;

namespace nm {

class SClientDataSet;
class SDCOMConnection;
class TDataSet;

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

  // Names of a country, department, municipality and locality for their codes. The four tables
  // are read once through the application server's provider "DtsPTemporal" (the first call's
  // connection; later calls search the cached rows); a code not found gives "NO EXISTE", and a
  // locality that is null, or 0 and not found, the empty text. Errors of opening the datasets
  // propagate; outputs not yet reached keep their values.
  void LocalQuerys(SDCOMConnection *DComConnection, const Variant &Pais, const Variant &Dpto,
                   const Variant &Mpio, const Variant &Loca, QString &NomPais, QString &NomDpto,
                   QString &NomMpio, QString &NomLoca);
  // The same kind of names from the server's DiviPol, written as texts into the named fields of
  // a dataset being edited or inserted (null values are sent as 0). The server's message is
  // raised when it answers other than 0, and nothing is written.
  void DiviPol(SDCOMConnection *DComConnection, TDataSet *DataSet, const TVariantList &Valores,
               const QStringList &Campos);
  // Index of the first column of the grid bound to the field (case-sensitive);
  // EStringListError when no column shows it.
  int32_t NumeroColumna(QTableView *Grilla, const QString &NomCampo);
  // The dataset of the same name inside the application's component named like the dataset's
  // owner, when that name has an underscore; the dataset itself otherwise. Null when the
  // component or the dataset is not there; EDatabaseError when the component found is not a
  // dataset.
  TDataSet *BuscarDataset(TDataSet *pDataset);

  // The geographic datasets of LocalQuerys, created on first use and owned by the module.
  SClientDataSet *QryPais = nullptr;
  SClientDataSet *QryDpto = nullptr;
  SClientDataSet *QryMpio = nullptr;
  SClientDataSet *QryLoca = nullptr;

  // ---- end of lookup section ----

  // ---- Log cleanup and error report ----

  // Delete a run's traces on the application server of pDcomCnction (not owned) through its
  // EjecutarSQL: the error log rows and header of the run (user and program compared trimmed and
  // without regard to case), or its process registry rows. A refused statement raises its error
  // with the server's message; errors of the call itself propagate as they are.
  void LimpiarLogErrores(SDCOMConnection *pDcomCnction, int16_t pSmCodEmpr, int32_t pInSessionID,
                         const QString &pStCodUsua, const QString &pStCodProg);
  void LimpiarRegistroProc(SDCOMConnection *pDcomCnction, int16_t pSmCodEmpr, int32_t pInSessionID,
                           const QString &pStCodUsua, const QString &pStCodProg);

  // The run's server log, read through the provider DtsPGnDloge of the report's server.
  SClientDataSet QryGnDloge;
  // The packet CopiarErrores loads (one long text field TEX_EROR).
  SClientDataSet CdsRptErrorAux;

  // Prints the run's error report (the preview, read-only; printing goes to the default
  // printer): the company heading of pQryGnEmpre (not owned; its current row), the client list
  // and the run's server log rows for gSmCodigoEmpresa and pInSessionID, read from the server
  // that feeds pQryGnEmpre. pBoCliente is accepted and not used: both lists always print.
  // Errors of the provider and of the report propagate; the report is then not shown.
  void GenerarRptError(int32_t pInSessionID, SClientDataSet *pQryGnEmpre, bool pBoCliente);
  // Appends the TEX_EROR texts of an XML data packet to the client list.
  void CopiarErrores(const QString &pStErrores);
  // The report's variable handler: gStCodUsua, gStNomProg, gStTituloReporte, gStRptDefinicion.
  void RptErroresGetValue(const QString &VarName, Variant &Value) const;

  // ---- end of report section ----

private:
  // ---- state of the connection section ----

  // ---- state of the error log section ----
  // Points every SQL query of the data module (the error log's among them) at a connection.
  void ApuntarConsultas(SDatabase *pDataBase);

  // ---- state of the report section ----
};

} // namespace nm

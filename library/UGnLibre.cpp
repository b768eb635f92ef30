#include "library/UGnLibre.h"

#include "framework/data/SClientDataSet.h"
#include "library/data/ConexionLibreria.h"
#include "library/data/NombresArchivo.h"
#include "library/data/OrdenConsulta.h"
#include "library/data/ReConsulta.h"
#include "library/data/SecuenciaTabla.h"
#include "platform/Exception.h"

namespace nm {

TDtmGnLibre::TDtmGnLibre(QObject *owner) : QObject(owner) {
  // ---- construction of the connection section ----
  DBGnLibre.setObjectName(QStringLiteral("DBGnLibre"));
  DBGnLibre.SetLoginPrompt(false);
  DBGnLibre.STransac = false;
  DBGnLibre.SIsolationLevel = 0;
  DBGnLibre.AfterConnect = [this](SDatabase &sender) { DBGnLibreAfterConnect(sender); };
  // ---- construction of the error log section ----
}

TDtmGnLibre::~TDtmGnLibre() = default;

// ---- calendar section ----

uint16_t TDtmGnLibre::Year(TDateTime pTDFecha) const {
  return calendar::Year(pTDFecha);
}
uint16_t TDtmGnLibre::Month(TDateTime pTDFecha) const {
  return calendar::Month(pTDFecha);
}
uint16_t TDtmGnLibre::Day(TDateTime pTDFecha) const {
  return calendar::Day(pTDFecha);
}

TDateTime TDtmGnLibre::EneroPrimero(TDateTime pDTFecha) const {
  return calendar::EneroPrimero(pDTFecha);
}

TDateTime TDtmGnLibre::DiciembreUltimo(TDateTime pDTFecha) const {
  return calendar::DiciembreUltimo(pDTFecha);
}

TDateTime TDtmGnLibre::PrimerDiaDelMes(TDateTime pDTFecha) const {
  return calendar::PrimerDiaDelMes(pDTFecha);
}

TDateTime TDtmGnLibre::UltimoDiaDelMes(TDateTime pDTFecha) const {
  return calendar::UltimoDiaDelMes(pDTFecha);
}

bool TDtmGnLibre::EsBisiesto(uint16_t Year) const {
  return calendar::EsBisiesto(Year);
}

void TDtmGnLibre::ValidarLimFecCalCom(uint16_t &pWoYear, uint16_t &pWoMonth,
                                      uint16_t &pWoDay) const {
  calendar::ValidarLimFecCalCom(pWoYear, pWoMonth, pWoDay);
}

void TDtmGnLibre::ValidarLimFecCalComInic(uint16_t &pWoYear, uint16_t &pWoMonth,
                                          uint16_t &pWoDay) const {
  calendar::ValidarLimFecCalComInic(pWoYear, pWoMonth, pWoDay);
}

int16_t TDtmGnLibre::DiasEntre(TDateTime pDTFechaIni, TDateTime pDTFechaFin,
                               const QString &pStTipoDeCalentario) const {
  return calendar::DiasEntre(pDTFechaIni, pDTFechaFin, pStTipoDeCalentario);
}

int16_t TDtmGnLibre::DiasEntreConsol(TDateTime pDTFechaIni, TDateTime pDTFechaFin,
                                     const QString &pStTipoDeCalentario) const {
  return calendar::DiasEntreConsol(pDTFechaIni, pDTFechaFin, pStTipoDeCalentario);
}

TDateTime TDtmGnLibre::EncodeDateC(int16_t pSmAno, int16_t pSmMes, int16_t pSmDia) const {
  return calendar::EncodeDateC(pSmAno, pSmMes, pSmDia);
}

TDateTime TDtmGnLibre::SumaAFecha(int16_t pSmCantidad, QChar pChUnidad, TDateTime pTDFecha,
                                  bool pBoAjusteUnDia) const {
  return calendar::SumaAFecha(pSmCantidad, pChUnidad, pTDFecha, pBoAjusteUnDia);
}

TDateTime TDtmGnLibre::SumaAFechaComerc(int16_t pSmCantidad, QChar pChUnidad, TDateTime pTDFecha,
                                        bool pBoAjusteUnDia, QChar pChTipoCalen) const {
  return calendar::SumaAFechaComerc(pSmCantidad, pChUnidad, pTDFecha, pBoAjusteUnDia, pChTipoCalen);
}

TDateTime TDtmGnLibre::Cronometro(uint8_t pByCronometro, QChar pChAccion) const {
  return timing::Cronometro(pByCronometro, pChAccion);
}

void TDtmGnLibre::IniciarCronometro(uint8_t pByCronometro) const {
  timing::IniciarCronometro(pByCronometro);
}

TDateTime TDtmGnLibre::GetTiempoCronometro(uint8_t pByCronometro) const {
  return timing::GetTiempoCronometro(pByCronometro);
}

TDateTime TDtmGnLibre::SumaATiempo(int16_t pSmCantidad, QChar pChUnidad,
                                   TDateTime pTDTiempo) const {
  return timing::SumaATiempo(pSmCantidad, pChUnidad, pTDTiempo);
}

QString TDtmGnLibre::TimeEllapsed(TDateTime pDtHorInic, TDateTime pDtHorFina) const {
  return timing::TimeEllapsed(pDtHorInic, pDtHorFina);
}

long double TDtmGnLibre::RedondearFloat(long double pExNumero, int16_t pSmPotenciaDiez) const {
  return rounding::RedondearFloat(pExNumero, pSmPotenciaDiez);
}

long double TDtmGnLibre::RedondearValor(long double pNumeroARedondear, int32_t pNumeroDeRedondeo,
                                        TTipoRedondeo pTipoRedondeo) const {
  return rounding::RedondearValor(pNumeroARedondear, pNumeroDeRedondeo, pTipoRedondeo);
}

long double TDtmGnLibre::RedondearVenez(long double pExNumero) const {
  return rounding::RedondearVenez(pExNumero);
}

long double TDtmGnLibre::FormatearFloat(const QString &pStFormato, long double pExNumero) const {
  return formatting::FormatearFloat(pStFormato, pExNumero);
}

QString TDtmGnLibre::FStFormatearFlotante(long double PExValFlot) const {
  return formatting::FStFormatearFlotante(PExValFlot);
}

QString TDtmGnLibre::FormatFloatDef(const QString &Format, const Variant &Value,
                                    long double Default) const {
  return formatting::FormatFloatDef(Format, Value, Default);
}

QString TDtmGnLibre::FormatearNumero(long double pExNumero, const QString &pStSeparador,
                                     int16_t pSmDecimales) const {
  return formatting::FormatearNumero(pExNumero, pStSeparador, pSmDecimales);
}

QString TDtmGnLibre::CorregirLongitud(int16_t pSmLongitud, const QString &pStCadena,
                                      QChar pChTruncamiento, QChar pChRelleno,
                                      QChar pChJustificacion) const {
  return formatting::CorregirLongitud(pSmLongitud, pStCadena, pChTruncamiento, pChRelleno,
                                      pChJustificacion);
}

QString TDtmGnLibre::FormatearFecha(TDateTime pTDFecha, const QString &pStFormato) const {
  return formatting::FormatearFecha(pTDFecha, pStFormato);
}

QString TDtmGnLibre::NombreMes(int16_t pSmMes, QChar pChTipo) const {
  return formatting::NombreMes(pSmMes, pChTipo);
}

bool TDtmGnLibre::EsFecha(const Variant &pVrFecha) const {
  return formatting::EsFecha(pVrFecha);
}

bool TDtmGnLibre::EsNumero(const Variant &pVrNumero) const {
  return formatting::EsNumero(pVrNumero);
}

TArrayVar TDtmGnLibre::IntersecRangNum(const Variant &pVrRango1Izq, const Variant &pVrRango1Der,
                                       const Variant &pVrRango2Izq,
                                       const Variant &pVrRango2Der) const {
  return formatting::IntersecRangNum(pVrRango1Izq, pVrRango1Der, pVrRango2Izq, pVrRango2Der);
}

TArrayPalabras TDtmGnLibre::SepararPalabras(const QString &pStFrase) const {
  return texts::SepararPalabras(pStFrase);
}

QString TDtmGnLibre::SentenciaWhere(const SClientDataSet *pQry) const {
  if (pQry == nullptr)
    throw Exception(QStringLiteral("SentenciaWhere: no se indicó el conjunto de datos"));
  return texts::SentenciaWhere(pQry->CommandText());
}

QString TDtmGnLibre::SentenciaWhere(const QString &pStCommandText) const {
  return texts::SentenciaWhere(pStCommandText);
}

// ---- end of calendar section ----

// ---- connection section ----

void TDtmGnLibre::DBGnLibreAfterConnect(SDatabase &) {
  data::AplicarSentenciasSesion(DBGnLibre);
}

int16_t TDtmGnLibre::VersionMSSQL() const {
  return data::VersionMSSQL();
}

QString TDtmGnLibre::FechaServidor(TDateTime pDTFecha) const {
  return data::FechaServidor(pDTFecha);
}

void TDtmGnLibre::ReConsultar(SClientDataSet &pQry, const TVariantList &pVaParams) {
  data::ReConsultar(pQry, pQry.Params(), pVaParams, false);
}

void TDtmGnLibre::ReConsultar(SQuery &pQry, const TVariantList &pVaParams) {
  data::ReConsultar(pQry, pQry.Params(), pVaParams, false);
}

void TDtmGnLibre::ReConsultar(SClientDataSet &pQry, const TVariantList &pVaParams, bool pBoForzar) {
  data::ReConsultar(pQry, pQry.Params(), pVaParams, pBoForzar);
}

void TDtmGnLibre::ReConsultar(SQuery &pQry, const TVariantList &pVaParams, bool pBoForzar) {
  data::ReConsultar(pQry, pQry.Params(), pVaParams, pBoForzar);
}

void TDtmGnLibre::VerOrden(SQuery &pQuery, const QString &pStFiltro) {
  data::VerOrden(pQuery, pStFiltro);
}

// ---- end of connection section ----

// ---- error log section ----

void TDtmGnLibre::ApuntarConsultas(SDatabase *pDataBase) {
  for (SQuery *query : findChildren<SQuery *>())
    query->SetDatabase(pDataBase);
}

void TDtmGnLibre::InicLog(const QString &pStNomProg, int16_t pSmCodigoEmpresa, int32_t pInSessionID,
                          SDatabase *pDataBase, const QString &pStCodUsua, TDateTime pDtFecProc,
                          const QString &pStSqlQbe, int32_t pInThreadID) {
  ApuntarConsultas(pDataBase);
  FLogErrores.InicLog(pStNomProg, pSmCodigoEmpresa, pInSessionID, pDataBase, pStCodUsua, pDtFecProc,
                      pStSqlQbe, pInThreadID);
}

void TDtmGnLibre::InicLogCache(const QString &pStNomProg, int16_t pSmCodigoEmpresa,
                               int32_t pInSessionID, SDatabase *pDataBase,
                               const QString &pStCodUsua, TDateTime pDtFecProc,
                               const QString &pStSqlQbe, int32_t pInThreadID) {
  ApuntarConsultas(pDataBase);
  FLogErrores.InicLogCache(pStNomProg, pSmCodigoEmpresa, pInSessionID, pDataBase, pStCodUsua,
                           pDtFecProc, pStSqlQbe, pInThreadID);
}

void TDtmGnLibre::InicLog() {
  FLogErrores.InicLog();
}

void TDtmGnLibre::GrabarLog(const Variant &pVaCodigo, const QString &pStMenErro) {
  FLogErrores.GrabarLog(pVaCodigo, pStMenErro);
}

void TDtmGnLibre::GrabarLogQ2(const QString &pStMenErro) {
  FLogErrores.GrabarLogQ2(pStMenErro);
}

void TDtmGnLibre::GrabarLogCli(const Variant &pVaCodigo, const QString &pStMenErro) {
  FLogErrores.GrabarLogCli(pVaCodigo, pStMenErro);
}

void TDtmGnLibre::GrabarLogQ2Cli(const QString &pStMenErro) {
  FLogErrores.GrabarLogQ2Cli(pStMenErro);
}

void TDtmGnLibre::AplicarLogCache() {
  FLogErrores.AplicarLogCache();
}

void TDtmGnLibre::GrabarTitulo(const QString &pStMenErro) {
  FLogErrores.GrabarTitulo(pStMenErro);
}

void TDtmGnLibre::CerrarLog(TDateTime pDtHorInic, TDateTime &pDtHorFina) {
  FLogErrores.CerrarLog(pDtHorInic, pDtHorFina);
}

int32_t TDtmGnLibre::GenerarRMT(const Variant &pDataIn) {
  return data::GenerarRMT(DBGnLibre, pDataIn);
}

void TDtmGnLibre::InicBanderas(const QString &pStArchivoBanderas, SDatabase *pDataBase,
                               const QString &pStCodUsua, TDateTime pDtFecProc) {
  ApuntarConsultas(pDataBase);
  FBanderas.InicBanderas(pStArchivoBanderas, pStCodUsua, pDtFecProc);
}

void TDtmGnLibre::GenerarBandera(const QString &pStMenBand) {
  FBanderas.GenerarBandera(pStMenBand);
}

void TDtmGnLibre::CerrarBanderas(TDateTime pDtHorInic, TDateTime pDtHorFina) {
  FBanderas.CerrarBanderas(pDtHorInic, pDtHorFina);
}

QString TDtmGnLibre::GenerarSecuenciaArchivo(const QString &pStFileName, bool pBoUseExist) {
  return data::GenerarSecuenciaArchivo(pStFileName, pBoUseExist);
}

void TDtmGnLibre::GenerarSecuenciaArchivo(const QString &pStFileName, const QString &pStFileExt,
                                          QString &pStArchivoError) {
  data::GenerarSecuenciaArchivo(pStFileName, pStFileExt, pStArchivoError);
}

bool TDtmGnLibre::ArchivoenUso(const QString &pStFileName) {
  return data::ArchivoenUso(pStFileName);
}

// ---- end of error log section ----

// ---- lookup section ----

// ---- end of lookup section ----

// ---- report section ----

// ---- end of report section ----

} // namespace nm

/*
 * Puts one data module in front of the library's calendar, timing, rounding, formatting, text,
 * connection, log and report helpers. The short forwarding methods leave the work to those
 * helpers; what is kept here is the shared state (connection, log, flags and datasets) together
 * with the geography lookups, the dataset search, the log cleanup and the report run. InicLog,
 * InicLogCache and InicBanderas first point the owned queries at the given database. For a report,
 * CopiarErrores adds packets to the client list, then GenerarRptError reads the session's server
 * log and lays out both.
 */
#include "library/UGnLibre.h"

#include "framework/data/DataSource.h"
#include "framework/data/SClientDataSet.h"
#include "framework/remote/SDCOMConnection.h"
#include "framework/ui/Forms.h"
#include "library/ReporteErrores.h"
#include "library/RptErrores.h"
#include "library/data/ConexionLibreria.h"
#include "library/data/NombresArchivo.h"
#include "library/data/OrdenConsulta.h"
#include "library/data/ReConsulta.h"
#include "library/data/SecuenciaTabla.h"
#include "library/data/Statements.h"
#include "platform/Exception.h"
#include "platform/Strings.h"

#include <QApplication>
#include <QTableView>

namespace nm {

// Only sets up the members; neither the connection nor a dataset is opened here.
TDtmGnLibre::TDtmGnLibre(QObject *owner) : QObject(owner) {
  // ---- construction of the connection section ----
  DBGnLibre.setObjectName(QStringLiteral("DBGnLibre"));
  DBGnLibre.SetLoginPrompt(false);
  DBGnLibre.STransac = false;
  DBGnLibre.SIsolationLevel = 0;
  // The handler runs after the connection is made, so the session statements are applied again on
  // a reconnect. It captures this, which is sound because DBGnLibre is a member of the same
  // object.
  DBGnLibre.AfterConnect = [this](SDatabase &sender) { DBGnLibreAfterConnect(sender); };
  // ---- construction of the error log section ----
  // ---- construction of the report section ----
  QryGnDloge.SetName(QStringLiteral("QryGnDloge"));
  QryGnDloge.SetProviderName(QStringLiteral("DtsPGnDloge"));
  // The parameters are created by hand because GenerarRptError looks them up by name before the
  // dataset is first opened.
  QryGnDloge.Params().CreateParam(TFieldType::ftSmallint, QStringLiteral("PSM_COD_EMPR"));
  QryGnDloge.Params().CreateParam(TFieldType::ftInteger, QStringLiteral("PIN_RMT_LOGP"));
  QryGnDloge.Params().CreateParam(TFieldType::ftString, QStringLiteral("PST_COD_PROG"));
  CdsRptErrorAux.SetName(QStringLiteral("CdsRptErrorAux"));
}

TDtmGnLibre::~TDtmGnLibre() = default;

// ---- calendar section ----

uint16_t TDtmGnLibre::Year(TDateTime pTDFecha) const {
  // The calendar:: prefix is needed here and in the forwarders below: inside the class a plain
  // Year would name this method and call itself without end.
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

// The parameter Year hides the method of the same name within this body.
bool TDtmGnLibre::EsBisiesto(uint16_t Year) const {
  return calendar::EsBisiesto(Year);
}

// The three parts are references, so the helper can correct the caller's own variables; pass
// copies if the original date is still needed.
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

// No member is read or changed, so any stopwatch state lives with the timing helpers and not in
// this module. Two data modules using the same stopwatch number are therefore not kept apart by
// this class.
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

// Returns a number, not text; callers who want the formatted string need one of the methods below
// that return QString.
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

// Truncation, fill and justification are three QChar arguments in a row, so the compiler cannot
// notice a swapped pair.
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

// Works on the dataset's command text alone: its filter and its parameter values play no part. A
// null pointer raises an exception before anything is read.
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
  // Uses the member instead of the sender; the two are the same object, since the constructor
  // hooks this handler to DBGnLibre only.
  data::AplicarSentenciasSesion(DBGnLibre);
}

int16_t TDtmGnLibre::VersionMSSQL() const {
  return data::VersionMSSQL();
}

QString TDtmGnLibre::FechaServidor(TDateTime pDTFecha) const {
  return data::FechaServidor(pDTFecha);
}

// The four overloads end in the same helper, which gets the dataset and its parameter list
// separately and so serves both dataset classes. The two without pBoForzar pass false, so a caller
// who needs the forced form has to ask for it.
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

// The queries are switched before the log starts, so they already use pDataBase when the log does
// its first work. The switch covers every owned query, and the latest call of InicLog,
// InicLogCache or InicBanderas with a database decides for all of them.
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

// Takes no database and leaves the queries on the one they already have.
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

// pDtHorFina is a reference, so the log can hand an end time back to the caller. CerrarBanderas
// takes its end time by value and cannot.
void TDtmGnLibre::CerrarLog(TDateTime pDtHorInic, TDateTime &pDtHorFina) {
  FLogErrores.CerrarLog(pDtHorInic, pDtHorFina);
}

// Runs on the module's own connection, DBGnLibre, even when InicLog was given a different
// database.
int32_t TDtmGnLibre::GenerarRMT(const Variant &pDataIn) {
  return data::GenerarRMT(DBGnLibre, pDataIn);
}

void TDtmGnLibre::InicBanderas(const QString &pStArchivoBanderas, SDatabase *pDataBase,
                               const QString &pStCodUsua, TDateTime pDtFecProc) {
  // FBanderas is not given the database; pDataBase serves only to switch the owned queries, which
  // include those used until now with another log database.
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

// Unlike the overload above, this one returns its result through pStArchivoError, so the caller's
// variable is the output.
void TDtmGnLibre::GenerarSecuenciaArchivo(const QString &pStFileName, const QString &pStFileExt,
                                          QString &pStArchivoError) {
  data::GenerarSecuenciaArchivo(pStFileName, pStFileExt, pStArchivoError);
}

bool TDtmGnLibre::ArchivoenUso(const QString &pStFileName) {
  return data::ArchivoenUso(pStFileName);
}

// ---- end of error log section ----

// ---- lookup section ----

namespace {

const QString kNoExiste = QStringLiteral("NO EXISTE");

// One lookup level: the dataset's name and the filter that keeps only rows whose own code is above
// zero.
struct GeoDef {
  const char *name;
  const char *filter;
};

// Declares the fields the lookups read, so they keep their types and labels whatever the
// database reports.
void declareGeoFields(SClientDataSet &ds, int level) {
  // The level is the index used in LocalQuerys: 0 country, 1 department, 2 municipality, 3
  // locality. Clearing first means that level 3, which returns early, ends with no declared
  // fields.
  TFieldDefs &defs = ds.FieldDefs();
  defs.Clear();
  if (level == 0) {
    defs.Add(QStringLiteral("cod_pais"), TFieldType::ftSmallint);
    defs.Add(QStringLiteral("nom_pais"), TFieldType::ftString, 40);
    defs.Add(QStringLiteral("abr_pais"), TFieldType::ftString, 8);
    defs.Add(QStringLiteral("ind_pais"), TFieldType::ftInteger);
    defs.Add(QStringLiteral("cod_mone"), TFieldType::ftSmallint);
    defs.Add(QStringLiteral("act_usua"), TFieldType::ftString, 8);
    defs.Add(QStringLiteral("act_hora"), TFieldType::ftDateTime);
    defs.Add(QStringLiteral("act_esta"), TFieldType::ftString, 1);
    return;
  }
  if (level == 3)
    return; // the locality dataset has no fixed field list
  defs.Add(QStringLiteral("cod_pais"), TFieldType::ftSmallint);
  defs.Add(QStringLiteral("cod_dpto"), TFieldType::ftSmallint);
  // Level 1 gets cod_pais, cod_dpto and nom_mpio; level 2 has cod_mpio as well. Both keep their
  // name in nom_mpio, which is why the department lookup reads that column.
  if (level == 2)
    defs.Add(QStringLiteral("cod_mpio"), TFieldType::ftSmallint);
  defs.Add(QStringLiteral("nom_mpio"), TFieldType::ftString, 30);
}

// Called after Open, when the field objects can be found. A field that is not there is skipped
// without an error, and levels 2 and 3 get no labels.
void labelGeoFields(SClientDataSet &ds, int level) {
  auto label = [&ds](const char *field, const char *text) {
    if (TField *f = ds.FindField(QString::fromLatin1(field)))
      f->SetDisplayLabel(QString::fromUtf8(text));
  };
  if (level == 0) {
    label("cod_pais", "Pais");
    label("nom_pais", "Nombre Pais");
  } else if (level == 1) {
    label("nom_mpio", "Nombre Departamento");
  }
}

// A successful Locate leaves the cursor on the found row, and the name is read from there. A row
// with a blank name gives an empty string, not NO EXISTE.
QString nameOrMissing(SClientDataSet &ds, const QString &keys, const Variant &values,
                      const char *field) {
  return ds.Locate(keys, values) ? ds.FieldByName(QString::fromLatin1(field)).AsString()
                                 : kNoExiste;
}

} // namespace

// Creates and opens the four datasets on first use and keeps them for later calls, which then only
// search. The three upper names come back as text or NO EXISTE; the locality is optional and may
// come back empty.
void TDtmGnLibre::LocalQuerys(SDCOMConnection *DComConnection, const Variant &Pais,
                              const Variant &Dpto, const Variant &Mpio, const Variant &Loca,
                              QString &NomPais, QString &NomDpto, QString &NomMpio,
                              QString &NomLoca) {
  // The provider's statements, one per level, in this order.
  static const GeoDef defs[4] = {{"QryPais", "cod_pais > 0"},
                                 {"QryDpto", "cod_dpto > 0"},
                                 {"QryMpio", "cod_mpio > 0"},
                                 {"QryLoca", "cod_loca > 0"}};
  const TProviderDef *geografia = FindProvider(QStringLiteral("DtsPTemporal"));
  // The order must match defs and the provider's statements, because one index selects from all
  // three.
  SClientDataSet **sets[4] = {&QryPais, &QryDpto, &QryMpio, &QryLoca};
  for (int level = 0; level < 4; ++level) {
    // A reference to the member pointer, so the dataset created below is stored in the member and
    // found again on the next call.
    SClientDataSet *&ds = *sets[level];
    if (!ds) {
      // The module is the owner, so the dataset is deleted along with it.
      ds = new SClientDataSet(this);
      ds->SetName(QString::fromLatin1(defs[level].name));
      ds->SetCommandText(geografia->statements.at(static_cast<size_t>(level)).text);
      ds->SetFilter(QString::fromLatin1(defs[level].filter));
      ds->SetFiltered(true);
    }
    // An open dataset is used as it stands: its rows are not fetched again, and DComConnection is
    // not applied to it. To see changed data it has to be closed first.
    if (ds->Active())
      continue;
    // Connection, provider and field definitions have to be in place before Open; the labels wait
    // until afterwards because they need the fields.
    ds->SetRemoteServer(DComConnection);
    ds->SetProviderName(QStringLiteral("DtsPTemporal"));
    declareGeoFields(*ds, level);
    ds->Open();
    labelGeoFields(*ds, level);
  }
  NomPais = nameOrMissing(*QryPais, QStringLiteral("cod_pais"), Pais, "nom_pais");
  // Key names and values pair up by position: Pais 57 and Dpto 11 look for the row with cod_pais
  // 57 and cod_dpto 11.
  NomDpto = nameOrMissing(*QryDpto, QStringLiteral("cod_pais;cod_dpto"), VarArrayOf({Pais, Dpto}),
                          "nom_mpio");
  NomMpio = nameOrMissing(*QryMpio, QStringLiteral("cod_pais;cod_dpto;cod_mpio"),
                          VarArrayOf({Pais, Dpto, Mpio}), "nom_mpio");
  NomLoca = QString();
  // A null locality leaves the name empty. Otherwise it is searched; if nothing is found, an empty
  // value or 0 counts as not given and stays blank, while a code such as 9 gives NO EXISTE.
  if (!VarIsNull(Loca)) {
    if (QryLoca->Locate(QStringLiteral("cod_pais;cod_dpto;cod_mpio;cod_loca"),
                        VarArrayOf({Pais, Dpto, Mpio, Loca})))
      NomLoca = QryLoca->FieldByName(QStringLiteral("nom_mpio")).AsString();
    else if (!(VarIsEmpty(Loca) || Loca == Variant(int32_t(0))))
      NomLoca = kNoExiste;
  }
}

// Has the application server resolve the codes in Valores, then writes its results to the fields
// named in Campos. Edit and Post are not called here, so putting the dataset in an editable state
// and saving it is up to the caller.
void TDtmGnLibre::DiviPol(SDCOMConnection *DComConnection, TDataSet *DataSet,
                          const TVariantList &Valores, const QStringList &Campos) {
  // Nulls go out as 0. The work is done on a copy, so the caller's list keeps its nulls.
  TVariantList sent;
  sent.reserve(Valores.size());
  for (const Variant &v : Valores)
    sent.push_back(VarIsNull(v) ? Variant(int32_t(0)) : v);
  Variant codes = VarArrayOf(sent);
  Variant results = VarArrayOf(TVariantList{});
  Variant message = Variant(QString());
  if (!DComConnection)
    throw ERemoteError(QStringLiteral("DiviPol: no hay conexión con el servidor de aplicaciones"));
  // A missing dataset is accepted when Campos is empty, as nothing would be written to it.
  if (!DataSet && !Campos.isEmpty())
    throw Exception(QStringLiteral("DiviPol: no se indicó el conjunto de datos"));
  // The arguments are passed by address so that the server can fill in the results and the
  // message.
  const Variant rc =
      DComConnection->AppServer().Invoke(QStringLiteral("DiviPol"), {&codes, &results, &message});
  // Checked before the first field is written, so a refused request leaves the dataset as it was.
  if (rc.AsInteger() != 0)
    throw Exception(VarToStr(message));
  // Results are matched to fields by position, counted from the array's own lower bound: if that
  // is 1, Campos[0] gets element 1 and Campos[1] gets element 2.
  for (int i = 0; i < Campos.size(); ++i)
    DataSet->FieldByName(Campos[i]).SetAsString(VarToStr(results.At(results.LowBound() + i)));
}

// Returns the model's column number, which does not change when the user drags a header section to
// another place. The name is compared exactly, including case, and the first match wins.
int32_t TDtmGnLibre::NumeroColumna(QTableView *Grilla, const QString &NomCampo) {
  QAbstractItemModel *model = Grilla ? Grilla->model() : nullptr;
  const int count = model ? model->columnCount() : 0;
  // The field's name comes through any proxies as header data, so an empty grid finds it too.
  for (int column = 0; column < count; ++column)
    if (model->headerData(column, Qt::Horizontal, TDataSetModel::FieldNameRole).toString() ==
        NomCampo)
      return column;
  // A missing grid or model counts as zero columns and ends here as well, so callers never get a
  // value such as -1 for a field that is not found.
  throw EStringListError(QStringLiteral("Índice de lista fuera de los límites (%1)").arg(count));
}

// Finds the dataset of the same name inside the application component that is named like the
// owner. This search is made only if the owner's name contains an underscore; otherwise, or when
// there is no owner, the dataset passed in is returned. The result can be null, so check it before
// use.
TDataSet *TDtmGnLibre::BuscarDataset(TDataSet *pDataset) {
  if (!pDataset)
    return nullptr;
  const QObject *owner = pDataset->parent();
  const QString ownerName = owner ? owner->objectName() : QString();
  if (!ownerName.contains(QLatin1Char('_')))
    return pDataset;
  for (QObject *component : Application()->Components()) {
    if (!component || component->objectName() != ownerName)
      continue;
    // Searched as a plain QObject so that an object of this name but of another type raises an
    // error below instead of passing for missing. The first component with the owner's name
    // decides; later ones are not tried.
    QObject *found = component->findChild<QObject *>(pDataset->objectName());
    if (!found)
      return nullptr;
    auto *dataset = qobject_cast<TDataSet *>(found);
    if (!dataset)
      throw EDatabaseError(QStringLiteral("Tipo no válido: %1 no es un conjunto de datos")
                               .arg(pDataset->objectName()));
    return dataset;
  }
  return nullptr;
}

// ---- end of lookup section ----

// ---- report section ----

namespace {

// Runs one cleanup statement on the server; a result of 1 is its refusal.
void EjecutarLimpieza(SDCOMConnection *pDcomCnction, const QString &sentencia,
                      const Variant &empresa, int32_t sesion, const QString &usuario,
                      const QString &programa, const QString &prefijoError) {
  if (pDcomCnction == nullptr)
    throw ERemoteError(QStringLiteral("No hay conexión con el servidor de aplicaciones"));
  // The values travel by position: statement, company, session, user, program. The cleanup
  // statements depend on this order.
  Variant datos = VarArrayOf(
      {Variant(sentencia), empresa, Variant(sesion), Variant(usuario), Variant(programa)});
  Variant sinUso;
  QString mensaje;
  const Variant resultado = pDcomCnction->AppServer().EjecutarSQL(datos, sinUso, mensaje);
  // Empty and null results are ruled out first, so AsInteger is asked only for a real value. They
  // count as success, as does any number other than 1.
  if (!resultado.IsEmpty() && !resultado.IsNull() && resultado.AsInteger() == 1)
    throw Exception(prefijoError + mensaje);
}

} // namespace

void TDtmGnLibre::LimpiarLogErrores(SDCOMConnection *pDcomCnction, int16_t pSmCodEmpr,
                                    int32_t pInSessionID, const QString &pStCodUsua,
                                    const QString &pStCodProg) {
  const Variant empresa = Variant(pSmCodEmpr);
  // As the error log writes them (LogErrores), so that the rows are found.
  const QString usuario = UpperCase(Trim(pStCodUsua));
  // A program given as " gnprog " is searched as GNPROG.
  const QString programa = UpperCase(Trim(pStCodProg));
  // The detail rows go before the log rows they belong to. If the server refuses this step, the
  // exception skips the second one and the log rows stay.
  EjecutarLimpieza(pDcomCnction, DeleteLogDetailStatement().text, empresa, pInSessionID, usuario,
                   programa, QStringLiteral("Error al Borrar el Detalle del Log de Errores: "));
  EjecutarLimpieza(pDcomCnction, DeleteLogStatement().text, empresa, pInSessionID, usuario,
                   programa, QStringLiteral("Error al Borrar el Log de Errores: "));
}

void TDtmGnLibre::LimpiarRegistroProc(SDCOMConnection *pDcomCnction, int16_t pSmCodEmpr,
                                      int32_t pInSessionID, const QString &pStCodUsua,
                                      const QString &pStCodProg) {
  // User and program are sent just as given, without the trimming and capitals of
  // LimpiarLogErrores, so the caller must pass them as the registry holds them.
  EjecutarLimpieza(pDcomCnction, DeleteProcessRegistryStatement().text, Variant(pSmCodEmpr),
                   pInSessionID, pStCodUsua, pStCodProg,
                   QStringLiteral("Error al Borrar el Registro del Proceso: "));
}

// Prints the rows now in CdsRptErrores together with the server log of one session, so
// CopiarErrores has to be called beforehand for the client errors to appear. gSmCodigoEmpresa and
// the gSt... members must be set by then too.
void TDtmGnLibre::GenerarRptError(int32_t pInSessionID, SClientDataSet *pQryGnEmpre,
                                  bool /*pBoCliente*/) {
  if (pQryGnEmpre == nullptr)
    throw Exception(QStringLiteral("GenerarRptError: no se indicó el conjunto de datos de la "
                                   "empresa"));
  // The log is read over the same connection as the company dataset.
  QryGnDloge.SetRemoteServer(pQryGnEmpre->RemoteServer());
  // Closed before the parameters change, so that Open fetches the rows of this session and not
  // those of an earlier report.
  QryGnDloge.Close();
  QryGnDloge.ParamByName(QStringLiteral("PSM_COD_EMPR")).SetAsSmallInt(gSmCodigoEmpresa);
  QryGnDloge.ParamByName(QStringLiteral("PIN_RMT_LOGP")).SetAsInteger(pInSessionID);
  QryGnDloge.Open();

  // Read for each report, so a changed settings file takes effect at the next one.
  const report::TPieReporte pie = report::PieDesdeAjustes();
  report::Definition definicion = RptErroresDefinition(pie.lema, pie.fabricante);
  // Bridges the layout's text handler and the Variant one. The Variant starts with the incoming
  // text, so a name that RptErroresGetValue does not know comes back with its value unchanged. It
  // has to be set before the pages are laid out.
  definicion.variables = [this](const QString &name, QString &value) {
    Variant v(value);
    RptErroresGetValue(name, v);
    value = v.AsString();
  };
  const auto paginas = report::PrepararRptErrores(definicion, *pQryGnEmpre, CdsRptErrores,
                                                  QryGnDloge, QDateTime::currentDateTime());
  // activeWindow() is null when no window of the application has the focus; the preview then gets
  // no parent.
  report::MostrarRptErrores(paginas, definicion, QApplication::activeWindow());
}

// Each call adds to the list: packets of 2 and 3 errors leave 5 more rows in CdsRptErrores, while
// CdsRptErrorAux holds only the last packet.
void TDtmGnLibre::CopiarErrores(const QString &pStErrores) {
  report::CopiarErrores(pStErrores, CdsRptErrorAux, CdsRptErrores);
}

void TDtmGnLibre::RptErroresGetValue(const QString &VarName, Variant &Value) const {
  // The order must follow the fields of TVariablesReporte; all four are strings, so a swap would
  // compile. The members are read at each call, so the report shows the values they have during
  // layout.
  report::ValorVariable({gStCodUsua, gStCodProg, gStTituloRpt, gStRptDefinicion}, VarName, Value);
}

// ---- end of report section ----

} // namespace nm

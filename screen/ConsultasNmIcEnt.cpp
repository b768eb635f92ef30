/*
 * Builds the definitions from which the data module creates its client datasets. Consulta looks a
 * provider up in the statement catalogue and merges its first statement, parameters and fields
 * with the screen's own labels. Each accessor runs it on its first call and keeps the result in a
 * local static, so the returned reference stays valid and later calls do no lookup. If the lookup
 * throws, the static stays uninitialised and the next call tries again.
 */
#include "screen/ConsultasNmIcEnt.h"

#include "library/data/Statements.h"
#include "platform/Exception.h"

#include <utility>

namespace nm::nmicent {

namespace {

// The screen's dataset `nombre` over the provider's first statement; `etiquetas` names the
// fields' display labels (by field name).
TConsultaDef Consulta(const char *nombre, const char *proveedor,
                      std::initializer_list<std::pair<const char *, const char *>> etiquetas = {}) {
  const TProviderDef *p = FindProvider(QString::fromLatin1(proveedor));
  // Both cases must stop here, since p is dereferenced and front() needs at least one statement.
  if (!p || p->statements.empty())
    throw Exception(QStringLiteral("El catálogo de sentencias no tiene el proveedor %1")
                        .arg(QString::fromLatin1(proveedor)));
  const TStatementDef &sentencia = p->statements.front();
  TConsultaDef def{QString::fromLatin1(nombre), p->name, sentencia.lines, {}, {}};
  // Login parameters are dropped and the others keep the statement's order.
  for (const TParamDef &param : sentencia.params)
    if (param.rule != TParamRule::LoginCompany && param.rule != TParamRule::LoginUser)
      def.Params.push_back({param.name, param.type});
  for (int i = 0; i < p->fields.Count(); ++i) {
    const TFieldDef &campo = p->fields[i];
    QString etiqueta;
    // The scan has no break, so if a field name were listed twice the last label would win. A
    // label whose name matches no field is silently ignored, and a field without a label keeps an
    // empty one. Labels are read as UTF-8 because they carry accents, as in "Contabilización".
    for (const auto &[nombreCampo, texto] : etiquetas)
      if (campo.Name == QLatin1String(nombreCampo))
        etiqueta = QString::fromUtf8(texto);
    def.Campos.push_back({campo.Name, campo.DataType, campo.Size, etiqueta});
  }
  return def;
}

} // namespace

const TConsultaDef &ConsultaNmIcEnt() {
  // The keys must equal the catalogue's field names: COD_TERC is shown as "Tercero" only if the
  // provider has a field of that name.
  static const TConsultaDef def = Consulta("QryNmIcEnt", "DtsPNmIcEnt",
                                           {{"COD_CONT", "Contabilización"},
                                            {"COD_IPRO", "Proceso"},
                                            {"FEC_PROC", "Fecha Proceso"},
                                            {"COD_CUEN", "Cuenta"},
                                            {"TIP_CONT", "Tipo Contabilización"},
                                            {"NAT_TRAN", "Naturaleza"},
                                            {"COD_CCOS", "Centro de costos"},
                                            {"COD_TERC", "Tercero"},
                                            {"CAM_RELA", "Campo Relacionado"},
                                            {"VAL_TRAN", "Valor"}});
  return def;
}

const TConsultaDef &ConsultaGnEmpre() {
  // Without a label list, Etiqueta stays empty in all of this query's fields.
  static const TConsultaDef def = Consulta("QryGnEmpre", "DtsPGnEmpre");
  return def;
}

const TConsultaDef &ConsultaNmParco() {
  static const TConsultaDef def = Consulta("QryNmParco", "DtsPNmParco");
  return def;
}

const TConsultaDef &ConsultaAgrupado() {
  static const TConsultaDef def = Consulta("QryAgrupado", "DtsPAgrupado");
  return def;
}

const TConsultaDef &ConsultaNmNcmco() {
  static const TConsultaDef def = Consulta("QryNmNcmco", "DtsPNmNcmco");
  return def;
}

const TConsultaDef &ConsultaNmNcrco() {
  static const TConsultaDef def = Consulta("QryNmNcrco", "DtsPNmNcrco");
  return def;
}

const TConsultaDef &ConsultaNmNcipr() {
  static const TConsultaDef def = Consulta("QryNmNcipr", "DtsPNmNcipr");
  return def;
}

const TConsultaDef &ConsultaNmBepro() {
  static const TConsultaDef def = Consulta("QryNmBepro", "DtsPNmBepro");
  return def;
}

} // namespace nm::nmicent

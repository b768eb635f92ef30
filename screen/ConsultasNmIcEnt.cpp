#include "screen/ConsultasNmIcEnt.h"

namespace nm::nmicent {

namespace {

using T = TTipoDato;

QString S(const char *utf8) {
  return QString::fromUtf8(utf8);
}

} // namespace

const TConsultaDef &ConsultaNmIcEnt() {
  static const TConsultaDef def{S("QryNmIcEnt"),
                                S("DtsPNmIcEnt"),
                                {S("SELECT COD_CONT, COD_IPRO, FEC_PROC, COD_CUEN, TIP_CONT,"),
                                 S("NAT_TRAN, COD_CCOS, COD_TERC, CAM_RELA, VAL_TRAN"),
                                 S("FROM NM_NCMOV"), S("WHERE (FEC_PROC >= :P_FEC_INIC) AND"),
                                 S("(FEC_PROC <= :P_FEC_FINA) AND"), S("(NRO_DOCU = :P_NRO_DOCU)")},
                                {{S("P_FEC_INIC"), T::DateTime},
                                 {S("P_FEC_FINA"), T::DateTime},
                                 {S("P_NRO_DOCU"), T::String}},
                                {{S("COD_CONT"), T::Smallint, 0, S("Contabilización")},
                                 {S("COD_IPRO"), T::Smallint, 0, S("Proceso")},
                                 {S("FEC_PROC"), T::DateTime, 0, S("Fecha Proceso")},
                                 {S("COD_CUEN"), T::FixedString, 30, S("Cuenta")},
                                 {S("TIP_CONT"), T::FixedString, 1, S("Tipo Contabilización")},
                                 {S("NAT_TRAN"), T::FixedString, 1, S("Naturaleza")},
                                 {S("COD_CCOS"), T::Smallint, 0, S("Centro de costos")},
                                 {S("COD_TERC"), T::Float, 0, S("Tercero")},
                                 {S("CAM_RELA"), T::FixedString, 20, S("Campo Relacionado")},
                                 {S("VAL_TRAN"), T::Float, 0, S("Valor")}}};
  return def;
}

const TConsultaDef &ConsultaGnEmpre() {
  static const TConsultaDef def{
      S("QryGnEmpre"),
      S("DtsPGnEmpre"),
      {S("SELECT NIT_EMPR,COD_DIFL"), S("FROM GN_EMPRE"), S("WHERE (COD_EMPR = :P_COD_EMPR)")},
      {{S("P_COD_EMPR"), T::Smallint}},
      {{S("NIT_EMPR"), T::Float, 0, {}}, {S("COD_DIFL"), T::Smallint, 0, {}}}};
  return def;
}

const TConsultaDef &ConsultaNmParco() {
  static const TConsultaDef def{
      S("QryNmParco"),
      S("DtsPNmParco"),
      {S("SELECT COD_INTC"), S("FROM NM_PARCO"), S("WHERE (COD_EMPR = :P_COD_EMPR)")},
      {{S("P_COD_EMPR"), T::Smallint}},
      {{S("COD_INTC"), T::Smallint, 0, {}}}};
  return def;
}

const TConsultaDef &ConsultaAgrupado() {
  static const TConsultaDef def{S("QryAgrupado"),
                                S("DtsPAgrupado"),
                                {S("SELECT TIP_CONT, COD_CONT, COD_IPRO, FEC_PROC,"),
                                 S("COD_CUEN, NAT_TRAN, COD_CCOS, COD_TERC,"),
                                 S("SUM (VAL_TRAN) AS VAL_TRAN"), S("FROM NM_NCMOV"),
                                 S("WHERE (FEC_PROC >= :P_FEC_INIC) AND"),
                                 S("(FEC_PROC <= :P_FEC_FINA) AND"), S("(NRO_DOCU = :P_NRO_DOCU)"),
                                 S("GROUP BY TIP_CONT, COD_CONT, COD_IPRO, FEC_PROC,"),
                                 S("COD_CUEN, NAT_TRAN, COD_CCOS, COD_TERC")},
                                {{S("P_FEC_INIC"), T::DateTime},
                                 {S("P_FEC_FINA"), T::DateTime},
                                 {S("P_NRO_DOCU"), T::String}},
                                {{S("TIP_CONT"), T::FixedString, 1, {}},
                                 {S("COD_CONT"), T::Smallint, 0, {}},
                                 {S("COD_IPRO"), T::Smallint, 0, {}},
                                 {S("FEC_PROC"), T::DateTime, 0, {}},
                                 {S("COD_CUEN"), T::FixedString, 30, {}},
                                 {S("NAT_TRAN"), T::FixedString, 1, {}},
                                 {S("COD_CCOS"), T::Smallint, 0, {}},
                                 {S("COD_TERC"), T::Float, 0, {}},
                                 {S("VAL_TRAN"), T::Float, 0, {}}}};
  return def;
}

const TConsultaDef &ConsultaNmNcmco() {
  static const TConsultaDef def{S("QryNmNcmco"),
                                S("DtsPNmNcmco"),
                                {S("SELECT MAN_CCOS"), S("FROM NM_NCMCO"),
                                 S("WHERE (COD_EMPR = :P_COD_EMPR) AND"),
                                 S("(COD_CONT = :P_COD_CONT) AND"), S("(COD_CUEN = :P_COD_CUEN)")},
                                {{S("P_COD_EMPR"), T::Smallint},
                                 {S("P_COD_CONT"), T::Smallint},
                                 {S("P_COD_CUEN"), T::String}},
                                {{S("MAN_CCOS"), T::FixedString, 1, {}}}};
  return def;
}

const TConsultaDef &ConsultaNmNcrco() {
  static const TConsultaDef def{S("QryNmNcrco"),
                                S("DtsPNmNcrco"),
                                {S("SELECT COD_CREL"), S("FROM NM_NCRCO"),
                                 S("WHERE (COD_EMPR = :P_COD_EMPR) AND"),
                                 S("(COD_CONT = :P_COD_CONT) AND"), S("(COD_CCOS = :P_COD_CCOS)")},
                                {{S("P_COD_EMPR"), T::Smallint},
                                 {S("P_COD_CONT"), T::Smallint},
                                 {S("P_COD_CCOS"), T::Smallint}},
                                {{S("COD_CREL"), T::FixedString, 30, {}}}};
  return def;
}

const TConsultaDef &ConsultaNmNcipr() {
  static const TConsultaDef def{
      S("QryNmNcipr"),
      S("DtsPNmNcipr"),
      {S("SELECT COD_IPRO, NOM_IPRO"), S("FROM NM_NCIPR"), S("WHERE (COD_EMPR = :P_COD_EMPR) AND"),
       S("(COD_IPRO = :P_COD_IPRO)")},
      {{S("P_COD_EMPR"), T::Smallint}, {S("P_COD_IPRO"), T::Smallint}},
      {{S("COD_IPRO"), T::Smallint, 0, {}}, {S("NOM_IPRO"), T::FixedString, 40, {}}}};
  return def;
}

const TConsultaDef &ConsultaNmBepro() {
  // The trailing blanks of two lines are part of the statement text the server matches.
  static const TConsultaDef def{S("QryNmBepro"),
                                S("DtsPNmBepro"),
                                {S("SELECT COD_PROV, NOM_PROV, IND_PROV, TIP_BENE"),
                                 S("FROM NM_BEPRO "), S("WHERE (COD_EMPR = :P_COD_EMPR) AND "),
                                 S("(IND_PROV = :P_IND_PROV) AND"), S("(COD_PROV = :P_COD_PROV)")},
                                {{S("P_COD_EMPR"), T::Smallint},
                                 {S("P_IND_PROV"), T::String},
                                 {S("P_COD_PROV"), T::Smallint}},
                                {{S("COD_PROV"), T::Smallint, 0, {}},
                                 {S("NOM_PROV"), T::FixedString, 40, {}},
                                 {S("IND_PROV"), T::FixedString, 1, {}},
                                 {S("TIP_BENE"), T::FixedString, 1, {}}}};
  return def;
}

std::vector<const TConsultaDef *> ConsultasNmIcEnt() {
  return {&ConsultaNmIcEnt(), &ConsultaAgrupado(), &ConsultaNmNcmco(), &ConsultaNmNcrco(),
          &ConsultaNmNcipr(), &ConsultaGnEmpre(),  &ConsultaNmBepro(), &ConsultaNmParco()};
}

} // namespace nm::nmicent

/*
 * Builds, in memory, the fixed tables of SQL that a client request is checked against, and looks
 * requests up in them. The helpers at the top turn short brace lists into statement, parameter and
 * field definitions; the add functions use them to append providers to one list. ServerProviders
 * builds that list at its first call and keeps it, and ExecutableStatements does the same for the
 * deletions, so later calls share the same constant objects. A request goes through FindProvider
 * by name, then MatchStatement by text, and what should run is the match's RunText(), which can
 * hold more than the text that was compared.
 */
#include "library/data/Statements.h"

#include "framework/data/SProvider.h"

namespace nm {

namespace {

using FT = TFieldType;

// Without a third argument the rule is None, so the value is not tied to the login. Pass a rule
// for any parameter that carries a company, session or user.
TParamDef param(const char *name, FT type, TParamRule rule = TParamRule::None) {
  return TParamDef{QString::fromLatin1(name), type, rule};
}

// One column written as a plain brace list, such as {"COD_CUEN", FT::ftFixedChar, 30}, so that the
// provider tables below stay readable; fields() turns the list into TFieldDefs.
struct FieldHint {
  const char *name;
  FT type;
  // Length of a text column, such as 30; the entries below give 0 for numbers, dates, memos and
  // blobs.
  int size;
};

TFieldDefs fields(std::initializer_list<FieldHint> hints) {
  TFieldDefs defs;
  for (const FieldHint &h : hints)
    defs.Add(QString::fromLatin1(h.name), h.type, h.size);
  return defs;
}

// Keeps the parts separate and in order, blanks included, because CommandText() sends them again
// one per line.
QStringList lineList(std::initializer_list<const char *> parts) {
  QStringList all;
  for (const char *p : parts)
    all << QString::fromUtf8(p);
  return all;
}

// Joins the parts with one blank, so {"SELECT A", "FROM B"} gives "SELECT A FROM B" and no part
// needs a blank at its end. The line breaks are lost: a definition made from this text alone has
// an empty `lines`, and its CommandText() is just a CR LF. Use statement() where the command text
// is needed.
QString lines(std::initializer_list<const char *> parts) {
  return lineList(parts).join(QLatin1Char(' '));
}

// A statement that clients send as lines.
TStatementDef statement(std::initializer_list<const char *> parts, std::vector<TParamDef> params) {
  const QStringList all = lineList(parts);
  // The values follow the member order of TStatementDef: text, params, runText, lines. The empty
  // runText makes RunText() return the text itself, so a caller that needs a server condition must
  // set runText afterwards, as the preview below does.
  return {all.join(QLatin1Char(' ')), std::move(params), {}, all};
}

// The logged-in company's condition, as the server adds it.
QString loginCompanyCondition() {
  // The parentheses let the condition be appended with AND to a WHERE clause. A statement that
  // uses it must also declare kLoginCompanyParam among its parameters, or the placeholder has no
  // value to bind.
  return QStringLiteral("(COD_EMPR = :%1)").arg(kLoginCompanyParam);
}

// The movements of a document in a date range, the screen's preview and its grouping; the
// server limits both to the logged-in company.
void addMovementProviders(std::vector<TProviderDef> &list) {
  using R = TParamRule;
  // Shared by both statements below. The company parameter is declared although the client's text
  // never names it: only the run text does, and the LoginCompany rule has the server fill it.
  const std::vector<TParamDef> params = {
      param("P_FEC_INIC", FT::ftDateTime), param("P_FEC_FINA", FT::ftDateTime),
      param("P_NRO_DOCU", FT::ftString),
      TParamDef{kLoginCompanyParam, FT::ftSmallint, R::LoginCompany}};

  TStatementDef preview = statement({"SELECT COD_CONT, COD_IPRO, FEC_PROC, COD_CUEN, TIP_CONT,",
                                     "NAT_TRAN, COD_CCOS, COD_TERC, CAM_RELA, VAL_TRAN",
                                     "FROM NM_NCMOV", "WHERE (FEC_PROC >= :P_FEC_INIC) AND",
                                     "(FEC_PROC <= :P_FEC_FINA) AND", "(NRO_DOCU = :P_NRO_DOCU)"},
                                    params);
  // The condition can go at the very end because this text ends inside its WHERE clause: "...
  // (NRO_DOCU = :P_NRO_DOCU) AND (COD_EMPR = :P_COD_EMPR)". An ORDER BY or GROUP BY added to the
  // preview would have to come after it, as in the grouped statement below. The text itself stays
  // as the client sends it, since matching compares that one.
  preview.runText = preview.text + QStringLiteral(" AND ") + loginCompanyCondition();
  list.push_back({QStringLiteral("DtsPNmIcEnt"),
                  {preview},
                  fields({{"COD_CONT", FT::ftSmallint, 0},
                          {"COD_IPRO", FT::ftSmallint, 0},
                          {"FEC_PROC", FT::ftDateTime, 0},
                          {"COD_CUEN", FT::ftFixedChar, 30},
                          {"TIP_CONT", FT::ftFixedChar, 1},
                          {"NAT_TRAN", FT::ftFixedChar, 1},
                          {"COD_CCOS", FT::ftSmallint, 0},
                          {"COD_TERC", FT::ftFloat, 0},
                          {"CAM_RELA", FT::ftFixedChar, 20},
                          {"VAL_TRAN", FT::ftFloat, 0}})});

  // The statement is kept in two halves because the company condition has to go between them,
  // after the last WHERE condition and before GROUP BY.
  const QStringList where = lineList(
      {"SELECT TIP_CONT, COD_CONT, COD_IPRO, FEC_PROC,", "COD_CUEN, NAT_TRAN, COD_CCOS, COD_TERC,",
       "SUM (VAL_TRAN) AS VAL_TRAN", "FROM NM_NCMOV", "WHERE (FEC_PROC >= :P_FEC_INIC) AND",
       "(FEC_PROC <= :P_FEC_FINA) AND", "(NRO_DOCU = :P_NRO_DOCU)"});
  // Repeats the eight selected columns that are not summed; a column added to the SELECT must be
  // added here too, or standard SQL rejects the statement.
  const QStringList groupBy = lineList({"GROUP BY TIP_CONT, COD_CONT, COD_IPRO, FEC_PROC,",
                                        "COD_CUEN, NAT_TRAN, COD_CCOS, COD_TERC"});
  const QStringList grouped = where + groupBy;
  // The four values are, in order, the client's text, the parameters, the run text and the
  // client's lines. The first and last both come from `grouped`, so they agree; the third is where
  // + " AND " + company condition + blank + groupBy. Change a half above rather than one of these
  // values, or the texts drift apart.
  list.push_back({QStringLiteral("DtsPAgrupado"),
                  {{grouped.join(QLatin1Char(' ')), params,
                    where.join(QLatin1Char(' ')) + QStringLiteral(" AND ") +
                        loginCompanyCondition() + QLatin1Char(' ') + groupBy.join(QLatin1Char(' ')),
                    grouped}},
                  fields({{"TIP_CONT", FT::ftFixedChar, 1},
                          {"COD_CONT", FT::ftSmallint, 0},
                          {"COD_IPRO", FT::ftSmallint, 0},
                          {"FEC_PROC", FT::ftDateTime, 0},
                          {"COD_CUEN", FT::ftFixedChar, 30},
                          {"NAT_TRAN", FT::ftFixedChar, 1},
                          {"COD_CCOS", FT::ftSmallint, 0},
                          {"COD_TERC", FT::ftFloat, 0},
                          {"VAL_TRAN", FT::ftFloat, 0}})});
}

// The company's accounting parameters and data that the generation's checks and the screen read.
void addParameterProviders(std::vector<TProviderDef> &list) {
  using R = TParamRule;
  // Has the same name as kLoginCompanyParam but another rule: here the client sends the company
  // and it must be the logged-in one, whereas LoginCompany values are filled by the server. The
  // condition is therefore part of the client's text, and these statements need no run text.
  const TParamDef company = param("P_COD_EMPR", FT::ftSmallint, R::Company);
  list.push_back(
      {QStringLiteral("DtsPNmNcmco"),
       {statement(
           {"SELECT MAN_CCOS", "FROM NM_NCMCO", "WHERE (COD_EMPR = :P_COD_EMPR) AND",
            "(COD_CONT = :P_COD_CONT) AND", "(COD_CUEN = :P_COD_CUEN)"},
           {company, param("P_COD_CONT", FT::ftSmallint), param("P_COD_CUEN", FT::ftString)})},
       fields({{"MAN_CCOS", FT::ftFixedChar, 1}})});

  list.push_back(
      {QStringLiteral("DtsPNmNcrco"),
       {statement(
           {"SELECT COD_CREL", "FROM NM_NCRCO", "WHERE (COD_EMPR = :P_COD_EMPR) AND",
            "(COD_CONT = :P_COD_CONT) AND", "(COD_CCOS = :P_COD_CCOS)"},
           {company, param("P_COD_CONT", FT::ftSmallint), param("P_COD_CCOS", FT::ftSmallint)})},
       fields({{"COD_CREL", FT::ftFixedChar, 30}})});

  list.push_back({QStringLiteral("DtsPNmNcipr"),
                  {statement({"SELECT COD_IPRO, NOM_IPRO", "FROM NM_NCIPR",
                              "WHERE (COD_EMPR = :P_COD_EMPR) AND", "(COD_IPRO = :P_COD_IPRO)"},
                             {company, param("P_COD_IPRO", FT::ftSmallint)})},
                  fields({{"COD_IPRO", FT::ftSmallint, 0}, {"NOM_IPRO", FT::ftFixedChar, 40}})});

  list.push_back(
      {QStringLiteral("DtsPGnEmpre"),
       {statement({"SELECT NIT_EMPR,COD_DIFL", "FROM GN_EMPRE", "WHERE (COD_EMPR = :P_COD_EMPR)"},
                  {company})},
       fields({{"NIT_EMPR", FT::ftFloat, 0}, {"COD_DIFL", FT::ftSmallint, 0}})});

  // The trailing blanks of two lines are part of the text the screen sends.
  list.push_back({QStringLiteral("DtsPNmBepro"),
                  {statement({"SELECT COD_PROV, NOM_PROV, IND_PROV, TIP_BENE", "FROM NM_BEPRO ",
                              "WHERE (COD_EMPR = :P_COD_EMPR) AND ", "(IND_PROV = :P_IND_PROV) AND",
                              "(COD_PROV = :P_COD_PROV)"},
                             {company, param("P_IND_PROV", FT::ftString),
                              param("P_COD_PROV", FT::ftSmallint)})},
                  fields({{"COD_PROV", FT::ftSmallint, 0},
                          {"NOM_PROV", FT::ftFixedChar, 40},
                          {"IND_PROV", FT::ftFixedChar, 1},
                          {"TIP_BENE", FT::ftFixedChar, 1}})});

  list.push_back({QStringLiteral("DtsPNmParco"),
                  {statement({"SELECT COD_INTC", "FROM NM_PARCO", "WHERE (COD_EMPR = :P_COD_EMPR)"},
                             {company})},
                  fields({{"COD_INTC", FT::ftSmallint, 0}})});
}

// The run's traces: its error log, for the report, and its process registry row, for the
// progress monitor.
void addRunTraceProviders(std::vector<TProviderDef> &list) {
  using R = TParamRule;
  // Shared by the two log providers below. Types are looked up by column name, so DtsPError, which
  // selects just RMT_ERRO and TXT_ERRO, can use the whole list.
  const TFieldDefs logFields = fields({{"COD_EMPR", FT::ftSmallint, 0},
                                       {"RMT_LOGP", FT::ftInteger, 0},
                                       {"COD_USUA", FT::ftFixedChar, 8},
                                       {"COD_PROG", FT::ftFixedChar, 8},
                                       {"FEC_PROC", FT::ftDateTime, 0},
                                       {"RMT_ERRO", FT::ftInteger, 0},
                                       {"TXT_ERRO", FT::ftMemo, 0}});

  // The run's server log for the error report; the program is sent without a value by the
  // library, and a company of 0 stands for the logged-in one.
  list.push_back(
      {QStringLiteral("DtsPGnDloge"),
       {{lines({"SELECT COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG, FEC_PROC, RMT_ERRO,",
                "TXT_ERRO FROM GN_DLOGE WHERE (COD_EMPR = :PSM_COD_EMPR)",
                "AND (RMT_LOGP = :PIN_RMT_LOGP)",
                "AND (UPPER(RTRIM(COD_PROG)) = UPPER(RTRIM(COALESCE(:PST_COD_PROG, COD_PROG))))",
                "ORDER BY RMT_ERRO"}),
         {param("PSM_COD_EMPR", FT::ftSmallint, R::CompanyOrZero),
          param("PIN_RMT_LOGP", FT::ftInteger, R::Session), param("PST_COD_PROG", FT::ftString)}}},
       logFields});

  // The screen declares its error dataset without a statement: it serves the same run log,
  // errors only.
  list.push_back({QStringLiteral("DtsPError"),
                  {{lines({"SELECT RMT_ERRO, TXT_ERRO FROM GN_DLOGE",
                           "WHERE (COD_EMPR = :PSM_COD_EMPR) AND (RMT_LOGP = :PIN_RMT_LOGP)",
                           "ORDER BY RMT_ERRO"}),
                    {param("PSM_COD_EMPR", FT::ftSmallint, R::CompanyOrZero),
                     param("PIN_RMT_LOGP", FT::ftInteger, R::Session)}}},
                  logFields});

  // The process registry row of a run, for the progress monitor; program and user are sent
  // without a value, which selects every row of the run.
  list.push_back(
      {QStringLiteral("DtsPGnRgpro"),
       {{lines({"SELECT RMT_IPRO, COD_EMPR, COD_EMPL, NOM_EMPL, NRO_REGI, COD_USUA,",
                "COD_PROG, RES_RGPR, DES_RGPR, FEC_RGPR, NUM_RGPR FROM GN_RGPRO",
                "WHERE (COD_EMPR = :PSM_COD_EMPR) AND (RMT_IPRO = :PIN_RMT_IPRO)",
                "AND (UPPER(COD_PROG) = UPPER(COALESCE(:PST_COD_PROG, COD_PROG)))",
                "AND (UPPER(COD_USUA) = UPPER(COALESCE(:PST_COD_USUA, COD_USUA)))"}),
         {param("PSM_COD_EMPR", FT::ftSmallint, R::Company),
          param("PIN_RMT_IPRO", FT::ftInteger, R::Session), param("PST_COD_PROG", FT::ftString),
          param("PST_COD_USUA", FT::ftString, R::User)}}},
       fields({{"RMT_IPRO", FT::ftInteger, 0},
               {"COD_EMPR", FT::ftSmallint, 0},
               {"COD_EMPL", FT::ftFloat, 0},
               {"NOM_EMPL", FT::ftString, 128},
               {"NRO_REGI", FT::ftInteger, 0},
               {"COD_USUA", FT::ftString, 8},
               {"COD_PROG", FT::ftString, 8},
               {"RES_RGPR", FT::ftString, 1},
               {"DES_RGPR", FT::ftString, 255},
               {"FEC_RGPR", FT::ftDateTime, 0},
               {"NUM_RGPR", FT::ftFloat, 0}})});
}

// The run record of the logged-in company, for the screen's history tab: its runs of one
// document, newest first, and the file of one of them (in its row, or in pieces). The company comes
// from the login, so another company's runs are never served.
void addHistoryProvider(std::vector<TProviderDef> &list) {
  const TParamDef company{kLoginCompanyParam, FT::ftSmallint, TParamRule::LoginCompany};
  // The order of the three statements matters: the first, the list of runs, is the default for an
  // empty command text. One field list serves them all, since types go by column name. NRO_EJEC
  // only breaks ties between runs with the same FEC_COMI and is not returned. The pieces are
  // joined to NM_ICHIS because the company condition is tested on that table; without the join the
  // query would lose its company filter.
  list.push_back(
      {QStringLiteral("DtsPNmIchis"),
       {statement({"SELECT RMT_EJEC, FEC_COMI, COD_USUA, RES_EJEC, DEB_MOVI, CRE_MOVI, DEB_RCTL,",
                   "CRE_RCTL, TAM_ARCH, NOM_ARCH FROM NM_ICHIS",
                   "WHERE (COD_EMPR = :P_COD_EMPR) AND (NRO_DOCU = :P_NRO_DOCU)",
                   "ORDER BY FEC_COMI DESC, NRO_EJEC DESC"},
                  {company, param("P_NRO_DOCU", FT::ftString)}),
        statement({"SELECT RMT_EJEC, NOM_ARCH, TAM_ARCH, SHA_ARCH, BYT_ARCH FROM NM_ICHIS",
                   "WHERE (COD_EMPR = :P_COD_EMPR) AND (RMT_EJEC = :P_RMT_EJEC)"},
                  {company, param("P_RMT_EJEC", FT::ftString)}),
        // The file's pieces, for runs that keep it in NM_ICHAR (BYT_ARCH null).
        statement({"SELECT A.NRO_PART, A.BYT_PART FROM NM_ICHAR A",
                   "INNER JOIN NM_ICHIS H ON (H.RMT_EJEC = A.RMT_EJEC)",
                   "WHERE (H.COD_EMPR = :P_COD_EMPR) AND (A.RMT_EJEC = :P_RMT_EJEC)",
                   "ORDER BY A.NRO_PART"},
                  {company, param("P_RMT_EJEC", FT::ftString)})},
       fields({{"RMT_EJEC", FT::ftString, 38},
               {"FEC_COMI", FT::ftDateTime, 0},
               {"COD_USUA", FT::ftString, 30},
               {"RES_EJEC", FT::ftString, 10},
               {"DEB_MOVI", FT::ftLargeint, 0},
               {"CRE_MOVI", FT::ftLargeint, 0},
               {"DEB_RCTL", FT::ftLargeint, 0},
               {"CRE_RCTL", FT::ftLargeint, 0},
               {"TAM_ARCH", FT::ftLargeint, 0},
               {"NOM_ARCH", FT::ftString, 255},
               {"SHA_ARCH", FT::ftString, 64},
               {"BYT_ARCH", FT::ftBlob, 0},
               {"NRO_PART", FT::ftInteger, 0},
               {"BYT_PART", FT::ftBlob, 0}})});
}

// The geographic tables of the library's lookups.
void addGeographyProvider(std::vector<TProviderDef> &list) {
  // No parameters and no company condition: each statement reads its whole level. In gn_divip the
  // level shows in the codes: cod_mpio 0 goes to the second statement, cod_mpio 3 with cod_loca 0
  // to the third, and cod_loca 2 to the fourth. The uneven blanks do not affect matching, which
  // reduces each run of them to one.
  list.push_back(
      {QStringLiteral("DtsPTemporal"),
       {{QStringLiteral("select * from gn_paise"), {}},
        {QStringLiteral("select  cod_pais,cod_dpto,nom_mpio from gn_divip where  cod_mpio =  0"),
         {}},
        {QStringLiteral("select   cod_pais,cod_dpto,cod_mpio,nom_mpio from gn_divip where   "
                        "cod_mpio  >  0 and cod_loca = 0"),
         {}},
        {QStringLiteral("select cod_pais,cod_dpto,cod_mpio,cod_loca,nom_mpio from gn_divip where "
                        "cod_loca > 0"),
         {}}},
       fields({{"cod_pais", FT::ftSmallint, 0},
               {"nom_pais", FT::ftString, 40},
               {"abr_pais", FT::ftString, 8},
               {"ind_pais", FT::ftInteger, 0},
               {"cod_mone", FT::ftSmallint, 0},
               {"act_usua", FT::ftString, 8},
               {"act_hora", FT::ftDateTime, 0},
               {"act_esta", FT::ftString, 1},
               {"cod_dpto", FT::ftSmallint, 0},
               {"cod_mpio", FT::ftSmallint, 0},
               {"cod_loca", FT::ftSmallint, 0},
               {"nom_mpio", FT::ftString, 30}})});
}

// The companies the logged-in user may work in, for the host framework's company selector and
// the report heading. The user comes from the login, never from the client.
void addCompaniesProvider(std::vector<TProviderDef> &list) {
  TProviderDef companies{
      QStringLiteral("DtsPGnUsuem"),
      {{lines({"SELECT E.COD_EMPR, E.NOM_EMPR, E.NIT_EMPR, E.COD_DIFL, E.BMP_REPO",
               "FROM GN_EMPRE E INNER JOIN GN_USUEM U ON (U.COD_EMPR = E.COD_EMPR)",
               "WHERE (UPPER(U.COD_USUA) = UPPER(:PST_COD_USUA))", "ORDER BY E.COD_EMPR"}),
        {param("PST_COD_USUA", FT::ftString, TParamRule::LoginUser)}}},
      fields({{"COD_EMPR", FT::ftSmallint, 0},
              {"NOM_EMPR", FT::ftString, 100},
              {"NIT_EMPR", FT::ftFloat, 0},
              {"COD_DIFL", FT::ftSmallint, 0},
              {"BMP_REPO", FT::ftBlob, 0}})};
  // Must be set before push_back, which stores a copy. The other providers keep the default of
  // true.
  companies.needsCompany = false;
  list.push_back(companies);
}

// FindProvider returns the first entry with a given name, so names must stay unique without regard
// to case; a later duplicate would never be reached.
std::vector<TProviderDef> buildProviders() {
  std::vector<TProviderDef> list;
  addMovementProviders(list);
  addParameterProviders(list);
  addRunTraceProviders(list);
  addHistoryProvider(list);
  addGeographyProvider(list);
  addCompaniesProvider(list);
  return list;
}

// The order is part of the contract: EjecutarSQL takes the values by position, so element 1 is the
// company, 2 the session, 3 the user and 4 the program. Reordering them would bind values to the
// wrong conditions.
std::vector<TParamDef> logCleanupParams() {
  using R = TParamRule;
  return {param("PSM_COD_EMPR", FT::ftSmallint, R::Company),
          param("PIN_RMT_LOGP", FT::ftInteger, R::Session),
          param("PST_COD_USUA", FT::ftString, R::User), param("PST_COD_PROG", FT::ftString)};
}

} // namespace

// User and program are compared without trailing blanks or case. Unlike the log queries above
// there is no COALESCE, so a null user or program makes the comparison null and no row is deleted.
const TStatementDef &DeleteLogDetailStatement() {
  static const TStatementDef def{
      QStringLiteral(" DELETE FROM GN_DLOGE  WHERE (COD_EMPR = :PSM_COD_EMPR)    AND (RMT_LOGP "
                     "= :PIN_RMT_LOGP)    AND (UPPER(RTRIM(COD_USUA)) = "
                     "UPPER(RTRIM(:PST_COD_USUA)))    AND (UPPER(RTRIM(COD_PROG)) = "
                     "UPPER(RTRIM(:PST_COD_PROG))) "),
      logCleanupParams()};
  return def;
}

// Same key and parameters as the detail deletion, applied to GN_LOGPR; a change to the conditions
// of one normally belongs in both.
const TStatementDef &DeleteLogStatement() {
  static const TStatementDef def{
      QStringLiteral(" DELETE FROM GN_LOGPR  WHERE (COD_EMPR = :PSM_COD_EMPR)    AND (RMT_LOGP "
                     "= :PIN_RMT_LOGP)    AND (UPPER(RTRIM(COD_USUA)) = "
                     "UPPER(RTRIM(:PST_COD_USUA)))    AND (UPPER(RTRIM(COD_PROG)) = "
                     "UPPER(RTRIM(:PST_COD_PROG))) "),
      logCleanupParams()};
  return def;
}

// The session value is compared with RMT_IPRO here. There is no RTRIM, so whether trailing blanks
// count is left to the database's comparison. The blank in "UPPER (" is significant for matching:
// runs of blanks are reduced to one, not removed, so "UPPER(" would be a different text.
const TStatementDef &DeleteProcessRegistryStatement() {
  using R = TParamRule;
  static const TStatementDef def{
      QStringLiteral(" DELETE FROM GN_RGPRO  WHERE (COD_EMPR = :PSM_COD_EMPR) AND        "
                     "(RMT_IPRO = :PIN_RMT_IPRO) AND        (UPPER (COD_USUA) = UPPER "
                     "(:PST_COD_USUA)) AND        (UPPER (COD_PROG) = UPPER (:PST_COD_PROG)) "),
      {param("PSM_COD_EMPR", FT::ftSmallint, R::Company),
       param("PIN_RMT_IPRO", FT::ftInteger, R::Session),
       param("PST_COD_USUA", FT::ftString, R::User), param("PST_COD_PROG", FT::ftString)}};
  return def;
}

const std::vector<TProviderDef> &ServerProviders() {
  static const std::vector<TProviderDef> providers = buildProviders();
  return providers;
}

// The requested name is trimmed and compared without regard to case, so " dtsperror " finds
// DtsPError. The pointer refers to the static list and stays valid while the program runs; an
// unknown or empty name gives nullptr, which the caller must check.
const TProviderDef *FindProvider(const QString &name) {
  for (const TProviderDef &p : ServerProviders())
    if (p.name.compare(name.trimmed(), Qt::CaseInsensitive) == 0)
      return &p;
  return nullptr;
}

const std::vector<TStatementDef> &ExecutableStatements() {
  // These are copies, so a pointer that MatchStatement finds in this list is not the address of
  // the object DeleteLogStatement() and its siblings return; do not compare the two by address.
  static const std::vector<TStatementDef> statements = {
      DeleteLogDetailStatement(), DeleteLogStatement(), DeleteProcessRegistryStatement()};
  return statements;
}

// The result points into the vector passed in, so that vector must outlive it; a temporary one
// would leave the pointer dangling.
const TStatementDef *MatchStatement(const std::vector<TStatementDef> &statements,
                                    const QString &clientText) {
  const QString wanted = NormalizeStatement(clientText);
  // Compares with the client's form, not the run text: a client that sends the preview with the
  // company condition already added finds no match. An empty text matches nothing here either, so
  // choosing a provider's default statement is up to the caller.
  for (const TStatementDef &s : statements)
    if (NormalizeStatement(s.text) == wanted)
      return &s;
  return nullptr;
}

} // namespace nm

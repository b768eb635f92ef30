/*
 * Builds the SQL of the error log as lists of lines with named parameters that the log fills. The
 * driver name changes only two texts: the append, which joins strings differently on SQL Server,
 * and the insert, which carries RMT_ERRO on Oracle. The count and the append select by the same
 * five columns, so a row found by one is reached by the other.
 */
#include "library/errorlog/SentenciasLog.h"

namespace nm::errorlog {

bool EsMssql(const QString &driver) {
  return driver == QLatin1String(kDriverMssql);
}

bool EsOracle(const QString &driver) {
  return driver == QLatin1String(kDriverOracle);
}

QStringList SqlProgramaLookup() {
  return {QStringLiteral("SELECT COD_PROG"), QStringLiteral("FROM GN_PROGR"),
          QStringLiteral("WHERE UPPER (COD_PROG) = UPPER (:PSTCODPROG)")};
}

// RTRIM drops the padding of the stored codes; the parameters arrive already trimmed. A condition
// changed here must change in SqlActualizacionLog too, or a run could be counted and its message
// then appended to no row.
QStringList SqlConteoLog() {
  return {QStringLiteral("SELECT COUNT(COD_EMPR) AS CONTEO"),
          QStringLiteral("FROM GN_DLOGE"),
          QStringLiteral("WHERE COD_EMPR = :PSM_COD_EMPR"),
          QStringLiteral("  AND RMT_LOGP = :PIN_RMT_LOGP"),
          QStringLiteral("  AND UPPER(RTRIM(COD_USUA)) = UPPER(:PST_COD_USUA)"),
          QStringLiteral("  AND UPPER(RTRIM(COD_PROG)) = UPPER(:PST_COD_PROG)"),
          QStringLiteral("  AND RMT_THRD = :PIN_RMT_THRD")};
}

QStringList SqlActualizacionLog(const QString &driver) {
  QStringList sql{QStringLiteral(" UPDATE GN_DLOGE SET ")};
  // Both forms put a carriage return and a line feed between old and new text. The cast to
  // NVARCHAR(MAX) lets the joined text pass the length limit of ordinary strings.
  if (EsMssql(driver))
    sql << QStringLiteral(
        " TXT_ERRO = CAST(TXT_ERRO AS NVARCHAR(MAX)) + CHAR(13) + CHAR(10) + :PST_TXT_ERRO ");
  else
    sql << QStringLiteral(" TXT_ERRO = TXT_ERRO || CHR(13)||CHR(10) || :PST_TXT_ERRO ");
  sql << QStringLiteral(" WHERE COD_EMPR = :PSM_COD_EMPR ")
      << QStringLiteral("   AND RMT_LOGP = :PIN_RMT_LOGP ")
      << QStringLiteral("   AND UPPER(RTRIM(COD_USUA)) = UPPER(:PST_COD_USUA) ")
      << QStringLiteral("   AND UPPER(RTRIM(COD_PROG)) = UPPER(:PST_COD_PROG) ")
      << QStringLiteral("   AND RMT_THRD = :PIN_RMT_THRD ");
  return sql;
}

QStringList SqlInsercionLog(const QString &driver) {
  const bool oracle = EsOracle(driver);
  QStringList sql{QStringLiteral(" INSERT INTO GN_DLOGE (ACT_USUA, ACT_HORA, ACT_ESTA, "),
                  QStringLiteral("                       COD_EMPR, RMT_LOGP, COD_USUA, "),
                  QStringLiteral("                       COD_PROG, FEC_PROC, "),
                  QStringLiteral("                       RMT_THRD, TXT_ERRO  ")};
  // Column and value are both added last and under the same condition: 10 of each, or 11 on
  // Oracle.
  if (oracle)
    sql << QStringLiteral(", RMT_ERRO ");
  sql << QStringLiteral(") ")
      << QStringLiteral(" VALUES (:PST_ACT_USUA, :PDT_ACT_HORA, :PST_ACT_ESTA, ")
      << QStringLiteral("         :PSM_COD_EMPR, :PIN_RMT_LOGP, :PST_COD_USUA, ")
      << QStringLiteral("         :PST_COD_PROG, :PDT_FEC_PROC, ")
      << QStringLiteral("         :PIN_RMT_THRD, :PST_TXT_ERRO  ");
  if (oracle)
    sql << QStringLiteral(", :PIN_RMT_ERRO ");
  sql << QStringLiteral(") ");
  return sql;
}

// Its 11 columns must match by name those that DefinirCache declares.
QStringList SqlCacheLog() {
  return {QStringLiteral("SELECT ACT_USUA, ACT_HORA, ACT_ESTA,"),
          QStringLiteral("COD_EMPR, RMT_LOGP, COD_USUA,"),
          QStringLiteral("COD_PROG, FEC_PROC, RMT_ERRO,"),
          QStringLiteral("RMT_THRD, TXT_ERRO"),
          QStringLiteral("FROM GN_DLOGE"),
          QStringLiteral("WHERE 1 = 0")};
}

} // namespace nm::errorlog

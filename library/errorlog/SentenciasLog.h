#pragma once

// Statement texts of the error log, one entry per line as the SQL layer receives them. The dialect
// is the connection's driver identifier: exactly "MSSQL" is SQL Server, exactly "ORA" is Oracle;
// any other driver (SQLite, PostgreSQL) takes the concatenation form of the append and lets the
// database number RMT_ERRO on insert.

#include <QString>
#include <QStringList>

namespace nm::errorlog {

// Driver identifiers that change a statement text; compared case-sensitively.
inline constexpr const char *kDriverMssql = "MSSQL";
inline constexpr const char *kDriverOracle = "ORA";

bool EsMssql(const QString &driver);
bool EsOracle(const QString &driver);

// Program master lookup (QryGnProgr), parameter PSTCODPROG.
QStringList SqlProgramaLookup();

// Row count of one run (QryGnDlogeCount): CONTEO, parameters PSM_COD_EMPR, PIN_RMT_LOGP,
// PST_COD_USUA, PST_COD_PROG, PIN_RMT_THRD.
QStringList SqlConteoLog();

// Append of a message to every row of one run (QryUpdGnDloge).
QStringList SqlActualizacionLog(const QString &driver);

// Insert of the first row of one run (QryGnDlogeIns); on Oracle the writer supplies RMT_ERRO.
QStringList SqlInsercionLog(const QString &driver);

// The batch cache (QryInsGnDlogeCache): opened it holds no rows; appended rows are inserted when
// the cache is applied.
QStringList SqlCacheLog();

} // namespace nm::errorlog

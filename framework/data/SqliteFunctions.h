#pragma once

// SQL functions that the suite's statements use and SQLite lacks or defines differently:
// CHR(n) (the character with code n), and UPPER, LOWER and RTRIM over the whole of Unicode
// (SQLite's own fold only ASCII letters), with NULL in giving NULL out.

#include <QSqlDatabase>

namespace nm {

// Registers them on an open QSQLITE connection; EDatabaseError when it cannot.
void RegisterSqliteFunctions(QSqlDatabase &db);

} // namespace nm

#pragma once

// The database schema of the module, the library and the server. ApplySchema brings a SQLite or
// PostgreSQL database up to date: it applies, in order, each migration not yet recorded in the
// table GN_MIGRA, each in its own transaction under a lock (so two processes starting together
// do not both apply it), and does nothing when all are there. Other drivers are refused.

#include "framework/data/SDatabase.h"

#include <QStringList>

#include <functional>

namespace nm {

// EDatabaseError «No se pudo aplicar la migración X del esquema: ...» when one fails; the
// failing migration leaves nothing behind and the earlier ones stay applied. With `stopBefore`,
// only the migrations whose names sort before it (a database as an earlier version left it).
void ApplySchema(SDatabase &db, const QString &stopBefore = {});

// A part of a migration that its SQL cannot say (a hash computed row by row in code), run in the
// migration's transaction right after its statements, on both databases. The code that owns the
// tables registers it before any schema is applied (from a static object of its unit); a program
// that does not link that code applies the SQL alone, and that code then finishes the work
// itself the first time it runs.
void RegisterMigrationStep(const QString &migration, std::function<void(SDatabase &)> step);

// Names of the migrations recorded in the database, in order (empty before the first apply).
QStringList AppliedMigrations(SDatabase &db);

// The statements of one migration text, split at semicolons outside quotes and comments.
QStringList SplitSqlStatements(const QString &text);

} // namespace nm

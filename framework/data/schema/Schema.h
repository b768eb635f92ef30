#pragma once

// The database schema of the module, the library and the server. ApplySchema brings a SQLite or
// PostgreSQL database up to date: it applies, in order, each migration not yet recorded in the
// table GN_MIGRA, each in its own transaction under a lock (so two processes starting together
// do not both apply it), and does nothing when all are there. Other drivers are refused.

#include "framework/data/SDatabase.h"

#include <QStringList>

namespace nm {

// EDatabaseError «No se pudo aplicar la migración X del esquema: ...» when one fails; the
// failing migration leaves nothing behind and the earlier ones stay applied.
void ApplySchema(SDatabase &db);

// Names of the migrations recorded in the database, in order (empty before the first apply).
QStringList AppliedMigrations(SDatabase &db);

// The statements of one migration text, split at semicolons outside quotes and comments.
QStringList SplitSqlStatements(const QString &text);

} // namespace nm

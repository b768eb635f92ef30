#pragma once

// `nmicent-server backup FILE`: a consistent copy of the embedded SQLite database while the
// server serves, through SQLite's online backup API from one read snapshot. The copy is written
// beside FILE under a temporary name, checked (PRAGMA integrity_check, then the run record's
// chain as `runs verify` checks it) and only then renamed to FILE, so a FILE that is there is a
// checked copy. An existing FILE is replaced only when asked; a symbolic link is never written
// through. On PostgreSQL, pg_dump is the tool: PgDumpCommand gives its exact command line.

#include "appserver/history/RunVerify.h"

#include <QString>

#include <cstdint>
#include <functional>

namespace nm::history {

struct BackupOptions {
  bool force = false; // replace an existing FILE
  // Called as the copy goes: pages copied and the database's pages.
  std::function<void(int64_t done, int64_t total)> progress;
  // The check's lines, one per broken link (see VerifyChain).
  std::function<void(const QString &)> problem;
};

struct BackupResult {
  int64_t bytes = 0;
  VerifyResult verified;
};

// Copies the SQLite database `source` into `target`. EInOutError (Spanish) when the target
// cannot be written or is refused, EDatabaseError when the copy fails or does not check; nothing
// is left at `target` then.
BackupResult BackupSqlite(const QString &source, const QString &target,
                          const BackupOptions &options);

// The pg_dump command line that copies the configured PostgreSQL database into `target` (custom
// format), each argument quoted for a POSIX shell. It never holds a password: pg_dump reads it
// from PGPASSWORD or ~/.pgpass.
QString PgDumpCommand(const QString &host, const QString &port, const QString &user,
                      const QString &database, const QString &target);

// The same for restoring `target` into a database of that name (pg_restore).
QString PgRestoreCommand(const QString &host, const QString &port, const QString &user,
                         const QString &database, const QString &target);

} // namespace nm::history

/*
 * Brings a database up to date by running its dialect's embedded migrations in order, each in a
 * transaction of its own. ApplySchema takes the lock, looks the migration up in GN_MIGRA, runs its
 * statements and then any registered step, and records the name before committing. Steps must be
 * registered before ApplySchema runs, because a migration already recorded is skipped along with
 * its step.
 */
#include "framework/data/schema/Schema.h"

#include "framework/data/schema/Migrations.h"
#include "platform/DateTime.h"
#include "platform/Exception.h"

#include <QRegularExpression>
#include <QSqlQuery>

#include <map>

namespace nm {

namespace {

// The result must equal Migration::dialect, which ApplySchema compares it with; a null means the
// dialect has no migrations and is refused.
const char *DialectFolder(TSqlDialect d) {
  switch (d) {
  case TSqlDialect::SQLite:
    return "sqlite";
  case TSqlDialect::PG:
    return "pg";
  default:
    return nullptr;
  }
}

const QString kCreateMigra =
    QStringLiteral("CREATE TABLE GN_MIGRA (NOM_MIGR VARCHAR(100) NOT NULL PRIMARY KEY, "
                   "FEC_APLI TIMESTAMP NOT NULL)");

// Serialises schema changes between processes: an immediate write lock on SQLite, a
// transaction-scoped advisory lock on PostgreSQL.
void Begin(SDatabase &db) {
  if (db.Dialect() == TSqlDialect::SQLite) {
    db.ExecSQL(QStringLiteral("BEGIN IMMEDIATE"));
  } else {
    db.StartTransaction();
    // PostgreSQL releases this lock at commit or rollback, so End has nothing to unlock. Processes
    // exclude each other only while they use the same number.
    db.ExecSQL(QStringLiteral("SELECT pg_advisory_xact_lock(718204)"));
  }
}

// Must mirror Begin: SQLite's transaction was opened with plain SQL and is closed the same way.
void End(SDatabase &db, bool commit) {
  if (db.Dialect() == TSqlDialect::SQLite) {
    db.ExecSQL(commit ? QStringLiteral("COMMIT") : QStringLiteral("ROLLBACK"));
  } else if (commit) {
    db.Commit();
  } else {
    db.Rollback();
  }
}

// Tells whether a ';' falls inside a trigger. "CREATE TRIGGER t ... BEGIN DELETE FROM a" has a
// BEGIN and no final END, so the text goes on; once it ends in END, the next ';' closes it. A
// trigger without BEGIN ends at its first ';'.
bool insideTriggerBody(const QString &statement) {
  static const QRegularExpression trigger(
      QStringLiteral("^\\s*CREATE\\s+(TEMP\\s+|TEMPORARY\\s+)?TRIGGER\\b"),
      QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression body(QStringLiteral("\\bBEGIN\\b"),
                                       QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression end(QStringLiteral("\\bEND\\s*$"),
                                      QRegularExpression::CaseInsensitiveOption);
  return trigger.match(statement).hasMatch() && body.match(statement).hasMatch() &&
         !end.match(statement).hasMatch();
}

} // namespace

// Cuts a script at each ';' outside quotes, comments and trigger bodies, dropping blank pieces:
// "A; -- x;y" followed by a line "B" gives "A" and "B".
QStringList SplitSqlStatements(const QString &text) {
  QStringList out;
  QString cur;
  const qsizetype n = text.size();
  for (qsizetype i = 0; i < n; ++i) {
    const QChar c = text[i];
    if (c == u'-' && i + 1 < n && text[i + 1] == u'-') {
      while (i < n && text[i] != u'\n')
        ++i;
      // The line break stands in for the comment, so the words on either side of it don't run
      // together.
      cur += u'\n';
      continue;
    }
    if (c == u'\'' || c == u'"') {
      cur += c;
      // Copies up to the closing quote. A doubled quote, as in 'it''s', closes one literal and
      // opens the next at once, so the text still comes out whole.
      for (++i; i < n; ++i) {
        cur += text[i];
        if (text[i] == c)
          break;
      }
      continue;
    }
    if (c == u';') {
      // A trigger's body holds statements of its own: the trigger ends at the ';' after END.
      if (insideTriggerBody(cur)) {
        cur += c;
        continue;
      }
      if (!cur.trimmed().isEmpty())
        out << cur.trimmed();
      cur.clear();
      continue;
    }
    cur += c;
  }
  if (!cur.trimmed().isEmpty())
    out << cur.trimmed();
  return out;
}

namespace {
// Built on first use, so a step can be registered even during static initialisation.
std::map<QString, std::function<void(SDatabase &)>> &Steps() {
  static std::map<QString, std::function<void(SDatabase &)>> steps;
  return steps;
}

bool MigraExists(SDatabase &db) {
  const TParams none;
  if (db.Dialect() == TSqlDialect::SQLite) {
    QSqlQuery q = db.Execute(
        QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'GN_MIGRA'"),
        none);
    return q.next();
  }
  // PostgreSQL folds unquoted names to lower case, hence the spelling. For a missing table
  // to_regclass gives NULL instead of an error, which would abort the open transaction.
  QSqlQuery q = db.Execute(QStringLiteral("SELECT to_regclass('gn_migra') IS NOT NULL"), none);
  return q.next() && q.value(0).toBool();
}
} // namespace

QStringList AppliedMigrations(SDatabase &db) {
  QStringList names;
  const TParams none;
  if (!MigraExists(db))
    return names;
  QSqlQuery q = db.Execute(QStringLiteral("SELECT NOM_MIGR FROM GN_MIGRA ORDER BY NOM_MIGR"), none);
  while (q.next())
    names << q.value(0).toString();
  return names;
}

// A second registration under the same name replaces the first.
void RegisterMigrationStep(const QString &migration, std::function<void(SDatabase &)> step) {
  Steps()[migration] = std::move(step);
}

void ApplySchema(SDatabase &db, const QString &stopBefore) {
  const char *folder = DialectFolder(db.Dialect());
  if (!folder)
    throw EDatabaseError(
        QStringLiteral("El esquema se instala solo en SQLite o PostgreSQL, no en '%1'")
            .arg(db.DriverName()));
  // Each migration opens and ends its own transaction, and SQLite cannot nest BEGIN or switch to
  // WAL inside one.
  if (db.InTransaction())
    throw EDatabaseError(
        QStringLiteral("No se puede actualizar el esquema dentro de una transacción abierta"));
  if (db.Dialect() == TSqlDialect::SQLite) {
    // Runs read the movements on one connection while they commit progress and log rows on
    // another: the file needs a write-ahead log. Switching to it takes the write lock, so it is
    // done here, once, rather than by concurrent runs that would find each other's lock.
    db.Execute(QStringLiteral("PRAGMA journal_mode=WAL"), TParams());
  }
  for (const schema::Migration &m : schema::AllMigrations()) {
    if (qstrcmp(m.dialect, folder) != 0)
      continue;
    const QString name = QString::fromLatin1(m.name);
    // Compared as text: a stopBefore of "002" still lets "001_base" run and skips names from "002"
    // on.
    if (!stopBefore.isEmpty() && name >= stopBefore)
      continue;
    Begin(db);
    try {
      // Checked under the lock, so two processes starting together cannot both create the table or
      // apply the same migration.
      if (!MigraExists(db))
        db.ExecSQL(kCreateMigra);
      TParams p;
      p.CreateParam(TFieldType::ftString, QStringLiteral("N")).SetAsString(name);
      QSqlQuery q =
          db.Execute(QStringLiteral("SELECT COUNT(*) FROM GN_MIGRA WHERE NOM_MIGR = :N"), p);
      const bool applied = q.next() && q.value(0).toInt() > 0;
      // Ends the SELECT before the migration changes the schema; SQLite can refuse to drop a table
      // while a read is still active.
      q.finish();
      if (!applied) {
        for (const QString &statement : SplitSqlStatements(QString::fromUtf8(m.text)))
          db.ExecSQL(statement);
        // Runs after the migration's SQL and before its record, in the same transaction, so a step
        // that raises an Exception undoes both.
        if (const auto step = Steps().find(name); step != Steps().end())
          step->second(db);
        // Added to the list that already holds N, so the INSERT finds both of its parameters.
        p.CreateParam(TFieldType::ftDateTime, QStringLiteral("F")).SetAsDateTime(Now());
        db.ExecSQL(QStringLiteral("INSERT INTO GN_MIGRA (NOM_MIGR, FEC_APLI) VALUES (:N, :F)"), p);
      }
      End(db, true);
    } catch (const Exception &e) {
      try {
        End(db, false);
      } catch (const Exception &) {
        // Reported below with the first error.
      }
      // Migrations committed earlier in the loop stay applied, so the next call takes up again at
      // the one that failed.
      throw EDatabaseError(QStringLiteral("No se pudo aplicar la migración %1 del esquema: %2")
                               .arg(name, e.Message()));
    }
  }
}

} // namespace nm

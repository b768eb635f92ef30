/*
 * Writes each login's session to GN_SESRV and keeps its owner in an in-memory map that serves
 * later lookups. Create inserts the row first and then fills the map; Find reads the map first and
 * the table on a miss. BelongsTo rests on Find, and RemoveUnheld empties the map once rows are
 * gone. The mutex guards the map alone and is not held during a query.
 */
#include "appserver/login/Sessions.h"

#include "framework/data/SDatabase.h"
#include "platform/DateTime.h"
#include "platform/Exception.h"

#include <sodium.h>

namespace nm {

bool SameUser(const QString &a, const QString &b) {
  return a.trimmed().compare(b.trimmed(), Qt::CaseInsensitive) == 0;
}

int32_t TSessionStore::Create(const QString &user, int16_t company) {
  if (sodium_init() < 0)
    throw EInOutError(QStringLiteral("No se pudo iniciar la biblioteca criptográfica"));
  for (int attempt = 0; attempt < 16; ++attempt) {
    // Yields 1 to 2147483646, so a session number is neither zero nor negative.
    const auto id = static_cast<int32_t>(randombytes_uniform(INT32_MAX - 1) + 1);
    TParams params;
    params.CreateParam(TFieldType::ftInteger, QStringLiteral("RMT_SESI")).SetAsInteger(id);
    auto taken = [&] {
      return db_
          .Execute(QStringLiteral("SELECT 1 FROM GN_SESRV WHERE RMT_SESI = :RMT_SESI"), params)
          .next();
    };
    params.CreateParam(TFieldType::ftString, QStringLiteral("COD_USUA")).SetAsString(user);
    params.CreateParam(TFieldType::ftSmallint, QStringLiteral("COD_EMPR")).SetAsSmallInt(company);
    params.CreateParam(TFieldType::ftDateTime, QStringLiteral("FEC_INIC")).SetAsDateTime(Now());
    try {
      db_.ExecSQL(QStringLiteral("INSERT INTO GN_SESRV (RMT_SESI, COD_USUA, COD_EMPR, FEC_INIC) "
                                 "VALUES (:RMT_SESI, :COD_USUA, :COD_EMPR, :FEC_INIC)"),
                  params);
    } catch (const EDatabaseError &) {
      // The key refuses a number already taken (rare among 2^31, so not looked up first): only
      // that is worth another draw; any other failure (a lock, a full disk) would fail again the
      // same way.
      if (attempt < 15 && taken())
        continue;
      // Rethrows the database's own error. The sixteenth failure comes here without a lookup, as
      // no draw is left.
      throw;
    }
    std::lock_guard lock(mutex_);
    cache_[id] = TSessionOwner{user, company};
    return id;
  }
  throw EDatabaseError(QStringLiteral("No se pudo crear un identificador de sesión"));
}

std::optional<TSessionOwner> TSessionStore::Find(int32_t sessionId) const {
  {
    std::lock_guard lock(mutex_);
    const auto it = cache_.find(sessionId);
    if (it != cache_.end())
      return it->second;
  }
  TParams params;
  params.CreateParam(TFieldType::ftInteger, QStringLiteral("RMT_SESI")).SetAsInteger(sessionId);
  QSqlQuery q = db_.Execute(
      QStringLiteral("SELECT COD_USUA, COD_EMPR FROM GN_SESRV WHERE RMT_SESI = :RMT_SESI"), params);
  // An unknown number is not cached, so a session that another server inserts later is still
  // found.
  if (!q.next())
    return std::nullopt;
  TSessionOwner owner{q.value(0).toString(), static_cast<int16_t>(q.value(1).toInt())};
  std::lock_guard lock(mutex_);
  cache_[sessionId] = owner;
  return owner;
}

bool TSessionStore::BelongsTo(int32_t sessionId, const QString &user, int16_t company) const {
  const auto owner = Find(sessionId);
  return owner && owner->company == company && SameUser(owner->user, user);
}

int TSessionStore::RemoveUnheld(TDateTime before) {
  TParams params;
  params.CreateParam(TFieldType::ftDateTime, QStringLiteral("FEC_INIC")).SetAsDateTime(before);
  // Without IS NOT NULL, a single null in GN_INSRV would stop every removal: in SQL, 5 NOT IN (3,
  // NULL) is unknown, not true.
  const int removed =
      db_.ExecSQL(QStringLiteral("DELETE FROM GN_SESRV WHERE FEC_INIC < :FEC_INIC AND RMT_SESI NOT "
                                 "IN (SELECT RMT_SESI FROM GN_INSRV WHERE RMT_SESI IS NOT NULL)"),
                  params);
  if (removed > 0) {
    // The owners of the sessions that remain are read again when asked.
    std::lock_guard lock(mutex_);
    // The delete reports only a count, not which sessions went, so the whole map is dropped.
    cache_.clear();
  }
  return removed;
}

} // namespace nm

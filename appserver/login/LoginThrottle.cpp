#include "appserver/login/LoginThrottle.h"

#include "framework/data/SDatabase.h"
#include "framework/data/SQuery.h"
#include "platform/DateTime.h"

#include <algorithm>
#include <cmath>

namespace nm {

namespace {

// The table of a few attackers stays small; one that sprays codes is cut at this size.
constexpr size_t kMaxEntries = 10000;
// A typo or two costs nothing; the delays start after them.
constexpr int kFreeFailures = 2;
// Past this the delay is long since at its bound; the count stops growing.
constexpr int kMaxCounted = 40;
constexpr double kMsPerDay = 86400000.0;
// How long a check that is running makes the attempts that find it wait for its end; past it the
// check counts as failed (its server may have gone).
constexpr std::chrono::milliseconds kCheckLease(10000);

QString userKey(const QString &user) {
  return user.trimmed().toUpper().left(64);
}

} // namespace

std::chrono::milliseconds TLoginThrottle::Wait(const QString &user, const QString &peer) {
  if (baseMs_ <= 0)
    return std::chrono::milliseconds(0);
  const auto now = Clock::now();
  std::lock_guard lock(mutex_);
  Clock::time_point until = now;
  if (const auto u = users_.find(userKey(user)); !user.isEmpty() && u != users_.end())
    until = std::max(until, u->second.until);
  if (const auto p = peers_.find(peer); countsPeer(peer) && p != peers_.end())
    until = std::max(until, p->second.until);
  return std::chrono::ceil<std::chrono::milliseconds>(until - now);
}

std::chrono::milliseconds TLoginThrottle::delayAfter(int failures) const {
  if (failures <= kFreeFailures)
    return std::chrono::milliseconds(0);
  return std::chrono::milliseconds(std::min<long long>(
      static_cast<long long>(baseMs_) << std::min(failures - kFreeFailures - 1, 30), maxMs_));
}

void TLoginThrottle::failed(std::map<QString, Entry> &table, const QString &key,
                            Clock::time_point now) {
  auto it = table.find(key);
  if (it == table.end()) {
    // Full of callers still being delayed (dropOld made what room it could): the newcomer goes
    // uncounted rather than one of them being let off.
    if (table.size() >= kMaxEntries)
      return;
    it = table.emplace(key, Entry{}).first;
  }
  Entry &e = it->second;
  // Failures older than the longest delay no longer slow anyone down.
  if (now - e.until > std::chrono::milliseconds(maxMs_))
    e.failures = 0;
  e.failures = std::min(e.failures + 1, kMaxCounted);
  e.until = now + delayAfter(e.failures);
}

void TLoginThrottle::Failed(const QString &user, const QString &peer) {
  if (baseMs_ <= 0)
    return;
  const auto now = Clock::now();
  std::lock_guard lock(mutex_);
  dropOld(now);
  if (!user.isEmpty())
    failed(users_, userKey(user), now);
  if (countsPeer(peer))
    failed(peers_, peer, now);
}

void TLoginThrottle::Succeeded(const QString &user, const QString &peer) {
  std::lock_guard lock(mutex_);
  users_.erase(userKey(user));
  peers_.erase(peer);
}

void TLoginThrottle::dropOld(Clock::time_point now) {
  // Only a full table is swept: it lets go of those whose wait is over, never of one still
  // waiting.
  for (auto *table : {&users_, &peers_}) {
    if (table->size() < kMaxEntries)
      continue;
    for (auto it = table->begin(); it != table->end();) {
      if (it->second.until <= now)
        it = table->erase(it);
      else
        ++it;
    }
  }
}

TLoginThrottle::Claim TLoginThrottle::ClaimCheck(SDatabase &db, const QString &user,
                                                 const std::function<bool()> &cancelled,
                                                 const Seen *seen) {
  if (baseMs_ <= 0)
    return {};
  TParams key;
  key.CreateParam(TFieldType::ftString, QStringLiteral("COD_USUA")).SetAsString(user);
  const auto giveUp = Clock::now() + kCheckLease;
  // Attempts at once each read the count and move it on only from the value they read: one
  // moves it per round, the others read again and find it moved (or the wait it set).
  for (int lost = 0; lost < 64;) {
    int failures = 0;
    TDateTime until = 0, checking = 0;
    const auto take = [&](const QVariant &f, const QVariant &u, const QVariant &c) {
      failures = f.toInt();
      if (!u.isNull())
        until = StoredDateTime(u, QStringLiteral("FEC_ESPE"));
      if (!c.isNull())
        checking = StoredDateTime(c, QStringLiteral("FEC_CHEQ"));
    };
    if (seen) {
      take(seen->failures, seen->until, seen->checking);
      seen = nullptr; // a round lost reads the row again
    } else {
      QSqlQuery q = db.Execute(QStringLiteral("SELECT NUM_FALL, FEC_ESPE, FEC_CHEQ FROM GN_USUAR "
                                              "WHERE COD_USUA = :COD_USUA"),
                               key);
      if (!q.next())
        return {}; // gone: its check fails without counting
      take(q.value(0), q.value(1), q.value(2));
    }
    const TDateTime now = Now();
    if (until > now) {
      // The wait may be that of a check still running: if its password proves right, the wait
      // goes, so the attempt waits for its end (no longer than its lease or this caller).
      if (checking > now && Clock::now() < giveUp && !(cancelled && cancelled())) {
        std::unique_lock lock(mutex_);
        ended_.wait_for(lock, std::chrono::milliseconds(50));
        continue;
      }
      return {std::chrono::milliseconds(
                  std::max<long long>(1, std::llround(std::ceil((until - now) * kMsPerDay)))),
              0};
    }
    // Failures older than the longest delay no longer slow anyone down.
    const bool forgotten = until > 0 && (now - until) * kMsPerDay > maxMs_;
    const int next = std::min(forgotten ? 1 : failures + 1, kMaxCounted);
    const auto delay = delayAfter(next);
    TParams p;
    p.CreateParam(TFieldType::ftString, QStringLiteral("COD_USUA")).SetAsString(user);
    p.CreateParam(TFieldType::ftInteger, QStringLiteral("P_VISTO")).SetAsInteger(failures);
    p.CreateParam(TFieldType::ftInteger, QStringLiteral("P_NUEVO")).SetAsInteger(next);
    // Set after a free failure too (to now): it dates the failures.
    p.CreateParam(TFieldType::ftDateTime, QStringLiteral("P_ESPERA"))
        .SetAsDateTime(now + static_cast<double>(delay.count()) / kMsPerDay);
    p.CreateParam(TFieldType::ftDateTime, QStringLiteral("P_CHEQUEO"))
        .SetAsDateTime(now + static_cast<double>(kCheckLease.count()) / kMsPerDay);
    if (db.ExecSQL(QStringLiteral("UPDATE GN_USUAR SET NUM_FALL = :P_NUEVO, FEC_ESPE = :P_ESPERA, "
                                  "FEC_CHEQ = :P_CHEQUEO WHERE COD_USUA = :COD_USUA AND NUM_FALL = "
                                  ":P_VISTO"),
                   p) == 1)
      return {std::chrono::milliseconds(0), next};
    ++lost;
  }
  // So many at once that this one never moved the count: it waits like them.
  return {std::chrono::milliseconds(baseMs_), 0};
}

void TLoginThrottle::EndCheck(SDatabase &db, const QString &user, const Claim &claim, bool right) {
  if (baseMs_ <= 0)
    return;
  TParams p;
  p.CreateParam(TFieldType::ftString, QStringLiteral("COD_USUA")).SetAsString(user);
  if (right) {
    db.ExecSQL(QStringLiteral("UPDATE GN_USUAR SET NUM_FALL = 0, FEC_ESPE = NULL, FEC_CHEQ = NULL "
                              "WHERE COD_USUA = :COD_USUA AND (NUM_FALL <> 0 OR FEC_ESPE IS NOT "
                              "NULL OR FEC_CHEQ IS NOT NULL)"),
               p);
  } else if (claim.count > 0) {
    // Only while the count is still this attempt's: a later one has a check of its own running.
    p.CreateParam(TFieldType::ftInteger, QStringLiteral("P_CUENTA")).SetAsInteger(claim.count);
    db.ExecSQL(QStringLiteral("UPDATE GN_USUAR SET FEC_CHEQ = NULL WHERE COD_USUA = :COD_USUA AND "
                              "NUM_FALL = :P_CUENTA"),
               p);
  }
  std::lock_guard lock(mutex_);
  ended_.notify_all();
}

QString PeerAddress(const QString &peer) {
  if (peer.startsWith(QLatin1String("ipv4:")) || peer.startsWith(QLatin1String("ipv6:"))) {
    const int colon = peer.lastIndexOf(QLatin1Char(':'));
    if (colon > 4)
      return peer.left(colon);
  }
  return peer;
}

bool TLoginThrottle::countsPeer(const QString &peer) {
  // A local socket names no caller ("unix:"): every local user would share one count.
  return peer.startsWith(QLatin1String("ipv4:")) || peer.startsWith(QLatin1String("ipv6:"));
}

} // namespace nm

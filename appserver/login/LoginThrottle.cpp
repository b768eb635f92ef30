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

void OnDatabase(const TOnDatabase &onDatabase, const std::function<void()> &step) {
  if (onDatabase)
    onDatabase(step);
  else
    step();
}

TLoginThrottle::Claim TLoginThrottle::ClaimCheck(SDatabase &db, const QString &user,
                                                 const std::function<bool()> &cancelled,
                                                 const Seen *seen, const TOnDatabase &onDatabase) {
  if (baseMs_ <= 0)
    return {};
  const auto giveUp = Clock::now() + kCheckLease;
  enum class Step { Claim, Claimed, Waits, CheckRunning, Lost, Gone };
  struct Round {
    Step step = Step::Lost;
    Claim claim;
    int failures = 0, next = 0;
    TDateTime now = 0;
  };
  // What the row's values say: wait, wait for the running check, or try to move the count on.
  const auto decide = [&](const QVariant &f, const QVariant &u, const QVariant &c) {
    Round r;
    r.failures = f.toInt();
    const TDateTime until = u.isNull() ? 0 : StoredDateTime(u, QStringLiteral("FEC_ESPE"));
    const TDateTime checking = c.isNull() ? 0 : StoredDateTime(c, QStringLiteral("FEC_CHEQ"));
    r.now = Now();
    if (until > r.now) {
      // The wait may be that of a check still running: if its password proves right, the wait
      // goes, so the attempt waits for its end (no longer than its lease or this caller).
      if (checking > r.now && Clock::now() < giveUp && !(cancelled && cancelled())) {
        r.step = Step::CheckRunning;
        return r;
      }
      r.step = Step::Waits;
      r.claim.wait = std::chrono::milliseconds(
          std::max<long long>(1, std::llround(std::ceil((until - r.now) * kMsPerDay))));
      return r;
    }
    // Failures older than the longest delay no longer slow anyone down.
    const bool forgotten = until > 0 && (r.now - until) * kMsPerDay > maxMs_;
    r.next = std::min(forgotten ? 1 : r.failures + 1, kMaxCounted);
    r.step = Step::Claim;
    return r;
  };
  const auto claim = [&](Round &r) {
    const auto delay = delayAfter(r.next);
    TParams p;
    p.CreateParam(TFieldType::ftString, QStringLiteral("COD_USUA")).SetAsString(user);
    p.CreateParam(TFieldType::ftInteger, QStringLiteral("P_VISTO")).SetAsInteger(r.failures);
    p.CreateParam(TFieldType::ftInteger, QStringLiteral("P_NUEVO")).SetAsInteger(r.next);
    // Set after a free failure too (to now): it dates the failures.
    p.CreateParam(TFieldType::ftDateTime, QStringLiteral("P_ESPERA"))
        .SetAsDateTime(r.now + static_cast<double>(delay.count()) / kMsPerDay);
    p.CreateParam(TFieldType::ftDateTime, QStringLiteral("P_CHEQUEO"))
        .SetAsDateTime(r.now + static_cast<double>(kCheckLease.count()) / kMsPerDay);
    if (db.ExecSQL(QStringLiteral("UPDATE GN_USUAR SET NUM_FALL = :P_NUEVO, FEC_ESPE = :P_ESPERA, "
                                  "FEC_CHEQ = :P_CHEQUEO WHERE COD_USUA = :COD_USUA AND NUM_FALL = "
                                  ":P_VISTO"),
                   p) == 1) {
      r.step = Step::Claimed;
      r.claim = {std::chrono::milliseconds(0), r.next};
    } else {
      r.step = Step::Lost;
    }
  };
  // Attempts at once each read the count and move it on only from the value they read: one
  // moves it per round, the others read again and find it moved (or the wait it set).
  for (int lost = 0; lost < 64;) {
    Round r;
    if (seen) {
      // The caller's read: only a claim needs the database.
      r = decide(seen->failures, seen->until, seen->checking);
      seen = nullptr; // a round lost reads the row again
      if (r.step == Step::Claim)
        OnDatabase(onDatabase, [&] { claim(r); });
    } else {
      OnDatabase(onDatabase, [&] {
        TParams key;
        key.CreateParam(TFieldType::ftString, QStringLiteral("COD_USUA")).SetAsString(user);
        QSqlQuery q = db.Execute(QStringLiteral("SELECT NUM_FALL, FEC_ESPE, FEC_CHEQ FROM "
                                                "GN_USUAR WHERE COD_USUA = :COD_USUA"),
                                 key);
        if (!q.next()) {
          r.step = Step::Gone;
          return;
        }
        r = decide(q.value(0), q.value(1), q.value(2));
        q.finish();
        if (r.step == Step::Claim)
          claim(r);
      });
    }
    switch (r.step) {
    case Step::Gone:
      return {}; // gone: its check fails without counting
    case Step::Claimed:
    case Step::Waits:
      return r.claim;
    case Step::CheckRunning: {
      std::unique_lock lock(mutex_);
      ended_.wait_for(lock, std::chrono::milliseconds(50));
      continue;
    }
    case Step::Claim:
    case Step::Lost:
      ++lost;
      break;
    }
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

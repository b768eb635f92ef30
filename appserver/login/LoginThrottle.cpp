#include "appserver/login/LoginThrottle.h"

#include <algorithm>

namespace nm {

namespace {

// The table of a few attackers stays small; one that sprays codes is cut at this size.
constexpr size_t kMaxEntries = 10000;
// A typo or two costs nothing; the delays start after them.
constexpr int kFreeFailures = 2;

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
  if (const auto u = users_.find(userKey(user)); u != users_.end())
    until = std::max(until, u->second.until);
  if (const auto p = peers_.find(peer); countsPeer(peer) && p != peers_.end())
    until = std::max(until, p->second.until);
  return std::chrono::ceil<std::chrono::milliseconds>(until - now);
}

void TLoginThrottle::failed(std::map<QString, Entry> &table, const QString &key,
                            Clock::time_point now) {
  Entry &e = table[key];
  e.failures = std::min(e.failures + 1, 40);
  if (e.failures <= kFreeFailures) {
    e.until = now;
    return;
  }
  const long long delay = std::min<long long>(
      static_cast<long long>(baseMs_) << std::min(e.failures - kFreeFailures - 1, 30), maxMs_);
  e.until = now + std::chrono::milliseconds(delay);
}

void TLoginThrottle::Failed(const QString &user, const QString &peer) {
  if (baseMs_ <= 0)
    return;
  const auto now = Clock::now();
  std::lock_guard lock(mutex_);
  dropOld(now);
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
  // A failure older than the longest delay no longer slows anyone down.
  const auto forgotten = std::chrono::milliseconds(maxMs_);
  for (auto *table : {&users_, &peers_}) {
    for (auto it = table->begin(); it != table->end();) {
      if (now - it->second.until > forgotten || table->size() > kMaxEntries)
        it = table->erase(it);
      else
        ++it;
    }
  }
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

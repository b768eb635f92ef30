#pragma once

// Sessions: the identifiers that a login hands out (the client's gInSessionID). Each belongs to
// the user and company that logged in; the server refuses a request that names a session of
// someone else. Kept in the server table GN_SESRV, so they survive a restart and stay unique
// across the servers of one database; looked up through a small cache.
//
// Threading: every method may be called from any thread.

#include "platform/DateTime.h"

#include <QString>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

namespace nm {

class SDatabase;

struct TSessionOwner {
  QString user;
  int16_t company = 0;
};

class TSessionStore {
public:
  explicit TSessionStore(SDatabase &db) : db_(db) {}
  virtual ~TSessionStore() = default;

  // A new random identifier (1 .. 2^31-1), never handed out before in this database.
  int32_t Create(const QString &user, int16_t company);
  std::optional<TSessionOwner> Find(int32_t sessionId) const;
  // The session exists and was opened by this user (trimmed, without regard to case) for this
  // company.
  bool BelongsTo(int32_t sessionId, const QString &user, int16_t company) const;
  // Removes the sessions opened before `before` that no server instance (GN_INSRV) holds any
  // more: their login was replaced, released or expired. Returns how many went.
  int RemoveUnheld(TDateTime before);

private:
  SDatabase &db_;
  mutable std::mutex mutex_;
  mutable std::map<int32_t, TSessionOwner> cache_;
};

// Users compare trimmed and without regard to case, as the suite's user codes do.
bool SameUser(const QString &a, const QString &b);

} // namespace nm

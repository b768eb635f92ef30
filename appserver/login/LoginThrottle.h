#pragma once

// Failed logins slow the next attempts down: per user code and per peer address, after two
// free failures each failure doubles the time before the next attempt is checked (from `baseMs`
// up to `maxMs`), and a success clears both. An attempt inside that time is refused without
// checking the password, so guessing costs the guesser time and the server nothing.
//
// A user of the users table is counted on its row (GN_USUAR.NUM_FALL, FEC_ESPE), which every
// server of the database and every restart sees, and each attempt counts as failed from before
// its check until its password proves right: attempts sent at once find the ones still being
// checked, and only one is checked per delay (those that find a check running wait for its end:
// a right password clears the count for them). Peers, and codes that are no user, are counted in
// this process's memory, in tables of a bounded size: a full table drops the entries no longer
// waiting, and a caller being delayed is never forgotten to make room.
//
// Threading: every method may be called from any thread.

#include <QString>
#include <QVariant>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>

namespace nm {

class SDatabase;

// Runs a step that uses the database connections where they live: a server runs it on one of
// its database threads, so a login waiting for a password check or for another attempt's end
// holds none of them. Empty: the step runs on the calling thread.
using TOnDatabase = std::function<void(const std::function<void()> &)>;
// Runs `step` through `onDatabase`, or here when it is empty.
void OnDatabase(const TOnDatabase &onDatabase, const std::function<void()> &step);

class TLoginThrottle {
public:
  using Clock = std::chrono::steady_clock;

  // baseMs 0 turns the delays off.
  TLoginThrottle(int baseMs, int maxMs) : baseMs_(baseMs), maxMs_(maxMs) {}

  // In memory: how long the user code or the peer must still wait before an attempt is checked
  // (0: none). An empty user code counts the peer alone (its user is counted on its row).
  std::chrono::milliseconds Wait(const QString &user, const QString &peer);
  void Failed(const QString &user, const QString &peer);
  void Succeeded(const QString &user, const QString &peer);

  // On the user's row (`user` as stored), before its password is checked: how long the user must
  // still wait (nothing is counted then), or no wait once this attempt is counted as failed and
  // its check marked as running; EndCheck must follow then. An attempt whose wait is that of a
  // check still running waits for that check's end first (while `cancelled` says its caller is
  // there, at most ten seconds), so logins at once with the right password are not refused; the
  // database is used through `onDatabase`, and the wait is outside it.
  struct Claim {
    std::chrono::milliseconds wait{0};
    int count = 0; // the user's count this attempt set; 0: nothing claimed
  };
  // The row's NUM_FALL, FEC_ESPE and FEC_CHEQ as the caller just read them with the user's row:
  // the first round starts from them instead of reading them again.
  struct Seen {
    QVariant failures, until, checking;
  };
  Claim ClaimCheck(SDatabase &db, const QString &user, const std::function<bool()> &cancelled,
                   const Seen *seen = nullptr, const TOnDatabase &onDatabase = {});
  // The check of a claimed attempt ended (or a password proved right without a claim): a right
  // one clears the user's count, a wrong one leaves it and lets those waiting for it be refused.
  void EndCheck(SDatabase &db, const QString &user, const Claim &claim, bool right);

private:
  struct Entry {
    int failures = 0;
    Clock::time_point until;
  };
  std::chrono::milliseconds delayAfter(int failures) const;
  void failed(std::map<QString, Entry> &table, const QString &key, Clock::time_point now);
  void dropOld(Clock::time_point now);
  static bool countsPeer(const QString &peer);

  const int baseMs_;
  const int maxMs_;
  std::mutex mutex_;
  std::map<QString, Entry> users_;
  std::map<QString, Entry> peers_;
  std::condition_variable ended_; // a check of a user's password ended (with mutex_)
};

// The address part of a gRPC peer text ("ipv4:127.0.0.1:5432" → "ipv4:127.0.0.1"); a local
// socket's peer stays as it is.
QString PeerAddress(const QString &peer);

} // namespace nm

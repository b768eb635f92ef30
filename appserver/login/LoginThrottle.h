#pragma once

// Failed logins slow the next attempts down: per user code and per peer address, after two
// free failures each failure doubles the time before the next attempt is checked (from `baseMs`
// up to `maxMs`), and a success clears both. An attempt inside that time is refused without
// checking the password, so guessing costs the guesser time and the server nothing. Kept in memory
// only: a restart forgets it, and entries left alone longer than the longest delay are dropped.
//
// Threading: every method may be called from any thread.

#include <QString>

#include <chrono>
#include <map>
#include <mutex>

namespace nm {

class TLoginThrottle {
public:
  using Clock = std::chrono::steady_clock;

  // baseMs 0 turns the delays off.
  TLoginThrottle(int baseMs, int maxMs) : baseMs_(baseMs), maxMs_(maxMs) {}

  // How long the user or the peer must still wait before an attempt is checked (0: none).
  std::chrono::milliseconds Wait(const QString &user, const QString &peer);
  void Failed(const QString &user, const QString &peer);
  void Succeeded(const QString &user, const QString &peer);

private:
  struct Entry {
    int failures = 0;
    Clock::time_point until;
  };
  void failed(std::map<QString, Entry> &table, const QString &key, Clock::time_point now);
  void dropOld(Clock::time_point now);
  static bool countsPeer(const QString &peer);

  const int baseMs_;
  const int maxMs_;
  std::mutex mutex_;
  std::map<QString, Entry> users_;
  std::map<QString, Entry> peers_;
};

// The address part of a gRPC peer text ("ipv4:127.0.0.1:5432" → "ipv4:127.0.0.1"); a local
// socket's peer stays as it is.
QString PeerAddress(const QString &peer);

} // namespace nm

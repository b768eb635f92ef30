#pragma once

// Password hashes of the users table: Argon2id in libsodium's text form ("$argon2id$v=19$..."),
// salted, with the work factors inside the text, so a hash made with other factors still checks.
// New hashes take 19 MiB and 2 passes on 1 lane: a login costs a few milliseconds and fifty at
// once stay within a busy server's memory. A hash made with other factors is re-hashed at the
// next successful login (NeedsRehash).
//
// Threading: every function may be called from any thread. Hashing and checking are heavy: at
// most as many run at once as the machine has cores (or StartPasswordHelpers's limit), the others
// wait in the order they came.

#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

namespace nm {

// Work factors of new hashes.
inline constexpr unsigned long long kPasswordOpsLimit = 2;
inline constexpr size_t kPasswordMemLimit = size_t{19} * 1024 * 1024;

// EInOutError when the machine cannot give the memory the hash needs.
QString HashPassword(const QString &password);
// True when the password matches the hash; false for a wrong password or a text that is not a
// hash of ours. `cancelled`, when given, is asked after the wait for a turn: a call its client
// has left is not checked (false).
bool VerifyPassword(const QString &password, const QString &hash,
                    const std::function<bool()> &cancelled = {});
// True when the hash was made with factors other than those of new hashes (stronger or weaker).
bool NeedsRehash(const QString &hash);
// A hash that matches no password, checked against when a user does not exist so that a
// missing user and a wrong password take the same time.
const QString &DummyPasswordHash();

// Checks and hashes running at once, the limit, and the most seen at once (for tests and logs).
struct TPasswordWorkStats {
  int limit = 0;
  int running = 0;
  int peak = 0;
};
TPasswordWorkStats PasswordWorkStats();

// From now on, at most `limit` checks and hashes run at once (0: as many as the machine has
// cores), and passwords are checked in helper processes, one per place of that limit, each a
// child of this process that checks one password at a time. The threads of one process share
// its memory map, and checks that each map and fill a fresh buffer at once wait on each other
// there; processes of their own do not. With `slotFolder`, the limit holds for all the processes
// that share that folder together (the servers of one user on one machine: their runtime folder),
// so several servers on one machine do not run several times as many checks as it has cores; a
// folder that cannot be used leaves the limit to each process. For a program that serves logins,
// called once before it serves (it forks). A helper that cannot start or has gone leaves its
// checks to this process. The helpers end with the program.
void StartPasswordHelpers(int limit = 0, const QString &slotFolder = QString());
// The process ids of the helpers still answering (for tests).
std::vector<int64_t> PasswordHelperPids();

} // namespace nm

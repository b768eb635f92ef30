/*
 * Turns passwords into Argon2id text hashes and checks them, with the heavy work metered by one
 * process-wide gate. HashPassword and VerifyPassword encode the password as UTF-8, hold a TTurn
 * only around the libsodium call, wipe the UTF-8 copy and then act on the result code. NeedsRehash
 * only parses the stored text, so it takes no turn. DummyPasswordHash goes through HashPassword,
 * so its first call waits at the gate like a login.
 */
#include "appserver/login/Passwords.h"

#include "platform/Exception.h"

#include <sodium.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace nm {

namespace {

void initSodium() {
  // A static local is initialised once even when several threads arrive together; later calls only
  // read the result, so a failed start stays failed for the process.
  static const bool ready = sodium_init() >= 0;
  if (!ready)
    throw EInOutError(QStringLiteral("No se pudo iniciar la biblioteca criptográfica"));
}

// At most `limit` heavy hashes at once, in the order the callers came (tickets), so a burst of
// logins neither maps fifty hash buffers at once nor lets a late caller overtake an early one.
class TWorkGate {
public:
  // hardware_concurrency() may return 0 when the count is unknown; with a limit of 0 nobody would
  // ever get a turn.
  TWorkGate() : limit_(static_cast<int>(std::max(1u, std::thread::hardware_concurrency()))) {}

  void Enter() {
    std::unique_lock lock(mutex_);
    const uint64_t ticket = nextTicket_++;
    // With limit 4, tickets 0 to 3 pass at once and ticket 4 waits until served_ reaches 1,
    // whichever of the four leaves first.
    turn_.wait(lock, [&] { return ticket < served_ + static_cast<uint64_t>(limit_); });
    ++running_;
    peak_ = std::max(peak_, running_);
  }

  void Leave() {
    {
      std::lock_guard lock(mutex_);
      --running_;
      ++served_;
    }
    // notify_one could wake a thread whose ticket is not due yet; it would sleep again and the due
    // one would never hear of the free place.
    turn_.notify_all();
  }

  TPasswordWorkStats Stats() {
    std::lock_guard lock(mutex_);
    return {limit_, running_, peak_};
  }

private:
  const int limit_;
  std::mutex mutex_;
  std::condition_variable turn_;
  uint64_t nextTicket_ = 0;
  uint64_t served_ = 0;
  int running_ = 0;
  int peak_ = 0;
};

TWorkGate &gate() {
  static TWorkGate g;
  return g;
}

struct TTurn {
  TTurn() { gate().Enter(); }
  // Leaving in the destructor returns the turn even if `cancelled` throws; a turn never returned
  // would narrow the gate for good.
  ~TTurn() { gate().Leave(); }
  TTurn(const TTurn &) = delete;
  TTurn &operator=(const TTurn &) = delete;
};

} // namespace

QString HashPassword(const QString &password) {
  initSodium();
  QByteArray utf8 = password.toUtf8();
  char out[crypto_pwhash_STRBYTES];
  int rc = 0;
  {
    const TTurn turn;
    rc = crypto_pwhash_str_alg(out, utf8.constData(), static_cast<unsigned long long>(utf8.size()),
                               kPasswordOpsLimit, kPasswordMemLimit, crypto_pwhash_ALG_ARGON2ID13);
  }
  sodium_memzero(utf8.data(), static_cast<size_t>(utf8.size()));
  if (rc != 0)
    throw EInOutError(QStringLiteral("No hay memoria suficiente para calcular el resumen de la "
                                     "contraseña"));
  return QString::fromLatin1(out);
}

bool VerifyPassword(const QString &password, const QString &hash,
                    const std::function<bool()> &cancelled) {
  initSodium();
  const QByteArray stored = hash.trimmed().toLatin1();
  if (stored.isEmpty() || stored.size() >= static_cast<int>(crypto_pwhash_STRBYTES))
    return false;
  QByteArray utf8 = password.toUtf8();
  // Stays -1 when the caller has cancelled, so the skipped check ends as false.
  int rc = -1;
  {
    const TTurn turn;
    if (!cancelled || !cancelled())
      rc = crypto_pwhash_str_verify(stored.constData(), utf8.constData(),
                                    static_cast<unsigned long long>(utf8.size()));
  }
  sodium_memzero(utf8.data(), static_cast<size_t>(utf8.size()));
  return rc == 0;
}

bool NeedsRehash(const QString &hash) {
  initSodium();
  const QByteArray stored = hash.trimmed().toLatin1();
  // 1: other factors; -1: not an Argon2id hash at all (a verified one always is).
  return crypto_pwhash_str_needs_rehash(stored.constData(), kPasswordOpsLimit, kPasswordMemLimit) !=
         0;
}

const QString &DummyPasswordHash() {
  // Made once per process from random bytes nobody knows.
  static const QString hash = [] {
    initSodium();
    unsigned char secret[32];
    randombytes_buf(secret, sizeof secret);
    return HashPassword(
        QString::fromLatin1(QByteArray(reinterpret_cast<char *>(secret), sizeof secret).toHex()));
  }();
  return hash;
}

TPasswordWorkStats PasswordWorkStats() {
  return gate().Stats();
}

} // namespace nm

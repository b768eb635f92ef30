#include "appserver/login/Passwords.h"

#include "platform/Exception.h"

#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace nm {

namespace {

void initSodium() {
  static const bool ready = sodium_init() >= 0;
  if (!ready)
    throw EInOutError(QStringLiteral("No se pudo iniciar la biblioteca criptográfica"));
}

// At most `limit` heavy hashes at once, in the order the callers came (tickets), so a burst of
// logins neither maps fifty hash buffers at once nor lets a late caller overtake an early one.
// Each turn holds one of `limit` places (0 .. limit - 1): the place names its helper process.
class TWorkGate {
public:
  TWorkGate() : limit_(static_cast<int>(std::max(1u, std::thread::hardware_concurrency()))) {
    for (int place = limit_ - 1; place >= 0; --place)
      free_.push_back(place);
  }

  int Enter() {
    std::unique_lock lock(mutex_);
    const uint64_t ticket = nextTicket_++;
    turn_.wait(lock, [&] { return ticket < served_ + static_cast<uint64_t>(limit_); });
    ++running_;
    peak_ = std::max(peak_, running_);
    const int place = free_.back();
    free_.pop_back();
    return place;
  }

  void Leave(int place) {
    {
      std::lock_guard lock(mutex_);
      free_.push_back(place);
      --running_;
      ++served_;
    }
    turn_.notify_all();
  }

  int Limit() const { return limit_; }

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
  std::vector<int> free_;
};

TWorkGate &gate() {
  static TWorkGate g;
  return g;
}

struct TTurn {
  TTurn() : place(gate().Enter()) {}
  ~TTurn() { gate().Leave(place); }
  TTurn(const TTurn &) = delete;
  TTurn &operator=(const TTurn &) = delete;
  const int place;
};

// ---- helper processes ----
// A check maps a fresh 19 MiB buffer and fills it. The threads of one process share its address
// space, and their page faults and unmaps wait on each other: measured here, fifteen threads
// checked no more passwords a second than four. Processes of their own do not share it. Each
// place of the gate may have a helper: a child process, started before the server serves, that
// checks one password at a time and answers one byte. A helper that is gone leaves its place to
// the check in this process.

bool writeAll(int fd, const void *data, size_t size) {
  const char *p = static_cast<const char *>(data);
  while (size > 0) {
    const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool readAll(int fd, void *data, size_t size) {
  char *p = static_cast<char *>(data);
  while (size > 0) {
    const ssize_t n = ::recv(fd, p, size, 0);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Longest password a helper takes (a request's whole message is smaller still).
constexpr uint32_t kHelperMaxPassword = 1u << 20;

// The helper's life: requests (hash size, password size, hash, password), each answered with
// 1 when the password matches. Only the socket is kept; it ends when the socket closes or its
// parent dies.
[[noreturn]] void helperMain(int fd, pid_t parent) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent)
    ::_exit(0);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (fd > 3)
    ::close_range(3, static_cast<unsigned>(fd) - 1, 0);
  ::close_range(static_cast<unsigned>(fd) + 1, ~0u, 0);
  std::string password;
  for (;;) {
    uint32_t sizes[2];
    char hash[crypto_pwhash_STRBYTES] = {};
    if (!readAll(fd, sizes, sizeof sizes) || sizes[0] >= sizeof hash ||
        sizes[1] > kHelperMaxPassword || !readAll(fd, hash, sizes[0]))
      ::_exit(0);
    password.resize(sizes[1]);
    if (!readAll(fd, password.data(), sizes[1]))
      ::_exit(0);
    const char match =
        crypto_pwhash_str_verify(hash, password.data(), sizes[1]) == 0 ? char(1) : char(0);
    sodium_memzero(password.data(), password.size());
    if (!writeAll(fd, &match, 1))
      ::_exit(0);
  }
}

class THelpers {
public:
  // Starts one helper per place of the gate; those that cannot start are left out.
  void Start(int count) {
    std::lock_guard lock(mutex_);
    if (!helpers_.empty())
      return;
    helpers_.resize(static_cast<size_t>(count));
    const pid_t parent = ::getpid();
    for (Helper &h : helpers_) {
      int fds[2];
      if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        continue;
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::close(fds[0]);
        helperMain(fds[1], parent);
      }
      ::close(fds[1]);
      if (pid < 0) {
        ::close(fds[0]);
        continue;
      }
      h.fd = fds[0];
      h.pid = pid;
    }
  }

  // The check in the place's helper: 1 match, 0 no match, -1 no helper (check it here).
  int Verify(int place, const QByteArray &hash, const QByteArray &password) {
    Helper *h = nullptr;
    {
      std::lock_guard lock(mutex_);
      if (place < 0 || static_cast<size_t>(place) >= helpers_.size() ||
          helpers_[static_cast<size_t>(place)].fd < 0)
        return -1;
      h = &helpers_[static_cast<size_t>(place)];
    }
    // The place is this caller's alone until it leaves the gate.
    const uint32_t sizes[2] = {static_cast<uint32_t>(hash.size()),
                               static_cast<uint32_t>(password.size())};
    char match = 0;
    if (static_cast<uint32_t>(password.size()) <= kHelperMaxPassword &&
        writeAll(h->fd, sizes, sizeof sizes) && writeAll(h->fd, hash.constData(), sizes[0]) &&
        writeAll(h->fd, password.constData(), sizes[1]) && readAll(h->fd, &match, 1))
      return match == 1 ? 1 : 0;
    if (static_cast<uint32_t>(password.size()) > kHelperMaxPassword)
      return -1;
    // Gone, or answering no more: its place is checked here from now on.
    std::lock_guard lock(mutex_);
    ::close(h->fd);
    h->fd = -1;
    ::kill(h->pid, SIGKILL);
    ::waitpid(h->pid, nullptr, 0);
    return -1;
  }

  std::vector<int64_t> Pids() {
    std::lock_guard lock(mutex_);
    std::vector<int64_t> out;
    for (const Helper &h : helpers_)
      if (h.fd >= 0)
        out.push_back(h.pid);
    return out;
  }

private:
  struct Helper {
    int fd = -1;
    pid_t pid = -1;
  };
  std::mutex mutex_;
  std::vector<Helper> helpers_;
};

THelpers &helpers() {
  static THelpers h;
  return h;
}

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
  bool match = false;
  {
    const TTurn turn;
    if (!cancelled || !cancelled()) {
      const int helped = helpers().Verify(turn.place, stored, utf8);
      match = helped >= 0
                  ? helped == 1
                  : crypto_pwhash_str_verify(stored.constData(), utf8.constData(),
                                             static_cast<unsigned long long>(utf8.size())) == 0;
    }
  }
  sodium_memzero(utf8.data(), static_cast<size_t>(utf8.size()));
  return match;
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

void StartPasswordHelpers() {
  initSodium();
  helpers().Start(gate().Limit());
}

std::vector<int64_t> PasswordHelperPids() {
  return helpers().Pids();
}

} // namespace nm

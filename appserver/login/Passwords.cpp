#include "appserver/login/Passwords.h"

#include "platform/Exception.h"

#include <QFile>
#include <QLoggingCategory>

#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcPasswords, "nm.server.passwords")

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
// Each turn holds one of `limit` places (0 .. limit - 1): the place names its helper process.
class TWorkGate {
public:
  TWorkGate() { setPlaces(static_cast<int>(std::max(1u, std::thread::hardware_concurrency()))); }

  // Before any turn is taken.
  void SetLimit(int limit) {
    std::lock_guard lock(mutex_);
    setPlaces(limit);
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

  int Limit() {
    std::lock_guard lock(mutex_);
    return limit_;
  }

  TPasswordWorkStats Stats() {
    std::lock_guard lock(mutex_);
    return {limit_, running_, peak_};
  }

private:
  void setPlaces(int limit) {
    limit_ = std::max(1, limit);
    free_.clear();
    for (int place = limit_ - 1; place >= 0; --place)
      free_.push_back(place);
  }

  int limit_ = 1;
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

// ---- the machine's slots ----
// The servers of one user on one machine share its cores: each check also holds one of `count`
// slots, a file of the shared folder locked with flock(2), so the servers together never run more
// checks at once than that, and a process that dies gives its slots back (the kernel drops its
// locks). A process takes slots for one check at a time, the first of its own queue, and only
// while it holds the folder's queue lock: a check that waits is not overtaken by one of another
// process that came later and found a slot free first. When every slot is taken, it waits for the
// one taken longest ago (each holder writes when it took its slot into the file), the one that
// will most likely be given back first.
class TMachineSlots {
public:
  // False (and nothing shared) when the folder cannot be used; then only this process's places
  // limit the checks.
  bool Open(const QString &folder, int count) {
    std::lock_guard lock(mutex_);
    if (queue_ >= 0)
      return true;
    const QByteArray dir = QFile::encodeName(folder);
    // The runtime folder itself may not exist yet (no XDG_RUNTIME_DIR).
    if (const qsizetype slash = dir.lastIndexOf('/'); slash > 0)
      ::mkdir(dir.left(slash).constData(), 0700);
    ::mkdir(dir.constData(), 0700);
    struct stat st {};
    // A folder of someone else's could hold this user's checks up: not used.
    if (::lstat(dir.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
      return false;
    queue_ = openFile(dir + "/queue");
    if (queue_ < 0)
      return false;
    for (int i = 0; i < count; ++i)
      files_.push_back(dir + "/slot-" + QByteArray::number(i));
    return true;
  }

  bool IsOpen() {
    std::lock_guard lock(mutex_);
    return queue_ >= 0;
  }

  // Blocks until this process holds a slot: the open file whose lock is the slot, closed by Give.
  // -1 when the slots are not open or a file cannot be opened (the check goes on without one).
  int Take() {
    std::lock_guard lock(mutex_);
    if (queue_ < 0 || !lockFile(queue_, LOCK_EX))
      return -1;
    int held = -1;
    int oldest = -1;
    uint64_t oldestTaken = 0;
    std::vector<int> opened;
    for (const QByteArray &file : files_) {
      const int fd = openFile(file);
      if (fd < 0)
        continue;
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        held = fd;
        break;
      }
      opened.push_back(fd);
      uint64_t taken = 0;
      if (::pread(fd, &taken, sizeof taken, 0) != static_cast<ssize_t>(sizeof taken))
        taken = 0;
      if (oldest < 0 || taken < oldestTaken) {
        oldest = fd;
        oldestTaken = taken;
      }
    }
    if (held < 0 && oldest >= 0 && lockFile(oldest, LOCK_EX))
      held = oldest;
    for (const int fd : opened)
      if (fd != held)
        ::close(fd);
    if (held >= 0) {
      const uint64_t now =
          static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
      [[maybe_unused]] const ssize_t written = ::pwrite(held, &now, sizeof now, 0);
    }
    ::flock(queue_, LOCK_UN);
    return held;
  }

  static void Give(int slot) {
    if (slot >= 0)
      ::close(slot); // its lock goes with it
  }

private:
  static int openFile(const QByteArray &file) {
    return ::open(file.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  }

  static bool lockFile(int fd, int how) {
    int rc = 0;
    while ((rc = ::flock(fd, how)) != 0 && errno == EINTR) {
    }
    return rc == 0;
  }

  std::mutex mutex_; // the first of this process's queue waits for a slot holding it
  int queue_ = -1;
  std::vector<QByteArray> files_;
};

TMachineSlots &machineSlots() {
  static TMachineSlots m;
  return m;
}

// A place of this process and, when the machine's slots are shared, one of them.
struct TTurn {
  TTurn() : place(gate().Enter()), slot(machineSlots().Take()) {}
  ~TTurn() {
    TMachineSlots::Give(slot);
    gate().Leave(place);
  }
  TTurn(const TTurn &) = delete;
  TTurn &operator=(const TTurn &) = delete;
  const int place;
  const int slot;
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

void StartPasswordHelpers(int limit, const QString &slotFolder) {
  initSodium();
  if (limit > 0)
    gate().SetLimit(limit);
  if (!slotFolder.isEmpty() && !machineSlots().Open(slotFolder, gate().Limit()))
    qCWarning(lcPasswords) << "password checks limited per process only: the folder" << slotFolder
                           << "cannot be shared";
  helpers().Start(gate().Limit());
}

std::vector<int64_t> PasswordHelperPids() {
  return helpers().Pids();
}

} // namespace nm

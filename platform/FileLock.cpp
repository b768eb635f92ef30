/*
 * Opens files under a whole-file lock and reads, writes, flushes and closes them through one owned
 * descriptor. The lock belongs to the open file description, so two opens within one process also
 * conflict, and it goes away when the descriptor is closed. The locks are advisory: they hold back
 * only programs that take or query locks themselves.
 */
#include "platform/FileLock.h"

#include "platform/Exception.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nm {

namespace {

EInOutError ioError(const QString &what, const QString &path, int err) {
  return EInOutError(QStringLiteral("%1 '%2': %3").arg(what, path, SystemErrorText(err)));
}

struct flock wholeFile(short type) {
  struct flock fl;
  // Zeroing also clears l_pid, which the F_OFD_ commands require to be 0.
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  // A length of 0 reaches to the end of the file, however far it grows.
  fl.l_len = 0;
  return fl;
}

// True when a lock of another open file description covers the file.
bool lockedElsewhere(int fd) {
  struct flock fl = wholeFile(F_WRLCK);
  // A write lock conflicts with shared and exclusive locks alike, so the query finds either. The
  // kernel overwrites fl with the conflicting lock, or sets l_type to F_UNLCK when there is none.
  // A failed query counts as not locked.
  if (fcntl(fd, F_OFD_GETLK, &fl) != 0)
    return false;
  return fl.l_type != F_UNLCK;
}

} // namespace

TExclusiveFile::TExclusiveFile(const QString &path, TOpenMode mode) : path_(path) {
  int flags = O_CLOEXEC;
  switch (mode) {
  case TOpenMode::Read:
    flags |= O_RDONLY;
    break;
  case TOpenMode::ReadWrite:
    flags |= O_RDWR;
    break;
  case TOpenMode::Create:
    // Truncated only once the lock is held, so a file in use is never emptied.
    flags |= O_RDWR | O_CREAT;
    break;
  case TOpenMode::Append:
    flags |= O_WRONLY | O_CREAT | O_APPEND;
    break;
  }
  const QByteArray native = QFile::encodeName(path);
  int fd;
  do {
    fd = ::open(native.constData(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0)
    throw ioError(QStringLiteral("No se puede abrir el archivo"), path, errno);
  // A read-only descriptor can only take a shared lock: refuse when anyone else holds one, then
  // hold a shared lock ourselves so writers are kept out.
  if (mode == TOpenMode::Read && lockedElsewhere(fd)) {
    ::close(fd);
    throw ioError(QStringLiteral("No se puede abrir el archivo"), path, EAGAIN);
  }
  struct flock fl = wholeFile(mode == TOpenMode::Read ? F_RDLCK : F_WRLCK);
  if (fcntl(fd, F_OFD_SETLK, &fl) != 0) {
    // Saved before close can change errno. EACCES here means a conflicting lock, so it is reported
    // as EAGAIN to get the "in use" text.
    int err = errno == EACCES ? EAGAIN : errno;
    ::close(fd);
    throw ioError(QStringLiteral("No se puede abrir el archivo"), path, err);
  }
  if (mode == TOpenMode::Create && ::ftruncate(fd, 0) != 0) {
    int err = errno;
    ::close(fd);
    throw ioError(QStringLiteral("No se puede vaciar el archivo"), path, err);
  }
  // The destructor does not run when the constructor throws, so each failure path above closes fd
  // itself.
  fd_ = fd;
}

TExclusiveFile::~TExclusiveFile() {
  if (fd_ >= 0)
    ::close(fd_);
}

TExclusiveFile::TExclusiveFile(TExclusiveFile &&other) noexcept
    : path_(std::move(other.path_)), fd_(other.fd_) {
  // -1 marks the source as empty, so the descriptor is not closed twice.
  other.fd_ = -1;
}

TExclusiveFile &TExclusiveFile::operator=(TExclusiveFile &&other) noexcept {
  if (this != &other) {
    if (fd_ >= 0)
      ::close(fd_);
    path_ = std::move(other.path_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

void TExclusiveFile::Write(const QByteArray &bytes) {
  if (fd_ < 0)
    throw EInOutError(QStringLiteral("El archivo '%1' no está abierto").arg(path_));
  const char *p = bytes.constData();
  qsizetype left = bytes.size();
  while (left > 0) {
    // write may accept fewer bytes than asked: if 4 of 10 are taken, the next round sends the
    // remaining 6.
    ssize_t n = ::write(fd_, p, static_cast<size_t>(left));
    if (n < 0) {
      if (errno == EINTR)
        continue;
      throw ioError(QStringLiteral("No se puede escribir en el archivo"), path_, errno);
    }
    p += n;
    left -= n;
  }
}

// Reads from the descriptor's current position, so a second call in a row finds nothing more
// unless the file has grown.
QByteArray TExclusiveFile::ReadAll() {
  if (fd_ < 0)
    throw EInOutError(QStringLiteral("El archivo '%1' no está abierto").arg(path_));
  QByteArray out;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      throw ioError(QStringLiteral("No se puede leer el archivo"), path_, errno);
    }
    if (n == 0)
      break;
    out.append(buf, n);
  }
  return out;
}

void TExclusiveFile::Flush() {
  // EINVAL comes from files that do not support syncing and is not treated as a failure.
  if (fd_ >= 0 && ::fsync(fd_) != 0 && errno != EINVAL)
    throw ioError(QStringLiteral("No se puede escribir en el archivo"), path_, errno);
}

void TExclusiveFile::Close() {
  if (fd_ < 0)
    return;
  int fd = fd_;
  // Cleared before close, so that the destructor does not close the same number again if this
  // throws.
  fd_ = -1;
  if (::close(fd) != 0 && errno != EINTR)
    throw ioError(QStringLiteral("No se puede cerrar el archivo"), path_, errno);
}

bool IsFileInUse(const QString &path) {
  const QByteArray native = QFile::encodeName(path);
  int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
  // A file that cannot be opened, including a missing one, is reported as not in use.
  if (fd < 0)
    return false;
  bool used = lockedElsewhere(fd);
  ::close(fd);
  return used;
}

} // namespace nm

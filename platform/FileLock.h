#pragma once

// "Open with no sharing": an open plus an exclusive open-file-description lock
// (fcntl F_OFD_SETLK). Another process, or another open in this one, that tries the same lock
// fails, so a file held this way counts as in use.

#include <QByteArray>
#include <QString>

namespace nm {

enum class TOpenMode {
  Read,      // existing file, read only
  ReadWrite, // existing file
  Create,    // create or truncate, read and write
  Append     // create when missing, write at the end
};

// The open file and its lock; both end with the object. Move-only.
class TExclusiveFile {
public:
  // Raises EInOutError «No se puede abrir el archivo '<path>': <reason>», with «el archivo está
  // en uso por otro proceso» when another holder has the lock.
  TExclusiveFile(const QString &path, TOpenMode mode);
  ~TExclusiveFile();
  TExclusiveFile(TExclusiveFile &&other) noexcept;
  TExclusiveFile &operator=(TExclusiveFile &&other) noexcept;
  TExclusiveFile(const TExclusiveFile &) = delete;
  TExclusiveFile &operator=(const TExclusiveFile &) = delete;

  const QString &Path() const { return path_; }
  int Handle() const { return fd_; }
  // All bytes written or EInOutError.
  void Write(const QByteArray &bytes);
  QByteArray ReadAll();
  void Flush();
  void Close();

private:
  QString path_;
  int fd_ = -1;
};

// True when the file exists and someone holds it open exclusively (the lock cannot be taken);
// false when it is free or does not exist.
bool IsFileInUse(const QString &path);

} // namespace nm

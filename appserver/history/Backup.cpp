#include "appserver/history/Backup.h"

#include "framework/data/SDatabase.h"
#include "platform/Exception.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nm::history {

namespace {

// Pages copied per step: the progress moves, and each step is short.
constexpr int kPagesPerStep = 1024;

QString SystemError(int err) {
  return QString::fromLocal8Bit(std::strerror(err));
}

// An SQLite connection of its own, closed when it goes.
class Connection {
public:
  Connection(const QString &path, int flags) {
    const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &db_, flags, nullptr);
    if (rc != SQLITE_OK)
      throw EDatabaseError(
          QStringLiteral("No se pudo abrir la base de datos %1: %2").arg(path, Message()));
    sqlite3_busy_timeout(db_, 10000);
  }
  ~Connection() { sqlite3_close(db_); }
  Connection(const Connection &) = delete;
  Connection &operator=(const Connection &) = delete;

  sqlite3 *Get() const { return db_; }
  QString Message() const {
    return db_ ? QString::fromUtf8(sqlite3_errmsg(db_)) : QStringLiteral("sin memoria");
  }
  void Exec(const char *sql, const QString &what) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
      throw EDatabaseError(QStringLiteral("%1: %2").arg(what, Message()));
  }
  // The first column of each row of a statement.
  QStringList Texts(const char *sql) {
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK)
      throw EDatabaseError(Message());
    QStringList out;
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW)
      out << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, 0)));
    sqlite3_finalize(statement);
    if (rc != SQLITE_DONE)
      throw EDatabaseError(Message());
    return out;
  }

private:
  sqlite3 *db_ = nullptr;
};

// The copy under its temporary name, removed with its journal files unless kept.
class TemporaryCopy {
public:
  explicit TemporaryCopy(const QString &target) {
    const QFileInfo info(target);
    QByteArray name = QFile::encodeName(
        QDir(info.absolutePath()).filePath(QStringLiteral(".%1.XXXXXX").arg(info.fileName())));
    // O_EXCL: a name that nobody else made, not a link that someone placed there.
    const int fd = ::mkstemp(name.data());
    if (fd < 0)
      throw EInOutError(QStringLiteral("No se puede escribir la copia en la carpeta de '%1': %2")
                            .arg(target, SystemError(errno)));
    ::close(fd);
    path_ = QFile::decodeName(name);
  }
  ~TemporaryCopy() {
    if (path_.isEmpty())
      return;
    for (const char *suffix : {"", "-wal", "-shm", "-journal"})
      QFile::remove(path_ + QLatin1String(suffix));
  }
  TemporaryCopy(const TemporaryCopy &) = delete;
  TemporaryCopy &operator=(const TemporaryCopy &) = delete;

  const QString &Path() const { return path_; }
  void Keep() { path_.clear(); }

private:
  QString path_;
};

// Refuses a target that is a symbolic link, and one that exists unless it may be replaced.
void CheckTarget(const QString &target, bool force) {
  struct stat st {};
  if (::lstat(QFile::encodeName(target).constData(), &st) != 0) {
    if (errno == ENOENT)
      return;
    throw EInOutError(
        QStringLiteral("No se puede usar el archivo '%1': %2").arg(target, SystemError(errno)));
  }
  if (S_ISLNK(st.st_mode))
    throw EInOutError(QStringLiteral("'%1' es un enlace simbólico: la copia no se escribe a "
                                     "través de él; indique el archivo mismo.")
                          .arg(target));
  if (!S_ISREG(st.st_mode))
    throw EInOutError(QStringLiteral("'%1' no es un archivo regular.").arg(target));
  if (!force)
    throw EInOutError(
        QStringLiteral("El archivo '%1' ya existe; use --force para reemplazarlo.").arg(target));
}

// The copy goes to its name at once: rename replaces a name, it never follows a link there, and
// without --force the system itself refuses a name that appeared meanwhile.
void Place(const QString &from, const QString &target, bool force) {
  const QByteArray source = QFile::encodeName(from), destination = QFile::encodeName(target);
  int rc = 0;
  if (force) {
    rc = ::rename(source.constData(), destination.constData());
  } else {
    rc = ::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, destination.constData(),
                     RENAME_NOREPLACE);
    if (rc != 0 && errno == EINVAL) {
      // A file system without it: a hard link refuses an existing name as well.
      rc = ::link(source.constData(), destination.constData());
      if (rc == 0)
        ::unlink(source.constData());
    }
  }
  if (rc != 0) {
    const int err = errno;
    if (err == EEXIST)
      throw EInOutError(
          QStringLiteral("El archivo '%1' ya existe; use --force para reemplazarlo.").arg(target));
    throw EInOutError(
        QStringLiteral("No se pudo dejar la copia en '%1': %2").arg(target, SystemError(err)));
  }
  // The new name reaches the disk with the folder.
  const int dir = ::open(QFile::encodeName(QFileInfo(target).absolutePath()).constData(),
                         O_RDONLY | O_DIRECTORY);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

void Copy(const QString &source, const QString &copy, const BackupOptions &options) {
  // Read and write, never created: a WAL file's reader needs its shared memory.
  Connection from(source, SQLITE_OPEN_READWRITE);
  Connection to(copy, SQLITE_OPEN_READWRITE);
  // One read snapshot for the whole copy: the server's commits meanwhile are not in it, and do
  // not make the copy start again.
  from.Exec("BEGIN", QStringLiteral("No se pudo empezar la lectura de la base"));
  from.Texts("SELECT COUNT(*) FROM sqlite_master");
  sqlite3_backup *backup = sqlite3_backup_init(to.Get(), "main", from.Get(), "main");
  if (!backup)
    throw EDatabaseError(QStringLiteral("No se pudo empezar la copia: %1").arg(to.Message()));
  int rc = SQLITE_OK;
  do {
    rc = sqlite3_backup_step(backup, kPagesPerStep);
    if (options.progress) {
      const int total = sqlite3_backup_pagecount(backup);
      options.progress(total - sqlite3_backup_remaining(backup), total);
    }
    if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED)
      sqlite3_sleep(20);
  } while (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED);
  sqlite3_backup_finish(backup);
  if (rc != SQLITE_DONE)
    throw EDatabaseError(
        QStringLiteral("La copia de la base falló: %1").arg(QString::fromUtf8(sqlite3_errstr(rc))));
  from.Exec("COMMIT", QStringLiteral("No se pudo terminar la lectura de la base"));
  // The copy stands alone: no write-ahead log beside it.
  to.Exec("PRAGMA journal_mode=DELETE", QStringLiteral("No se pudo cerrar la copia"));
  const QStringList integrity = to.Texts("PRAGMA integrity_check");
  if (integrity != QStringList{QStringLiteral("ok")})
    throw EDatabaseError(QStringLiteral("La copia no pasó PRAGMA integrity_check: %1")
                             .arg(integrity.mid(0, 5).join(QStringLiteral("; "))));
}

QString Quoted(const QString &text) {
  static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./:=@+-]+$"));
  if (plain.match(text).hasMatch())
    return text;
  return u'\'' + QString(text).replace(u'\'', QStringLiteral("'\\''")) + u'\'';
}

QString ConnectionOptions(const QString &host, const QString &port, const QString &user) {
  QString out;
  if (!host.isEmpty())
    out += QStringLiteral(" --host=") + Quoted(host);
  if (!port.isEmpty())
    out += QStringLiteral(" --port=") + Quoted(port);
  if (!user.isEmpty())
    out += QStringLiteral(" --username=") + Quoted(user);
  return out;
}

} // namespace

BackupResult BackupSqlite(const QString &source, const QString &target,
                          const BackupOptions &options) {
  if (!QFileInfo(source).isFile())
    throw EInOutError(QStringLiteral("No existe la base de datos %1").arg(source));
  if (QFileInfo(source).canonicalFilePath() == QFileInfo(target).absoluteFilePath())
    throw EInOutError(
        QStringLiteral("La copia no puede ser la base de datos misma (%1).").arg(target));
  CheckTarget(target, options.force);
  TemporaryCopy copy(target);
  Copy(source, copy.Path(), options);

  BackupResult result;
  {
    SDatabase db;
    db.SetDriverName(QStringLiteral("SQLite"));
    db.SetParam(QStringLiteral("Database"), copy.Path());
    db.Open();
    result.verified = VerifyChain(
        db, {}, options.problem ? options.problem : [](const QString &) {});
    db.Close();
  }
  if (!result.verified.Holds())
    throw EDatabaseError(QStringLiteral("La cadena del registro de ejecuciones de la copia no se "
                                        "verifica (%1); no se deja la copia.")
                             .arg(VerifySummary(result.verified)));
  result.bytes = QFileInfo(copy.Path()).size();
  Place(copy.Path(), target, options.force);
  copy.Keep();
  return result;
}

QString PgDumpCommand(const QString &host, const QString &port, const QString &user,
                      const QString &database, const QString &target) {
  return QStringLiteral("pg_dump --format=custom --file=") + Quoted(target) +
         ConnectionOptions(host, port, user) + QStringLiteral(" --dbname=") + Quoted(database);
}

QString PgRestoreCommand(const QString &host, const QString &port, const QString &user,
                         const QString &database, const QString &target) {
  return QStringLiteral("pg_restore --exit-on-error --no-owner") +
         ConnectionOptions(host, port, user) + QStringLiteral(" --dbname=") + Quoted(database) +
         u' ' + Quoted(target);
}

} // namespace nm::history

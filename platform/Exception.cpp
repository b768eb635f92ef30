/*
 * Turns errno values and failed Qt file operations into short Spanish reasons, worded so that a
 * caller can append them to its own message. The errno arrives as an argument, so calls made in
 * here cannot disturb the value being explained.
 */
#include "platform/Exception.h"

#include <QFileDevice>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

namespace nm {

QString SystemErrorText(int err) {
  switch (err) {
  case ENOENT:
    return QStringLiteral("el archivo o la carpeta no existe");
  case EACCES:
  case EPERM:
    return QStringLiteral("permiso denegado");
  case EEXIST:
    return QStringLiteral("ya existe");
  case EISDIR:
    return QStringLiteral("es una carpeta");
  // TExclusiveFile also passes this value when a lock is refused, so the text speaks of another
  // process and not of permissions.
  case EAGAIN:
    return QStringLiteral("el archivo está en uso por otro proceso");
  case ENOSPC:
    return QStringLiteral("no queda espacio en el disco");
  case EDQUOT:
    return QStringLiteral("se superó la cuota de disco del usuario");
  case EFBIG:
    return QStringLiteral("el archivo supera el tamaño máximo permitido");
  case EROFS:
    return QStringLiteral("el sistema de archivos es de solo lectura");
  case ENOTDIR:
    return QStringLiteral("una parte de la ruta no es una carpeta");
  case ENAMETOOLONG:
    return QStringLiteral("el nombre del archivo es demasiado largo");
  case EBUSY:
  case ETXTBSY:
    return QStringLiteral("el archivo está ocupado");
  case EIO:
    return QStringLiteral("error de entrada/salida del dispositivo");
  case EMFILE:
  case ENFILE:
    return QStringLiteral("hay demasiados archivos abiertos");
  case ENOMEM:
    return QStringLiteral("no hay memoria suficiente");
  case EADDRINUSE:
    return QStringLiteral("la dirección ya está en uso");
  case EADDRNOTAVAIL:
    return QStringLiteral("la dirección no pertenece a este equipo");
  case ECONNREFUSED:
    return QStringLiteral("conexión rechazada");
  default:
    // strerror returns bytes in the locale's encoding, hence fromLocal8Bit.
    return QStringLiteral("error del sistema %1 (%2)")
        .arg(err)
        .arg(QString::fromLocal8Bit(std::strerror(err)));
  }
}

QString FileErrorText(const QFileDevice &file, int err) {
  // A nonzero errno wins over the folder check and over Qt's text; zero means that the failed call
  // left no system reason.
  if (err != 0)
    return SystemErrorText(err);
  // Qt refuses a folder by itself, before any call that would set errno.
  if (QFileInfo(file.fileName()).isDir())
    return SystemErrorText(EISDIR);
  return file.errorString();
}

} // namespace nm

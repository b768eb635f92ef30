#include "platform/Exception.h"

#include <cerrno>
#include <cstring>

namespace nm {

QString SysErrorMessage(int err) {
  switch (err) {
  case ENOENT:
    return QStringLiteral("el archivo o la carpeta no existe");
  case EACCES:
  case EPERM:
    return QStringLiteral("permiso denegado");
  case EISDIR:
    return QStringLiteral("es una carpeta");
  case EAGAIN:
    return QStringLiteral("el archivo está en uso por otro proceso");
  case ENOSPC:
    return QStringLiteral("no queda espacio en el disco");
  case EROFS:
    return QStringLiteral("el sistema de archivos es de solo lectura");
  case EFBIG:
    return QStringLiteral("el archivo supera el tamaño máximo permitido");
  case EDQUOT:
    return QStringLiteral("se superó la cuota de disco");
  case ENOTDIR:
    return QStringLiteral("una parte de la ruta no es una carpeta");
  case ENAMETOOLONG:
    return QStringLiteral("el nombre del archivo es demasiado largo");
  case EEXIST:
    return QStringLiteral("el archivo ya existe");
  case EIO:
    return QStringLiteral("error de entrada/salida del dispositivo");
  case EMFILE:
  case ENFILE:
    return QStringLiteral("hay demasiados archivos abiertos");
  case EBUSY:
  case ETXTBSY:
    return QStringLiteral("el archivo está ocupado");
  default:
    return QStringLiteral("error del sistema %1 (%2)")
        .arg(err)
        .arg(QString::fromLocal8Bit(std::strerror(err)));
  }
}

} // namespace nm

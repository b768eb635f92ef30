#include "library/data/NombresArchivo.h"

#include "platform/Exception.h"

#include <QFileInfo>
#include <QRandomGenerator>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits>

namespace nm::data {

namespace {

struct PartesNombre {
  QString carpeta;   // up to and including the last delimiter; empty when there is none
  QString base;      // the file name less its extension
  QString extension; // from the file name's last dot, dot included; empty without a dot
};

PartesNombre Separar(const QString &nombre) {
  PartesNombre partes;
  const qsizetype barra = nombre.lastIndexOf(QLatin1Char('/'));
  partes.carpeta = nombre.left(barra + 1);
  const QString archivo = nombre.mid(barra + 1);
  const qsizetype punto = archivo.lastIndexOf(QLatin1Char('.'));
  partes.base = punto < 0 ? archivo : archivo.left(punto);
  partes.extension = punto < 0 ? QString() : archivo.mid(punto);
  return partes;
}

// A file (not a folder); a symbolic link counts by its target.
bool Existe(const QString &nombre) {
  return QFileInfo(nombre).isFile();
}

// Opens the file with no sharing: an open plus an exclusive lock on the open file description, so a
// process holding the file the same way makes it fail. A file without any write permission is
// read-only for everyone, the superuser included. Returns the descriptor or -1.
int AbrirSinCompartir(const QString &nombre, int modo) {
  const QByteArray ruta = QFile::encodeName(nombre);
  const int fd = ::open(ruta.constData(), modo | O_CLOEXEC);
  if (fd < 0)
    return -1;
  struct stat st {};
  struct flock bloqueo {};
  bloqueo.l_type = F_WRLCK;
  bloqueo.l_whence = SEEK_SET;
  if (::fstat(fd, &st) != 0 || (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 ||
      ::fcntl(fd, F_OFD_SETLK, &bloqueo) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

} // namespace

QString GenerarSecuenciaArchivo(const QString &pStFileName, bool pBoUseExist) {
  const PartesNombre partes = Separar(pStFileName);
  auto candidato = [&](int n) {
    return partes.carpeta + partes.base + QLatin1Char('_') + QString::asprintf("%.3d", n) +
           partes.extension;
  };
  // The counter is 16-bit: past its largest value there is no further candidate.
  constexpr int ultimo = std::numeric_limits<qint16>::max();
  int n = 1;
  QString actual = candidato(n);
  if (!Existe(actual))
    return actual;
  for (;;) {
    if (pBoUseExist && !ArchivoenUso(actual))
      return actual;
    if (n == ultimo)
      throw EInOutError(
          QStringLiteral("No hay un nombre de archivo libre para '%1': los números del 001 al %2 "
                         "están ocupados.")
              .arg(pStFileName)
              .arg(ultimo));
    actual = candidato(++n);
    if (!Existe(actual))
      return actual;
  }
}

void GenerarSecuenciaArchivo(const QString &pStFileName, const QString &pStFileExt,
                             QString &pStArchivoError) {
  auto nombre = [&](int n) {
    return pStFileName + QString::asprintf("%03d", n) + QLatin1Char('.') + pStFileExt;
  };
  QRandomGenerator *azar = QRandomGenerator::global();
  for (int sorteo = 0; sorteo < kMaxSorteosArchivo; ++sorteo) {
    const QString candidato = nombre(static_cast<int>(azar->bounded(100)));
    if (!Existe(candidato)) {
      pStArchivoError = candidato;
      return;
    }
    // An existing file that can be opened for writing with no sharing is reused.
    const int fd = AbrirSinCompartir(candidato, O_WRONLY);
    if (fd >= 0) {
      ::close(fd);
      pStArchivoError = candidato;
      return;
    }
  }
  throw EInOutError(
      QStringLiteral("No hay un nombre de archivo libre para '%1000.%2' a '%1099.%2': "
                     "no se aceptó ninguno en %3 intentos.")
          .arg(pStFileName, pStFileExt)
          .arg(kMaxSorteosArchivo));
}

bool ArchivoenUso(const QString &pStFileName) {
  if (!Existe(pStFileName))
    return false;
  const int fd = AbrirSinCompartir(pStFileName, O_RDWR);
  if (fd < 0)
    return true;
  ::close(fd);
  return false;
}

} // namespace nm::data

/*
 * Appends text lines to one QFile and turns its open, write and flush failures into exceptions.
 */
#include "library/errorlog/ArchivoTexto.h"

#include "platform/Exception.h"

namespace nm::errorlog {

void TArchivoTexto::AbrirAnexar(const QString &nombre) {
  if (archivo_.isOpen())
    Cerrar();
  archivo_.setFileName(nombre);
  if (!archivo_.open(QIODevice::WriteOnly | QIODevice::Append))
    throw EInOutError(QStringLiteral("No se pudo abrir el archivo '%1' para escribir: %2")
                          .arg(nombre, archivo_.errorString()));
}

void TArchivoTexto::EscribirLinea(const QString &texto) {
  if (!archivo_.isOpen())
    throw EInOutError(QStringLiteral("El archivo de texto no está abierto para escribir."));
  const QByteArray linea = (texto + QStringLiteral("\r\n")).toUtf8();
  // The size is compared in UTF-8 bytes, not characters. The flush is checked as well because
  // write may only fill QFile's buffer, so a full disk can show up first there.
  if (archivo_.write(linea) != linea.size() || !archivo_.flush())
    throw EInOutError(QStringLiteral("No se pudo escribir en el archivo '%1': %2")
                          .arg(archivo_.fileName(), archivo_.errorString()));
}

void TArchivoTexto::Cerrar() {
  if (!archivo_.isOpen())
    throw EInOutError(QStringLiteral("El archivo de texto no está abierto."));
  const bool escrito = archivo_.flush();
  // Read before close(), which clears the error text. The exception is raised after closing, so
  // the file ends up closed even when the flush failed.
  const QString error = archivo_.errorString();
  archivo_.close();
  if (!escrito)
    throw EInOutError(
        QStringLiteral("No se pudo cerrar el archivo '%1': %2").arg(archivo_.fileName(), error));
}

} // namespace nm::errorlog

#pragma once

// A text file written line by line, as the error log's text file and the flags file are: UTF-8,
// every line ended by CR LF, flushed at once so that a line is on disk before anything the caller
// does next. Failures raise EInOutError with the file's name.

#include <QFile>
#include <QString>

namespace nm::errorlog {

class TArchivoTexto {
public:
  TArchivoTexto() = default;
  TArchivoTexto(const TArchivoTexto &) = delete;
  TArchivoTexto &operator=(const TArchivoTexto &) = delete;

  // Opens the file for appending; a missing file is created. A file already open is closed first.
  void AbrirAnexar(const QString &nombre);
  // Writes the text and CR LF; raises when the file is not open for writing or the write fails.
  void EscribirLinea(const QString &texto);
  // Closes the file; raises when it is not open or its last data could not be written.
  void Cerrar();
  bool Abierto() const { return archivo_.isOpen(); }
  QString Nombre() const { return archivo_.fileName(); }

private:
  QFile archivo_;
};

} // namespace nm::errorlog

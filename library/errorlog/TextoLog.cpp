#include "library/errorlog/TextoLog.h"

#include <array>

namespace nm::errorlog {

QString DepurarMensaje(const QString &texto) {
  // The order matters: a prefix can be hidden inside another one and appear once it is removed.
  static const std::array<QString, 9> prefijos{QStringLiteral("[Phys]"),
                                               QStringLiteral("[ODBC]"),
                                               QStringLiteral("[Microsoft]"),
                                               QStringLiteral("[SQL Server Native Client 10.0]"),
                                               QStringLiteral("[SQL Server Native Client 11.0]"),
                                               QStringLiteral("[SQL Server Native Client 12.0]"),
                                               QStringLiteral("[SQL Server]"),
                                               QStringLiteral("dbo."),
                                               QStringLiteral("[Firedac]")};
  QString limpio = texto;
  for (const QString &prefijo : prefijos)
    limpio.remove(prefijo, Qt::CaseInsensitive);
  return limpio;
}

QString TextoEntrada(const QString &codigo, const QString &mensaje) {
  return QStringLiteral("<b>") + codigo + QStringLiteral(":</b>  ") + mensaje;
}

QString Recortar(const QString &texto) {
  return texto.left(kMaxTextoEntrada);
}

} // namespace nm::errorlog

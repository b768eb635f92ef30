#include "library/errorlog/TextoLog.h"

#include <array>

namespace nm::errorlog {

namespace {

// Whether the text starts with the prefix (ASCII), ignoring case as Qt does: an ASCII character
// of the text is compared by its lower case at once, and only a text with another character
// where it matters goes to Qt's comparison (some of them fold to an ASCII letter).
bool EmpiezaCon(QStringView texto, const QString &prefijo) {
  if (texto.size() < prefijo.size())
    return false;
  const auto bajo = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
  for (qsizetype i = 0; i < prefijo.size(); ++i) {
    const char16_t c = texto[i].unicode();
    if (c >= 0x80)
      return texto.startsWith(prefijo, Qt::CaseInsensitive);
    if (bajo(c) != bajo(prefijo[i].unicode()))
      return false;
  }
  return true;
}

// Where the prefix stands in the text from `desde` on, ignoring case, or -1: looked for only
// where the prefix's one character without case ('[' or '.') stands in the text, which is fast
// and rarely anywhere.
qsizetype Buscar(QStringView texto, const QString &prefijo, qsizetype desde) {
  const qsizetype ancla = prefijo.front() == u'[' ? 0 : prefijo.indexOf(u'.');
  const QChar marca = prefijo[ancla];
  for (qsizetype i = texto.indexOf(marca, desde + ancla); i >= 0; i = texto.indexOf(marca, i + 1))
    if (i >= ancla && EmpiezaCon(texto.sliced(i - ancla), prefijo))
      return i - ancla;
  return -1;
}

// Every occurrence found in the text as it stands, left to right and without overlapping,
// removed at once (what QString::remove does, without its slower search).
void Quitar(QString &texto, const QString &prefijo) {
  qsizetype en = Buscar(texto, prefijo, 0);
  if (en < 0)
    return;
  QString limpio;
  limpio.reserve(texto.size());
  qsizetype copiado = 0;
  for (; en >= 0; en = Buscar(texto, prefijo, copiado)) {
    limpio += QStringView(texto).sliced(copiado, en - copiado);
    copiado = en + prefijo.size();
  }
  limpio += QStringView(texto).sliced(copiado);
  texto = std::move(limpio);
}

} // namespace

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
    Quitar(limpio, prefijo);
  return limpio;
}

QString TextoEntrada(const QString &codigo, const QString &mensaje) {
  return QStringLiteral("<b>") + codigo + QStringLiteral(":</b>  ") + mensaje;
}

QString Recortar(const QString &texto) {
  return texto.left(kMaxTextoEntrada);
}

} // namespace nm::errorlog

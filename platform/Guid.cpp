/*
 * Writes new GUID texts through QUuid, raised to upper case, and checks given texts by shape
 * alone, not by version bits.
 */
#include "platform/Guid.h"

#include <QRegularExpression>
#include <QUuid>

namespace nm {

QString CreateGuidText() {
  return QUuid::createUuid().toString(QUuid::WithBraces).toUpper();
}

bool IsGuidText(const QString &text) {
  static const QRegularExpression re(QStringLiteral(
      "^\\{[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\\}$"));
  return re.match(text).hasMatch();
}

} // namespace nm

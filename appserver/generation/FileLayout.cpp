/*
 * Converts the interface file's encoding between setting text and enum, and writes cents as
 * decimal text using integers only.
 */
#include "appserver/generation/FileLayout.h"

#include "platform/Exception.h"

namespace nm::generation {

FileEncoding ParseEncoding(const QString &name) {
  const QString n = name.trimmed().toLower();
  if (n.isEmpty() || n == u"windows-1252" || n == u"cp1252")
    return FileEncoding::Windows1252;
  if (n == u"utf-8" || n == u"utf8")
    return FileEncoding::Utf8;
  throw Exception(QStringLiteral("La codificación «%1» del archivo de interfaz no es válida: "
                                 "use windows-1252 o utf-8.")
                      .arg(name));
}

// Gives the canonical spelling, which ParseEncoding accepts back: "cp1252" returns as
// "windows-1252".
QString EncodingName(FileEncoding encoding) {
  return encoding == FileEncoding::Utf8 ? QStringLiteral("utf-8") : QStringLiteral("windows-1252");
}

QString CentsText(int64_t cents) {
  // Negated as unsigned, since the lowest int64_t has no positive counterpart. The sign is written
  // separately: -5 has whole part 0, giving "-0.05".
  const uint64_t magnitude = cents < 0 ? 0 - static_cast<uint64_t>(cents) : cents;
  return QStringLiteral("%1%2.%3")
      .arg(cents < 0 ? QStringLiteral("-") : QString())
      .arg(magnitude / 100)
      .arg(magnitude % 100, 2, 10, QChar(u'0'));
}

} // namespace nm::generation

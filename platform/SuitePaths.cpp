/*
 * Turns a Windows path into a local one below a root folder: slashes are unified, the drive and
 * the suite folder dropped, and the remaining components walked from the root down. Each step
 * takes the spelling found on disk, if there is one, so that the next listing opens the right
 * folder.
 */
#include "platform/SuitePaths.h"

#include "platform/Exception.h"

#include <QDir>
#include <QFileInfo>

namespace nm {

QString SuiteRoot() {
  QString root = qEnvironmentVariable("NIVARA_ROOT");
  if (root.isEmpty())
    root = QStringLiteral("/opt/nivara");
  while (root.size() > 1 && root.endsWith(QLatin1Char('/')))
    root.chop(1);
  return root;
}

QString MapSuitePath(const QString &windowsPath) {
  return MapSuitePath(windowsPath, SuiteRoot());
}

QString MapSuitePath(const QString &windowsPath, const QString &root) {
  QString p = windowsPath;
  p.replace(QLatin1Char('\\'), QLatin1Char('/'));
  if (p.size() >= 2 && p[1] == QLatin1Char(':') && p[0].isLetter())
    p = p.mid(2);
  QStringList parts = p.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  for (const QString &c : parts)
    if (c == QLatin1String(".") || c == QLatin1String(".."))
      throw EInOutError(QStringLiteral("La ruta '%1' no es válida: no puede contener '.' ni '..'")
                            .arg(windowsPath));
  if (!parts.isEmpty() && parts.first().compare(QLatin1String("Nivara"), Qt::CaseInsensitive) == 0)
    parts.removeFirst();
  QString cur = root;
  bool exists = QFileInfo(cur).isDir();
  for (const QString &c : parts) {
    QString actual = c;
    if (exists) {
      const QStringList entries = QDir(cur).entryList(QDir::AllEntries | QDir::Hidden |
                                                      QDir::System | QDir::NoDotAndDotDot);
      // An exact match wins over one that differs in case, which matters where Textos.ini and
      // TEXTOS.INI both exist.
      if (!entries.contains(c)) {
        for (const QString &e : entries)
          if (e.compare(c, Qt::CaseInsensitive) == 0) {
            actual = e;
            break;
          }
      }
    }
    cur += QLatin1Char('/') + actual;
    // Once a component is missing or is not a folder, the rest are appended as given, without
    // listing directories.
    exists = exists && QFileInfo(cur).isDir();
  }
  return cur;
}

} // namespace nm

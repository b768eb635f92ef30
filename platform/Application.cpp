/*
 * Finds the running program through Linux's /proc and takes file names apart purely as text, with
 * '/' as the separator.
 */
#include "platform/Application.h"

#include <QFileInfo>

namespace nm {

QString ApplicationExeName() {
  return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

QString ExtractFilePath(const QString &fileName) {
  qsizetype slash = fileName.lastIndexOf(QLatin1Char('/'));
  return slash < 0 ? QString() : fileName.left(slash + 1);
}

QString ExtractFileName(const QString &fileName) {
  // Without a slash lastIndexOf gives -1, so mid(0) returns the whole name.
  return fileName.mid(fileName.lastIndexOf(QLatin1Char('/')) + 1);
}

QString ExtractFileExt(const QString &fileName) {
  qsizetype slash = fileName.lastIndexOf(QLatin1Char('/'));
  qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
  // A dot before the last slash belongs to a folder, so "/a.b/c" has no extension.
  return dot <= slash ? QString() : fileName.mid(dot);
}

QString ChangeFileExt(const QString &fileName, const QString &ext) {
  qsizetype slash = fileName.lastIndexOf(QLatin1Char('/'));
  qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
  if (dot <= slash)
    return fileName + ext;
  return fileName.left(dot) + ext;
}

QString IncludeTrailingPathDelimiter(const QString &path) {
  return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

} // namespace nm

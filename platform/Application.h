#pragma once

// Facts about the running program.

#include <QString>

namespace nm {

// Absolute file name of the running executable (from /proc/self/exe).
QString ApplicationExeName();

// Path helpers with the runtime's names: the folder with its trailing slash, the last
// component, the name with another extension (ext includes the dot).
QString ExtractFilePath(const QString &fileName);
QString ExtractFileName(const QString &fileName);
// From the last dot of the last component, dot included; '' when it has none.
QString ExtractFileExt(const QString &fileName);
QString ChangeFileExt(const QString &fileName, const QString &ext);
QString IncludeTrailingPathDelimiter(const QString &path);

} // namespace nm

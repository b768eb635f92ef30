#pragma once

// The suite's Windows paths on this machine. The suite root is the setting NIVARA_ROOT (default
// /opt/nivara); C:\Nivara\Version\Textos.ini maps to <root>/Version/Textos.ini. Each component
// after the root is matched without regard to case against what exists, so the file is found
// whatever case the Windows path uses.

#include <QString>

namespace nm {

// NIVARA_ROOT, or /opt/nivara; without a trailing slash.
QString SuiteRoot();

// Maps a Windows path (drive, backslashes or slashes) under the suite folder "Nivara" to a local
// path under SuiteRoot(). A path whose first folder is not "Nivara" is placed under the root
// whole. Components that exist are replaced by their actual spelling; the rest keep theirs.
// Components "." and ".." are refused (EInOutError), so a mapped path never leaves the root.
QString MapSuitePath(const QString &windowsPath);
QString MapSuitePath(const QString &windowsPath, const QString &root);

} // namespace nm

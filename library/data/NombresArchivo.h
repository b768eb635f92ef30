#pragma once

// Output file names that do not overwrite a file that exists or is in use: numbered names
// (name_001.ext, name_002.ext, ...), names with a random three-digit number for error files, and
// the in-use test. Local file system only; nothing is reserved, so another process may still take
// a chosen name before the caller uses it.

#include <QString>

namespace nm::data {

// Numbered form: the first candidate from _001 upwards that does not exist or, with pBoUseExist,
// exists but is not in use. Raises EInOutError when every candidate up to 32767 is taken.
QString GenerarSecuenciaArchivo(const QString &pStFileName, bool pBoUseExist);

// Random form: pStFileName, a number 000 to 099, ".", pStFileExt; an existing file is reused when
// it can be opened for writing with no sharing. Raises EInOutError when no name was accepted after
// kMaxSorteosArchivo draws (all of them may be taken).
void GenerarSecuenciaArchivo(const QString &pStFileName, const QString &pStFileExt,
                             QString &pStArchivoError);

inline constexpr int kMaxSorteosArchivo = 1000;

// True when the file exists and cannot be opened for reading and writing with no sharing (held
// exclusively by another process, read-only, access denied).
bool ArchivoenUso(const QString &pStFileName);

} // namespace nm::data

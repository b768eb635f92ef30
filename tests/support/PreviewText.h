#pragma once

// The preview's statement as the screen sends it in a run's request and as its dataset's command
// text: the catalogue's lines of DtsPNmIcEnt, each followed by CR LF. The screen's own test pins
// those bytes; the server's tests and the benches take them from here.

#include "library/data/Statements.h"

#include <QString>

namespace nm::test {

inline QString ClientPreviewText() {
  return FindProvider(QStringLiteral("DtsPNmIcEnt"))->statements.front().CommandText();
}

} // namespace nm::test

#pragma once

// GUID texts: 38 characters, braces and upper-case hexadecimal,
// {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}.

#include <QString>

namespace nm {

// A new random (version 4) GUID as text.
QString CreateGuidText();
// True for a text of the form above (either hexadecimal case).
bool IsGuidText(const QString &text);

} // namespace nm

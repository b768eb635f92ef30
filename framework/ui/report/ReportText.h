#pragma once

// How both passes of a report set up the document of a text object. The layout measures with the
// same document the renderer paints, so a measured height is the height painted.

#include "framework/ui/report/Report.h"

#include <QFont>
#include <QString>

class QTextDocument;

namespace nm::report {

// Text is laid out in document pixels at 96 per inch; report geometry is in millimetres.
inline constexpr double kPxPerMm = 96.0 / 25.4;

QFont ToQFont(const Font &font);

// No margin, the object's font and alignment, the html laid out at `widthMm`.
void SetUpDocument(QTextDocument &doc, const QString &html, const Font &font, HAlign align,
                   double widthMm);

} // namespace nm::report

/*
 * Turns a report font, alignment and html into a configured text document, falling back to left
 * alignment.
 */
#include "framework/ui/report/ReportText.h"

#include "framework/ui/report/ReportLayout.h"

#include <QTextDocument>
#include <QTextOption>

namespace nm::report {

namespace {

Qt::Alignment ToAlignment(HAlign align) {
  switch (align) {
  case HAlign::Center:
    return Qt::AlignHCenter;
  case HAlign::Right:
    return Qt::AlignRight;
  case HAlign::Left:
    break;
  }
  return Qt::AlignLeft;
}

} // namespace

QFont ToQFont(const Font &font) {
  QFont f(ResolvedFamily(font.family));
  f.setPixelSize(font.pixelSize);
  f.setBold(font.bold);
  f.setItalic(font.italic);
  return f;
}

void SetUpDocument(QTextDocument &doc, const QString &html, const Font &font, HAlign align,
                   double widthMm) {
  doc.setDocumentMargin(0);
  // Font and alignment are document defaults, set ahead of the html they apply to.
  doc.setDefaultFont(ToQFont(font));
  QTextOption option = doc.defaultTextOption();
  option.setAlignment(ToAlignment(align));
  doc.setDefaultTextOption(option);
  doc.setHtml(html);
  // Converts to document pixels: a width of 25.4 mm gives 96.
  doc.setTextWidth(widthMm * kPxPerMm);
}

} // namespace nm::report

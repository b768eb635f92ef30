#pragma once

// First pass of a report: the definition and its sources laid out into pages of primitives.

#include "framework/ui/report/Report.h"

#include <QImage>

#include <vector>

namespace nm::report {

// A text placed on a page. The content is laid out at its own width; only the slice starting
// `offset` mm into the content and `rect.height()` mm high shows, which is how a text that splits
// across pages continues on the next one.
struct PlacedText {
  QRectF rect; // on the page, mm
  QString html;
  QString plain; // the same content as plain text, for tests and text extraction
  Font font;
  HAlign align = HAlign::Left;
  bool verticalCenter = false;
  double offset = 0;
  std::optional<QColor> background;
  int band = -1; // index of the band in the definition
  int line = 0;  // data bands: line number within the band (from 1); 0 elsewhere
};

struct PlacedPicture {
  QRectF rect;
  QImage image;
};

struct Page {
  int number = 0;
  std::vector<PlacedText> texts;
  std::vector<PlacedPicture> pictures;
};

// Lays out the report printed at `printed` (the page header's date and time).
std::vector<Page> Layout(const Definition &definition, const Sources &sources,
                         const QDateTime &printed);

// The HTML a text object shows: with boldTags only <b> and </b> are markup; everything else is
// text, line breaks included. Exposed for tests.
QString TextToHtml(const QString &text, bool boldTags);

// The font family used for a requested family: Arial falls back to its metric-compatible
// Liberation Sans where Arial is not installed.
QString ResolvedFamily(const QString &family);

} // namespace nm::report

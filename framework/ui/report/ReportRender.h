#pragma once

// Second pass of a report: pages of primitives painted on a screen preview, a PDF file or a
// printer. Every target draws through PaintPage, so what the preview shows is what prints.

#include "framework/ui/report/ReportLayout.h"

#include <QString>

#include <vector>

class QPagedPaintDevice;
class QPainter;
class QPrinter;
class QWidget;

namespace nm::report {

// Paints one page on a painter whose device is `dotsPerInch` dots per inch, page origin at (0, 0).
void PaintPage(const Page &page, QPainter &painter, double dotsPerInch);

// Writes the pages as a PDF file (Letter unless the definition says otherwise). Throws
// EInOutError with the system's reason when the file cannot be written.
void WritePdf(const std::vector<Page> &pages, const Definition &definition, const QString &path);

// Paints the pages on a printer set to full-page mode.
void Print(const std::vector<Page> &pages, const Definition &definition, QPrinter &printer);

// Shows the pages in a print preview (read-only), fitted to its width; printing from it goes to
// the default printer.
void Preview(const std::vector<Page> &pages, const Definition &definition, QWidget *parent,
             const QString &title);

} // namespace nm::report

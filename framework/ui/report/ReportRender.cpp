/*
 * Draws laid-out pages through a QPainter. PDF and printer output each set up a device with the
 * definition's page size, begin a painter on it and share one page loop; the preview hands its own
 * printer to the printing function whenever it needs painting. Drawing works in millimetres, and
 * each text is rebuilt as a document and clipped to its rectangle.
 */
#include "framework/ui/report/ReportRender.h"

#include "framework/ui/report/ReportText.h"

#include "platform/Exception.h"

#include <QAbstractTextDocumentLayout>
#include <QFile>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QPrinterInfo>
#include <QTextDocument>

namespace nm::report {

namespace {

QPageLayout PageLayoutOf(const Definition &definition) {
  // Margins are zero because the page coordinates already include the definition's margins.
  return QPageLayout(QPageSize(definition.page, QPageSize::Millimeter), QPageLayout::Portrait,
                     QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
}

void PaintPages(const std::vector<Page> &pages, QPainter &painter, QPagedPaintDevice &device,
                double dpi) {
  for (size_t i = 0; i < pages.size(); ++i) {
    // Beginning the painter opens the first page, so a break is needed only between pages.
    if (i > 0)
      device.newPage();
    PaintPage(pages[i], painter, dpi);
  }
}

} // namespace

void PaintPage(const Page &page, QPainter &painter, double dotsPerInch) {
  painter.save();
  painter.scale(dotsPerInch / 25.4, dotsPerInch / 25.4); // from here on, one unit is one mm
  for (const PlacedPicture &picture : page.pictures)
    painter.drawImage(picture.rect, picture.image);
  for (const PlacedText &text : page.texts) {
    if (text.background)
      painter.fillRect(text.rect, *text.background);
    QTextDocument doc;
    SetUpDocument(doc, text.html, text.font, text.align, text.rect.width());
    // A continued text is drawn higher by its offset, and the clip hides the part shown before.
    // Vertical centring replaces that shift: 4 mm of content in a 10 mm rectangle moves down 3 mm.
    double shift = -text.offset;
    if (text.verticalCenter) {
      const double content = doc.documentLayout()->documentSize().height() / kPxPerMm;
      shift = (text.rect.height() - content) / 2;
    }
    painter.save();
    // The clip is set while units are still millimetres; the scale after it maps the document's
    // pixels onto them.
    painter.setClipRect(text.rect);
    painter.translate(text.rect.left(), text.rect.top() + shift);
    painter.scale(1 / kPxPerMm, 1 / kPxPerMm);
    doc.drawContents(&painter);
    painter.restore();
  }
  painter.restore();
}

void WritePdf(const std::vector<Page> &pages, const Definition &definition, const QString &path) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
    throw EInOutError(
        QStringLiteral("No se pudo crear el archivo '%1': %2").arg(path, file.errorString()));
  constexpr int kDpi = 300;
  QPdfWriter writer(&file);
  writer.setResolution(kDpi);
  writer.setPageLayout(PageLayoutOf(definition));
  writer.setCreator(QStringLiteral("nmicent"));
  QPainter painter;
  if (!painter.begin(&writer))
    throw EInOutError(QStringLiteral("No se pudo escribir el archivo '%1'").arg(path));
  PaintPages(pages, painter, writer, kDpi);
  // Ending the painter writes out the rest of the PDF, so it comes before the close; the error is
  // read after the close to catch a failed flush.
  painter.end();
  file.close();
  if (file.error() != QFileDevice::NoError)
    throw EInOutError(
        QStringLiteral("No se pudo escribir el archivo '%1': %2").arg(path, file.errorString()));
}

void Print(const std::vector<Page> &pages, const Definition &definition, QPrinter &printer) {
  printer.setFullPage(true);
  printer.setPageLayout(PageLayoutOf(definition));
  QPainter painter;
  if (!painter.begin(&printer))
    throw EInOutError(QStringLiteral("No se pudo imprimir en '%1'").arg(printer.printerName()));
  PaintPages(pages, painter, printer, printer.resolution());
  painter.end();
}

void Preview(const std::vector<Page> &pages, const Definition &definition, QWidget *parent,
             const QString &title) {
  QPrinter printer(QPrinterInfo::defaultPrinter(), QPrinter::HighResolution);
  QPrintPreviewDialog dialog(&printer, parent);
  dialog.setWindowTitle(title);
  // The captures by reference stay valid because the dialog runs to its end inside this function.
  QObject::connect(&dialog, &QPrintPreviewDialog::paintRequested, &dialog,
                   [&](QPrinter *target) { Print(pages, definition, *target); });
  // Readable at once: the page as wide as the window, in a window of a good size.
  if (auto *view = dialog.findChild<QPrintPreviewWidget *>())
    view->setZoomMode(QPrintPreviewWidget::FitToWidth);
  dialog.resize(900, 760);
  dialog.exec();
}

} // namespace nm::report

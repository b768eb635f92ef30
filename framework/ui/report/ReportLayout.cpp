/*
 * Turns a report definition into pages of positioned texts and pictures. Starting a page evaluates
 * and places its header and footer, which fixes the body area between them; the data bands then
 * fill that area row by row from the top down. Each row is evaluated into html, its growing texts
 * are measured, and the resulting band height decides whether it fits, moves to a new page or is
 * cut into slices. The page list, the vertical position and the body limits are shared by these
 * steps, so a page has to be started before anything is placed.
 */
#include "framework/ui/report/ReportLayout.h"

#include "framework/ui/report/ReportText.h"

#include "platform/DateFormat.h"

#include <QAbstractTextDocumentLayout>
#include <QFontDatabase>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace nm::report {

namespace {

// Lays the html out as the object paints it; returns the content height and the bottoms of its
// lines (mm).
struct Measured {
  double height = 0;
  std::vector<double> lineBottoms;
};

// The width is fixed to the object's, so the text wraps as it will when painted. Line bottoms
// include their block's top, so they count from the top of the whole content, e.g. 4, 8 and 12 for
// three lines of 4 mm.
Measured Measure(const QString &html, const TextObject &object) {
  QTextDocument doc;
  SetUpDocument(doc, html, object.font, object.align, object.rect.width());
  Measured m;
  m.height = doc.documentLayout()->documentSize().height() / kPxPerMm;
  for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
    const QRectF blockRect = doc.documentLayout()->blockBoundingRect(block);
    const QTextLayout *layout = block.layout();
    for (int i = 0; i < layout->lineCount(); ++i) {
      const QTextLine line = layout->lineAt(i);
      m.lineBottoms.push_back((blockRect.top() + line.y() + line.height()) / kPxPerMm);
    }
  }
  return m;
}

// One evaluated text object of a band instance, with its measured content.
struct Evaluated {
  const TextObject *object = nullptr;
  QString html;
  QString plain;
  Measured measured;
  double Height() const {
    return object->grows ? std::max(object->rect.height(), measured.height) : object->rect.height();
  }
};

class Engine {
public:
  Engine(const Definition &def, const Sources &sources, const QDateTime &printed)
      : def_(def), sources_(sources), printed_(printed) {}

  std::vector<Page> Run() {
    for (size_t i = 0; i < def_.bands.size(); ++i) {
      if (def_.bands[i].kind == Band::Kind::PageHeader)
        header_ = static_cast<int>(i);
      else if (def_.bands[i].kind == Band::Kind::PageFooter)
        footer_ = static_cast<int>(i);
    }
    // Comes before any row, so a report whose sources are missing or empty still yields one page
    // with its header and footer.
    StartPage();
    for (size_t i = 0; i < def_.bands.size(); ++i) {
      const Band &band = def_.bands[i];
      if (band.kind != Band::Kind::MasterData)
        continue;
      const DataSource *source = sources_.Find(band.source);
      const int rows = source ? source->RowCount() : 0;
      for (int row = 0; row < rows; ++row)
        PlaceDataLine(static_cast<int>(i), band, source, row, row + 1);
    }
    return std::move(pages_);
  }

private:
  QString Reference(const QString &ref, const DataSource *own, int row, int line) const {
    // The page being filled is already in the list, so the list's size is its number.
    if (ref == QLatin1String("Page#"))
      return QString::number(pages_.size());
    if (ref == QLatin1String("Line#"))
      return QString::number(line);
    if (ref == QLatin1String("Date"))
      return DateToStr(FromQDateTime(printed_));
    if (ref == QLatin1String("Time"))
      return TimeToStr(FromQDateTime(printed_));
    static const QRegularExpression fieldRef(QStringLiteral("^([A-Za-z0-9_]+)\\.\"([^\"]+)\"$"));
    const QRegularExpressionMatch m = fieldRef.match(ref);
    if (m.hasMatch()) {
      const DataSource *source = sources_.Find(m.captured(1));
      if (source == nullptr || source->RowCount() == 0)
        return {};
      // Header and footer bands pass a null own source, so their references read the current row;
      // a data band reads its own row just from its own source.
      const int at = (source == own) ? row : source->CurrentRow();
      return source->Text(at, m.captured(2));
    }
    // A reference of no other form, such as [Total], goes to the variable handler and stays empty
    // if that sets nothing.
    QString value;
    if (def_.variables)
      def_.variables(ref, value);
    return value;
  }

  // Expands a template into html (values escaped, bold tags kept where allowed) and plain text.
  void Expand(const TextObject &object, const DataSource *own, int row, int line, QString &html,
              QString &plain) const {
    QString text;
    for (qsizetype i = 0; i < object.text.size();) {
      const QChar c = object.text.at(i);
      // An opening bracket without a closing one is copied as text. Scanning resumes after the
      // closing bracket in the template, so brackets inside an inserted value are not expanded
      // again.
      if (c == QLatin1Char('[')) {
        const qsizetype close = object.text.indexOf(QLatin1Char(']'), i + 1);
        if (close > i) {
          text += Reference(object.text.mid(i + 1, close - i - 1), own, row, line);
          i = close + 1;
          continue;
        }
      }
      text += c;
      ++i;
    }
    html = TextToHtml(text, object.boldTags);
    plain = text;
    if (object.boldTags)
      plain.remove(QStringLiteral("<b>")).remove(QStringLiteral("</b>"));
  }

  std::vector<Evaluated> Evaluate(const Band &band, const DataSource *own, int row, int line) {
    std::vector<Evaluated> out;
    for (const TextObject &object : band.texts) {
      Evaluated e;
      e.object = &object;
      Expand(object, own, row, line, e.html, e.plain);
      // Texts that do not grow keep an empty measurement; their height comes from the rectangle
      // and the cutting step skips them.
      if (object.grows)
        e.measured = Measure(e.html, object);
      out.push_back(std::move(e));
    }
    return out;
  }

  static double BandHeight(const Band &band, const std::vector<Evaluated> &texts) {
    double h = band.height;
    for (const Evaluated &e : texts)
      h = std::max(h, e.object->rect.top() + e.Height());
    return h;
  }

  // Places the slice [from, to) of a band instance at page height y.
  void PlaceSlice(int bandIndex, const Band &band, const std::vector<Evaluated> &texts, double y,
                  double from, double to, int line) {
    Page &page = pages_.back();
    for (const Evaluated &e : texts) {
      // Intersects the text with the slice. A text at 2 mm and 10 mm high, in the slice from 6 to
      // 20, shows its part from 6 to 12 with an offset of 4.
      const double top = e.object->rect.top();
      const double bottom = top + e.Height();
      const double visibleTop = std::max(top, from);
      const double visibleBottom = std::min(bottom, to);
      if (visibleBottom <= visibleTop)
        continue;
      PlacedText t;
      t.rect = QRectF(def_.marginLeft + e.object->rect.left(), y + (visibleTop - from),
                      e.object->rect.width(), visibleBottom - visibleTop);
      t.html = e.html;
      t.plain = e.plain;
      t.font = e.object->font;
      t.align = e.object->align;
      t.verticalCenter = e.object->verticalCenter;
      t.offset = visibleTop - top;
      t.band = bandIndex;
      t.line = line;
      if (band.oddLineBackground && line % 2 != 0)
        t.background = band.oddLineBackground;
      page.texts.push_back(std::move(t));
    }
  }

  void PlaceFixedBand(int bandIndex, double y, const std::vector<Evaluated> &texts, double height) {
    const Band &band = def_.bands[bandIndex];
    PlaceSlice(bandIndex, band, texts, y, 0, height, 0);
    for (const PictureObject &picture : band.pictures) {
      const DataSource *source = sources_.Find(picture.source);
      if (source == nullptr || source->RowCount() == 0)
        continue;
      QImage image = QImage::fromData(source->Bytes(source->CurrentRow(), picture.field));
      if (image.isNull())
        continue;
      QRectF area(def_.marginLeft + picture.rect.left(), y + picture.rect.top(),
                  picture.rect.width(), picture.rect.height());
      QSizeF size = QSizeF(image.size()).scaled(area.size(), Qt::KeepAspectRatio);
      QRectF target(area.topLeft(), size);
      if (picture.center)
        target.moveCenter(area.center());
      pages_.back().pictures.push_back({target, std::move(image)});
    }
  }

  void StartPage() {
    // Pushed before the header and footer are evaluated, because page references and placement
    // both use the last page.
    pages_.push_back(Page{static_cast<int>(pages_.size()) + 1, {}, {}});
    y_ = def_.marginTop;
    if (header_ >= 0) {
      const Band &band = def_.bands[header_];
      const auto texts = Evaluate(band, nullptr, 0, 0);
      const double h = BandHeight(band, texts);
      PlaceFixedBand(header_, y_, texts, h);
      y_ += h;
    }
    // Records where an untouched page begins, so that a data line can tell whether a new page
    // would give it more room.
    bodyTop_ = y_;
    bottom_ = def_.page.height() - def_.marginBottom;
    if (footer_ >= 0) {
      const Band &band = def_.bands[footer_];
      const auto texts = Evaluate(band, nullptr, 0, 0);
      const double h = BandHeight(band, texts);
      bottom_ -= h;
      PlaceFixedBand(footer_, bottom_, texts, h);
    }
  }

  // The largest cut at or below `limit` that falls on a line boundary of every grown text.
  static double CutAt(const std::vector<Evaluated> &texts, double limit) {
    double cut = limit;
    for (const Evaluated &e : texts) {
      const double top = e.object->rect.top();
      if (!e.object->grows || top >= cut || top + e.Height() <= cut)
        continue;
      // With the text at 1 mm, line bottoms at 4, 8 and 12 and a cut of 10, the second line ends
      // at 9 and the third at 13, so the cut becomes 9. If no line fits, the cut falls back to the
      // text's top, which can lie at or above what is already placed.
      double best = top; // nothing of this text fits
      for (double b : e.measured.lineBottoms)
        if (top + b <= cut + 1e-9)
          best = std::max(best, top + b);
      cut = std::min(cut, best);
    }
    return cut;
  }

  // Works in band coordinates, where done is how much of the line is already placed. A 100 mm line
  // with 60 mm of room, and no text line in the way of the cut, places 60, starts a page and
  // places the other 40. The small tolerance keeps rounding from producing an extra, empty slice.
  void PlaceDataLine(int bandIndex, const Band &band, const DataSource *source, int row, int line) {
    const auto texts = Evaluate(band, source, row, line);
    const double height = BandHeight(band, texts);
    double done = 0;
    while (done < height - 1e-9) {
      const double room = bottom_ - y_;
      const double rest = height - done;
      if (rest <= room + 1e-9) {
        PlaceSlice(bandIndex, band, texts, y_, done, height, line);
        y_ += rest;
        return;
      }
      // On a fresh page, starting another gains nothing, so a line that cannot be split cleanly is
      // cut there; without this test the loop would keep adding pages.
      const bool pageIsFresh = y_ <= bodyTop_ + 1e-9;
      if (!band.allowSplit && !pageIsFresh) {
        StartPage();
        continue;
      }
      double cut = band.allowSplit ? CutAt(texts, done + room) : done + room;
      if (cut <= done + 1e-9) {
        if (!pageIsFresh) {
          StartPage();
          continue;
        }
        cut = done + room; // a single line taller than a page: cut it where the page ends
      }
      PlaceSlice(bandIndex, band, texts, y_, done, cut, line);
      done = cut;
      StartPage();
    }
  }

  const Definition &def_;
  const Sources &sources_;
  QDateTime printed_;
  std::vector<Page> pages_;
  int header_ = -1;
  int footer_ = -1;
  double y_ = 0;
  double bodyTop_ = 0;
  double bottom_ = 0;
};

} // namespace

const DataSource *Sources::Find(const QString &name) const {
  for (const auto &[n, source] : named)
    if (n == name)
      return source;
  return nullptr;
}

QString TextToHtml(const QString &text, bool boldTags) {
  QString body = text;
  // Pairs go first, otherwise a CR LF would become two line breaks.
  body.replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
      .replace(QLatin1Char('\r'), QLatin1Char('\n'));
  body = body.toHtmlEscaped();
  if (boldTags) {
    // Everything was escaped beforehand, so restoring just these two sequences leaves other markup
    // characters visible as text.
    body.replace(QStringLiteral("&lt;b&gt;"), QStringLiteral("<b>"), Qt::CaseInsensitive);
    body.replace(QStringLiteral("&lt;/b&gt;"), QStringLiteral("</b>"), Qt::CaseInsensitive);
  }
  // Keeps line breaks and runs of spaces, and adds no paragraph margin to the measured height.
  return QStringLiteral("<p style=\"white-space:pre-wrap; margin:0\">") + body +
         QStringLiteral("</p>");
}

QString ResolvedFamily(const QString &family) {
  if (family.compare(QLatin1String("Arial"), Qt::CaseInsensitive) == 0 &&
      !QFontDatabase::families().contains(QStringLiteral("Arial")) &&
      QFontDatabase::families().contains(QStringLiteral("Liberation Sans")))
    return QStringLiteral("Liberation Sans");
  return family;
}

std::vector<Page> Layout(const Definition &definition, const Sources &sources,
                         const QDateTime &printed) {
  return Engine(definition, sources, printed).Run();
}

} // namespace nm::report

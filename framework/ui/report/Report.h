#pragma once

// A small band report: a page header and a page footer on every page and data bands that print
// one line per row of their source, grow to fit their text and split across pages. A definition
// is laid out into pages of primitives first (ReportLayout.h) and painted afterwards by one
// renderer per target (ReportRender.h), so tests can check pages and lines without pixels.
//
// Lengths are millimetres; font heights are pixels at 96 dots per inch, as the layouts give them.

#include <QByteArray>
#include <QColor>
#include <QDateTime>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace nm::report {

struct Font {
  QString family = QStringLiteral("Arial");
  int pixelSize = 13;
  bool bold = false;
  bool italic = false;
};

enum class HAlign { Left, Center, Right };

// Rows a data band prints, and the values its texts and pictures refer to by field name.
class DataSource {
public:
  virtual ~DataSource() = default;
  virtual int RowCount() const = 0;
  // The row that texts and pictures outside the source's own band read (a dataset's current
  // record, such as the session's company among the user's companies).
  virtual int CurrentRow() const { return 0; }
  virtual QString Text(int row, const QString &field) const = 0;
  virtual QByteArray Bytes(int row, const QString &field) const {
    return Text(row, field).toUtf8();
  }
};

// A text object. Its template copies text as it stands except for bracketed references:
//   [Page#]           the page number          [Line#]  the line number within the band (from 1)
//   [Date] / [Time]   the print date and time, in the short date and long time formats
//   [Source."FIELD"]  a field of a named source: of the band's row in its own band, else of the
//                     source's current row
//   [name]            a variable, answered by the report's variable handler
// With boldTags the value of every reference may carry <b> and </b>, shown as bold; every other
// character is shown as text.
struct TextObject {
  QRectF rect; // within the band, mm
  QString text;
  Font font;
  HAlign align = HAlign::Left;
  bool verticalCenter = false;
  bool grows = false;
  bool boldTags = false;
};

// A picture taken from a field of a named source (its current row), scaled into its rectangle.
struct PictureObject {
  QRectF rect;
  QString source;
  QString field;
  bool center = true;
};

struct Band {
  enum class Kind { PageHeader, MasterData, PageFooter };
  Kind kind = Kind::MasterData;
  double height = 5; // mm, before growing
  QString source;    // data bands: the name of their source
  bool allowSplit = true;
  std::optional<QColor> oddLineBackground; // data bands: fill behind the texts of odd lines
  std::vector<TextObject> texts;
  std::vector<PictureObject> pictures;
};

struct Definition {
  QSizeF page{215.9, 279.4}; // Letter, portrait
  double marginLeft = 10, marginTop = 10, marginRight = 10, marginBottom = 10;
  std::vector<Band> bands; // header, data bands in print order, footer
  // Answers a variable name; an unanswered name prints as empty text.
  std::function<void(const QString &name, QString &value)> variables;
  double BodyWidth() const { return page.width() - marginLeft - marginRight; }
};

// Named sources a report prints from; not owned.
struct Sources {
  std::vector<std::pair<QString, const DataSource *>> named;
  const DataSource *Find(const QString &name) const;
};

} // namespace nm::report

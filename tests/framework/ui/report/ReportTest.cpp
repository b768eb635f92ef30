/*
 * Runs a report through its two stages: Layout turns a definition and named data sources into
 * pages of placed texts and pictures, and WritePdf or Preview then puts those pages out. The tests
 * share one small definition and vary the data, so the positions they expect follow from its band
 * heights. The layout tests read the placed items directly, in millimetres from the top of the
 * page. The output tests start from the same kind of pages and look at the finished PDF text, the
 * preview window or the error. Sources are handed over by pointer and must stay alive while the
 * layout runs.
 */
#include "framework/data/Field.h"
#include "framework/data/SClientDataSet.h"
#include "framework/ui/report/DataSetSource.h"
#include "framework/ui/report/ReportLayout.h"
#include "framework/ui/report/ReportRender.h"

#include "platform/Exception.h"
#include "tests/support/ModalAnswerer.h"
#include "tests/support/TestSupport.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace nm::report {
namespace {

// A data source held in memory, with a single field. Rows count from 0 and must be in range; any
// other field name gives an empty text and no error.
class ListSource : public DataSource {
public:
  explicit ListSource(QStringList rows, QString field = QStringLiteral("TXT_ERRO"))
      : rows_(std::move(rows)), field_(std::move(field)) {}
  int RowCount() const override { return static_cast<int>(rows_.size()); }
  QString Text(int row, const QString &field) const override {
    return field == field_ ? rows_.at(row) : QString();
  }

private:
  QStringList rows_;
  QString field_;
};

// A header with the page number and a variable, a footer, and one data band with odd lines grey.
Definition SmallReport() {
  Definition def;
  Band header;
  header.kind = Band::Kind::PageHeader;
  // In millimetres. Together with the 10 mm top margin it puts the first data line at 35, the
  // figure the layout tests check against.
  header.height = 25;
  header.texts.push_back({QRectF(40, 12, 120, 4), QStringLiteral("[gStTituloReporte]"),
                          Font{QStringLiteral("Arial"), 11, true, false}, HAlign::Left, false, true,
                          false});
  header.texts.push_back({QRectF(170, 8, 26, 4), QStringLiteral("Página: [Page#]"),
                          Font{QStringLiteral("Arial"), 8, true, false}, HAlign::Left, true, false,
                          false});
  Band data;
  // This name links three places: the band, the prefix in the text expression below, and the key
  // under which a test registers its source.
  data.source = QStringLiteral("Log");
  data.height = 5;
  data.oddLineBackground = QColor(233, 233, 233);
  // The rectangle is relative to the band: its top of 0 lands at 35 mm for the first line and 5 mm
  // lower for the next.
  data.texts.push_back({QRectF(0, 0, 195.9, 5), QStringLiteral("[Log.\"TXT_ERRO\"]"),
                        Font{QStringLiteral("Arial"), 11, false, false}, HAlign::Left, false, true,
                        true});
  Band footer;
  footer.kind = Band::Kind::PageFooter;
  footer.height = 4;
  footer.texts.push_back({QRectF(60, 0, 50, 4), QStringLiteral("Usuario: [gStCodUsua]"),
                          Font{QStringLiteral("Arial"), 11, false, false}, HAlign::Left, false,
                          false, false});
  // The header must stay first, because a test below adds its company texts and picture to
  // bands[0].
  def.bands = {header, data, footer};
  // Fills in the value for the names it knows and leaves it untouched for others. The page number
  // is not among them, since the layout supplies [Page#] itself.
  def.variables = [](const QString &name, QString &value) {
    if (name == QLatin1String("gStTituloReporte"))
      value = QStringLiteral("Reporte Errores");
    else if (name == QLatin1String("gStCodUsua"))
      value = QStringLiteral("ANA");
  };
  return def;
}

// Picks the texts of data bands by their line number, which counts from 1; header and footer texts
// have none above 0. The pointers lead into the given page, so the pages must outlive the result.
std::vector<const PlacedText *> DataTexts(const Page &page) {
  std::vector<const PlacedText *> out;
  for (const PlacedText &t : page.texts)
    if (t.line > 0)
      out.push_back(&t);
  return out;
}

// A one-colour PNG picture, as a company's report picture is stored.
QByteArray Picture(const QColor &colour) {
  QImage image(8, 4, QImage::Format_RGB32);
  image.fill(colour);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  // PNG keeps colours exactly, so the test can compare a pixel with the original colour without a
  // tolerance.
  image.save(&buffer, "PNG");
  return bytes;
}

TEST(ReportLayout, TheHeadingReadsTheCompanysCurrentRecordNotTheFirst) {
  // The user's companies, the session's company (the second) as the current record.
  SClientDataSet companies;
  // The fields have to be defined before CreateDataSet, which builds the empty dataset from them.
  companies.FieldDefs().Add(QStringLiteral("NOM_EMPR"), TFieldType::ftString, 60);
  companies.FieldDefs().Add(QStringLiteral("NIT_EMPR"), TFieldType::ftString, 20);
  companies.FieldDefs().Add(QStringLiteral("BMP_REPO"), TFieldType::ftBlob);
  companies.CreateDataSet();
  const struct {
    const char *name, *nit;
    QColor colour;
  } rows[] = {{"Primera", "800.1", Qt::red},
              {"Segunda", "900.2", Qt::blue},
              {"Tercera", "700.3", Qt::green}};
  for (const auto &row : rows) {
    companies.Append();
    companies.FieldByName(QStringLiteral("NOM_EMPR")).SetAsString(QString::fromUtf8(row.name));
    companies.FieldByName(QStringLiteral("NIT_EMPR")).SetAsString(QString::fromUtf8(row.nit));
    companies.FieldByName(QStringLiteral("BMP_REPO")).SetValue(Variant(Picture(row.colour)));
    companies.Post();
  }
  // Record numbers count from 1, so this is "Segunda". After the appends the dataset stood on the
  // third record; choosing the middle one catches a layout that reads the first as well as one
  // that reads the last.
  companies.SetRecNo(2);

  Definition def = SmallReport();
  Band &header = def.bands[0];
  header.texts.push_back({QRectF(40, 3, 120, 5), QStringLiteral("[Empresa.\"NOM_EMPR\"]"),
                          Font{QStringLiteral("Arial"), 13, true, false}, HAlign::Left, false, true,
                          false});
  header.texts.push_back({QRectF(110, 8, 50, 4), QStringLiteral("NIT: [Empresa.\"NIT_EMPR\"]"),
                          Font{QStringLiteral("Arial"), 11, true, false}, HAlign::Left, false,
                          false, false});
  // The picture comes from the blob field of the same current record, so its colour reveals which
  // record was read, independently of the texts.
  header.pictures.push_back(
      {QRectF(0, 0, 40, 25), QStringLiteral("Empresa"), QStringLiteral("BMP_REPO"), true});
  const DataSetSource company(companies);
  ListSource log({QStringLiteral("uno")});
  const Sources sources{{{QStringLiteral("Empresa"), &company}, {QStringLiteral("Log"), &log}}};
  // A fixed date and time keeps the result the same on each run.
  const auto pages = Layout(def, sources, QDateTime(QDate(2024, 2, 15), QTime(10, 0)));
  ASSERT_EQ(pages.size(), 1u);
  QStringList texts;
  for (const PlacedText &t : pages[0].texts)
    texts << t.plain;
  EXPECT_TRUE(texts.contains(QStringLiteral("Segunda"))) << texts.join(u'|').toStdString();
  EXPECT_TRUE(texts.contains(QStringLiteral("NIT: 900.2"))) << texts.join(u'|').toStdString();
  EXPECT_FALSE(texts.contains(QStringLiteral("Primera")));
  ASSERT_EQ(pages[0].pictures.size(), 1u);
  EXPECT_EQ(pages[0].pictures[0].image.pixelColor(0, 0), QColor(Qt::blue));
  // The source reads through the live dataset, which the screen also uses, so a cursor moved
  // during the layout would change the selected company.
  EXPECT_EQ(companies.RecNo(), 2) << "laying out leaves the company's record where it was";
}

TEST(ReportMarkup, OnlyBoldTagsAreMarkup) {
  const QString html =
      TextToHtml(QStringLiteral("<b>12:</b>  <i>a</i> & <script>x</script>\r\nz"), true);
  EXPECT_TRUE(html.contains(QStringLiteral("<b>12:</b>"))) << html.toStdString();
  EXPECT_TRUE(html.contains(QStringLiteral("&lt;i&gt;a&lt;/i&gt; &amp; &lt;script&gt;")))
      << html.toStdString();
  EXPECT_FALSE(html.contains(QStringLiteral("\r"))) << html.toStdString();
  EXPECT_FALSE(TextToHtml(QStringLiteral("<b>x</b>"), false).contains(QStringLiteral("<b>")));
}

TEST(ReportLayout, OddLinesOfABandGetTheBackground) {
  const Definition def = SmallReport();
  ListSource log({QStringLiteral("<b>1:</b>  uno"), QStringLiteral("<b>2:</b>  dos"),
                  QStringLiteral("<b>3:</b>  tres")});
  const Sources sources{{{QStringLiteral("Log"), &log}}};
  const auto pages = Layout(def, sources, QDateTime(QDate(2024, 2, 15), QTime(10, 0)));
  ASSERT_EQ(pages.size(), 1u);
  const auto lines = DataTexts(pages[0]);
  ASSERT_EQ(lines.size(), 3u);
  // The plain text has lost its bold tags but keeps both blanks after the colon.
  EXPECT_EQ(lines[0]->plain, QStringLiteral("1:  uno"));
  // Lines count from 1, so the grey ones are the first and third, at indexes 0 and 2.
  EXPECT_TRUE(lines[0]->background.has_value());
  EXPECT_FALSE(lines[1]->background.has_value());
  EXPECT_TRUE(lines[2]->background.has_value());
  EXPECT_EQ(*lines[0]->background, QColor(233, 233, 233));
  // Lines follow each other below the 25 mm header, which starts at the 10 mm margin.
  EXPECT_DOUBLE_EQ(lines[0]->rect.top(), 35.0);
  EXPECT_NEAR(lines[1]->rect.top(), lines[0]->rect.bottom(), 1e-9);
}

TEST(ReportLayout, HeaderAndFooterOnEveryPageWithItsNumber) {
  const Definition def = SmallReport();
  QStringList rows;
  // A page is 279.4 mm high. Less two margins of 10, the header of 25 and the footer of 4, 230.4
  // mm remain, enough for 46 lines of 5 mm. The 120 rows therefore need three pages: 46, 46 and
  // 28.
  for (int i = 1; i <= 120; ++i)
    rows << QStringLiteral("<b>%1:</b>  mensaje").arg(i);
  ListSource log(rows);
  const Sources sources{{{QStringLiteral("Log"), &log}}};
  const auto pages = Layout(def, sources, QDateTime(QDate(2024, 2, 15), QTime(10, 0)));
  ASSERT_GE(pages.size(), 3u);
  int printed = 0;
  for (const Page &page : pages) {
    bool pageNumber = false, user = false, title = false;
    for (const PlacedText &t : page.texts) {
      // Accumulated with |= because each of the three appears in just one of the page's texts, and
      // a later text must not clear what was found.
      pageNumber |= t.plain == QStringLiteral("Página: %1").arg(page.number);
      user |= t.plain == QStringLiteral("Usuario: ANA");
      title |= t.plain == QStringLiteral("Reporte Errores");
      if (t.line > 0) {
        EXPECT_GE(t.rect.top(), 35.0 - 1e-9) << "page " << page.number;
        // The footer stands above the bottom margin, so data must end by 279.4 - 10 - 4 = 265.4
        // mm. The small allowance absorbs rounding from adding up the line heights.
        EXPECT_LE(t.rect.bottom(), 279.4 - 10 - 4 + 1e-9) << "page " << page.number;
      }
    }
    EXPECT_TRUE(pageNumber && user && title) << "page " << page.number;
    printed += static_cast<int>(DataTexts(page).size());
  }
  EXPECT_EQ(printed, 120); // 5 mm lines never split: each shows once
}

TEST(ReportLayout, ATallTextSplitsAcrossPagesAtALineBoundary) {
  const Definition def = SmallReport();
  QStringList messages;
  for (int i = 1; i <= 80; ++i)
    messages << QStringLiteral("<b>%1:</b>  mensaje número %1").arg(i);
  // All 80 messages go into one row, so it is a single text higher than a page that has to be
  // split, not many lines that can move to the next page whole.
  ListSource log({messages.join(QLatin1Char('\n'))});
  const Sources sources{{{QStringLiteral("Log"), &log}}};
  const auto pages = Layout(def, sources, QDateTime(QDate(2024, 2, 15), QTime(10, 0)));
  ASSERT_GE(pages.size(), 2u);
  const auto first = DataTexts(pages[0]);
  const auto second = DataTexts(pages[1]);
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  // The offset says how far into the whole text a piece begins. If the first piece is h high, the
  // second must start at h: less would print lines twice, more would lose some.
  EXPECT_DOUBLE_EQ(first[0]->offset, 0.0);
  // The second page continues exactly where the first one stopped.
  EXPECT_NEAR(second[0]->offset, first[0]->rect.height(), 1e-9);
  EXPECT_TRUE(second[0]->background.has_value()); // still line 1 of the band
}

TEST(ReportRender, PdfHoldsTheTexts) {
  const QString pdftotext = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
  if (pdftotext.isEmpty())
    GTEST_SKIP() << "pdftotext is not installed";
  const Definition def = SmallReport();
  // The bold tags must disappear from the printed text, but "<x>" is no known markup and has to be
  // printed as it stands.
  ListSource log({QStringLiteral("<b>7:</b>  Cuenta inválida <x>"), QStringLiteral("dos")});
  const Sources sources{{{QStringLiteral("Log"), &log}}};
  const auto pages = Layout(def, sources, QDateTime(QDate(2024, 2, 15), QTime(10, 0)));
  test::TempDir dir;
  const QString pdf = dir.file(QStringLiteral("r.pdf"));
  WritePdf(pages, def, pdf);
  QProcess p;
  // The final dash makes the tool write to standard output, where the test reads it, instead of to
  // a file.
  p.start(pdftotext, {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
  ASSERT_TRUE(p.waitForFinished(30000));
  // pdftotext gives runs of blanks back as one
  const QString text = QString::fromUtf8(p.readAllStandardOutput()).simplified();
  EXPECT_TRUE(text.contains(QStringLiteral("7: Cuenta inválida <x>"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("Página: 1"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("Usuario: ANA"))) << text.toStdString();
}

TEST(ReportRender, ThePreviewOpensFittedToItsWidth) {
  const Definition def = SmallReport();
  ListSource log({QStringLiteral("uno")});
  const Sources sources{{{QStringLiteral("Log"), &log}}};
  const auto pages = Layout(def, sources, QDateTime::currentDateTime());
  // Stays empty when no preview appears, which separates that failure from a preview opened with
  // another zoom.
  std::optional<QPrintPreviewWidget::ZoomMode> mode;
  test::ModalAnswerer answers;
  answers.onOther = [&](QWidget *w) {
    if (auto *view = w->findChild<QPrintPreviewWidget *>())
      mode = view->zoomMode();
    // The preview is modal: Preview returns only once this window is closed, so it must be closed
    // even when the view is not found.
    w->close();
  };
  Preview(pages, def, nullptr, QStringLiteral("Reporte"));
  ASSERT_TRUE(mode.has_value()) << "no preview was shown";
  EXPECT_EQ(*mode, QPrintPreviewWidget::FitToWidth);
}

TEST(ReportRender, UnwritableFileIsAnError) {
  const Definition def = SmallReport();
  // No source is registered although the data band names one. Layout must cope with that, since it
  // runs outside the expectation below and only the writing may fail.
  const Sources sources;
  const auto pages = Layout(def, sources, QDateTime::currentDateTime());
  EXPECT_THROW(WritePdf(pages, def, QStringLiteral("/nonexistent-folder/r.pdf")), EInOutError);
}

} // namespace
} // namespace nm::report

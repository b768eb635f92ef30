/*
 * Lays out the error report from rows held in memory and checks the texts it places, without a
 * dataset or a PDF. Two small data sources are bound to the report's dataset names, and Layout
 * joins them with the definition into pages of placed texts. A text whose line number is above 0
 * belongs to one of the error lists; the others are heading and footer. The tests rely on that
 * split to check shading, position and the order of the lists.
 */
#include "library/RptErrores.h"

#include "framework/ui/report/ReportLayout.h"

#include <gtest/gtest.h>

namespace nm {
namespace {

// Stands in for either error list: it has one row per text and answers only TXT_ERRO, giving an
// empty text for other fields. The row must be below RowCount(), because at() does not accept an
// index outside the list.
class Rows : public report::DataSource {
public:
  explicit Rows(QStringList texts) : texts_(std::move(texts)) {}
  int RowCount() const override { return static_cast<int>(texts_.size()); }
  QString Text(int row, const QString &field) const override {
    return field == QLatin1String("TXT_ERRO") ? texts_.at(row) : QString();
  }

private:
  QStringList texts_;
};

class Company : public report::DataSource {
public:
  int RowCount() const override { return 1; }
  // The row number is ignored, since there is a single company.
  QString Text(int, const QString &field) const override {
    if (field == QLatin1String("NOM_EMPR"))
      return QStringLiteral("Compañía Demo S.A.");
    if (field == QLatin1String("NIT_EMPR"))
      return QStringLiteral("900123456");
    return {};
  }
};

TEST(RptErrores, EmptyClientListAndThreeServerRowsGreyOnLinesOneAndThree) {
  const report::Definition def =
      RptErroresDefinition(QStringLiteral("Lema"), QStringLiteral("Fabricante"));
  Rows client({});
  Rows server({QStringLiteral("<b>1:</b>  uno"), QStringLiteral("<b>2:</b>  dos"),
               QStringLiteral("<b>3:</b>  tres")});
  Company company;
  const report::Sources sources{
      {{kRptEmpresa, &company}, {kRptCliente, &client}, {kRptServidor, &server}}};
  const auto pages = report::Layout(def, sources, QDateTime(QDate(2024, 2, 15), QTime(9, 5, 7)));
  ASSERT_EQ(pages.size(), 1u);
  std::vector<const report::PlacedText *> lines;
  QStringList header;
  for (const auto &t : pages[0].texts) {
    if (t.line > 0)
      lines.push_back(&t);
    else
      header << t.plain;
  }
  ASSERT_EQ(lines.size(), 3u);
  // The plain text has lost its bold tags but keeps both blanks after the colon.
  EXPECT_EQ(lines[0]->plain, QStringLiteral("1:  uno"));
  EXPECT_TRUE(lines[0]->background && *lines[0]->background == QColor(233, 233, 233));
  // The background is optional: an even line has none at all, rather than a white one.
  EXPECT_FALSE(lines[1]->background);
  EXPECT_TRUE(lines[2]->background);
  EXPECT_TRUE(header.contains(QStringLiteral("Compañía Demo S.A.")))
      << header.join('|').toStdString();
  EXPECT_TRUE(header.contains(QStringLiteral("NIT: 900123456")));
  EXPECT_TRUE(header.contains(QStringLiteral("Página: 1")));
  EXPECT_TRUE(header.contains(QStringLiteral("Fecha: 15/02/2024")))
      << header.join('|').toStdString();
  EXPECT_TRUE(header.contains(QStringLiteral("Lema")));
  EXPECT_TRUE(header.contains(QStringLiteral("Fabricante")));
  // The band spans the 195.9 mm between the 10 mm margins of a Letter page.
  EXPECT_DOUBLE_EQ(lines[0]->rect.left(), 10.0);
  EXPECT_DOUBLE_EQ(lines[0]->rect.width(), 195.9);
}

TEST(RptErrores, ClientListPrintsBeforeTheServerLog) {
  const report::Definition def = RptErroresDefinition({}, {});
  Rows client({QStringLiteral("cliente")});
  Rows server({QStringLiteral("servidor")});
  // No company is bound here, so the layout must also work when a dataset of the definition has no
  // source.
  const report::Sources sources{{{kRptCliente, &client}, {kRptServidor, &server}}};
  // The current time will do because no date is checked in this test.
  const auto pages = report::Layout(def, sources, QDateTime::currentDateTime());
  std::vector<QString> order;
  for (const auto &t : pages.at(0).texts)
    if (t.line > 0)
      order.push_back(t.plain);
  ASSERT_EQ(order.size(), 2u);
  EXPECT_EQ(order[0], QStringLiteral("cliente"));
  EXPECT_EQ(order[1], QStringLiteral("servidor"));
}

} // namespace
} // namespace nm

/*
 * Builds the error report's layout as plain data: helpers make fonts, positioned texts and the
 * repeating band, and one function assembles these into a definition. Nothing is read from a
 * dataset here. Texts carry bracketed references to a source's field or to a variable, so those
 * names must match the datasets and the variable handler exactly.
 */
#include "library/RptErrores.h"

namespace nm {

using report::Band;
using report::Font;
using report::HAlign;
using report::TextObject;

namespace {

Font Arial(int pixels, bool bold = false, bool italic = false) {
  return Font{QStringLiteral("Arial"), pixels, bold, italic};
}

TextObject Text(QRectF rect, QString text, Font font, HAlign align = HAlign::Left,
                bool verticalCenter = false, bool grows = false) {
  // Filled by position, so the order must follow the members of TextObject; swapping the two
  // neighbouring bools would still compile.
  return TextObject{rect, std::move(text), std::move(font), align, verticalCenter, grows, false};
}

Band DataBand(const QString &source) {
  Band band;
  band.kind = Band::Kind::MasterData;
  band.source = source;
  band.height = 5;
  band.allowSplit = true;
  // 233 in each of the three bytes: 233 * 65536 + 233 * 256 + 233 = 15329769.
  band.oddLineBackground = QColor(233, 233, 233); // 15329769
  // The width is Letter's 215.9 mm less the two 10 mm margins. Whatever source is passed must have
  // a TXT_ERRO field.
  TextObject text = Text(QRectF(0, 0, 195.9, 5), QStringLiteral("[%1.\"TXT_ERRO\"]").arg(source),
                         Arial(11), HAlign::Left, false, true);
  text.boldTags = true;
  band.texts.push_back(text);
  return band;
}

} // namespace

report::Definition RptErroresDefinition(const QString &tagline, const QString &maker) {
  report::Definition def; // Letter, 10 mm margins
  Band header;
  header.kind = Band::Kind::PageHeader;
  header.height = 25;
  header.pictures.push_back({QRectF(0, 0, 40, 25), kRptEmpresa, QStringLiteral("BMP_REPO"), true});
  // Only %1 is filled here; %2 stays for the later arg calls, which give for example
  // [QryGnEmpre."NOM_EMPR"].
  const QString company = QStringLiteral("[%1.\"%2\"]").arg(kRptEmpresa);
  header.texts = {
      Text(QRectF(40, 3, 120, 5), company.arg(QStringLiteral("NOM_EMPR")), Arial(13, true),
           HAlign::Left, false, true),
      Text(QRectF(110, 8, 50, 4), QStringLiteral("NIT: ") + company.arg(QStringLiteral("NIT_EMPR")),
           Arial(11, true)),
      Text(QRectF(40, 12, 120, 4), QStringLiteral("[gStTituloReporte]"), Arial(11, true),
           HAlign::Left, false, true),
      Text(QRectF(40, 16, 120, 4), QStringLiteral("[gStRptDefinicion]"), Arial(11, true),
           HAlign::Left, false, true),
      // Page, date and time in the size of the other heading lines, readable at 100 %.
      Text(QRectF(160, 8, 36, 4), QStringLiteral("Página: [Page#]"), Arial(11, true), HAlign::Left,
           true),
      Text(QRectF(160, 12, 36, 4), QStringLiteral("Fecha: [Date]"), Arial(11, true), HAlign::Left,
           true),
      Text(QRectF(160, 16, 36, 4), QStringLiteral("Hora: [Time]"), Arial(11, true), HAlign::Left,
           true),
  };

  Band footer;
  footer.kind = Band::Kind::PageFooter;
  footer.height = 4;
  footer.texts = {
      Text(QRectF(0, 0, 40, 4), QStringLiteral("Nivara: [gStNomProg]"), Arial(11), HAlign::Right),
      Text(QRectF(60, 0, 50, 4), QStringLiteral("Usuario: [gStCodUsua]"), Arial(11)),
      Text(QRectF(110, 0, 50, 4), tagline, Arial(11)),
      Text(QRectF(160, 0, 36, 4), maker, Arial(11, false, true)),
  };

  // Client entries come before the server log's, both with the same band layout.
  def.bands = {header, DataBand(kRptCliente), DataBand(kRptServidor), footer};
  return def;
}

} // namespace nm

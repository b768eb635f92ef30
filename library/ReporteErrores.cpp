/*
 * Carries the error report from raw data to finished output. An XML packet of errors is copied row
 * by row into the client list. Layout later turns that list, the company and the server log into
 * pages, and the pages end up in a PDF file or a preview. The datasets, the definition and the
 * variable values come in as parameters; only the footer texts and the PDF path are read here,
 * from the settings file and the environment.
 */
#include "library/ReporteErrores.h"

#include "framework/data/Field.h"
#include "framework/data/SClientDataSet.h"
#include "framework/ui/report/DataSetSource.h"
#include "framework/ui/report/ReportRender.h"
#include "library/RptErrores.h"
#include "platform/IniFile.h"
#include "platform/SuitePaths.h"

namespace nm::report {

namespace {

// Entries of the client list hold at most this many characters.
constexpr int kLargoEntrada = 1024;

} // namespace

TPieReporte PieDesdeAjustes() {
  const TIniFile ini(MapSuitePath(QStringLiteral("C:\\Nivara\\Version\\Textos.ini")));
  // The order follows the fields of TPieReporte. Both are strings, so swapping the two reads would
  // still compile and exchange the footer texts.
  return {ini.ReadString(QStringLiteral("Reporte"), QStringLiteral("Lema"), QString()),
          ini.ReadString(QStringLiteral("Reporte"), QStringLiteral("Fabricante"), QString())};
}

void ValorVariable(const TVariablesReporte &vars, const QString &pName, Variant &pValue) {
  if (pName == QLatin1String("gStCodUsua"))
    pValue = Variant(vars.gStCodUsua);
  else if (pName == QLatin1String("gStNomProg"))
    pValue = Variant(vars.gStCodProg);
  else if (pName == QLatin1String("gStTituloReporte"))
    pValue = Variant(vars.gStTituloRpt == QLatin1String(" ") ? QStringLiteral("Reporte Errores")
                                                             : vars.gStTituloRpt);
  else if (pName == QLatin1String("gStRptDefinicion"))
    pValue = Variant(vars.gStRptDefinicion);
}

void CopiarErrores(const QString &pStErrores, SClientDataSet &pAux, SClientDataSet &pCliente) {
  pAux.Close();
  pAux.SetXMLData(pStErrores);
  // Looked up once, after the packet is loaded, and then read again on each pass for the row the
  // cursor is on.
  TField &texto = pAux.FieldByName(QStringLiteral("TEX_EROR"));
  for (pAux.First(); !pAux.Eof(); pAux.Next()) {
    pCliente.Append();
    pCliente.FieldByName(QStringLiteral("TXT_ERRO"))
        .SetAsString(texto.AsString().left(kLargoEntrada));
    pCliente.Post();
  }
}

std::vector<report::Page> PrepararRptErrores(const report::Definition &definicion,
                                             const TDataSet &empresa, const TDataSet &cliente,
                                             const TDataSet &servidor, const QDateTime &impreso) {
  const report::DataSetSource fuenteEmpresa(empresa);
  const report::DataSetSource fuenteCliente(cliente);
  const report::DataSetSource fuenteServidor(servidor);
  // Each key must equal the source name used in the definition's bands and texts. The map holds
  // addresses of the three locals above, so it is usable only until this function returns.
  const report::Sources fuentes{{{kRptEmpresa, &fuenteEmpresa},
                                 {kRptCliente, &fuenteCliente},
                                 {kRptServidor, &fuenteServidor}}};
  return report::Layout(definicion, fuentes, impreso);
}

void MostrarRptErrores(const std::vector<report::Page> &paginas,
                       const report::Definition &definicion, QWidget *padre) {
  const QString pdf = qEnvironmentVariable("NIVARA_RPT_PDF");
  if (!pdf.isEmpty()) {
    report::WritePdf(paginas, definicion, pdf);
    return;
  }
  report::Preview(paginas, definicion, padre, QStringLiteral("Reporte Errores"));
}

} // namespace nm::report

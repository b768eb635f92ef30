#pragma once

// The error report's work without the data module: the footer's settings, the variables it asks
// for, copying a packet of errors into the client list, and laying out and showing the report.
// TDtmGnLibre forwards to these with its own log and datasets.

#include "framework/ui/report/ReportLayout.h"
#include "platform/Variant.h"

#include <QDateTime>
#include <QString>

#include <vector>

class QWidget;

namespace nm {

class SClientDataSet;
class TDataSet;

namespace report {

// Footer texts of the report: the product's tagline and the maker's name. They are settings of
// the suite settings file, section [Reporte], keys Lema and Fabricante; absent keys leave them
// empty.
struct TPieReporte {
  QString lema;
  QString fabricante;
};
TPieReporte PieDesdeAjustes();

// The values the report's variables take; see ValorVariable.
struct TVariablesReporte {
  QString gStCodUsua;
  QString gStCodProg;
  QString gStTituloRpt;
  QString gStRptDefinicion;
};

// The report's variable handler: the four names it answers, compared exactly; any other name
// leaves pValue as it was. A title of exactly one blank reads "Reporte Errores".
void ValorVariable(const TVariablesReporte &vars, const QString &pName, Variant &pValue);

// Replaces what pAux holds with the packet's rows and appends each row's TEX_EROR to the client
// list, cut at 1,024 characters. Packet errors propagate (EDatabaseError); the client list must
// be open.
void CopiarErrores(const QString &pStErrores, SClientDataSet &pAux, SClientDataSet &pCliente);

// Lays out the report over the company dataset, the client list and the server log (none owned;
// a closed one prints nothing), printed at `impreso`.
std::vector<report::Page> PrepararRptErrores(const report::Definition &definicion,
                                             const TDataSet &empresa, const TDataSet &cliente,
                                             const TDataSet &servidor, const QDateTime &impreso);

// Where a prepared report goes: the read-only preview, or, when the setting NIVARA_RPT_PDF names
// a file, that PDF file (used where nobody can look at a preview, such as an unattended run).
void MostrarRptErrores(const std::vector<report::Page> &paginas,
                       const report::Definition &definicion, QWidget *padre);

} // namespace report
} // namespace nm

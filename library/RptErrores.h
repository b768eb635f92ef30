#pragma once

// The layout of the error report: the company's heading, the client list and the run's server
// log rows, one line per entry, odd lines on a light grey background.

#include "framework/ui/report/Report.h"

namespace nm {

// Names of the report's sources, as its texts refer to them.
inline const QString kRptEmpresa = QStringLiteral("QryGnEmpre");
inline const QString kRptCliente = QStringLiteral("CdsRptErrores");
inline const QString kRptServidor = QStringLiteral("QryGnDloge");

// `tagline` and `maker` fill the footer (they come from the settings).
report::Definition RptErroresDefinition(const QString &tagline, const QString &maker);

} // namespace nm

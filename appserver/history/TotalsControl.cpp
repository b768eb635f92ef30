/*
 * Checks that three sets of totals for one run agree and words the fault when they do not.
 * ControlFile reads both file figures from the bytes and leaves the comparison to ControlMismatch;
 * a difference is returned as text, not thrown.
 */
#include "appserver/history/TotalsControl.h"

#include "appserver/history/FileComparison.h"

namespace nm::history {

std::optional<QString> ControlMismatch(const Totals &movements, const Totals &details,
                                       const Totals &control) {
  // Two comparisons cover all three pairs. A control record one cent off in debits alone is enough
  // to fail.
  if (movements == details && details == control)
    return std::nullopt;
  return QStringLiteral("Los totales no coinciden: movimientos leídos (agrupados) %1; registros "
                        "de detalle del archivo %2; registro de control %3.")
      .arg(DescribeTotals(movements), DescribeTotals(details), DescribeTotals(control));
}

ControlResult ControlFile(const Totals &movements, const QByteArray &file,
                          generation::FileEncoding encoding) {
  const InterfaceFileContent content = ReadInterfaceFile(file, encoding);
  ControlResult r;
  r.details = content.detailTotals;
  // The detail totals are already set, so the caller gets them even without a control record.
  if (!content.control) {
    r.mismatch = QStringLiteral("Los totales no se pueden comparar: el archivo no tiene registro "
                                "de control (movimientos leídos (agrupados) %1; registros de "
                                "detalle del archivo %2).")
                     .arg(DescribeTotals(movements), DescribeTotals(r.details));
    return r;
  }
  r.control = content.control;
  r.mismatch = ControlMismatch(movements, r.details, *r.control);
  return r;
}

} // namespace nm::history

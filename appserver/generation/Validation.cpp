/*
 * Checks one grouped movement against the accounting settings and collects its faults as Spanish
 * texts. AddAccount and AddRelatedAccount fill the two lookup tables first; Validate then only
 * reads them. Its checks do not stop at the first fault, so one movement can bring several, each
 * opening with the text of DescribeMovement.
 */
#include "appserver/generation/Validation.h"

#include "library/calendar/Formatting.h"
#include "platform/NumberFormat.h"

namespace nm::generation {

namespace {

const QString kVacio = QStringLiteral("(vacío)");

QString Text(const std::optional<QString> &value) {
  if (!value || value->trimmed().isEmpty())
    return kVacio;
  return value->trimmed();
}

// A stored 0 is shown as "0"; only a missing value gives the text for empty.
QString Number(const std::optional<int16_t> &value) {
  return value ? QString::number(*value) : kVacio;
}

} // namespace

void AccountingParameters::AddAccount(int16_t codCont, const QString &codCuen,
                                      const QString &manCcos) {
  // The account is trimmed here and again in Validate, so blanks around it do not prevent a match.
  // Anything but "S" or "s" means that no cost centre is required.
  requiresCostCentre.insert({codCont, codCuen.trimmed()},
                            manCcos.trimmed().compare(u"S", Qt::CaseInsensitive) == 0);
}

void AccountingParameters::AddRelatedAccount(int16_t codCont, int16_t codCcos,
                                             const QString &codCrel) {
  relatedAccount.insert({codCont, codCcos}, codCrel);
}

QString DescribeMovement(const GroupedMovement &m) {
  const GroupKey &k = m.key;
  // The texts go in through one call of arg with several values, which replaces the markers in a
  // single pass, so a "%7" inside an account is not taken for a marker.
  return QStringLiteral("Movimiento %1 (Contabilización %2, Proceso %3, Fecha %4, Cuenta %5, "
                        "Naturaleza %6, Centro de costos %7, Tercero %8)")
      .arg(m.sequence)
      .arg(Number(k.codCont), Number(k.codIpro),
           k.fecProc ? formatting::FormatearFecha(*k.fecProc, QStringLiteral("dd/mm/yyyy"))
                     : kVacio,
           Text(k.codCuen), Text(k.natTran), Number(k.codCcos),
           k.codTerc ? FloatToStr(*k.codTerc) : kVacio);
}

ValidationResult Validate(const GroupedMovement &m, const AccountingParameters &parameters) {
  ValidationResult result;
  const GroupKey &k = m.key;
  // Blanks are ignored but case is not: " D " passes and "d" is a fault. A missing nature is
  // reported as an empty one.
  const QString nature = k.natTran.value_or(QString()).trimmed();
  if (nature != u"D" && nature != u"C")
    result.faults.append({kNaturalezaInvalida,
                          QStringLiteral("%1: la naturaleza «%2» no es D (débito) ni C (crédito).")
                              .arg(DescribeMovement(m), nature)});

  const QString account = k.codCuen.value_or(QString()).trimmed();
  if (account.isEmpty())
    result.faults.append(
        {kCuentaVacia, QStringLiteral("%1: la cuenta está vacía.").arg(DescribeMovement(m))});

  // A cost centre of 0 counts as none. An account without an entry in the table requires none, and
  // an empty account gets just its own fault above.
  const bool hasCostCentre = k.codCcos && *k.codCcos != 0;
  if (!account.isEmpty() && k.codCont && !hasCostCentre &&
      parameters.requiresCostCentre.value({*k.codCont, account}, false))
    result.faults.append(
        {kCentroCostosRequerido,
         QStringLiteral("%1: la cuenta %2 exige centro de costos y el movimiento no lo tiene.")
             .arg(DescribeMovement(m), account)});

  if (k.codCont && k.codCcos) {
    const auto it = parameters.relatedAccount.constFind({*k.codCont, *k.codCcos});
    // No entry is no fault and leaves the related account of the result as it was; an entry
    // holding only blanks is a fault.
    if (it != parameters.relatedAccount.constEnd()) {
      result.relatedAccount = it->trimmed();
      if (result.relatedAccount.isEmpty())
        result.faults.append(
            {kCuentaRelacionadaVacia,
             QStringLiteral("%1: la cuenta relacionada configurada para la contabilización %2 y "
                            "el centro de costos %3 está vacía.")
                 .arg(DescribeMovement(m))
                 .arg(*k.codCont)
                 .arg(*k.codCcos)});
    }
  }
  return result;
}

} // namespace nm::generation

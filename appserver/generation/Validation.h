#pragma once

// The checks of a grouped movement against the company's accounting parameters, and the text
// that names a grouped movement in the run's error log.

#include "appserver/generation/Movement.h"

#include <QHash>
#include <QString>
#include <QVector>

namespace nm::generation {

// Codes of the run's error log entries; faults and failures make the run fail, warnings only
// raise the warnings indicator, information changes nothing.
enum EntryCode : int {
  kNaturalezaInvalida = 101,
  kCuentaVacia = 102,
  kCentroCostosRequerido = 103,
  kCuentaRelacionadaVacia = 104,
  kValorNoCabe = 201,
  kCaracterNoRepresentable = 202,
  kDocumentoDescuadrado = 203,
  kValorNoEntero = 204,
  kSinMovimientos = 205,
  kSentenciaNoRegistrada = 301,
  kVerificacionFallida = 302,
  kFalloDelProceso = 303,
  kTotalesNoCoinciden = 304,
  kCambiosDesdeElUltimoArchivo = 401,
};

struct Entry {
  int code = 0;
  QString message;
  friend bool operator==(const Entry &, const Entry &) = default;
};

// The company's accounting parameters that the checks read, loaded once per run (they do not
// grow with the movements). Account codes are compared trimmed.
struct AccountingParameters {
  // NM_NCMCO: (COD_CONT, COD_CUEN) of the accounts whose MAN_CCOS says a cost centre is required.
  QHash<QPair<int16_t, QString>, bool> requiresCostCentre;
  // NM_NCRCO: (COD_CONT, COD_CCOS) -> COD_CREL as configured (possibly blank).
  QHash<QPair<int16_t, int16_t>, QString> relatedAccount;

  void AddAccount(int16_t codCont, const QString &codCuen, const QString &manCcos);
  void AddRelatedAccount(int16_t codCont, int16_t codCcos, const QString &codCrel);
};

// "Movimiento 3 (Contabilización 1, Proceso 10, Fecha 05/01/2027, Cuenta 510506, Naturaleza D,
// Centro de costos 12, Tercero 80012345)"; empty values read "(vacío)".
QString DescribeMovement(const GroupedMovement &movement);

struct ValidationResult {
  QVector<Entry> faults;
  // The related account to write in the detail record; empty when none is configured.
  QString relatedAccount;
};

// Nature D or C, a non-empty account, a cost centre where the account requires one, a non-empty
// related account where one is configured. Every fault found is listed, in that order.
ValidationResult Validate(const GroupedMovement &movement, const AccountingParameters &parameters);

} // namespace nm::generation

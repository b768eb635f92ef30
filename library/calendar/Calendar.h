#pragma once

// Calendar arithmetic over date-time serials: date parts, month and year boundaries, the leap
// year test, additions by unit, and day counts in the actual calendar ("A") and in the 360-day
// commercial calendar ("C", every month 30 days). Pure functions; any thread may call them.

#include "platform/DateTime.h"

#include <QChar>
#include <QString>

#include <cstdint>

namespace nm::calendar {

// Date parts as the Gregorian decoding gives them (the time of day is dropped).
uint16_t Year(TDateTime pTDFecha);
uint16_t Month(TDateTime pTDFecha);
uint16_t Day(TDateTime pTDFecha);

// Boundaries of the date's year and month, at midnight.
TDateTime EneroPrimero(TDateTime pDTFecha);
TDateTime DiciembreUltimo(TDateTime pDTFecha);
TDateTime PrimerDiaDelMes(TDateTime pDTFecha);
TDateTime UltimoDiaDelMes(TDateTime pDTFecha);

// Gregorian rule, the same one the date encoder uses.
bool EsBisiesto(uint16_t Year);

// Commercial end of month: the last day of February and the 31st of any other month become 30.
void ValidarLimFecCalCom(uint16_t &pWoYear, uint16_t &pWoMonth, uint16_t &pWoDay);
// Commercial start day: a 31st becomes 30; February is left alone.
void ValidarLimFecCalComInic(uint16_t &pWoYear, uint16_t &pWoMonth, uint16_t &pWoDay);

// Days from start to end, both included. Only the first character of the calendar type counts:
// "A" actual days (never below 1, order ignored), "C" commercial days; anything else gives 0.
int16_t DiasEntre(TDateTime pDTFechaIni, TDateTime pDTFechaFin, const QString &pStTipoDeCalentario);
// As DiasEntre for consolidation periods: "A" is signed (an end before the start gives zero or
// less), and "C" keeps a February start day in the February anniversary case.
int16_t DiasEntreConsol(TDateTime pDTFechaIni, TDateTime pDTFechaFin,
                        const QString &pStTipoDeCalentario);

// Date with month overflow carried into the year and the day clamped to the month's end.
// EConvertError when the day or the year is still out of range.
TDateTime EncodeDateC(int16_t pSmAno, int16_t pSmMes, int16_t pSmDia);

// Moves a date by pSmCantidad units: "D" days, "S" weeks (both keep the time of day), "M"
// months, "A"/"Y" years (both at midnight, day clamped). Lower-case units are accepted. With
// pBoAjusteUnDia the date is first moved one day forward. Any other unit raises
// «Unidad de Tiempo inválida para la función SumaAFecha».
TDateTime SumaAFecha(int16_t pSmCantidad, QChar pChUnidad, TDateTime pTDFecha, bool pBoAjusteUnDia);
// As SumaAFecha; with pChTipoCalen "C" a day addition also skips every 31st of the span it
// covers, so that months count 30 days.
TDateTime SumaAFechaComerc(int16_t pSmCantidad, QChar pChUnidad, TDateTime pTDFecha,
                           bool pBoAjusteUnDia, QChar pChTipoCalen);

} // namespace nm::calendar

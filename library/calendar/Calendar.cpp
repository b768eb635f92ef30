#include "library/calendar/Calendar.h"

#include "platform/Exception.h"
#include "platform/Strings.h"

#include <cmath>

namespace nm::calendar {

namespace {

struct Ymd {
  int year;
  int month;
  int day;
};

Ymd decode(TDateTime value) {
  Ymd d{};
  DecodeDate(value, d.year, d.month, d.day);
  return d;
}

// Year and month arithmetic is done in int, so an amount that leaves the 16-bit range ends in
// the encoder's range error instead of wrapping round to some other valid date.
TDateTime encodeClamped(int year, int month, int day) {
  const int step = month == 0 ? -1 : (month > 0 ? 1 : -1);
  while (month < 1 || month > 12) {
    year += step;
    month -= 12 * step;
  }
  if (month == 2 && day >= 29 && day <= 31)
    day = IsLeapYear(year) ? 29 : 28;
  else if ((month == 4 || month == 6 || month == 9 || month == 11) && day == 31)
    day = 30;
  return EncodeDate(year, month, day);
}

enum class Count { Plain, Consolidation };

int16_t commercialDays(TDateTime start, TDateTime end, Count kind) {
  const Ymd s = decode(start);
  const Ymd e = decode(end);
  uint16_t y1 = s.year, m1 = s.month, d1 = s.day;
  uint16_t y2 = e.year, m2 = e.month, d2 = e.day;

  // Start on the last day of February and end on the day before the last of a February: the
  // comparisons are on the whole values, so a time of day never meets them.
  const bool anniversary = s.month == 2 && e.month == 2 &&
                           start == EncodeDate(s.year, 2, DaysInAMonth(s.year, 2)) &&
                           end + 1 == EncodeDate(e.year, 2, DaysInAMonth(e.year, 2));
  int inclusive = 1;
  if (anniversary) {
    d2 += 1;
    if (kind == Count::Plain)
      ValidarLimFecCalCom(y1, m1, d1);
    else
      ValidarLimFecCalComInic(y1, m1, d1);
    inclusive = 0;
  } else if (kind == Count::Plain) {
    if (m1 != 2)
      ValidarLimFecCalCom(y1, m1, d1);
  } else {
    ValidarLimFecCalComInic(y1, m1, d1);
  }
  ValidarLimFecCalCom(y2, m2, d2);
  const int days = (y2 - y1) * 360 + (m2 - m1) * 30 + (d2 - d1) + inclusive;
  return static_cast<int16_t>(days);
}

TDateTime addByUnit(int16_t amount, QChar unit, TDateTime date, bool adjustOneDay,
                    bool commercialDays) {
  if (adjustOneDay)
    date += 1;
  // Units are compared after upper-casing ASCII letters only.
  switch (UpperCase(QString(unit)).at(0).unicode()) {
  case u'D': {
    if (!commercialDays)
      return date + amount;
    // Every 31st between the start and the plain end, both included, is one day that a 30-day
    // month does not have; the days added for them are not walked again.
    const TDateTime end = date + amount;
    int thirtyFirsts = 0;
    for (TDateTime d = date; d <= end; d += 1)
      if (Day(d) == 31)
        ++thirtyFirsts;
    return end + thirtyFirsts;
  }
  case u'S':
    return date + 7.0 * amount;
  case u'M': {
    const Ymd d = decode(date);
    return encodeClamped(d.year, d.month + amount, d.day);
  }
  case u'A':
  case u'Y': {
    const Ymd d = decode(date);
    return encodeClamped(d.year + amount, d.month, d.day);
  }
  default:
    throw Exception(QStringLiteral("Unidad de Tiempo inválida para la función SumaAFecha"));
  }
}

} // namespace

uint16_t Year(TDateTime pTDFecha) {
  return static_cast<uint16_t>(decode(pTDFecha).year);
}
uint16_t Month(TDateTime pTDFecha) {
  return static_cast<uint16_t>(decode(pTDFecha).month);
}
uint16_t Day(TDateTime pTDFecha) {
  return static_cast<uint16_t>(decode(pTDFecha).day);
}

TDateTime EneroPrimero(TDateTime pDTFecha) {
  return EncodeDate(decode(pDTFecha).year, 1, 1);
}

TDateTime DiciembreUltimo(TDateTime pDTFecha) {
  return EncodeDate(decode(pDTFecha).year, 12, 31);
}

TDateTime PrimerDiaDelMes(TDateTime pDTFecha) {
  const Ymd d = decode(pDTFecha);
  return EncodeDate(d.year, d.month, 1);
}

// The month's own length rather than "first day of next month minus one": the same date
// everywhere, and December 9999 has a last day even though January 10000 cannot be encoded.
TDateTime UltimoDiaDelMes(TDateTime pDTFecha) {
  const Ymd d = decode(pDTFecha);
  return EncodeDate(d.year, d.month, DaysInAMonth(d.year, d.month));
}

bool EsBisiesto(uint16_t Year) {
  return IsLeapYear(Year);
}

void ValidarLimFecCalCom(uint16_t &pWoYear, uint16_t &pWoMonth, uint16_t &pWoDay) {
  if (pWoMonth == 2) {
    if (pWoDay == (EsBisiesto(pWoYear) ? 29 : 28))
      pWoDay = 30;
  } else if (pWoDay == 31) {
    pWoDay = 30;
  }
}

void ValidarLimFecCalComInic(uint16_t & /*pWoYear*/, uint16_t & /*pWoMonth*/, uint16_t &pWoDay) {
  if (pWoDay == 31)
    pWoDay = 30;
}

int16_t DiasEntre(TDateTime pDTFechaIni, TDateTime pDTFechaFin,
                  const QString &pStTipoDeCalentario) {
  if (pStTipoDeCalentario.startsWith(u'A'))
    return static_cast<int16_t>(Trunc(std::fabs(pDTFechaFin - pDTFechaIni)) + 1);
  if (pStTipoDeCalentario.startsWith(u'C'))
    return commercialDays(pDTFechaIni, pDTFechaFin, Count::Plain);
  return 0;
}

int16_t DiasEntreConsol(TDateTime pDTFechaIni, TDateTime pDTFechaFin,
                        const QString &pStTipoDeCalentario) {
  if (pStTipoDeCalentario.startsWith(u'A'))
    return static_cast<int16_t>(Trunc(pDTFechaFin - pDTFechaIni + 1));
  if (pStTipoDeCalentario.startsWith(u'C'))
    return commercialDays(pDTFechaIni, pDTFechaFin, Count::Consolidation);
  return 0;
}

TDateTime EncodeDateC(int16_t pSmAno, int16_t pSmMes, int16_t pSmDia) {
  return encodeClamped(pSmAno, pSmMes, pSmDia);
}

TDateTime SumaAFecha(int16_t pSmCantidad, QChar pChUnidad, TDateTime pTDFecha,
                     bool pBoAjusteUnDia) {
  return addByUnit(pSmCantidad, pChUnidad, pTDFecha, pBoAjusteUnDia, false);
}

TDateTime SumaAFechaComerc(int16_t pSmCantidad, QChar pChUnidad, TDateTime pTDFecha,
                           bool pBoAjusteUnDia, QChar pChTipoCalen) {
  return addByUnit(pSmCantidad, pChUnidad, pTDFecha, pBoAjusteUnDia, pChTipoCalen == u'C');
}

} // namespace nm::calendar

/*
 * Measures and shifts times held as date-times, where 1.0 is one day. The free stopwatch functions
 * all end in the table's Cronometro, which validates its arguments, reads the clock and then
 * stores or subtracts. A stopwatch must be started before a reading means a duration. SumaATiempo
 * and TimeEllapsed use only their arguments and share nothing with the table.
 */
#include "library/calendar/Timing.h"

#include "platform/Exception.h"
#include "platform/Strings.h"

#include <algorithm>
#include <cmath>

namespace nm::timing {

TStopwatchTable::TStopwatchTable(Clock clock) : clock_(std::move(clock)) {
  for (auto &slot : slots_)
    slot.store(0.0, std::memory_order_relaxed);
}

TDateTime TStopwatchTable::Cronometro(uint8_t pByCronometro, QChar pChAccion) {
  if (pChAccion != u'I' && pChAccion != u'R')
    throw Exception(QStringLiteral("Accion inválida para la función Cronometro"));
  if (pByCronometro < 1 || pByCronometro > kCount)
    throw Exception(QStringLiteral("Número de cronómetro inválido para la función Cronometro: "
                                   "%1 (debe estar entre 1 y %2)")
                        .arg(pByCronometro)
                        .arg(kCount));
  auto &slot = slots_[pByCronometro - 1];
  // The clock is read only after both checks have passed. Relaxed order is enough for the slot
  // because it is a single value that announces no other data to the reading thread.
  const TDateTime now = clock_();
  if (pChAccion == u'I') {
    slot.store(now, std::memory_order_relaxed);
    return now;
  }
  // The difference is in days: 0.5 means twelve hours.
  return now - slot.load(std::memory_order_relaxed);
}

// The table is built on the first call, and the language guarantees a single construction even
// when several threads arrive together.
TStopwatchTable &ProcessStopwatches() {
  static TStopwatchTable table([] { return Now(); });
  return table;
}

TDateTime Cronometro(uint8_t pByCronometro, QChar pChAccion) {
  return ProcessStopwatches().Cronometro(pByCronometro, pChAccion);
}

void IniciarCronometro(uint8_t pByCronometro) {
  Cronometro(pByCronometro, u'I');
}

TDateTime GetTiempoCronometro(uint8_t pByCronometro) {
  return Cronometro(pByCronometro, u'R');
}

TDateTime SumaATiempo(int16_t pSmCantidad, QChar pChUnidad, TDateTime pTDTiempo) {
  int hours = 0, minutes = 0, seconds = 0, ms = 0;
  DecodeTime(pTDTiempo, hours, minutes, seconds, ms);
  switch (UpperCase(QString(pChUnidad)).at(0).unicode()) {
  case u'H':
    hours += pSmCantidad;
    break;
  case u'M':
    minutes += pSmCantidad;
    break;
  case u'S':
    seconds += pSmCantidad;
    break;
  case u'L':
    ms += pSmCantidad;
    break;
  default:
    break;
  }
  // Carry from the smallest unit upwards, since each step may push the next one over its limit.
  // 23:59:50 plus 15 seconds gives 65 seconds, then 60 minutes, then hour 24, which is refused
  // below.
  seconds += ms / 1000;
  ms %= 1000;
  minutes += seconds / 60;
  seconds %= 60;
  hours += minutes / 60;
  minutes %= 60;
  // The result is a time of day. The encoder accepts exactly 24:00 as 1.0, the next day, and
  // refuses every later hour: hand it one of those so that 24:00 fails with its own error too.
  if (hours >= 24)
    EncodeTime(std::max(hours, 25), minutes, seconds, ms);
  return EncodeTime(hours, minutes, seconds, ms);
}

QString TimeEllapsed(TDateTime pDtHorInic, TDateTime pDtHorFina) {
  constexpr int64_t kMsPerDay = 86'400'000;
  const long double span =
      (static_cast<long double>(pDtHorFina) - static_cast<long double>(pDtHorInic)) *
      static_cast<long double>(kMsPerDay);
  // Cut to whole milliseconds once, then take each part from what the larger parts leave. A span
  // of 1.25 days is 108,000,000 ms and reads "1D:6H:0M:0S."; the parts are not padded with zeros.
  const int64_t total = TruncExtended(span);
  const int64_t days = total / kMsPerDay;
  const int64_t hours = (total - days * kMsPerDay) / 3'600'000;
  const int64_t minutes = (total - days * kMsPerDay - hours * 3'600'000) / 60'000;
  const int64_t seconds = (total - days * kMsPerDay - hours * 3'600'000 - minutes * 60'000) / 1000;
  return QStringLiteral("%1D:%2H:%3M:%4S.").arg(days).arg(hours).arg(minutes).arg(seconds);
}

} // namespace nm::timing

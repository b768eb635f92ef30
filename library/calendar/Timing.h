#pragma once

// Stopwatches, time-of-day additions and the elapsed-time text that the suite shows to users.

#include "platform/DateTime.h"

#include <QChar>
#include <QString>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>

namespace nm::timing {

// A table of stopwatches 1..5, each holding the moment it was last started (zero until then).
// Starting and reading are one atomic store or load of one slot, so any thread may use it.
class TStopwatchTable {
public:
  using Clock = std::function<TDateTime()>;
  static constexpr int kCount = 5;

  // clock gives the current local date-time; the process table uses the runtime's Now().
  explicit TStopwatchTable(Clock clock);

  // "I" stores the current date-time in the slot and returns it; "R" returns the current
  // date-time minus the slot (a stopwatch never started reads the date-time itself). Any other
  // action raises «Accion inválida para la función Cronometro»; a number outside 1..5 raises
  // its own error. Neither error changes a slot.
  TDateTime Cronometro(uint8_t pByCronometro, QChar pChAccion);

private:
  Clock clock_;
  std::array<std::atomic<TDateTime>, kCount> slots_{};
};

// The one table of the process, shared by every caller, never cleared.
TStopwatchTable &ProcessStopwatches();

TDateTime Cronometro(uint8_t pByCronometro, QChar pChAccion);
void IniciarCronometro(uint8_t pByCronometro);
TDateTime GetTiempoCronometro(uint8_t pByCronometro);

// Adds pSmCantidad hours ("H"), minutes ("M"), seconds ("S") or milliseconds ("L") to the time
// of day of pTDTiempo (its date is dropped), carrying upwards but never wrapping past midnight:
// a result of 24 hours or more raises the time encoder's EConvertError. Lower-case units are
// accepted; any other unit adds nothing.
TDateTime SumaATiempo(int16_t pSmCantidad, QChar pChUnidad, TDateTime pTDTiempo);

// "<d>D:<h>H:<m>M:<s>S." from start to finish, every part truncated towards zero (negative when
// the finish comes first); milliseconds are dropped.
QString TimeEllapsed(TDateTime pDtHorInic, TDateTime pDtHorFina);

} // namespace nm::timing

#pragma once

// Everything the calendar part offers, and its named types in namespace nm, for the facade and
// for code that calls the free functions directly.

#include "library/calendar/Calendar.h"
#include "library/calendar/Formatting.h"
#include "library/calendar/Rounding.h"
#include "library/calendar/SqlText.h"
#include "library/calendar/Timing.h"

namespace nm {

using formatting::TArrayVar;
using rounding::TTipoRedondeo;
using texts::TArrayPalabras;
using enum rounding::TTipoRedondeo;

} // namespace nm

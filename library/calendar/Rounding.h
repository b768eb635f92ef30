#pragma once

// The library's rounding rules. Amounts are extended precision (long double); the rounding unit
// of RedondearFloat is single precision, as the suite's stored results were computed with it.

#include <cstdint>

namespace nm::rounding {

// Direction of RedondearValor.
enum class TTipoRedondeo {
  trNormal,    // to the nearest multiple, halves upwards
  trPorArriba, // up to the next multiple
  trPorAbajo,  // down to the multiple below
};
using enum TTipoRedondeo;

// Rounds to a multiple of 10^pSmPotenciaDiez (the unit held as a float, so 0.01 is
// 0.0099999998): a fraction of the quotient of 0.5 or more goes up, and negative numbers are
// always cut towards zero. A power whose unit a float cannot hold raises an error.
long double RedondearFloat(long double pExNumero, int16_t pSmPotenciaDiez);

// Rounds a positive number to a multiple of pNumeroDeRedondeo in the given direction (quotient
// held as a double); whole quotients and negative numbers come back unchanged. A multiple of 0
// raises an error.
long double RedondearValor(long double pNumeroARedondear, int32_t pNumeroDeRedondeo,
                           TTipoRedondeo pTipoRedondeo);

// Two-decimal currency rule: the third decimal, itself rounded (halves to even) from the digits
// after it, raises the cent when it is 5 or more; negative amounts round to the nearest cent
// with halves away from zero.
long double RedondearVenez(long double pExNumero);

} // namespace nm::rounding

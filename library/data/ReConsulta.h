#pragma once

// Re-querying a parameterised dataset for positional values, only when they changed: the match
// test, the assignment of a value by the parameter's declared type (or the value's own kind), and
// the whole decision, shared by client datasets and queries.

#include "framework/data/DataSet.h"
#include "framework/data/Params.h"

namespace nm::data {

// False for an empty list or an empty or null element; otherwise whether every element equals
// (variant equality) the current value of the parameter at its position. A list longer than
// the parameters raises the parameter list's error.
bool ParametrosCoinciden(const TParams &params, const TVariantList &values);

// Sets the parameter through the setter its declared type calls for: text, 16-bit (low 16 bits of
// the 32-bit value), 32-bit, float, date, date-time; other declared types go by the value's own
// kind, and kinds without a setter (Boolean, 64-bit...) are set as they are.
void AsignarParametro(TParam &param, const Variant &value);

// Closes, assigns, checks and opens the dataset when forced, closed or its values changed; then
// stands on the first record when it has rows. Raises «No se ha asignado el parámetro N de la
// consulta X» for the first input parameter left without a value (the dataset stays closed).
void ReConsultar(TDataSet &dataSet, TParams &params, const TVariantList &values, bool forzar);

} // namespace nm::data

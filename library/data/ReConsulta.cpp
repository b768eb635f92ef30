/*
 * Decides whether a dataset must run again for a list of positional values, and runs it if so.
 * ReConsultar compares the values with the current parameters, and on a difference closes,
 * assigns, checks and opens, in that order.
 */
#include "library/data/ReConsulta.h"

#include "platform/Exception.h"

namespace nm::data {

namespace {
bool Clear(const Variant &v) {
  return v.IsEmpty() || v.IsNull();
}
} // namespace

// Only as many parameters as there are values are compared. An empty list or a clear element
// counts as a mismatch, so such calls query again every time.
bool ParametrosCoinciden(const TParams &params, const TVariantList &values) {
  if (values.empty())
    return false;
  for (size_t i = 0; i < values.size(); ++i) {
    if (Clear(values[i]))
      return false;
    if (!(values[i] == params[static_cast<int>(i)].Value()))
      return false;
  }
  return true;
}

// The declared type decides first; the value's own kind matters only when that type has no case
// here.
void AsignarParametro(TParam &param, const Variant &value) {
  switch (param.DataType()) {
  case TFieldType::ftString:
    param.SetAsString(value.AsString());
    return;
  case TFieldType::ftSmallint:
    param.SetAsSmallInt(value.AsInteger());
    return;
  case TFieldType::ftInteger:
  case TFieldType::ftWord:
  case TFieldType::ftLongWord:
  case TFieldType::ftShortint:
  case TFieldType::ftByte:
    param.SetAsInteger(value.AsInteger());
    return;
  case TFieldType::ftFloat:
  case TFieldType::ftCurrency:
  case TFieldType::ftSingle:
    param.SetAsFloat(value.AsDouble());
    return;
  case TFieldType::ftDate:
    param.SetAsDate(value.AsDouble());
    return;
  case TFieldType::ftDateTime:
    param.SetAsDateTime(value.AsDouble());
    return;
  default:
    break;
  }
  // The mask strips the array and by-reference flags, leaving the base kind to compare.
  switch (value.VarType() & varTypeMask) {
  case varSmallint:
    param.SetAsSmallInt(value.AsInteger());
    return;
  case varInteger:
  case varByte:
    param.SetAsInteger(value.AsInteger());
    return;
  case varSingle:
  case varDouble:
  case varCurrency:
    param.SetAsFloat(value.AsDouble());
    return;
  case varDate:
    param.SetAsDateTime(value.AsDouble());
    return;
  case varOleStr:
  case varUString:
    param.SetAsString(value.AsString());
    return;
  default:
    param.SetValue(value);
    return;
  }
}

void ReConsultar(TDataSet &dataSet, TParams &params, const TVariantList &values, bool forzar) {
  if (forzar || !dataSet.Active() || !ParametrosCoinciden(params, values)) {
    dataSet.Close();
    for (size_t i = 0; i < values.size(); ++i) {
      if (Clear(values[i]))
        continue; // the parameter keeps the value it had
      AsignarParametro(params[static_cast<int>(i)], values[i]);
    }
    // Checked after all assignments, since a skipped value may still be covered by an earlier one,
    // and parameters beyond the list are tested too.
    for (int i = 0; i < params.Count(); ++i) {
      const TParam &p = params[i];
      if (p.ParamType() == TParamType::ptInput && p.IsNull())
        throw EDatabaseError(QStringLiteral("No se ha asignado el parámetro %1 de la consulta %2")
                                 .arg(i + 1)
                                 .arg(dataSet.Name()));
    }
    dataSet.Open();
  }
  // Also reached when nothing was reopened, so an unchanged dataset still returns to its first
  // record.
  if (dataSet.Active() && !dataSet.IsEmpty())
    dataSet.First();
}

} // namespace nm::data

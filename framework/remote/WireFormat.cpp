#include "framework/remote/WireFormat.h"

#include "platform/Exception.h"

namespace nm {

namespace {

// Arrays of arrays are legal variants, but nothing the server speaks nests deeply; a limit keeps
// a hostile message from exhausting the stack.
constexpr int kMaxDepth = 32;

void toWire(const Variant &value, rpc::Variant &out, int depth) {
  if (depth > kMaxDepth)
    throw ERemoteError(QStringLiteral("Mensaje mal formado: arreglos anidados en exceso"));
  const TVarType type = value.VarType();
  if (value.IsByteArray()) {
    const QByteArray bytes = value.AsBytes();
    out.set_bytes(bytes.constData(), static_cast<size_t>(bytes.size()));
    return;
  }
  if (value.IsArray()) {
    rpc::VariantArray *array = out.mutable_array();
    array->set_low_bound(value.LowBound());
    for (const Variant &item : value.Elements())
      toWire(item, *array->add_items(), depth + 1);
    return;
  }
  switch (type & varTypeMask) {
  case varEmpty:
    out.set_empty(true);
    return;
  case varNull:
    out.set_null(true);
    return;
  case varSmallint:
    out.set_i2(value.AsSmallint());
    return;
  case varInteger:
  case varByte:
    out.set_i4(value.AsInteger());
    return;
  case varInt64:
    out.set_i8(value.AsInt64());
    return;
  case varSingle:
  case varDouble:
    out.set_r8(value.AsDouble());
    return;
  case varCurrency:
    out.set_currency(value.AsCurrency().Scaled());
    return;
  case varDate:
    out.set_date(value.AsDate());
    return;
  case varBoolean:
    out.set_boolean(value.AsBoolean());
    return;
  case varOleStr:
  case varUString:
    out.set_str(value.AsString().toStdString());
    return;
  default:
    throw ERemoteError(
        QStringLiteral("No se puede enviar una variante de tipo (%1)").arg(value.TypeName()));
  }
}

Variant fromWire(const rpc::Variant &value, int depth) {
  if (depth > kMaxDepth)
    throw ERemoteError(QStringLiteral("Mensaje mal formado: arreglos anidados en exceso"));
  switch (value.value_case()) {
  case rpc::Variant::kEmpty:
    return Variant();
  case rpc::Variant::kNull:
    return Variant::Null();
  case rpc::Variant::kI2:
    if (value.i2() < INT16_MIN || value.i2() > INT16_MAX)
      throw ERemoteError(QStringLiteral("Mensaje mal formado: entero de 16 bits fuera de rango"));
    return Variant(static_cast<int16_t>(value.i2()));
  case rpc::Variant::kI4:
    return Variant(static_cast<int32_t>(value.i4()));
  case rpc::Variant::kI8:
    return Variant(static_cast<int64_t>(value.i8()));
  case rpc::Variant::kR8:
    return Variant(value.r8());
  case rpc::Variant::kDate:
    return Variant::FromDate(value.date());
  case rpc::Variant::kStr:
    return Variant(QString::fromStdString(value.str()));
  case rpc::Variant::kBoolean:
    return Variant(value.boolean());
  case rpc::Variant::kBytes:
    return Variant(QByteArray::fromStdString(value.bytes()));
  case rpc::Variant::kCurrency:
    return Variant(Currency::FromScaled(value.currency()));
  case rpc::Variant::kArray: {
    const rpc::VariantArray &array = value.array();
    const int count = array.items_size();
    // An empty array at the lowest bound would wrap its high bound into 2^32 elements.
    const int64_t high = static_cast<int64_t>(array.low_bound()) + count - 1;
    if (high > INT32_MAX || high < INT32_MIN)
      throw ERemoteError(QStringLiteral("Mensaje mal formado: límites de arreglo fuera de rango"));
    Variant result = VarArrayCreate(array.low_bound(), static_cast<int>(high));
    for (int i = 0; i < count; ++i)
      result.Put(array.low_bound() + i, fromWire(array.items(i), depth + 1));
    return result;
  }
  case rpc::Variant::VALUE_NOT_SET:
    break;
  }
  throw ERemoteError(QStringLiteral("Mensaje mal formado: variante sin tipo"));
}

} // namespace

void ToWire(const Variant &value, rpc::Variant &out) {
  toWire(value, out, 0);
}

rpc::Variant ToWire(const Variant &value) {
  rpc::Variant out;
  toWire(value, out, 0);
  return out;
}

Variant FromWire(const rpc::Variant &value) {
  return fromWire(value, 0);
}

void ToWire(const TParams &params, google::protobuf::RepeatedPtrField<rpc::Param> &out) {
  for (int i = 0; i < params.Count(); ++i) {
    const TParam &p = params[i];
    rpc::Param *wire = out.Add();
    wire->set_name(p.Name().toStdString());
    wire->set_data_type(static_cast<int32_t>(p.DataType()));
    ToWire(p.Value(), *wire->mutable_value());
  }
}

TParams FromWire(const google::protobuf::RepeatedPtrField<rpc::Param> &params) {
  TParams result;
  for (const rpc::Param &wire : params) {
    const int type = wire.data_type();
    if (type < static_cast<int>(TFieldType::ftUnknown) ||
        type > static_cast<int>(TFieldType::ftBlob))
      throw ERemoteError(QStringLiteral("Mensaje mal formado: tipo de parámetro desconocido"));
    TParam &p =
        result.CreateParam(static_cast<TFieldType>(type), QString::fromStdString(wire.name()));
    p.SetValue(wire.has_value() ? FromWire(wire.value()) : Variant::Null());
  }
  return result;
}

void ToWire(const TFieldDefs &defs, google::protobuf::RepeatedPtrField<rpc::FieldDef> &out) {
  for (int i = 0; i < defs.Count(); ++i) {
    const TFieldDef &d = defs[i];
    rpc::FieldDef *wire = out.Add();
    wire->set_name(d.Name.toStdString());
    wire->set_data_type(static_cast<int32_t>(d.DataType));
    wire->set_size(d.Size);
    wire->set_required(d.Required);
  }
}

TFieldDefs FromWire(const google::protobuf::RepeatedPtrField<rpc::FieldDef> &defs) {
  TFieldDefs result;
  for (const rpc::FieldDef &wire : defs) {
    const int type = wire.data_type();
    if (type < static_cast<int>(TFieldType::ftUnknown) ||
        type > static_cast<int>(TFieldType::ftBlob))
      throw ERemoteError(QStringLiteral("Mensaje mal formado: tipo de campo desconocido"));
    result.Add(QString::fromStdString(wire.name()), static_cast<TFieldType>(type), wire.size(),
               wire.required());
  }
  return result;
}

} // namespace nm

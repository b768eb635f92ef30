/*
 * Translates runtime values to protobuf messages and back, in pairs of functions that must stay
 * mirror images of each other. Variants are the base: parameters and the columns kept as variants
 * pass their values through the same recursive conversion. Row stores travel by column, with nulls
 * in a bitmap beside the values, and are rebuilt against field definitions the caller supplies,
 * matched by position. The writing side trusts its input apart from nesting depth and variant
 * type, while the reading side checks ranges, counts and lengths and raises ERemoteError on a
 * mismatch.
 */
#include "framework/remote/WireFormat.h"

#include "platform/Exception.h"

#include <bit>
#include <limits>

namespace nm {

namespace {

// Arrays of arrays are legal variants, but nothing the server speaks nests deeply; a limit keeps
// a hostile message from exhausting the stack.
constexpr int kMaxDepth = 32;

// Recurses once per array level, with depth 0 for the outermost value. A plain value inside 32
// nested arrays is at depth 32 and still passes; inside 33 it is refused.
void toWire(const Variant &value, rpc::Variant &out, int depth) {
  if (depth > kMaxDepth)
    throw ERemoteError(QStringLiteral("Mensaje mal formado: arreglos anidados en exceso"));
  const TVarType type = value.VarType();
  // Taken ahead of the general array case so that a byte array crosses as one block, not as one
  // message per element.
  if (value.IsByteArray()) {
    const QByteArray bytes = value.AsBytes();
    out.set_bytes(bytes.constData(), static_cast<size_t>(bytes.size()));
    return;
  }
  if (value.IsArray()) {
    rpc::VariantArray *array = out.mutable_array();
    // The high bound is not sent: the reader derives it from the low bound and the number of
    // items.
    array->set_low_bound(value.LowBound());
    for (const Variant &item : value.Elements())
      toWire(item, *array->add_items(), depth + 1);
    return;
  }
  // The mask leaves the base type, so flag bits cannot keep a value from matching its case.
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
  // A byte is widened here and comes back as a 32-bit integer, just as a single comes back as a
  // double.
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
  // Sent as its scaled integer, so the amount does not pass through floating point and keeps its
  // exact decimals.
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

// The kind set in the message picks the Variant constructor, and the casts below fix the integer
// width the caller gets back.
Variant fromWire(const rpc::Variant &value, int depth) {
  if (depth > kMaxDepth)
    throw ERemoteError(QStringLiteral("Mensaje mal formado: arreglos anidados en exceso"));
  switch (value.value_case()) {
  case rpc::Variant::kEmpty:
    return Variant();
  case rpc::Variant::kNull:
    return Variant::Null();
  case rpc::Variant::kI2:
    // Checked before narrowing: 40000 would otherwise turn silently into -25536.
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
    // Three items from low bound 1 give a high bound of 3; no items from low bound 0 give -1,
    // which is accepted as an empty array. Past this check the cast to int and the index sums
    // below cannot overflow.
    if (high > INT32_MAX || high < INT32_MIN)
      throw ERemoteError(QStringLiteral("Mensaje mal formado: límites de arreglo fuera de rango"));
    Variant result = VarArrayCreate(array.low_bound(), static_cast<int>(high));
    for (int i = 0; i < count; ++i)
      result.Put(array.low_bound() + i, fromWire(array.items(i), depth + 1));
    return result;
  }
  // Also reached when the sender set a kind this schema does not know; leaving the switch leads to
  // the error below.
  case rpc::Variant::VALUE_NOT_SET:
    break;
  }
  throw ERemoteError(QStringLiteral("Mensaje mal formado: variante sin tipo"));
}

} // namespace

// Nesting is counted from zero for each call, so a parameter's value or a variant in a column has
// the full depth limit to itself.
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

// Appends to the list without clearing it; the order of the parameters is kept.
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
    // The cast to the enum below relies on this test, which takes ftUnknown and ftBlob as the two
    // ends of TFieldType. A type added after ftBlob would be refused until the bound is moved,
    // here and in the field definitions.
    if (type < static_cast<int>(TFieldType::ftUnknown) ||
        type > static_cast<int>(TFieldType::ftBlob))
      throw ERemoteError(QStringLiteral("Mensaje mal formado: tipo de parámetro desconocido"));
    TParam &p =
        result.CreateParam(static_cast<TFieldType>(type), QString::fromStdString(wire.name()));
    // A parameter sent without a value becomes Null, not Empty.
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

// Fixed-width values cross as the host keeps them in memory.
static_assert(std::endian::native == std::endian::little);

// Adds one wire column per store column, in store order. The packet must arrive with no columns,
// since the reader refuses a column count that differs from its field definitions.
void ToWire(const TRowStore &rows, rpc::RecordPacket &out) {
  const size_t count = rows.RowCount();
  out.set_row_count(static_cast<int32_t>(count));
  for (int c = 0; c < rows.ColumnCount(); ++c) {
    const TColumn &column = rows.Column(c);
    rpc::Column *wire = out.add_columns();
    const std::vector<bool> &nulls = column.Nulls();
    std::string bits;
    for (size_t r = 0; r < count; ++r) {
      if (!nulls[r])
        continue;
      // The bitmap is created at the first null, so a column without nulls sends none and the
      // reader takes its absence as no nulls.
      if (bits.empty())
        bits.assign((count + 7) / 8, '\0');
      // One bit per row, lowest bit first. With 10 rows the map has 2 bytes, and a null in row 9
      // sets bit 1 of byte 1. The unsigned cast keeps a byte with its top bit set from being
      // sign-extended.
      bits[r / 8] = static_cast<char>(static_cast<unsigned char>(bits[r / 8]) | (1u << (r % 8)));
    }
    if (!bits.empty())
      wire->set_nulls(std::move(bits));
    switch (column.Kind()) {
    case TColumnKind::Text:
    case TColumnKind::Bytes: {
      wire->set_data(column.Bytes());
      const std::vector<uint32_t> &ends = column.Ends();
      auto *lengths = wire->mutable_lengths();
      lengths->Reserve(static_cast<int>(count));
      uint32_t begin = 0;
      // The store keeps running end offsets and the wire carries lengths: ends 3, 3, 8 become 3,
      // 0, 5. Space was reserved for one entry per row, so there must be no more ends than rows.
      for (uint32_t end : ends) {
        lengths->AddAlreadyReserved(end - begin);
        begin = end;
      }
      break;
    }
    case TColumnKind::Any:
      for (const Variant &v : column.Variants())
        ToWire(v, *wire->add_values());
      break;
    default:
      // Null rows keep their slot, so row r starts at byte r times the width.
      wire->set_fixed(column.FixedData(), count * static_cast<size_t>(FixedWidth(column.Kind())));
      break;
    }
  }
}

TRowStore FromWire(const rpc::RecordPacket &packet, const TFieldDefs &defs) {
  const auto malformed = [](const char *what) {
    return ERemoteError(QStringLiteral("Mensaje mal formado: ") + QString::fromUtf8(what));
  };
  TRowStore rows(defs);
  // Must come before the cast to size_t, where -1 would become an enormous row count.
  if (packet.row_count() < 0)
    throw malformed("cantidad de filas negativa");
  const auto count = static_cast<size_t>(packet.row_count());
  if (packet.columns_size() != defs.Count())
    throw malformed("las columnas no corresponden a los campos");
  for (int c = 0; c < defs.Count(); ++c) {
    const rpc::Column &wire = packet.columns(c);
    TColumn &column = rows.Column(c);
    // Sizes checked before anything is allocated for the row count the packet claims.
    size_t given = 0;
    switch (column.Kind()) {
    case TColumnKind::Text:
    case TColumnKind::Bytes:
      given = static_cast<size_t>(wire.lengths_size());
      break;
    case TColumnKind::Any:
      given = static_cast<size_t>(wire.values_size());
      break;
    default:
      // The division drops a remainder: 17 bytes of 8-byte values count as 2 rows. The exact
      // length is compared further down, before the bytes are handed to the column.
      given = wire.fixed().size() / static_cast<size_t>(FixedWidth(column.Kind()));
      break;
    }
    if (given != count)
      throw malformed("valores de otra cantidad que las filas");
    std::vector<bool> nulls(count, false);
    if (!wire.nulls().empty()) {
      if (wire.nulls().size() != (count + 7) / 8)
        throw malformed("mapa de nulos de otra longitud");
      const std::string &bits = wire.nulls();
      for (size_t r = 0; r < count; ++r)
        nulls[r] = (static_cast<unsigned char>(bits[r / 8]) >> (r % 8)) & 1u;
    }
    switch (column.Kind()) {
    case TColumnKind::Text:
    case TColumnKind::Bytes: {
      if (static_cast<size_t>(wire.lengths_size()) != count)
        throw malformed("longitudes de texto de otra cantidad");
      std::vector<uint32_t> ends;
      ends.reserve(count);
      // Turns lengths back into end offsets: 3, 0, 5 become 3, 3, 8. The sum is 64 bits wide so
      // that large lengths cannot wrap round to a small offset and pass the comparison with the
      // data size.
      uint64_t end = 0;
      for (uint32_t length : wire.lengths()) {
        end += length;
        if (end > wire.data().size())
          throw malformed("textos más largos que sus datos");
        ends.push_back(static_cast<uint32_t>(end));
      }
      // Leftover bytes mean that lengths and data disagree, so they are refused too.
      if (end != wire.data().size())
        throw malformed("textos más cortos que sus datos");
      column.AssignBytes(std::move(nulls), wire.data(), std::move(ends));
      break;
    }
    case TColumnKind::Any: {
      if (static_cast<size_t>(wire.values_size()) != count)
        throw malformed("valores de otra cantidad");
      std::vector<Variant> values;
      values.reserve(count);
      for (const rpc::Variant &v : wire.values())
        values.push_back(FromWire(v));
      // Null and Empty values both end up as Null with their null flag set, whatever the bitmap
      // said, so flag and value agree for them.
      for (size_t r = 0; r < count; ++r)
        if (values[r].IsNull() || values[r].IsEmpty()) {
          values[r] = Variant::Null();
          nulls[r] = true;
        }
      column.AssignVariants(std::move(nulls), std::move(values));
      break;
    }
    default: {
      const size_t width = static_cast<size_t>(FixedWidth(column.Kind()));
      if (wire.fixed().size() != count * width)
        throw malformed("valores de otra longitud");
      column.AssignFixed(std::move(nulls), wire.fixed().data(), wire.fixed().size());
      break;
    }
    }
  }
  return rows;
}

} // namespace nm

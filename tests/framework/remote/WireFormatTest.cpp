// Values cross the wire with their kind: what a by-reference argument held comes back the same.

#include "framework/remote/WireFormat.h"
#include "platform/Exception.h"

#include <gtest/gtest.h>

#include <functional>

namespace nm {
namespace {

// Sends each value out through ToWire and back through FromWire. The kind is compared first and on
// its own, because a value that merely compares equal after conversion, such as a small integer
// returned as a wider one, would still be a failure.
TEST(WireFormat, EveryKindComesBackWithItsKindAndValue) {
  // An array with bounds 1 to 2. The arrays built by VarArrayOf take their default bounds, so this
  // case shows that the low bound itself travels and is not assumed on the way back.
  Variant shifted = VarArrayCreate(1, 2);
  shifted.Put(1, Variant(int16_t(5)));
  shifted.Put(2, Variant(QStringLiteral("b")));
  const Variant cases[] = {
      Variant(),
      Variant::Null(),
      Variant(int16_t(-32768)),
      Variant(int32_t(2147483647)),
      Variant(int64_t(1) << 40),
      Variant(0.1),
      Variant(Currency::FromScaled(123456789)),
      Variant::FromDate(45351.75),
      Variant(QStringLiteral("Nómina – ñ")),
      Variant(QString()),
      Variant(true),
      Variant(QByteArray("\x00\x01\xff", 3)),
      Variant(QByteArray()),
      VarArrayOf({Variant(QStringLiteral("Procesar")), Variant(int32_t(7)),
                  VarArrayOf({Variant(false), Variant::Null()})}),
      VarArrayOf(TVariantList{}),
      shifted,
  };
  for (const Variant &v : cases) {
    const Variant back = FromWire(ToWire(v));
    EXPECT_EQ(back.VarType(), v.VarType()) << v.TypeName().toStdString();
    // Byte arrays are kept out of this branch, since they are compared by their contents below.
    // For the other arrays the check covers the bounds and the count; 1 to 2 must come back as low
    // bound 1 and count 2.
    if (v.IsArray() && !v.IsByteArray()) {
      EXPECT_EQ(back.LowBound(), v.LowBound());
      EXPECT_EQ(back.Count(), v.Count());
    } else if (v.IsByteArray()) {
      EXPECT_EQ(back.AsBytes(), v.AsBytes());
    } else if (!v.IsEmpty() && !v.IsNull()) {
      // Empty and Null have no value beyond their kind, so the VarType check above is enough for
      // them. The remaining scalars must also compare equal.
      EXPECT_TRUE(back == v) << v.TypeName().toStdString() << " " << VarToStr(v).toStdString()
                             << " came back as " << VarToStr(back).toStdString();
    }
  }
}

TEST(WireFormat, MalformedValuesAreRefused) {
  rpc::Variant none; // names no kind
  EXPECT_THROW(FromWire(none), ERemoteError);
  rpc::Variant wide;
  // The wire field takes 70000, but an int16_t ends at 32767. A plain narrowing would quietly
  // yield 4464 (70000 - 65536), so the decoder has to check the range and throw.
  wide.set_i2(70000);
  EXPECT_THROW(FromWire(wide), ERemoteError);
  rpc::Variant deep;
  // Walks down while building: each pass turns the current value into an array with one item and
  // steps into that item. The result is 100 arrays inside each other around a single integer, and
  // the nesting alone must make FromWire refuse it. The pointer stays valid because each item is
  // owned by its parent and the outermost value lives in this scope.
  rpc::Variant *at = &deep;
  for (int i = 0; i < 100; ++i)
    at = at->mutable_array()->add_items();
  at->set_i4(1);
  EXPECT_THROW(FromWire(deep), ERemoteError);
}

// Parameters must arrive in the same order, because the checks below read them by position.
TEST(WireFormat, ParametersKeepNameTypeAndValue) {
  TParams params;
  params.CreateParam(TFieldType::ftDateTime, QStringLiteral("P_FEC_INIC")).SetAsDateTime(45000.0);
  // A parameter without a value still has to carry its declared type: it comes back null, yet as
  // ftString, so null cannot be encoded by dropping the type.
  params.CreateParam(TFieldType::ftString, QStringLiteral("PST_COD_PROG")); // no value
  google::protobuf::RepeatedPtrField<rpc::Param> wire;
  ToWire(params, wire);
  const TParams back = FromWire(wire);
  ASSERT_EQ(back.Count(), 2);
  EXPECT_EQ(back[0].Name(), QStringLiteral("P_FEC_INIC"));
  EXPECT_EQ(back[0].DataType(), TFieldType::ftDateTime);
  EXPECT_DOUBLE_EQ(back[0].AsDateTime(), 45000.0);
  EXPECT_EQ(back[1].DataType(), TFieldType::ftString);
  EXPECT_TRUE(back[1].IsNull());
}

// Rows by column: every kind of field, nulls among them, comes back with its kind and value.
TEST(WireFormat, RowsByColumnComeBackWithTheirKindsAndNulls) {
  TFieldDefs defs;
  defs.Add(QStringLiteral("I2"), TFieldType::ftSmallint);
  defs.Add(QStringLiteral("I4"), TFieldType::ftInteger);
  defs.Add(QStringLiteral("I8"), TFieldType::ftLargeint);
  defs.Add(QStringLiteral("BO"), TFieldType::ftBoolean);
  defs.Add(QStringLiteral("R8"), TFieldType::ftFloat);
  defs.Add(QStringLiteral("DT"), TFieldType::ftDateTime);
  defs.Add(QStringLiteral("TX"), TFieldType::ftFixedChar, 30);
  defs.Add(QStringLiteral("BY"), TFieldType::ftBlob);
  // A field of unknown type may hold a different kind in each row: below it is a Currency, then
  // null, then a string. The kind must therefore travel with each value here and cannot be derived
  // from the column.
  defs.Add(QStringLiteral("UN"), TFieldType::ftUnknown);
  // The middle row is null in all nine fields. The last row holds an empty string and an empty
  // byte array, which must come back as values of their own kind and not turn into nulls.
  const std::vector<std::vector<Variant>> rows = {
      {Variant(int16_t(-32768)), Variant(int32_t(-7)), Variant(int64_t(1) << 40), Variant(true),
       Variant(0.1), Variant::FromDate(45351.75), Variant(QStringLiteral("Nómina – ñ")),
       Variant(QByteArray("\x00\xff", 2)), Variant(Currency::FromScaled(15))},
      {Variant::Null(), Variant::Null(), Variant::Null(), Variant::Null(), Variant::Null(),
       Variant::Null(), Variant::Null(), Variant::Null(), Variant::Null()},
      {Variant(int16_t(3)), Variant(int32_t(2147483647)), Variant(int64_t(-1)), Variant(false),
       Variant(-2.5), Variant::FromDate(-1.25), Variant(QString()), Variant(QByteArray()),
       Variant(QStringLiteral("x"))},
  };
  TRowStore store(defs);
  for (const auto &row : rows)
    store.AppendRow(row);
  rpc::RecordPacket packet;
  ToWire(store, packet);
  // The field definitions are given to FromWire separately, so the reader must use the same ones,
  // in the same order, as the store that was written. The packet is passed here as a temporary,
  // while the malformed cases below pass a named one.
  const TRowStore back = FromWire(rpc::RecordPacket(packet), defs);
  ASSERT_EQ(back.RowCount(), rows.size());
  for (size_t r = 0; r < rows.size(); ++r)
    for (int c = 0; c < defs.Count(); ++c) {
      const Variant want = rows[r][static_cast<size_t>(c)];
      const Variant got = back.Value(r, c);
      EXPECT_EQ(got.VarType(), want.VarType()) << "row " << r << " " << defs[c].Name.toStdString();
      EXPECT_TRUE(SameValue(got, want)) << "row " << r << " " << defs[c].Name.toStdString() << ": "
                                        << VarToStr(got).toStdString();
    }
}

// A packet whose columns do not fit its fields or its row count is refused before anything is
// allocated for the rows it claims.
TEST(WireFormat, MalformedRowPacketsAreRefused) {
  TFieldDefs defs;
  defs.Add(QStringLiteral("I4"), TFieldType::ftInteger);
  defs.Add(QStringLiteral("TX"), TFieldType::ftString, 10);
  TRowStore store(defs);
  // Two rows, with one text present and one null, give the cases below a row count, fixed values,
  // a null map and lengths to contradict.
  store.AppendRow({Variant(int32_t(1)), Variant(QStringLiteral("uno"))});
  store.AppendRow({Variant(int32_t(2)), Variant::Null()});
  rpc::RecordPacket good;
  ToWire(store, good);
  // The untouched packet has to decode, otherwise the throws below would prove nothing about the
  // spoiled part.
  ASSERT_NO_THROW(FromWire(good, defs));
  // Each case breaks one agreement and leaves the rest as it was. Three bytes cannot be shared
  // evenly by two integers; a length of 400 reaches past the 3 bytes of "uno"; and the appended
  // "zz" leaves two bytes that no length accounts for, so both too much and too little data must
  // be noticed.
  const std::pair<const char *, std::function<void(rpc::RecordPacket &)>> cases[] = {
      {"negative row count", [](rpc::RecordPacket &p) { p.set_row_count(-1); }},
      {"huge row count", [](rpc::RecordPacket &p) { p.set_row_count(2000000000); }},
      {"a column missing", [](rpc::RecordPacket &p) { p.mutable_columns()->RemoveLast(); }},
      {"short fixed values", [](rpc::RecordPacket &p) { p.mutable_columns(0)->set_fixed("abc"); }},
      {"null map of another size",
       [](rpc::RecordPacket &p) { p.mutable_columns(1)->set_nulls("ab"); }},
      {"lengths beyond the data",
       [](rpc::RecordPacket &p) { p.mutable_columns(1)->set_lengths(0, 400); }},
      {"lengths short of the data",
       [](rpc::RecordPacket &p) { p.mutable_columns(1)->mutable_data()->append("zz"); }},
      {"a length missing",
       [](rpc::RecordPacket &p) { p.mutable_columns(1)->mutable_lengths()->RemoveLast(); }},
  };
  for (const auto &[what, spoil] : cases) {
    // A fresh copy for each case keeps one damage from hiding the next.
    rpc::RecordPacket bad = good;
    spoil(bad);
    EXPECT_THROW(FromWire(bad, defs), ERemoteError) << what;
  }
}

} // namespace
} // namespace nm

// Values cross the wire with their kind: what a by-reference argument held comes back the same.

#include "framework/remote/WireFormat.h"
#include "platform/Exception.h"

#include <gtest/gtest.h>

namespace nm {
namespace {

TEST(WireFormat, EveryKindComesBackWithItsKindAndValue) {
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
    if (v.IsArray() && !v.IsByteArray()) {
      EXPECT_EQ(back.LowBound(), v.LowBound());
      EXPECT_EQ(back.Count(), v.Count());
    } else if (v.IsByteArray()) {
      EXPECT_EQ(back.AsBytes(), v.AsBytes());
    } else if (!v.IsEmpty() && !v.IsNull()) {
      EXPECT_TRUE(back == v) << v.TypeName().toStdString() << " " << VarToStr(v).toStdString()
                             << " came back as " << VarToStr(back).toStdString();
    }
  }
}

TEST(WireFormat, MalformedValuesAreRefused) {
  rpc::Variant none; // names no kind
  EXPECT_THROW(FromWire(none), ERemoteError);
  rpc::Variant wide;
  wide.set_i2(70000);
  EXPECT_THROW(FromWire(wide), ERemoteError);
  rpc::Variant deep;
  rpc::Variant *at = &deep;
  for (int i = 0; i < 100; ++i)
    at = at->mutable_array()->add_items();
  at->set_i4(1);
  EXPECT_THROW(FromWire(deep), ERemoteError);
}

TEST(WireFormat, ParametersKeepNameTypeAndValue) {
  TParams params;
  params.CreateParam(TFieldType::ftDateTime, QStringLiteral("P_FEC_INIC")).SetAsDateTime(45000.0);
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

} // namespace
} // namespace nm

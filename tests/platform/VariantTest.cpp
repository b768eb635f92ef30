/*
 * Exercises the variant value and the fixed-point Currency it can hold, from type codes through
 * conversions, comparison and addition to arrays. Most conversions receive explicit US settings,
 * which fix the decimal point and month-first dates. Operators have no settings argument, so text
 * dates compared there are read day first. Failures are told apart by exception class, and for
 * cast errors also by the full message. The tests share no values.
 */
#include "platform/Variant.h"
#include "platform/Exception.h"

#include "FormatTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace nm {
namespace {

using test::UsSettings;

// Builds the label for a failed check from the type name and the text of the value.
std::string show(const Variant &v) {
  try {
    return (v.TypeName() + QStringLiteral(":") + VarToStr(v, UsSettings())).toStdString();
  } catch (const Exception &) {
    // An array has no text form, so its label is the type name alone; otherwise the exception
    // would escape while a failure was being reported.
    return v.TypeName().toStdString();
  }
}

TEST(Variant, KindsAndTypeCodes) {
  // A 64-bit integer is stored by its value: 12 fits in 32 bits and becomes varInteger, while 1 <<
  // 40 becomes varDouble. Text from any of these constructors ends as varUString, and arrays
  // combine varArray with the element type.
  struct Case {
    Variant v;
    TVarType type;
  } cases[] = {
      {Variant(), varEmpty},
      {Null(), varNull},
      {Variant(int16_t{7}), varSmallint},
      {Variant(7), varInteger},
      {Variant(int64_t{1} << 40), varDouble},
      {Variant(int64_t{12}), varInteger},
      {Variant(1.5), varDouble},
      {Variant(0.1f), varDouble},
      {Variant(Currency::FromScaled(125000)), varCurrency},
      {Variant::FromDate(45356.5), varDate},
      {Variant(QStringLiteral("x")), varUString},
      {Variant("ñ"), varUString},
      {Variant(QLatin1String("x")), varUString},
      {Variant(QStringView(u"x")), varUString},
      {Variant(true), varBoolean},
      {Variant(QByteArray("ab")), varArray | varByte},
      {VarArrayOf({1, "a"}), varArray | varVariant},
  };
  for (const auto &c : cases)
    EXPECT_EQ(VarType(c.v), c.type) << show(c.v);
  // Empty and Null both count as clear, yet they do not equal each other. Zero is an ordinary
  // value.
  EXPECT_TRUE(VarIsClear(Variant()));
  EXPECT_TRUE(VarIsClear(Null()));
  EXPECT_FALSE(VarIsClear(Variant(0)));
  EXPECT_FALSE(Variant() == Null());
  // A float is widened when stored, so its text shows the binary value.
  EXPECT_EQ(VarToStr(Variant(0.1f), UsSettings()), QStringLiteral("0.100000001490116"));
}

TEST(Variant, ConversionsThatSucceed) {
  const TFormatSettings us = UsSettings();
  // Empty converts to the zero value of the target type, unlike Null, which makes the same
  // conversions throw.
  EXPECT_EQ(Variant().AsInteger(us), 0);
  EXPECT_EQ(Variant().AsString(us), QString());
  EXPECT_FALSE(Variant().AsBoolean(us));
  EXPECT_EQ(Variant().AsDate(us), 0);
  // True is -1 as an integer, which also decides how it compares with numbers.
  EXPECT_EQ(Variant(true).AsInteger(us), -1);
  EXPECT_EQ(Variant(false).AsInteger(us), 0);
  // Ties go to the even neighbour, so 2.5 gives 2 and 3.5 gives 4. Other fractions go to the
  // nearest integer, so a plain cast, which turns 2.7 into 2, would fail here.
  struct Round {
    double v;
    int32_t expected;
  } rounds[] = {{2.5, 2}, {3.5, 4}, {2.7, 3}, {-2.5, -2}, {-2.7, -3}, {0.5, 0}};
  for (const auto &r : rounds)
    EXPECT_EQ(Variant(r.v).AsInteger(us), r.expected) << r.v;
  // Currency counts ten-thousandths: 25000 is 2.5 and follows the same tie rule.
  EXPECT_EQ(Variant(Currency::FromScaled(25000)).AsInteger(us), 2);
  EXPECT_EQ(Variant(Currency::FromScaled(35000)).AsInteger(us), 4);
  EXPECT_EQ(Variant("12").AsInteger(us), 12);
  EXPECT_EQ(Variant(" 12").AsInteger(us), 12);
  // Text may carry a fraction even when an integer is wanted; it is read as a number and then
  // rounded. A leading $ marks hexadecimal, so $1F is 16 + 15 = 31.
  EXPECT_EQ(Variant("12.5").AsInteger(us), 12);
  EXPECT_EQ(Variant("12.5").AsDouble(us), 12.5);
  EXPECT_EQ(Variant("$1F").AsInteger(us), 31);
  // Text becomes a Boolean either as the word, in any case, or as a number, where nonzero is true.
  EXPECT_TRUE(Variant("TRUE").AsBoolean(us));
  EXPECT_FALSE(Variant("0").AsBoolean(us));
  EXPECT_TRUE(Variant(2).AsBoolean(us));
  EXPECT_EQ(Variant("3/5/2024").AsDate(us), EncodeDate(2024, 3, 5));
  EXPECT_EQ(Variant(1234.5).AsString(us), QStringLiteral("1234.5"));
  EXPECT_EQ(Variant(1e20).AsString(us), QStringLiteral("1E20"));
  // Text keeps at most 15 significant digits.
  EXPECT_EQ(Variant(1.0 / 3).AsString(us), QStringLiteral("0.333333333333333"));
  EXPECT_EQ(Variant(Currency::FromScaled(125000)).AsString(us), QStringLiteral("12.5"));
  EXPECT_EQ(Variant(true).AsString(us), QStringLiteral("True"));
  EXPECT_EQ(Variant(-7).AsString(us), QStringLiteral("-7"));
  EXPECT_EQ(Variant::FromDate(EncodeDateTime(2024, 3, 5, 18, 0, 0, 0)).AsString(us),
            QStringLiteral("3/5/2024 6:00:00 PM"));
  EXPECT_EQ(Variant(1.5).AsCurrency(us), Currency::FromScaled(15000));
  // Scaling gives 2.5, a tie that goes to 2; 1.23456 scales to 12345.6 and goes up to 12346.
  EXPECT_EQ(Variant(0.00025).AsCurrency(us), Currency::FromScaled(2));
  EXPECT_EQ(Variant(1.23456).AsCurrency(us), Currency::FromScaled(12346));
  EXPECT_EQ(Variant(7).AsType(varUString).AsString(us), QStringLiteral("7"));
  EXPECT_EQ(VarType(Variant("7").AsType(varSmallint)), varSmallint);
  // VarToStr accepts Null where AsString throws, and VarToStrDef puts the caller's text in its
  // place.
  EXPECT_EQ(VarToStr(Null()), QString());
  EXPECT_EQ(VarToStrDef(Null(), QStringLiteral("d")), QStringLiteral("d"));
  EXPECT_EQ(Variant(QByteArray("\x01\xff", 2)).AsBytes(), QByteArray("\x01\xff", 2));
}

TEST(Variant, ConversionsThatFailWithTheVariantError) {
  const TFormatSettings us = UsSettings();
  // The message names the source type and the target type, so each row checks both names as well
  // as the exception class.
  struct Case {
    const char *what;
    std::function<void()> call;
    const char *message;
  } cases[] = {
      {"Null to double", [&] { Null().AsDouble(us); },
       "No se puede convertir una variante de tipo (Null) al tipo (Double)"},
      {"Null to text", [&] { Null().AsString(us); },
       "No se puede convertir una variante de tipo (Null) al tipo (UnicodeString)"},
      {"Null to integer", [&] { Null().AsInteger(us); },
       "No se puede convertir una variante de tipo (Null) al tipo (Integer)"},
      {"Null to Boolean", [&] { Null().AsBoolean(us); },
       "No se puede convertir una variante de tipo (Null) al tipo (Boolean)"},
      {"Null to date", [&] { Null().AsDate(us); },
       "No se puede convertir una variante de tipo (Null) al tipo (Date)"},
      {"text to double", [&] { Variant("abc").AsDouble(us); },
       "No se puede convertir una variante de tipo (UnicodeString) al tipo (Double)"},
      {"text to integer", [&] { Variant("12a").AsInteger(us); },
       "No se puede convertir una variante de tipo (UnicodeString) al tipo (Integer)"},
      {"text to Boolean", [&] { Variant("yes").AsBoolean(us); },
       "No se puede convertir una variante de tipo (UnicodeString) al tipo (Boolean)"},
      {"text to date", [&] { Variant("2024-03-05").AsDate(us); },
       "No se puede convertir una variante de tipo (UnicodeString) al tipo (Date)"},
      {"array to text", [&] { VarArrayOf({1}).AsString(us); },
       "No se puede convertir una variante de tipo (Array Variant) al tipo (UnicodeString)"},
      {"bytes to text", [&] { Variant(QByteArray("a")).AsString(us); },
       "No se puede convertir una variante de tipo (Array Byte) al tipo (UnicodeString)"},
      {"number to bytes", [&] { Variant(1).AsBytes(); },
       "No se puede convertir una variante de tipo (Integer) al tipo (Array Byte)"},
      {"bounds of a scalar", [&] { VarArrayHighBound(Variant(1)); },
       "No se puede convertir una variante de tipo (Integer) al tipo (Array Variant)"},
  };
  for (const auto &c : cases) {
    try {
      c.call();
      // ADD_FAILURE records the problem and lets the loop go on to the remaining rows, where FAIL
      // would leave the test.
      ADD_FAILURE() << c.what << ": no error";
    } catch (const EVariantTypeCastError &e) {
      EXPECT_EQ(e.Message(), QString::fromUtf8(c.message)) << c.what;
    } catch (const std::exception &e) {
      ADD_FAILURE() << c.what << ": wrong error " << e.what();
    }
  }
}

TEST(Variant, OtherErrorsAreNotCastErrors) {
  const TFormatSettings us = UsSettings();
  // Names the class of the error that a call raises. EVariantError is tried last, so "variant"
  // means that none of the three specific classes matched.
  auto kind = [](const std::function<void()> &f) -> std::string {
    try {
      f();
    } catch (const EVariantTypeCastError &) {
      return "cast";
    } catch (const EVariantOverflowError &) {
      return "overflow";
    } catch (const EVariantBadIndexError &) {
      return "index";
    } catch (const EVariantError &) {
      return "variant";
    }
    return "none";
  };
  // 3e9 exceeds the 32-bit maximum of 2147483647, and 40000 exceeds the 16-bit maximum of 32767.
  // Digits that form a valid but too large number also count as overflow, not as a failed cast.
  EXPECT_EQ(kind([&] { Variant(3e9).AsInteger(us); }), "overflow");
  EXPECT_EQ(kind([&] { Variant(40000).AsSmallint(us); }), "overflow");
  EXPECT_EQ(kind([&] { Variant("99999999999").AsInteger(us); }), "overflow");
  // Through a variant this is an overflow error, while Currency::FromDouble called directly
  // reports excess as EConvertError.
  EXPECT_EQ(kind([&] { Variant(1e300).AsCurrency(us); }), "overflow");
  EXPECT_EQ(kind([&] { VarArrayOf({1, 2})[2]; }), "index");
  EXPECT_EQ(kind([&] { VarArrayOf({1, 2})[-1]; }), "index");
  EXPECT_EQ(kind([&] { (void)(VarArrayOf({1}) == Variant(1)); }), "variant");
  // The second argument is the dimension, counted from 1, and this array has just one.
  EXPECT_EQ(kind([&] { VarArrayLowBound(VarArrayOf({1}), 2); }), "index");
  // A byte element holds 0 to 255, so 256 is refused instead of wrapping to 0.
  EXPECT_EQ(kind([&] { Variant(QByteArray("a")).Put(0, 256); }), "overflow");
  EXPECT_EQ(kind([&] { Variant(2147483647).AsInteger(us); }), "none");
}

TEST(Variant, EqualityAndOrderWithTheNullRules) {
  // Null sorts below everything else here, Empty included, and Empty sorts below 0 and "" although
  // it converts to them. A number beside text compares as numbers, so 10 is above "9", but two
  // texts compare by character, so "10" is below "9". True counts as -1 and is therefore less than
  // 1. Serial day 45356 is 5 March 2024.
  struct Case {
    Variant a, b;
    bool eq, lt, gt;
  } cases[] = {
      {Null(), Null(), true, false, false},
      {Null(), Variant(-3), false, true, false},
      {Variant(-3), Null(), false, false, true},
      {Null(), Variant(""), false, true, false},
      {Variant(), Variant(), true, false, false},
      {Variant(), Variant(0), false, true, false},
      {Variant(), Variant(""), false, true, false},
      {Null(), Variant(), false, true, false},
      {Variant(1), Variant("1"), true, false, false},
      {Variant(1), Variant("1.0"), true, false, false},
      {Variant(10), Variant("9"), false, false, true},
      {Variant("10"), Variant("9"), false, true, false},
      {Variant("a"), Variant("A"), false, false, true},
      {Variant("abc"), Variant("abc"), true, false, false},
      {Variant(true), Variant(-1), true, false, false},
      {Variant(true), Variant(1), false, true, false},
      {Variant(int16_t{5}), Variant(5.0), true, false, false},
      {Variant(Currency::FromScaled(15000)), Variant(1.5), true, false, false},
      {Variant(Currency::FromScaled(20000)), Variant(2), true, false, false},
      {Variant::FromDate(45356), Variant(45356), true, false, false},
      {Variant(2.5), Variant(2), false, false, true},
      {Variant::FromDate(45356), Variant("05/03/2024"), true, false, false},
      {Variant("06/03/2024"), Variant::FromDate(45356), false, false, true},
  };
  // All three operators are checked on each row, so they cannot disagree about a pair unnoticed.
  for (const auto &c : cases) {
    EXPECT_EQ(c.a == c.b, c.eq) << show(c.a) << " = " << show(c.b);
    EXPECT_EQ(c.a < c.b, c.lt) << show(c.a) << " < " << show(c.b);
    EXPECT_EQ(c.a > c.b, c.gt) << show(c.a) << " > " << show(c.b);
  }
  // The number forces the text to convert, and text that is no number throws instead of comparing
  // as unequal.
  EXPECT_THROW((void)(Variant(1) == Variant("abc")), EVariantTypeCastError);
}

TEST(Variant, Addition) {
  // Null on one side makes the sum Null.
  EXPECT_TRUE(VarIsNull(Null() + Variant(3)));
  EXPECT_EQ(Variant("3") + Variant(4), Variant(7));
  // One numeric operand turns "3" into a number and the sum into a double, even when it is whole.
  // Two texts are joined instead, giving "34".
  EXPECT_EQ(VarType(Variant("3") + Variant(4)), varDouble);
  EXPECT_EQ((Variant("3") + Variant("4")).AsString(), QStringLiteral("34"));
  // The sum 2147483648 does not fit in 32 bits, so the type widens instead of wrapping.
  EXPECT_EQ(VarType(Variant(2147483647) + Variant(1)), varDouble);
  EXPECT_EQ(Variant(2) + Variant(3), Variant(5));
  EXPECT_EQ(VarType(Variant::FromDate(45356) + Variant(1)), varDate);
}

TEST(Variant, ArraysFromIndexZeroWithValueSemantics) {
  Variant a = VarArrayOf({Variant(1), Variant("dos"), Null(), VarArrayOf({3.5})});
  EXPECT_EQ(VarArrayDimCount(a), 1);
  EXPECT_EQ(VarArrayLowBound(a), 0);
  EXPECT_EQ(VarArrayHighBound(a), 3);
  EXPECT_EQ(a[1].AsString(), QStringLiteral("dos"));
  EXPECT_TRUE(VarIsNull(a[2]));
  EXPECT_EQ(a[3][0].AsDouble(), 3.5);

  Variant copy = a;
  // Put changes one element in place, so storage shared by the two variants would show here as a
  // changed a[0].
  copy.Put(0, Variant("cambiado"));
  EXPECT_EQ(a[0].AsInteger(), 1) << "a copy owns its elements";
  EXPECT_EQ(copy[0].AsString(), QStringLiteral("cambiado"));

  // Both bounds are inclusive: five elements, Empty at first, with index 0 outside.
  Variant ranged = VarArrayCreate(1, 5);
  EXPECT_EQ(VarArrayLowBound(ranged), 1);
  EXPECT_EQ(VarArrayHighBound(ranged), 5);
  EXPECT_TRUE(VarIsEmpty(ranged[1]));
  EXPECT_THROW(ranged[0], EVariantBadIndexError);
  // With no elements the high bound lies below the low one, so a loop from low to high runs zero
  // times.
  EXPECT_EQ(VarArrayHighBound(VarArrayOf(TVariantList{})), -1);

  // The length is passed because the first byte is zero and would otherwise end the literal.
  Variant bytes(QByteArray("\x00\x10\xff", 3));
  EXPECT_EQ(VarArrayHighBound(bytes), 2);
  // Byte elements read as unsigned, so 0xff is 255 and not -1.
  EXPECT_EQ(bytes[2].AsInteger(), 255);
  Variant bcopy = bytes;
  bcopy.Put(0, 7);
  EXPECT_EQ(bytes[0].AsInteger(), 0);
  EXPECT_EQ(bcopy.AsBytes(), QByteArray("\x07\x10\xff", 3));
}

TEST(Currency, FixedPointWithTiesToEven) {
  struct Case {
    double v;
    int64_t scaled;
  } cases[] = {{0.00025, 2}, {0.00005, 0}, {1.23456, 12346}, {-1.23456, -12346}, {2.5, 25000}};
  for (const auto &c : cases)
    EXPECT_EQ(Currency::FromDouble(c.v).Scaled(), c.scaled) << c.v;
  // Scaled by 10000 this is 1e20, beyond the 64-bit limit of about 9.22e18.
  EXPECT_THROW(Currency::FromDouble(1e16), EConvertError);
  // The sign must survive a whole part of zero; trailing zeros are dropped, as 3 shows below.
  EXPECT_EQ(Currency::FromScaled(-1).ToString(), QStringLiteral("-0.0001"));
  EXPECT_EQ(Currency::FromScaled(30000).ToString(), QStringLiteral("3"));
  // The lowest 64-bit value has no positive counterpart, so formatting cannot simply negate it
  // first.
  EXPECT_EQ(Currency::FromScaled(INT64_MIN).ToString(), QStringLiteral("-922337203685477.5808"));
}

} // namespace
} // namespace nm

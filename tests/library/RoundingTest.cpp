/*
 * Checks three rounding functions with tables of inputs and exact results: to a power of ten, to a
 * multiple in a chosen direction, and to cents by way of the third decimal. Results are compared
 * as long double with no tolerance, so the expected values are built with the same float units
 * where the function uses them.
 */
#include "library/calendar/Rounding.h"

#include "platform/Exception.h"

#include <gtest/gtest.h>

#include <iomanip>
#include <sstream>

namespace nm::rounding {
namespace {

// Prints 21 significant digits, enough to tell neighbouring 80-bit values apart. The default of 6
// would show a failed comparison as two equal numbers.
std::string exact(long double v) {
  std::ostringstream os;
  os << std::setprecision(21) << v;
  return os.str();
}

// The results fit adding a half to the quotient and dropping the fraction. 1250 at power 2 gives
// 12.5, then 13, then 1300; -2.7 gives -2.2, then -2, so negative numbers do not mirror positive
// ones.
TEST(RedondearFloat, RoundsToAPowerOfTenWithASingleUnit) {
  const struct {
    long double number;
    int16_t power;
    long double expected;
  } cases[] = {
      {2.5L, 0, 3},
      {2.4L, 0, 2},
      {-2.7L, 0, -2},
      {-2.5L, 0, -2},
      {1250, 2, 1300},
      {1249, 2, 1200},
      {0.5L, 0, 1},
      {0, 3, 0},
      {12345, -1, 123450 * static_cast<long double>(0.1f)},
      {-1250, 2, -1200},
      // The unit 0.01 is the float nearest it, so the quotient of 1.005 is just above 100.5.
      {1.005L, -2, 101 * static_cast<long double>(0.01f)},
  };
  for (const auto &c : cases)
    EXPECT_EQ(RedondearFloat(c.number, c.power), c.expected)
        << exact(c.number) << " at power " << c.power << " gave "
        << exact(RedondearFloat(c.number, c.power)) << ", expected " << exact(c.expected);
  // The product 101 * 0.01f lies slightly below 1.01 in long double; it equals 1.01f once narrowed
  // to a float.
  EXPECT_EQ(static_cast<float>(RedondearFloat(1.005L, -2)), 1.01f);
}

TEST(RedondearFloat, PowersAFloatCannotHoldAreRefused) {
  // These surround the range of the unit: 10^39 is above the largest float and 10^-46 becomes
  // zero, whereas 10^38 still fits.
  for (const int16_t power : {int16_t(39), int16_t(-46), int16_t(32767), int16_t(-32768)})
    EXPECT_THROW(RedondearFloat(1, power), Exception) << "power " << power;
  EXPECT_NO_THROW(RedondearFloat(1, 38));
}

// Works on the quotient: 7 / 5 = 1.4 goes to 1 and gives 5, while 7.5 / 5 = 1.5 goes to 2 and
// gives 10. Rounding up takes 1201 / 100 = 12.01 to 13.
TEST(RedondearValor, RoundsPositiveNumbersToAMultipleInTheChosenDirection) {
  const struct {
    long double number;
    int32_t multiple;
    TTipoRedondeo kind;
    long double expected;
  } cases[] = {
      {1234, 100, trNormal, 1200},
      {1250, 100, trNormal, 1300},
      {1201, 100, trPorArriba, 1300},
      {1299, 100, trPorAbajo, 1200},
      {1200, 100, trPorArriba, 1200},
      {1200, 100, trPorAbajo, 1200},
      {0.4L, 1, trPorArriba, 1},
      {0.4L, 1, trNormal, 0},
      {0.4L, 1, trPorAbajo, 0},
      {1249.99L, 100, trNormal, 1200},
      {7, 5, trNormal, 5},
      {7.5L, 5, trNormal, 10},
      // Whole quotients and negative numbers come back unchanged, in every direction.
      {-1234, 100, trNormal, -1234},
      {-1234, 100, trPorArriba, -1234},
      {-1234, 100, trPorAbajo, -1234},
      {0, 100, trPorArriba, 0},
  };
  for (const auto &c : cases)
    EXPECT_EQ(RedondearValor(c.number, c.multiple, c.kind), c.expected)
        << exact(c.number) << " to " << c.multiple << " direction " << int(c.kind) << " gave "
        << exact(RedondearValor(c.number, c.multiple, c.kind));
}

TEST(RedondearValor, AMultipleOfZeroIsRefused) {
  EXPECT_THROW(RedondearValor(1234, 0, trNormal), Exception);
}

// Rounding happens twice. 12.3449 leaves 0.0049 beyond the cents, which rounds to 0.005 and raises
// them to 12.35; 12.34449 leaves 0.00449, which rounds to 0.004 and does not. On the negative side
// -12.3449 stays at -12.34.
TEST(RedondearVenez, TheThirdDecimalRoundedFromTheRestRaisesTheCent) {
  const struct {
    long double number;
    long double expected;
  } cases[] = {
      {12.345L, 12.35L},    {12.344L, 12.34L},
      {12.3449L, 12.35L},   {12.34449L, 12.34L},
      {12.995L, 13.00L},    {0.005L, 0.01L},
      {0.0449L, 0.05L},     {7, 7},
      {-12.346L, -12.35L},  {-12.3449L, -12.34L},
      {-12.3451L, -12.35L}, {0, 0},
      {99.9951L, 100},      {1234567.8951L, 1234567.9L},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(RedondearVenez(c.number), c.expected)
        << exact(c.number) << " gave " << exact(RedondearVenez(c.number)) << ", expected "
        << exact(c.expected);
    // Callers that hold the amount as a double get the same cents.
    const long double fromDouble = static_cast<double>(c.number);
    // A double such as 12.345 differs from the long double literal far behind the decimal point,
    // and that difference must not tip a value lying on the limit.
    EXPECT_EQ(RedondearVenez(fromDouble), c.expected)
        << "double " << exact(fromDouble) << " gave " << exact(RedondearVenez(fromDouble));
  }
}

} // namespace
} // namespace nm::rounding

#pragma once

// Fixed-point money: a 64-bit integer of ten-thousandths (4 decimals), range
// ±922 337 203 685 477.5807.

#include <QString>

#include <compare>
#include <cstdint>

namespace nm {

class Currency {
public:
  constexpr Currency() = default;
  // The value in ten-thousandths, unchanged.
  static constexpr Currency FromScaled(int64_t scaled) {
    Currency c;
    c.scaled_ = scaled;
    return c;
  }
  // Rounds to 4 decimals with ties to even; EConvertError outside the range or for NaN.
  static Currency FromDouble(double value);

  constexpr int64_t Scaled() const { return scaled_; }
  double ToDouble() const { return static_cast<double>(scaled_) / 10000.0; }
  // Shortest decimal text with '.' (no grouping): 12.5, -0.0001, 3.
  QString ToString() const;

  friend constexpr bool operator==(Currency, Currency) = default;
  friend constexpr std::strong_ordering operator<=>(Currency a, Currency b) {
    return a.scaled_ <=> b.scaled_;
  }

private:
  int64_t scaled_ = 0;
};

} // namespace nm

// portable_exp scales its series by 2^k with one multiplication where the
// result is normal; ldexp, the plain form, must give the same bits on the
// whole range it serves, its ends and the k where the fast form stops.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>

#include "common/portable_math.hpp"
#include "problems.hpp"

namespace {

using morvane::common::ln2_hi;
using morvane::common::ln2_lo;

// portable_exp as it was written first: the same series, scaled by ldexp.
double exp_by_ldexp(double x) {
  const double k = std::floor(x / 0.69314718055994530942 + 0.5);
  const double r = (x - k * ln2_hi) - k * ln2_lo;
  double sum = 1.0;
  for (int i = 22; i >= 1; --i) sum = 1.0 + sum * (r / i);
  return std::ldexp(sum, static_cast<int>(k));
}

TEST(PortableExp, ScalesAsLdexpToTheBit) {
  morvane::test::Rng rng(20270104);
  const double ln2 = 0.69314718055994530942;
  // Uniform over the range, and about each k at which the scaling changes
  // hands or leaves the normal numbers (k = ±1021 … ±1023 lie past 700, where
  // portable_exp_anywhere rescales, but the grid may still reach them).
  struct Band {
    double centre, width;
  };
  const Band bands[] = {{0.0, 700.0}, {0.0, 1e-6}, {-1021.5 * ln2, 2.0}, {-1022.5 * ln2, 2.0},
                        {1022.5 * ln2, 0.5}, {-707.0, 3.0}, {700.0, 1e-3}, {-700.0, 1e-3}};
  int differ = 0;
  for (const Band &band : bands)
    for (int t = 0; t < 200000; ++t) {
      const double x = band.centre + band.width * rng.symmetric();
      const double fast = morvane::common::portable_exp(x), plain = exp_by_ldexp(x);
      if (std::bit_cast<std::uint64_t>(fast) != std::bit_cast<std::uint64_t>(plain) && ++differ <= 3)
        ADD_FAILURE() << "x = " << x << ": " << fast << " against " << plain;
    }
  EXPECT_EQ(differ, 0);
  for (double x : {0.0, -0.0, 0x1p-1074, -0x1p-1074, 700.0, -700.0, 709.78, -745.1})
    EXPECT_EQ(std::bit_cast<std::uint64_t>(morvane::common::portable_exp(x)),
              std::bit_cast<std::uint64_t>(exp_by_ldexp(x)))
        << x;
}

}  // namespace

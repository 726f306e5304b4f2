/*
 * Checks the shrinkage function soft bit for bit, first against a table of hand-picked inputs and
 * then, with no penalty, against its own argument on generated values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "morvane.h"
#include "problems.hpp"

namespace {

using morvane::test::same_bits;
constexpr double inf = std::numeric_limits<double>::infinity();

struct SoftCase {
  double z, lambda, expected;
};

// Signed zeros matter: the shrunk-to-zero result is +0.0, and |z| == lambda
// shrinks to zero through z - lambda rather than through the t < 0 branch.
TEST(Soft, Table) {
  // With both arguments -0.0, t is +0.0 and the z + lambda branch keeps the sign: -0.0 + -0.0 is
  // -0.0, while -0.0 + 0 is +0.0.
  const SoftCase cases[] = {
      {3, 1, 2},          {-3, 1, -2},     {0.5, 1, +0.0},   {-0.5, 1, +0.0},
      {1, 1, +0.0},       {-1, 1, +0.0},   {2, -1, 3},       {-2, -1, -3},
      {0, -1, -1},        {-0.0, 0, +0.0}, {+0.0, 0, +0.0},  {-0.0, -0.0, -0.0},
      {NAN, 1, NAN},      {1, NAN, NAN},   {-1, NAN, NAN},   {inf, 1, inf},
      {-inf, 1, -inf},    {inf, inf, NAN}, {1, inf, +0.0},   {0x1p-1074, 0, 0x1p-1074},
      {-0x1p-1074, 1, +0.0},
  };
  for (const SoftCase &c : cases)
    EXPECT_TRUE(same_bits(soft(c.z, c.lambda), c.expected))
        << "soft(" << c.z << ", " << c.lambda << ") = " << soft(c.z, c.lambda)
        << ", expected " << c.expected;
}

TEST(Soft, ZeroPenaltyIsIdentityOnNonZero) {
  morvane::test::Rng rng(7);
  for (int k = 0; k < 1000; ++k) {
    const double z = morvane::test::adversarial(rng);
    // Zeros are skipped because soft(-0.0, 0) is +0.0, a different bit pattern; z == z drops NaN.
    if (z != 0 && z == z) EXPECT_TRUE(same_bits(soft(z, 0.0), z)) << z;
  }
}

}  // namespace

// The gradient passes' fast centred sums against the plain order, bit for
// bit (every NaN as NaN), on ordinary and hostile values and every row count
// a vector block splits differently. Each column is its own allocation of
// exactly n values, so AddressSanitizer sees a read past one.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "engine/centred_sums.hpp"
#include "problems.hpp"

namespace {

using morvane::test::Rng;
using Vec = std::vector<double>;
constexpr double inf = std::numeric_limits<double>::infinity();

// Mostly ordinary values on scales from 1e-3 to 1e3; with `hostile`, also
// the corners of binary64 (signed zeros, subnormals, ±huge, ±inf, NaN),
// which overflow, cancel and propagate through the sums.
double draw(Rng &rng, bool hostile) {
  static const double corners[] = {0.0,     -0.0,   0x1p-1074, -0x1p-1074, 0x1p-1022,
                                   1e300,   -1e300, 1e-300,    inf,        -inf,
                                   NAN,     1e154,  -1e154,    1.0 + 0x1p-52};
  if (hostile && rng.below(4) == 0) return corners[rng.below(sizeof corners / sizeof *corners)];
  return rng.symmetric() * std::pow(10.0, 3.0 * rng.symmetric());
}

TEST(CentredSums, FastFormHasThePlainBits) {
  if (!morvane::engine::centred_dots8_fast_available())
    std::printf("this CPU has no AVX2: the fast form is the plain one\n");
  Rng rng(11);
  for (int n : {0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 63, 64, 65, 500})
    for (bool hostile : {false, true})
      for (int draw_no = 0; draw_no < 40; ++draw_no) {
        std::vector<Vec> columns(8, Vec(static_cast<std::size_t>(n)));
        Vec v(static_cast<std::size_t>(n)), mean(8), plain(8), fast(8);
        const double *x[8];
        for (int c = 0; c < 8; ++c) {
          for (double &value : columns[c]) value = draw(rng, hostile);
          x[c] = columns[c].data();
          mean[c] = draw(rng, hostile);
        }
        for (double &value : v) value = draw(rng, hostile);
        morvane::engine::centred_dots8_plain(x, mean.data(), v.data(), n, plain.data());
        morvane::engine::centred_dots8_fast(x, mean.data(), v.data(), n, fast.data());
        ASSERT_TRUE(morvane::test::same_bits(plain, fast))
            << "n " << n << (hostile ? ", hostile" : "") << ", draw " << draw_no;
      }
}

}  // namespace

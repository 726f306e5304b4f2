// The gradients' bounds hold for the exact gradients (summed in long double)
// at every residual of paths straight, curved and random, with repeated and
// tiny moves, on two blocks, with few anchors to drop or none; and they are tight
// where the residual moves along the direction they learned.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/gradient_bounds.hpp"
#include "problems.hpp"

namespace {

using morvane::engine::GradientBounds;
using morvane::test::Rng;
using Vec = std::vector<double>;

struct Columns {
  int rows = 0, blocks = 1, per_block = 0;
  Vec omega;
  std::vector<Vec> z;  // unit ω-norm

  // z_qᵀΩρ of q's block, exactly enough to test bounds against.
  long double exact(int q, const Vec &r) const {
    const std::size_t offset = static_cast<std::size_t>(q / per_block) * rows;
    long double sum = 0.0L;
    for (int i = 0; i < rows; ++i)
      sum += static_cast<long double>(omega[i]) * z[q][i] * r[offset + i];
    return sum;
  }
  // As the engine's passes compute it: each operation rounded, in row order.
  double computed(int q, const Vec &r) const {
    const std::size_t offset = static_cast<std::size_t>(q / per_block) * rows;
    double sum = 0.0;
    for (int i = 0; i < rows; ++i) sum = sum + z[q][i] * (omega[i] * r[offset + i]);
    return sum;
  }
};

Columns draw_columns(Rng &rng, int rows, int blocks, int per_block) {
  Columns c;
  c.rows = rows;
  c.blocks = blocks;
  c.per_block = per_block;
  long double total = 0.0L;
  for (int i = 0; i < rows; ++i) {
    c.omega.push_back(0.5 + rng.uniform());
    total += c.omega.back();
  }
  for (double &w : c.omega) w = static_cast<double>(w / total);
  for (int q = 0; q < blocks * per_block; ++q) {
    Vec z(rows);
    long double ss = 0.0L;
    for (int i = 0; i < rows; ++i) {
      z[i] = rng.symmetric();
      ss += static_cast<long double>(c.omega[i]) * z[i] * z[i];
    }
    for (double &v : z) v = static_cast<double>(v / std::sqrt(ss));
    c.z.push_back(z);
  }
  return c;
}

// What the path adds to a bound before comparing it with a penalty: the
// rounding of a gradient computed at ρ, and a billionth of the bound.
double safe(double bound, const Columns &c, const Vec &r) {
  long double ss = 0.0L;
  for (int b = 0; b < c.blocks; ++b)
    for (int i = 0; i < c.rows; ++i) ss += c.omega[i] * r[b * c.rows + i] * r[b * c.rows + i];
  return bound + 4.0 * c.rows * 0x1p-52 * static_cast<double>(std::sqrt(ss)) + 1e-9 * bound;
}

enum class Walk { straight, curved, random, repeated, tiny };

struct Case {
  const char *name;
  Walk walk;
  int rows, blocks, anchors;
  double scale;
};

Vec residual_at(Walk walk, int t, const Vec &start, const std::vector<Vec> &directions,
                double scale, Rng &rng) {
  Vec r(start.size());
  const double s = walk == Walk::tiny ? 1e-13 * t : 0.05 * t;
  for (std::size_t i = 0; i < r.size(); ++i) {
    double v = start[i] + s * directions[0][i];
    if (walk == Walk::curved) v += 0.02 * t * t * directions[1][i];
    if (walk == Walk::random) v += 0.3 * rng.symmetric();
    r[i] = scale * v;
  }
  return r;
}

TEST(GradientBounds, HoldForTheExactGradients) {
  const Case cases[] = {
      {"straight", Walk::straight, 30, 1, 8, 1.0},
      {"curved", Walk::curved, 30, 1, 8, 1.0},
      {"random walk", Walk::random, 30, 1, 8, 1.0},
      {"the same residual again and again", Walk::repeated, 30, 1, 8, 1.0},
      {"moves of 1e-13", Walk::tiny, 30, 1, 8, 1.0},
      {"two anchors, curved", Walk::curved, 30, 1, 2, 1.0},
      {"no anchors: the plain bound", Walk::curved, 30, 1, 0, 1.0},
      {"two blocks, curved", Walk::curved, 12, 2, 4, 1.0},
      {"one row", Walk::curved, 1, 1, 8, 1.0},
      {"huge values", Walk::curved, 30, 1, 8, 1e150},
      {"tiny values", Walk::random, 30, 1, 8, 1e-150},
  };
  for (const Case &k : cases) {
    Rng rng(7);
    const int per_block = 40, count = k.blocks * per_block;
    const Columns c = draw_columns(rng, k.rows, k.blocks, per_block);
    const std::size_t length = static_cast<std::size_t>(k.rows) * k.blocks;
    Vec start(length);
    std::vector<Vec> directions(2, Vec(length));
    for (std::size_t i = 0; i < length; ++i) {
      start[i] = rng.symmetric();
      directions[0][i] = rng.symmetric();
      directions[1][i] = rng.symmetric();
    }
    GradientBounds bounds(count, k.blocks, k.rows, c.omega, k.anchors);
    Vec g(count, 0.0);
    std::vector<std::int32_t> position(count, -1);
    int compared = 0;
    for (int t = 0; t < 60; ++t) {
      const int step = k.walk == Walk::repeated ? t / 10 : t;
      const Vec r = residual_at(k.walk, step, start, directions, k.scale, rng);
      bounds.moved(r, static_cast<std::uint64_t>(t + 1));
      if (t > 0)
        for (int q = 0; q < count; ++q) {
          const long double exact = std::fabs(c.exact(q, r));
          ASSERT_GE(static_cast<long double>(safe(bounds.bound(q, g[q]), c, r)), exact)
              << k.name << ": step " << t << ", column " << q;
          ++compared;
        }
      // Check a random half, a few of them in the working set.
      std::vector<std::int32_t> checked;
      for (int q = 0; q < count; ++q)
        if (t == 0 || rng.below(2) == 0) {
          checked.push_back(q);
          position[q] = rng.below(8) == 0 ? 0 : -1;
        }
      bounds.before_check(checked, g.data(), r, static_cast<std::uint64_t>(t + 1), position);
      for (std::int32_t q : checked) g[q] = c.computed(q, r);
      bounds.checked(checked, g.data(), position);
    }
    EXPECT_GT(compared, 1000) << k.name;
  }
}

// Checked at two residuals, every column's bound on the line through them
// is its gradient there, where the plain bound adds the whole distance.
TEST(GradientBounds, AlongTheLearnedDirectionTheyAreTight) {
  Rng rng(3);
  const int rows = 200, count = 300;
  const Columns c = draw_columns(rng, rows, 1, count);
  Vec start(rows), direction(rows);
  for (int i = 0; i < rows; ++i) {
    start[i] = rng.symmetric();
    direction[i] = rng.symmetric();
  }
  const auto at = [&](double t) {
    Vec r(rows);
    for (int i = 0; i < rows; ++i) r[i] = start[i] + t * direction[i];
    return r;
  };
  GradientBounds bounds(count, 1, rows, c.omega, 8);
  Vec g(count);
  std::vector<std::int32_t> position(count, -1), all;
  for (int q = 0; q < count; ++q) all.push_back(q);
  for (int t = 0; t < 2; ++t) {
    const Vec r = at(t);
    bounds.moved(r, t + 1);
    bounds.before_check(all, g.data(), r, t + 1, position);
    for (int q = 0; q < count; ++q) g[q] = c.computed(q, r);
    bounds.checked(all, g.data(), position);
  }
  const Vec r = at(6.0);
  bounds.moved(r, 3);
  long double distance = 0.0L;
  for (int i = 0; i < rows; ++i) distance += c.omega[i] * 25.0L * direction[i] * direction[i];
  for (int q = 0; q < count; ++q) {
    const double exact = static_cast<double>(std::fabs(c.exact(q, r)));
    EXPECT_NEAR(bounds.bound(q, g[q]), exact, 1e-3 * static_cast<double>(std::sqrt(distance)))
        << q;
  }
}

}  // namespace

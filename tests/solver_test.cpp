// Edge cases and properties of both solvers, through the internal entry points
// (which also report the number of sweeps).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "fits.hpp"
#include "problems.hpp"

namespace {

using morvane::test::Fit;
using morvane::test::name;
using morvane::test::Problem;
using morvane::test::Rng;
using morvane::test::same_bits;
using morvane::test::Solver;
using Vec = std::vector<double>;

// The initialisers of call run solver, n, p, X by columns, weights, starting r, starting beta,
// lambda, maxit, tol. Lasso leaves the weights empty and takes a single lambda; Wlasso takes one
// per column.
struct Edge {
  std::string what;
  Fit call;
  Vec beta, r;  // expected on return
  int sweeps;
};

// Takes its own copy because run() overwrites beta and r in the call, and the case tables are
// const.
void check(Edge e) {
  const int sweeps = e.call.run();
  EXPECT_EQ(sweeps, e.sweeps) << e.what;
  EXPECT_TRUE(same_bits(e.call.beta, e.beta)) << e.what << ": beta";
  EXPECT_TRUE(same_bits(e.call.r, e.r)) << e.what << ": r";
}

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

TEST(Lasso, EdgeCases) {
  const Solver L = Solver::lasso;
  // In the lambda = 0 row, s = 3 - 1 = 2 and z = 2/2 = 1, so r becomes {2, 2}. That sweep changed
  // beta by 1, which is above tol 0, so a second one is needed to see a change of 0 and stop. Rows
  // that start at their solution stop after one.
  const Edge cases[] = {
      {"p = 0: one empty sweep, nothing written", {L, 2, 0, {}, {}, {1, 2}, {}, {0.1}, 100, 0}, {}, {1, 2}, 1},
      {"p < 0 is p = 0", {L, 2, -3, {}, {}, {1, 2}, {}, {0.1}, 100, 0}, {}, {1, 2}, 1},
      {"n = 0: 0/0 makes every beta NaN, ignored by the maximum",
       {L, 0, 2, {}, {}, {}, {1, 2}, {0.1}, 100, 0}, {nan, nan}, {}, 1},
      {"n < 0: z is -0.0, shrunk to +0.0", {L, -1, 2, {}, {}, {}, {1, -2}, {0.5}, 100, 0}, {+0.0, +0.0}, {}, 2},
      {"lambda = 0: least squares, beta = z", {L, 2, 1, {1, -1}, {}, {3, 1}, {0}, {0}, 100, 0}, {1}, {2, 2}, 2},
      {"lambda = |z|: +0.0 through z - lambda", {L, 2, 1, {1, -1}, {}, {3, 1}, {0}, {1}, 100, 0}, {+0.0}, {3, 1}, 1},
      {"all-zero column: +0.0, residuals kept", {L, 3, 1, {0, 0, 0}, {}, {1, 2, 3}, {2}, {0.1}, 100, 0}, {+0.0}, {1, 2, 3}, 2},
      {"a fixed point ends the call after one sweep", {L, 2, 1, {1, -1}, {}, {2, 2}, {1}, {0}, 100, 0}, {1}, {2, 2}, 1},
  };
  for (const Edge &e : cases) check(e);
}

TEST(Wlasso, EdgeCases) {
  const Solver W = Solver::wlasso;
  // For X = {1, 2}, weights {1, 3} and r = {1, 1}: s = 1 + 3·2 = 7 and t = 1 + 3·4 = 13. The same
  // s makes lambda 7 the exact threshold in a later row. Those rows use maxit 1, so the expected
  // residuals come from a single update.
  const double b = 7.0 / 13.0;
  const Edge cases[] = {
      {"p = 0", {W, 2, 0, {}, {1, 1}, {1, 2}, {}, {}, 100, 0}, {}, {1, 2}, 1},
      {"p < 0 is p = 0", {W, 2, -1, {}, {1, 1}, {1, 2}, {}, {}, 100, 0}, {}, {1, 2}, 1},
      {"n = 0: t = 0 gives +0.0, whatever the penalty's sign",
       {W, 0, 2, {}, {}, {}, {1, 2}, {0.1, -0.3}, 100, 0}, {+0.0, +0.0}, {}, 2},
      {"n < 0 likewise", {W, -2, 2, {}, {}, {}, {1, 2}, {0, -1}, 100, 0}, {+0.0, +0.0}, {}, 2},
      {"zero column: +0.0, r stays y - Xb, later columns unharmed",
       {W, 2, 2, {0, 0, 1, 1}, {1, 1}, {1, 3}, {5, 0}, {0, 0}, 100, 0}, {+0.0, 2}, {-1, 1}, 2},
      {"non-zero entries only on weight 0: +0.0",
       {W, 2, 2, {0, 7, 1, 1}, {1, 0}, {1, 3}, {0, 0}, {0, 0}, 100, 0}, {+0.0, 1}, {0, 2}, 2},
      {"negative weights cancelling to t = 0: +0.0",
       {W, 2, 1, {1, 1}, {1, -1}, {1, 3}, {0}, {0}, 100, 0}, {+0.0}, {1, 3}, 1},
      {"lambda_j = 0: beta is s/t exactly",
       {W, 2, 1, {1, 2}, {1, 3}, {1, 1}, {0}, {0}, 1, 0}, {b}, {1 - b, 1 - b * 2}, 1},
      {"lambda_j = |s|: +0.0", {W, 2, 1, {1, 2}, {1, 3}, {1, 1}, {0}, {7}, 1, 0}, {+0.0}, {1, 1}, 1},
      {"negative weights used as written", {W, 2, 1, {1, 1}, {-1, 2}, {1, 1}, {0}, {0}, 1, 0}, {1}, {0, 0}, 1},
      {"NaN data flows into beta and r", {W, 2, 1, {nan, 1}, {1, 1}, {1, 1}, {0}, {0}, 1, 0}, {nan}, {nan, nan}, 1},
  };
  for (const Edge &e : cases) check(e);
}

// The stopping rule belongs to the shared frame; both solvers must obey it.
// The problem keeps changing for many sweeps (two correlated columns).
TEST(StoppingRule, SweepCounts) {
  struct Case {
    int maxit;
    double tol;
    int sweeps;
  };
  // A sweep runs before the limit is tested, so maxit of zero or less still gives one. The largest
  // change is never negative, so tol -1 leaves the stop to maxit, while a NaN tol makes the
  // comparison false and ends the call after the first sweep.
  const Case cases[] = {
      {5, -1, 5},   {1, -1, 1},  {0, -1, 1},   {-7, -1, 1}, {100, nan, 1},
      {3, 0.0, 3},  {std::numeric_limits<int>::min(), -1, 1},
  };
  for (Solver s : {Solver::lasso, Solver::wlasso})
    for (const Case &c : cases) {
      Fit call{s, 3, 2, {1, 2, 3, 1, 2, 3.5}, {1, 1, 1}, {1, -2, 3}, {0, 0}, {0, 0}, c.maxit, c.tol};
      EXPECT_EQ(call.run(), c.sweeps) << name(s) << " maxit " << c.maxit << " tol " << c.tol;
    }
}

// Random and adversarial problems of many shapes, compared with the plain
// transcription of the documented order, bit for bit and sweep for sweep.
// Every array exactly as long as the counts imply (empty for counts <= 0), so
// AddressSanitizer reports any access one element out of bounds.
Fit random_call(Rng &rng, Solver s, int n, int p, bool hostile) {
  // Counts are clamped before they become unsigned, since -1 would otherwise turn into a huge
  // length. The Fit itself still receives the negative n and p.
  const std::size_t rows = n > 0 ? n : 0, cols = p > 0 ? p : 0;
  // A tol of -1 leaves maxit to end the run, while 1e-9 also lets it end on convergence.
  Fit c{s, n, p, Vec(rows * cols), Vec(rows), Vec(rows), Vec(cols), Vec(s == Solver::lasso ? 1 : cols),
         rng.below(8) - 1, rng.below(4) == 0 ? -1.0 : 1e-9};
  auto value = [&] { return hostile ? morvane::test::adversarial(rng) : rng.symmetric(); };
  for (Vec *v : {&c.X, &c.r, &c.beta, &c.lambda}) for (double &x : *v) x = value();
  for (double &x : c.w) x = hostile ? value() : rng.uniform();
  // Ordinary problems get penalties of zero or more. Wlasso's are scaled ten times higher because
  // its s is a plain sum, whereas lasso divides s by n.
  if (!hostile) for (double &l : c.lambda) l = std::fabs(l) * (s == Solver::lasso ? 0.3 : 3.0);
  return c;
}

// Draws the shape as well, shifted down by 2 so that zero and negative counts turn up among the
// small sizes.
Fit random_call(Rng &rng, Solver s, bool hostile) {
  return random_call(rng, s, rng.below(12) - 2, rng.below(12) - 2, hostile);
}

// The reference copy must be taken before run(), which updates beta and r in place. A failed
// ASSERT leaves this helper but not the calling test, so the remaining cases still run.
void expect_matches_reference(Fit c, const std::string &what) {
  Fit ref = c;
  const int sweeps = c.run();
  ASSERT_EQ(sweeps, ref.run_reference()) << what;
  ASSERT_TRUE(same_bits(c.beta, ref.beta)) << what;
  ASSERT_TRUE(same_bits(c.r, ref.r)) << what;
}

TEST(Solvers, MatchReferenceOrderBitForBit) {
  // One generator feeds all the cases in turn, so a failing case depends on the draws before it
  // and can't be reproduced by starting at its k.
  Rng rng(2026);
  for (Solver s : {Solver::lasso, Solver::wlasso})
    for (bool hostile : {false, true})
      for (int k = 0; k < 3000; ++k)
        expect_matches_reference(random_call(rng, s, hostile),
                                 std::string(name(s)) + " case " + std::to_string(k));
}

TEST(Solvers, AllShapesWithExactSizeBuffers) {
  Rng rng(77);
  const int sizes[] = {-2, -1, 0, 1, 2, 3, 5, 17, 64, 130, 300};
  // Shapes with an odd n + p get hostile values. The test is != 0 rather than == 1 because the
  // remainder of a negative odd sum is -1, as for n = -2, p = -1.
  for (Solver s : {Solver::lasso, Solver::wlasso})
    for (int n : sizes)
      for (int p : sizes)
        expect_matches_reference(random_call(rng, s, n, p, (n + p) % 2 != 0),
                                 std::string(name(s)) + " n " + std::to_string(n) + " p " +
                                     std::to_string(p));
}

// Resuming a fit is exact: k sweeps and k more equal 2k sweeps in one call.
TEST(Solvers, ResumingIsExact) {
  Rng rng(11);
  for (Solver s : {Solver::lasso, Solver::wlasso})
    for (int k : {1, 2, 7}) {
      Problem pr = morvane::test::standardised(rng, 40, 15, 4);
      Vec lambda = s == Solver::lasso ? Vec{0.05} : pr.lambdas;
      // The negative tol keeps convergence from cutting either run short, so the calls do exactly
      // 2k and k sweeps.
      Fit once{s, pr.n, pr.p, pr.X, pr.w, pr.r, pr.beta, lambda, 2 * k, -1.0};
      Fit twice = once;
      twice.maxit = k;
      once.run();
      // The second call starts from the beta and r the first one left in the Fit; no other state
      // is carried over by the test.
      twice.run();
      twice.run();
      EXPECT_TRUE(same_bits(once.beta, twice.beta)) << name(s) << " k " << k;
      EXPECT_TRUE(same_bits(once.r, twice.r)) << name(s) << " k " << k;
    }
}

// At convergence the residuals still equal y - X·beta, and beta satisfies the
// optimality conditions of the objective each solver minimises: the gradient
// of the loss at coordinate j equals lambda_j·sign(beta_j) when beta_j != 0
// and lies in [-lambda_j, lambda_j] when beta_j == 0.
TEST(Solvers, ConvergedFitIsOptimalAndKeepsResiduals) {
  Rng rng(5);
  for (Solver s : {Solver::lasso, Solver::wlasso})
    for (auto [n, p] : {std::pair{60, 8}, {30, 50}, {200, 3}}) {
      Problem pr = morvane::test::standardised(rng, n, p, 3);
      Vec lambda = s == Solver::lasso ? Vec{0.1} : pr.lambdas;
      // The tight tol is there so that the checks below see a converged fit; maxit is just a
      // generous ceiling.
      Fit c{s, n, p, pr.X, pr.w, pr.r, pr.beta, lambda, 100000, 1e-13};
      c.run();
      // The residuals are recomputed from the fitted beta, to expose rounding drift in the r that
      // the solver updated step by step.
      pr.beta = c.beta;
      const Vec exact = morvane::test::residuals(pr);
      for (int i = 0; i < n; ++i) EXPECT_NEAR(c.r[i], exact[i], 1e-10) << name(s) << " row " << i;
      int active = 0;
      for (int j = 0; j < p; ++j) {
        double g = 0;
        // Lasso's loss gradient is averaged over the rows, Wlasso's is a weighted sum without
        // division by n.
        for (int i = 0; i < n; ++i)
          g += (s == Solver::lasso ? 1.0 / n : pr.w[i]) * pr.X[i + std::size_t(j) * n] * c.r[i];
        const double lj = s == Solver::lasso ? lambda[0] : lambda[j];
        // Wlasso's undivided gradient grows with n, so its tolerance does too: 2e-5 for 200 rows
        // against 1e-7 for lasso.
        const double slack = 1e-7 * (s == Solver::lasso ? 1.0 : n);
        if (c.beta[j] != 0) {
          ++active;
          EXPECT_NEAR(g, std::copysign(lj, c.beta[j]), slack) << name(s) << " j " << j;
        } else {
          EXPECT_LE(std::fabs(g), lj + slack) << name(s) << " j " << j;
        }
      }
      // With every beta at zero, just the inequality would be tested and the sign condition never
      // reached.
      EXPECT_GT(active, 0) << name(s) << ": a fit with nothing active tests little";
    }
}

}  // namespace

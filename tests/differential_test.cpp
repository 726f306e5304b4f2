// The fast path against the plain order, bit for bit and sweep for sweep, on
// random and hostile problems. Every array has exactly the length its count
// implies (none for a count <= 0), so AddressSanitizer sees a read or write one
// element outside it.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "fits.hpp"
#include "problems.hpp"

namespace {

using morvane::test::fast_path;
using morvane::test::Fit;
using morvane::test::plain_path;
using morvane::test::Rng;
using morvane::test::same_bits;
using morvane::test::Solver;
using Vec = std::vector<double>;

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

std::size_t rows(const Fit &f) { return f.n > 0 ? f.n : 0; }
std::size_t cols(const Fit &f) { return f.p > 0 ? f.p : 0; }

// Sizes every array for f's counts, values left at +0.0 and weights at 1.
Fit shaped(Solver s, int n, int p, int maxit, double tol) {
  Fit f{s, n, p, {}, {}, {}, {}, {}, maxit, tol};
  f.X.assign(rows(f) * cols(f), 0.0);
  f.w.assign(rows(f), 1.0);
  f.r.assign(rows(f), 0.0);
  f.beta.assign(cols(f), 0.0);
  f.lambda.assign(s == Solver::lasso ? 1 : cols(f), 0.0);
  return f;
}

// Runs both paths on copies of f and reports the first difference.
::testing::AssertionResult same_fit(const Fit &f) {
  Fit plain = f, fast = f;
  const int plain_sweeps = plain.run(plain_path), fast_sweeps = fast.run(fast_path);
  if (plain_sweeps != fast_sweeps)
    return ::testing::AssertionFailure() << "sweeps " << fast_sweeps << " != " << plain_sweeps;
  for (auto [what, a, b] : {std::tuple{"beta", &fast.beta, &plain.beta}, {"r", &fast.r, &plain.r}})
    for (std::size_t k = 0; k < a->size(); ++k)
      if (!same_bits((*a)[k], (*b)[k]))
        return ::testing::AssertionFailure()
               << what << "[" << k << "]: fast " << (*a)[k] << ", plain " << (*b)[k];
  return ::testing::AssertionSuccess();
}

std::string describe(const Fit &f, int k) {
  return std::string(morvane::test::name(f.solver)) + " case " +
         std::to_string(k) + " n " + std::to_string(f.n) + " p " + std::to_string(f.p);
}

// The two faults the fast path must not have; each guard was seen to fail
// these when removed.
TEST(Differential, RegressionCases) {
  for (Solver s : {Solver::lasso, Solver::wlasso}) {
    // A −0.0 residual becomes +0.0 in the plain first pass of a zero
    // coordinate (+0.0 + −0.0); skipping the pass would keep its sign.
    Fit negative_zero = shaped(s, 3, 2, 3, 0.0);
    negative_zero.X = {1, 2, 3, 1, 1, 1};
    negative_zero.r = {-0.0, 1, 2};
    for (double &l : negative_zero.lambda) l = 100;
    EXPECT_TRUE(same_fit(negative_zero)) << "-0.0 residual, " << describe(negative_zero, 0);

    // 0·inf is NaN: a zero coordinate on a column holding an infinity or NaN
    // changes r, so its statistic must not be taken from the unchanged r.
    for (double bad : {inf, -inf, nan}) {
      Fit non_finite = shaped(s, 3, 3, 1, 0.0);
      non_finite.X = {1, -1, 2, 1, bad, 1, 2, 1, 1};
      non_finite.r = {1, 2, 3};
      non_finite.beta = {0, 0, 0.5};
      for (double &l : non_finite.lambda) l = 0.1;
      EXPECT_TRUE(same_fit(non_finite)) << "column with " << bad << ", " << describe(non_finite, 0);
    }
  }
}

// Scalars and signs at their edges on one small problem with a zero, a
// non-zero and a turning coordinate: signed zero and NaN penalties, tol and
// maxit at their limits, signed zero coefficients.
TEST(Differential, ScalarEdges) {
  const double lambdas[] = {0.0, -0.0, 0.3, -0.3, nan, inf, 1e300, 0x1p-1074};
  const double tols[] = {-1.0, 0.0, -0.0, nan, inf, 1e-12};
  const int maxits[] = {INT_MIN, -1, 0, 1, 2, 50};
  const Vec betas[] = {{0, 0, 0}, {-0.0, 0.5, -0.0}, {1, -0.0, 0}};
  int k = 0;
  for (Solver s : {Solver::lasso, Solver::wlasso})
    for (double lambda : lambdas)
      for (double tol : tols)
        for (int maxit : maxits)
          for (const Vec &beta : betas) {
            Fit f = shaped(s, 4, 3, maxit, tol);
            f.X = {1, -1, 1, -1, 2, 0.5, -1, 0, 0, 0, 0, 0};
            f.w = {1, 0, 2, 0.5};
            f.r = {0.5, -1.5, 2, 0.25};
            f.beta = beta;
            for (double &l : f.lambda) l = lambda;
            ASSERT_TRUE(same_fit(f)) << describe(f, k) << " lambda " << lambda << " tol " << tol
                                     << " maxit " << maxit;
            ++k;
          }
}

// Random standardised problems of many shapes, cold and warm started, with
// penalties from dense to empty solutions.
TEST(Differential, RandomProblems) {
  Rng rng(31);
  const int sizes[] = {-2, -1, 0, 1, 2, 3, 5, 8, 9, 16, 17, 40, 130, 300};
  int k = 0;
  for (Solver s : {Solver::lasso, Solver::wlasso})
    for (int n : sizes)
      for (int p : sizes) {
        const int rows = n > 0 ? n : 0, cols = p > 0 ? p : 0;
        auto pr = morvane::test::standardised(rng, rows, cols, 1 + cols / 10);
        for (double scale : {0.0, 0.01, 0.2, 3.0}) {
          Fit f = shaped(s, n, p, 1 + rng.below(30), rng.below(3) ? 1e-9 : -1.0);
          f.X = pr.X;
          f.w = pr.w;
          f.r = pr.r;
          if (s == Solver::lasso)
            f.lambda = {scale};
          else
            for (int j = 0; j < cols; ++j) f.lambda[j] = scale * pr.lambdas[j];
          ASSERT_TRUE(same_fit(f)) << describe(f, k) << " cold, scale " << scale;
          // Warm start: from a plain fit at this penalty, one tenth lower.
          Fit warm = f;
          warm.run(plain_path);
          warm.maxit = 1 + rng.below(10);
          for (double &l : warm.lambda) l *= 0.9;
          ASSERT_TRUE(same_fit(warm)) << describe(f, k) << " warm, scale " << scale;
          ++k;
        }
      }
}

// Hostile values sprinkled into ordinary problems, so that the fast path runs
// and meets them mid-sweep: signed zeros, infinities, NaN, subnormals, huge
// values, zero columns, zero and negative weights.
TEST(Differential, HostileValues) {
  Rng rng(47);
  auto sprinkle = [&](Vec &v, int one_in) {
    for (double &x : v)
      if (rng.below(one_in) == 0) x = morvane::test::adversarial(rng);
  };
  for (Solver s : {Solver::lasso, Solver::wlasso})
    for (int k = 0; k < 4000; ++k) {
      const int n = rng.below(24) - 2, p = rng.below(24) - 2;
      Fit f = shaped(s, n, p, rng.below(6) - 1, rng.below(4) ? 0.0 : -1.0);
      for (double &x : f.X) x = rng.symmetric();
      for (double &x : f.r) x = rng.symmetric();
      for (double &x : f.w) x = rng.uniform();
      for (double &x : f.beta) x = rng.below(3) ? 0.0 : rng.symmetric();
      for (double &x : f.lambda) x = (s == Solver::lasso ? 0.5 : 5.0) * rng.uniform();
      const int rate = 1 + rng.below(3) * 40;  // everywhere, or here and there
      for (Vec *v : {&f.X, &f.r, &f.w, &f.beta, &f.lambda}) sprinkle(*v, rate * (rng.below(2) ? 1 : 100));
      if (f.p > 1 && f.n > 0 && rng.below(4) == 0) {  // an all-zero column
        const std::size_t j = rng.below(f.p);
        for (int i = 0; i < f.n; ++i) f.X[i + j * f.n] = 0;
      }
      ASSERT_TRUE(same_fit(f)) << describe(f, k);
    }
}

}  // namespace

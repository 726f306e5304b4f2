// The C++ interface over the shared library: the same bits as the C call, the
// sweep-by-sweep helpers stop exactly where one call stops, and every bad
// input throws a message naming the argument before any array is written.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <morvane.hpp>
#include <string>
#include <vector>

#include "problems.hpp"
#include "reference.hpp"

namespace {

using morvane::matrix_view;
using morvane::test::same_bits;

// How much of a fit to run: the cap, the tolerance and what they exercise.
struct Stopping {
  const char *name;
  int maxit;
  double tol;
};

// The loop goes on while change > tol and sweeps remain, testing after the sweep; hence maxit 0
// still sweeps once. A tol of -1 is below even a change of 0, so the cap alone ends the fit, while
// a comparison with NaN is false and ends it after the first sweep.
const Stopping stoppings[] = {
    {"converges", 10000, 1e-12},
    {"hits the cap", 3, 0.0},
    {"maxit 0 is one sweep", 0, 1e-3},
    {"negative tol runs the cap", 7, -1.0},
    {"NaN tol is one sweep", 50, std::numeric_limits<double>::quiet_NaN()},
};

struct Fixture {
  // Must stay declared before r and beta: members are initialised in declaration order, and those
  // two copy from pr once the problem has been moved into it.
  morvane::test::Problem pr;
  // The buffers a fit overwrites; pr.r and pr.beta keep the starting values for a second fit.
  std::vector<double> r, beta;
  explicit Fixture(morvane::test::Problem problem)
      : pr(std::move(problem)), r(pr.r), beta(pr.beta) {}
  // A view of pr.X rather than a copy, so it must not outlive the fixture.
  matrix_view X() const { return matrix_view(pr.X, pr.n, pr.p); }
};

// Problems for the helpers: an ordinary one, one whose NaN in X makes NaN
// coefficients (ignored by the stopping rule) and one with no rows (0/0).
std::vector<Fixture> problems() {
  // Seeded anew on each call, so every stopping rule meets the same problems.
  morvane::test::Rng rng(11);
  std::vector<Fixture> out;
  out.emplace_back(morvane::test::standardised(rng, 40, 9, 3));
  auto with_nan = morvane::test::standardised(rng, 20, 4, 2);
  with_nan.X[25] = NAN;  // row 5 of column 1
  out.emplace_back(with_nan);
  morvane::test::Problem no_rows;
  no_rows.p = 3;
  // Wlasso sees t == 0 here and sets each coefficient to +0.0, so starting from 0.5 gives a first
  // change of 0.5 and a second of 0. The unweighted lasso gets NaN from the same input.
  no_rows.beta.assign(3, 0.5);
  no_rows.lambdas.assign(3, 0.1);
  out.emplace_back(no_rows);
  return out;
}

TEST(CppApi, SameBitsAsTheCCall) {
  for (const Stopping &s : stoppings) {
    // Taken by value because the fits write into f.
    for (Fixture f : problems()) {
      SCOPED_TRACE(s.name);
      auto r = f.r, beta = f.beta;
      const double lambda = 0.05;
      ::lasso(r.data(), f.pr.X.data(), nullptr, beta.data(), &f.pr.p, &f.pr.n, &lambda, &s.maxit,
              &s.tol);
      morvane::lasso(f.X(), f.r, f.beta, lambda, s.maxit, s.tol);
      // Bits are compared rather than values because NaN coefficients would be unequal to
      // themselves under ==.
      EXPECT_TRUE(same_bits(f.beta, beta) && same_bits(f.r, r)) << "lasso";

      // The lasso calls have overwritten both pairs of buffers; the weighted fits must start from
      // the problem's own values again, not from a fitted state.
      f.r = r = f.pr.r;
      f.beta = beta = f.pr.beta;
      ::Wlasso(f.pr.w.data(), r.data(), f.pr.X.data(), nullptr, beta.data(), &f.pr.p, &f.pr.n,
               f.pr.lambdas.data(), &s.maxit, &s.tol);
      morvane::wlasso(f.X(), f.pr.w, f.r, f.beta, f.pr.lambdas, s.maxit, s.tol);
      EXPECT_TRUE(same_bits(f.beta, beta) && same_bits(f.r, r)) << "wlasso";
    }
  }
}

// Left out, maxit and tol are 1000 and 1e-7 in every host: the bits of the C
// call with those values, the same number of sweeps for the reporting helpers.
TEST(CppApi, DefaultsAreMaxit1000AndTol1e7) {
  const int maxit = 1000;
  const double tol = 1e-7, lambda = 0.01;
  morvane::test::Rng rng(5);
  Fixture f(morvane::test::standardised(rng, 30, 6, 4));
  // One copy per C++ call, since each updates r and beta in place; f itself stays unfitted and
  // supplies the shared weights and penalties.
  Fixture plain = f, weighted = f, plain_reported = f, weighted_reported = f;
  auto r = f.r, beta = f.beta, wr = f.r, wbeta = f.beta;
  ::lasso(r.data(), f.pr.X.data(), nullptr, beta.data(), &f.pr.p, &f.pr.n, &lambda, &maxit, &tol);
  ::Wlasso(f.pr.w.data(), wr.data(), f.pr.X.data(), nullptr, wbeta.data(), &f.pr.p, &f.pr.n,
           f.pr.lambdas.data(), &maxit, &tol);

  morvane::lasso(plain.X(), plain.r, plain.beta, lambda);
  morvane::wlasso(weighted.X(), f.pr.w, weighted.r, weighted.beta, f.pr.lambdas);
  morvane::lasso_with_report(plain_reported.X(), plain_reported.r, plain_reported.beta, lambda);
  morvane::wlasso_with_report(weighted_reported.X(), f.pr.w, weighted_reported.r,
                              weighted_reported.beta, f.pr.lambdas);
  EXPECT_TRUE(same_bits(plain.beta, beta) && same_bits(plain.r, r)) << "lasso";
  EXPECT_TRUE(same_bits(plain_reported.beta, beta)) << "lasso_with_report";
  EXPECT_TRUE(same_bits(weighted.beta, wbeta) && same_bits(weighted.r, wr)) << "wlasso";
  EXPECT_TRUE(same_bits(weighted_reported.beta, wbeta)) << "wlasso_with_report";
  // Equal bits alone would not pin the defaults: a different cap or tolerance can stop at the same
  // sweep. The constants are therefore compared directly as well.
  EXPECT_EQ(morvane::default_maxit, maxit);
  EXPECT_EQ(morvane::default_tol, tol);
}

// One sweep at a time must give the bits and the sweep count of one call; the
// reported change must be what the stopping rule saw.
void expect_same_stop(bool weighted, const Stopping &s, Fixture f) {
  // The reference fit works on these copies, leaving f at the same starting point for the C++
  // helper.
  auto ref_r = f.r, ref_beta = f.beta;
  const double lambda = 0.05;
  const int ref_sweeps =
      morvane::test::ref_fit(weighted, f.pr.w.data(), ref_r.data(), f.pr.X.data(), ref_beta.data(),
                             f.pr.p, f.pr.n, weighted ? f.pr.lambdas.data() : &lambda, s.maxit, s.tol);
  const auto report = weighted ? morvane::wlasso_with_report(f.X(), f.pr.w, f.r, f.beta,
                                                             f.pr.lambdas, s.maxit, s.tol)
                               : morvane::lasso_with_report(f.X(), f.r, f.beta, lambda, s.maxit, s.tol);
  EXPECT_TRUE(same_bits(f.beta, ref_beta) && same_bits(f.r, ref_r));
  EXPECT_EQ(report.sweeps, ref_sweeps);
  // The stopping rule passes over NaN changes, so the reported maximum must be a number even where
  // coefficients are NaN.
  EXPECT_FALSE(std::isnan(report.max_change));
  // Uses >= because maxit 0 still makes one sweep: 1 >= 0 counts as the cap. A fit that converges
  // exactly on its last permitted sweep counts as capped too, and skips the check below.
  const bool stopped_by_cap = report.sweeps >= s.maxit;
  // Written as "not greater" instead of "at most" so that a NaN tol passes: both comparisons with
  // NaN are false.
  if (!stopped_by_cap) EXPECT_FALSE(report.max_change > s.tol) << report.max_change;
}

TEST(CppApi, SweepBySweepStopsLikeOneCall) {
  for (const Stopping &s : stoppings) {
    for (bool weighted : {false, true}) {
      int k = 0;
      for (Fixture f : problems()) {
        SCOPED_TRACE(std::string(s.name) + (weighted ? ", wlasso" : ", lasso") + ", problem " +
                     std::to_string(k++));
        expect_same_stop(weighted, s, f);
      }
    }
  }
}

// Each coefficient goes from 0.5 to NaN, so its change is NaN and is ignored, leaving the maximum
// at 0. As 0 > 0 is false, the fit ends after one sweep although the cap is 100.
TEST(CppApi, NaNCoefficientsDoNotKeepTheFitGoing) {
  // Index 2 relies on problems() adding the problem without rows last.
  Fixture f = problems()[2];  // no rows: every coefficient becomes 0/0
  const auto report = morvane::lasso_with_report(f.X(), f.r, f.beta, 0.1, 100, 0.0);
  EXPECT_EQ(report.sweeps, 1);
  EXPECT_EQ(report.max_change, 0.0);
  for (double b : f.beta) EXPECT_TRUE(std::isnan(b));
}

// ---- Bad input ----

// Valid arrays for n = 5, p = 3, plus one buffer to carve overlapping spans from.
struct Arrays {
  std::vector<double> X = std::vector<double>(15, 1.0), r = std::vector<double>(5, 2.0),
                      beta = std::vector<double>(3, 3.0), w = std::vector<double>(5, 1.0),
                      lambda = std::vector<double>(3, 0.1), shared = std::vector<double>(20, 4.0);
  // Covers shared as well, so a write through an overlapping span is noticed. The fill values
  // contain no NaN, so untouched arrays compare equal.
  bool operator==(const Arrays &) const = default;
};

// The arguments of one call as views into an Arrays object, which must outlive them. They start
// valid; a bad input then replaces one or more of them.
struct Args {
  matrix_view X;
  std::span<double> r, beta;
  std::span<const double> w, lambda;
  explicit Args(Arrays &a) : X(a.X, 5, 3), r(a.r), beta(a.beta), w(a.w), lambda(a.lambda) {}
};

struct Solver {
  // Also forms part of the expected message, so it must match the called function's name.
  const char *name;
  bool weighted;
  std::function<void(const Args &)> call;
};

const Solver solvers[] = {
    {"lasso", false, [](const Args &a) { morvane::lasso(a.X, a.r, a.beta, 0.1, 10, 1e-9); }},
    {"lasso_with_report", false,
     [](const Args &a) { morvane::lasso_with_report(a.X, a.r, a.beta, 0.1, 10, 1e-9); }},
    {"wlasso", true,
     [](const Args &a) { morvane::wlasso(a.X, a.w, a.r, a.beta, a.lambda, 10, 1e-9); }},
    {"wlasso_with_report", true,
     [](const Args &a) { morvane::wlasso_with_report(a.X, a.w, a.r, a.beta, a.lambda, 10, 1e-9); }},
};

struct BadInput {
  const char *what;
  // Set where the fault lies in w or lambda, which the unweighted solvers do not take.
  bool weighted_only;
  // Redirects or shortens views in Args; the Arrays parameter gives access to the shared buffer
  // for building overlaps.
  std::function<void(Arrays &, Args &)> spoil;
  const char *message;  // after "morvane::<solver>: "
};

// Each overlap case keeps the lengths valid, so that the overlap is the one thing to reject. The
// lambda case is cut to a single element, which also covers the singular "1 element" in the
// message.
const BadInput bad_inputs[] = {
    {"r too short", false, [](Arrays &, Args &a) { a.r = a.r.first(4); },
     "r has 4 elements but X has 5 rows (5 expected)"},
    {"beta too long", false, [](Arrays &s, Args &a) { a.beta = std::span(s.shared).first(4); },
     "beta has 4 elements but X has 3 columns (3 expected)"},
    {"r overlaps beta", false,
     [](Arrays &s, Args &a) {
       // r takes elements 0 to 4 and beta 4 to 6, so they share just element 4: an overlap of one
       // element must be enough.
       a.r = std::span(s.shared).first(5);
       a.beta = std::span(s.shared).subspan(4, 3);
     },
     "r overlaps beta"},
    {"beta inside X", false,
     [](Arrays &s, Args &a) {
       a.X = matrix_view(std::span(s.shared).first(15), 5, 3);
       // Elements 12 to 14 are the last three of X's 15, so beta lies wholly inside X without
       // starting at the same address.
       a.beta = std::span(s.shared).subspan(12, 3);
     },
     "beta overlaps X"},
    {"w too short", true, [](Arrays &, Args &a) { a.w = a.w.first(2); },
     "w has 2 elements but X has 5 rows (5 expected)"},
    {"lambda too short", true, [](Arrays &, Args &a) { a.lambda = a.lambda.first(1); },
     "lambda has 1 element but X has 3 columns (3 expected)"},
    {"r overlaps w", true,
     [](Arrays &s, Args &a) {
       a.r = std::span(s.shared).first(5);
       // w covers elements 2 to 6 and r 0 to 4, sharing 2 to 4.
       a.w = std::span(s.shared).subspan(2, 5);
     },
     "r overlaps w"},
    {"beta overlaps lambda", true,
     [](Arrays &s, Args &a) {
       // Full aliasing: the weighted rule reads lambda[j] at every visit, so writing beta here
       // would change the penalties during the fit.
       a.beta = std::span(s.shared).first(3);
       a.lambda = std::span(s.shared).first(3);
     },
     "beta overlaps lambda"},
};

TEST(CppApi, BadInputThrowsNamingTheArgumentAndWritesNothing) {
  for (const Solver &solver : solvers) {
    for (const BadInput &bad : bad_inputs) {
      // An unweighted solver would accept these arguments and throw nothing.
      if (bad.weighted_only && !solver.weighted) continue;
      SCOPED_TRACE(std::string(solver.name) + ": " + bad.what);
      Arrays arrays;
      Args args(arrays);
      bad.spoil(arrays, args);
      // Copied after spoil and before the call, so a difference can only come from the solver;
      // args still points into arrays, not into this copy.
      const Arrays before = arrays;
      try {
        solver.call(args);
        ADD_FAILURE() << "no exception";
      } catch (const std::invalid_argument &e) {
        // The whole text is compared, prefix included, so a reporting helper must name itself and
        // not the plain solver.
        EXPECT_EQ(std::string(e.what()), std::string("morvane::") + solver.name + ": " + bad.message);
      }
      EXPECT_TRUE(arrays == before) << "an array was written";
    }
  }
}

TEST(CppApi, MatrixViewChecksItsShape) {
  const std::vector<double> data(11);
  // In the two oversized cases the other dimension is 0, so the product is 0 and matches the empty
  // span; only the 32-bit limit is left to fail. 2^31 is the first row count past that limit.
  const struct {
    std::size_t size, rows, cols;
    const char *message;
  } cases[] = {
      {11, 3, 4, "morvane::matrix_view: X has 11 elements but the view has 3 rows x 4 columns "
                 "(12 expected)"},
      {0, std::size_t{1} << 31, 0,
       "morvane::matrix_view: 2147483648 rows do not fit a 32-bit count (at most 2147483647)"},
      {0, 0, std::size_t{1} << 32,
       "morvane::matrix_view: 4294967296 columns do not fit a 32-bit count (at most 2147483647)"},
  };
  for (const auto &c : cases) {
    try {
      (void)matrix_view(std::span(data).first(c.size), c.rows, c.cols);
      ADD_FAILURE() << "no exception for " << c.message;
    } catch (const std::invalid_argument &e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  const matrix_view X{std::span(data).first(10), 5, 2};
  // Row 1 of column 1 is at 1 + 1·5 = 6. Comparing addresses, not values, shows that the view
  // refers to data itself, whose elements are all 0.
  EXPECT_EQ(&X(1, 1), &data[6]);  // column-major, no copy
}

}  // namespace

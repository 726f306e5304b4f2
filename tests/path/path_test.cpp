// The path engine: screening against plain fits, KKT at every penalty by an
// independent check, the same bits for any thread count and build, folds,
// progress and cancel, bad input, edge cases and the C++ interface.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "engine/cv.hpp"
#include "engine/path.hpp"
#include "digest.hpp"
#include "engine/rules.hpp"
#include "morvane_path.hpp"
#include "path_problems.hpp"

namespace {

using morvane::test::correlated;
using morvane::test::PathProblem;
namespace mp = morvane::engine;

// One row of the test table: the problem's size and the four switches that options_for turns into
// engine options. The name also becomes a GoogleTest parameter name, so it must be unique and hold
// only letters, digits and underscores.
struct Variant {
  const char *name;
  int n, p;
  bool weights, penalty_factors, intercept, standardize;
};

// Read by both PathRules and digest_of_everything, so adding, removing or changing an entry also
// changes what goes into the recorded digest.
const Variant variants[] = {
    {"defaults_wide", 40, 300, false, false, true, true},
    {"defaults_tall", 200, 12, false, false, true, true},
    {"weights", 60, 80, true, false, true, true},
    {"penalty_factors_and_an_unpenalised_column", 60, 80, false, true, true, true},
    {"no_intercept", 60, 80, true, false, false, true},
    {"not_standardised", 60, 80, true, true, true, false},
};

// The C options of a variant; arrays live in `keep`.
morvane_path_options options_for(const Variant &v, const PathProblem &pr, std::vector<double> &pf) {
  morvane_path_options o;
  // The size tells the library how much of the struct this caller knows. It must run first,
  // because it fills in the defaults that the lines below override.
  morvane_path_options_init(&o, sizeof o);
  // Tight enough that two fits reaching the optimum by different routes agree to the 1e-6 that
  // PathRules allows.
  o.tol = 1e-16;
  o.n_lambdas = 30;
  if (v.weights) o.weights = pr.w.data();
  if (v.penalty_factors) {
    // The options keep a raw pointer into pf, as they do into pr.w, so the caller must hold both
    // for as long as it uses them. Without penalty factors pf is left as it came.
    pf.assign(v.p, 1.0);
    // Factors cycle through 0.5, 1.5 and 2.5 by column: columns 0 and 3 get 0.5, column 2 gets
    // 2.5. Column 1 is then set to 0, which leaves it unpenalised at every penalty.
    for (int j = 0; j < v.p; ++j) pf[j] = 0.5 + (j % 3);
    pf[1] = 0.0;
    o.penalty_factor = pf.data();
  }
  o.intercept = v.intercept;
  o.standardize = v.standardize;
  return o;
}

// Calls the engine directly instead of through the public interface, because a caller can then
// hand in Settings with screening switched off.
mp::Path fit(const PathProblem &pr, const mp::Settings &s) {
  const mp::Data data{pr.X.data(), pr.n, pr.p, pr.y.data()};
  // data carries raw pointers into pr, so pr has to outlive the design built here.
  const mp::Design design(data, s, mp::all_rows(pr.n));
  mp::Path path;
  const mp::Cancellation never;
  // Progress is ignored and the cancellation is left unset, so the fit runs to its end.
  mp::fit_path(design, s, never, [](std::int64_t) {}, path);
  return path;
}

// Spreads the stored (column, value) pairs over a vector of p zeros, so that two fits with
// different sets of non-zeros can be compared column by column. Each stored index must be below p.
std::vector<double> dense(const mp::Fit &fit, int p) {
  std::vector<double> beta(p, 0.0);
  for (auto [j, b] : fit.coef) beta[j] = b;
  return beta;
}

// KKT on X's scale, from the returned coefficients alone, in long double:
// g_j = Σ w (x_j − x̄_j) r / Σ w (x̄_j = 0 without intercept) must be
// λ·pf_j·sd_j·sign(β_j) where β_j ≠ 0 and at most that in size where β_j = 0
// (sd_j the column's centred standard deviation if standardised, else 1).
void expect_kkt(const PathProblem &pr, const Variant &v, const mp::Settings &s, const mp::Fit &fit) {
  const auto beta = dense(fit, pr.p);
  std::vector<long double> r(pr.n);
  long double sw = 0;
  for (int i = 0; i < pr.n; ++i) {
    // The residuals are rebuilt from X, the intercept and the coefficients, so an error in
    // residuals the engine keeps while fitting cannot hide here.
    long double pred = fit.intercept[0];
    for (int j = 0; j < pr.p; ++j) pred += (long double)pr.X[i + (std::size_t)j * pr.n] * beta[j];
    r[i] = pr.y[i] - pred;
    // Every weighted sum below is divided by this total, so the check holds whether or not the
    // settings' weights have been normalised.
    sw += s.weights[i];
  }
  long double worst = 0, scale_of_bounds = 0;
  for (int j = 0; j < pr.p; ++j) {
    const double *x = &pr.X[(std::size_t)j * pr.n];
    long double mean = 0, ss = 0, g = 0;
    for (int i = 0; i < pr.n; ++i) mean += s.weights[i] * x[i] / sw;
    // Needs its own pass, since the mean must be complete first. The spread is taken about the
    // mean even without an intercept; just the gradient below then uses an uncentred column.
    for (int i = 0; i < pr.n; ++i) ss += s.weights[i] * (x[i] - mean) * (x[i] - mean) / sw;
    const long double centre = v.intercept ? mean : 0.0L;
    for (int i = 0; i < pr.n; ++i) g += s.weights[i] * (x[i] - centre) * r[i] / sw;
    // The largest gradient a zero coefficient may have. For an unpenalised column it is 0, and
    // then both cases below ask for a gradient of zero.
    const long double bound = fit.lambda * s.penalty_factor[j] * (v.standardize ? std::sqrt(ss) : 1.0L);
    scale_of_bounds = std::max(scale_of_bounds, bound);
    // With a bound of 0.2, a negative coefficient needs g = -0.2 exactly. A zero coefficient
    // passes with g = 0.15, since max(0, -0.05) is 0, while g = 0.25 is a violation of 0.05.
    const long double violation = beta[j] != 0 ? std::fabs(g - std::copysign(bound, (long double)beta[j]))
                                               : std::max(0.0L, std::fabs(g) - bound);
    worst = std::max(worst, violation);
  }
  // The limit is relative to the largest bound of this fit. The 1e-12 keeps it above zero when
  // lambda, and with it every bound, is 0.
  EXPECT_LE((double)worst, 1e-5 * (double)scale_of_bounds + 1e-12) << v.name << " at lambda " << fit.lambda;
}

// Holds no state of its own; each test builds its problem afresh from the Variant it gets by
// GetParam.
class PathRules : public ::testing::TestWithParam<Variant> {};

// The screened path equals the plain one (every column swept at every
// penalty) and satisfies the KKT conditions on every column at every penalty.
TEST_P(PathRules, ScreeningChangesNothingAndEveryFitIsOptimal) {
  const Variant v = GetParam();
  const PathProblem pr = correlated(17, v.n, v.p);
  std::vector<double> pf;
  // The options point into pf and pr, which is why both are declared before them.
  const morvane_path_options o = options_for(v, pr, pf);
  // The declarators are initialised left to right, so plain is a copy of the finished screened
  // settings and differs in the screening switch alone.
  mp::Settings screened = mp::settings_of(v.n, v.p, &o), plain = screened;
  plain.screening = false;
  const mp::Path a = fit(pr, screened), b = fit(pr, plain);
  // Must stop the test on a mismatch, because the loop below indexes both paths with the same m.
  ASSERT_EQ(a.fits.size(), b.fits.size());
  // A path that ended after a few fits would pass the loop below while testing little.
  ASSERT_GT(a.fits.size(), 5u);
  for (std::size_t m = 0; m < a.fits.size(); ++m) {
    const auto x = dense(a.fits[m], v.p), y = dense(b.fits[m], v.p);
    // Starting at 1 makes the tolerance absolute, 1e-6, for small coefficients and relative to the
    // largest plain one above that. With a largest coefficient of 20 it is 2e-5.
    double largest = 1.0;
    for (double c : y) largest = std::max(largest, std::fabs(c));
    for (int j = 0; j < v.p; ++j) EXPECT_NEAR(x[j], y[j], 1e-6 * largest) << v.name << " fit " << m << " j " << j;
    EXPECT_TRUE(a.fits[m].converged);
    // These are the engine's own certificates. expect_kkt then checks optimality without relying
    // on them, and the absolute value also catches a gap that is far below zero.
    EXPECT_LT(a.fits[m].kkt, 1e-4);
    EXPECT_LT(std::fabs(a.fits[m].gap), 1e-6);
    expect_kkt(pr, v, screened, a.fits[m]);
  }
  // The first penalty is the largest, where each penalised coefficient is still zero. Any column
  // present there must therefore have a penalty factor of 0.
  for (auto [j, b] : a.fits.front().coef)
    EXPECT_EQ(screened.penalty_factor[j], 0.0) << v.name << ": " << j << " entered at lambda_max, " << b;
}

INSTANTIATE_TEST_SUITE_P(Variants, PathRules, ::testing::ValuesIn(variants),
                         [](const auto &info) { return std::string(info.param.name); });

using morvane::test::Digest;

// One digest of paths and cross-validations over every variant; the
// cross-validations are also compared across thread counts here.
std::uint64_t digest_of_everything() {
  // Gathers, for each variant, the path and then the hash of its cross-validation into one running
  // digest.
  Digest d;
  for (const Variant &v : variants) {
    const PathProblem pr = correlated(5, v.n, v.p);
    std::vector<double> pf;
    morvane_path_options o = options_for(v, pr, pf);
    o.tol = 1e-7;
    const morvane::matrix_view X(pr.X, pr.n, pr.p);
    morvane::path_options po;
    // Empty spans stand for unweighted rows, so pr.w is passed on just for the variants that ask
    // for weights.
    po.weights = v.weights ? std::span<const double>(pr.w) : std::span<const double>();
    // Filled by options_for above, and empty for variants without penalty factors.
    po.penalty_factor = pf;
    po.intercept = v.intercept;
    po.standardize = v.standardize;
    po.gram = MORVANE_GRAM_OFF;  // the rows' sweeps, as recorded (GramPaths has its own digest)
    // The returned owner is a temporary that lives to the end of this statement, long enough for
    // the digest to read the path.
    d.add(*morvane::fit_path(X, pr.y, po));
    std::uint64_t first = 0;
    // The run on 1 thread must come first, as it sets the reference that the runs on 2 and 5
    // threads are compared with.
    for (int threads : {1, 2, 5}) {
      Digest one;
      one.add(*morvane::cv_path(X, pr.y, po, {.n_folds = 5, .seed = 11, .n_threads = threads}));
      if (threads == 1) first = one.h;
      EXPECT_EQ(one.h, first) << v.name << ": " << threads << " threads";
    }
    // One hash stands for all three runs. A difference between thread counts is thus reported by
    // variant and count above, apart from a change in the recorded digest.
    d.add(&first, sizeof first);
  }
  return d.h;
}

TEST(PathDigest, SameBitsOnEveryBuildAndThreadCount) {
  // Recorded once; every build (gcc, clang, -O3 -march=native, sanitizers)
  // must reproduce it.
  constexpr std::uint64_t expected = 0x4f32b401e16c87a1ull;
  // Compares exact bits, so a change in the last place of a single hashed result fails here. The
  // message prints the new value in hex, the form the constant is written in.
  const std::uint64_t got = digest_of_everything();
  EXPECT_EQ(got, expected) << std::hex << "digest 0x" << got;
}

TEST(Folds, BalancedDeterministicAndUsedByCrossValidation) {
  std::vector<std::int32_t> ids(103), again(103), other(103);
  // The same seed must give the same folds and seed 8 different ones. With 103 rows in 10 folds,
  // three folds hold 11 rows and seven hold 10: 33 + 70 = 103.
  ASSERT_EQ(morvane_assign_folds(103, 10, 7, ids.data()), MORVANE_OK);
  ASSERT_EQ(morvane_assign_folds(103, 10, 7, again.data()), MORVANE_OK);
  ASSERT_EQ(morvane_assign_folds(103, 10, 8, other.data()), MORVANE_OK);
  EXPECT_EQ(ids, again);
  EXPECT_NE(ids, other);
  std::vector<int> size(10, 0);
  // The checked access throws for a fold outside 0 to 9, so this line tests the range of the ids
  // as well as counting them.
  for (auto f : ids) ++size.at(f);
  for (int s : size) EXPECT_TRUE(s == 10 || s == 11);

  const PathProblem pr = correlated(3, 103, 20);
  // Same row count, fold count and seed as above, so the cross-validation must report the very ids
  // that morvane_assign_folds gave.
  auto cv = morvane::cv_path(morvane::matrix_view(pr.X, pr.n, pr.p), pr.y, {}, {.n_folds = 10, .seed = 7});
  EXPECT_TRUE(std::equal(ids.begin(), ids.end(), cv->fold_ids));
  std::vector<std::int32_t> mine(103);
  // The ids run from 0 to 3 and no fold count is passed with them, so the count of 4 has to come
  // from the ids themselves.
  for (int i = 0; i < 103; ++i) mine[i] = i % 4;
  auto given = morvane::cv_path(morvane::matrix_view(pr.X, pr.n, pr.p), pr.y, {}, {.fold_ids = mine});
  EXPECT_EQ(given->n_folds, 4);
  EXPECT_TRUE(std::equal(mine.begin(), mine.end(), given->fold_ids));
  // Penalties descend along the path, so a smaller index means a larger penalty: the
  // one-standard-error choice is at least as strongly penalised as the minimum.
  EXPECT_LE(given->index_1se, given->index_min);
  EXPECT_LE(given->cv_mean[given->index_min], given->cv_mean[0]);
}

// Progress comes on the calling thread with growing counts; a false from it
// or a set cancel flag ends the call with CANCELLED and writes nothing.
TEST(ProgressAndCancel, OnTheCallingThreadAndNothingWrittenWhenCancelled) {
  const PathProblem pr = correlated(9, 60, 50);
  const morvane::matrix_view X(pr.X, pr.n, pr.p);
  for (int threads : {1, 4}) {
    for (bool use_cv : {false, true}) {
      // Reset for each run. Starting last at 0 makes the first report count at least one finished
      // piece of work.
      std::int64_t calls = 0, last = 0;
      bool on_caller = true;
      const auto caller = std::this_thread::get_id();
      morvane::path_options o;
      o.progress = [&](const morvane_progress &p) {
        // Once false this stays false, so a single report from a worker thread is enough to fail
        // the run.
        on_caller = on_caller && std::this_thread::get_id() == caller;
        EXPECT_GT(p.done, last);
        EXPECT_LE(p.done, p.total);
        last = p.done;
        // The first two calls return true and the third returns false, since 3 < 3 does not hold.
        // The count must then stay at exactly 3: nothing may report after the refusal.
        return ++calls < 3;
      };
      auto run = [&] {
        if (use_cv) morvane::cv_path(X, pr.y, o, {.n_folds = 5, .n_threads = threads});
        else morvane::fit_path(X, pr.y, o);
      };
      EXPECT_THROW(run(), morvane::cancelled);
      EXPECT_EQ(calls, 3);
      EXPECT_TRUE(on_caller);
    }
  }
  // Set before the call starts, so the cancellation is tested without any progress callback.
  const int flag = 1;
  morvane_path_options o;
  morvane_path_options_init(&o, sizeof o);
  o.cancel = &flag;
  // A marker address that is compared but not dereferenced. Unlike null, it shows that a failing
  // call did not even clear the output.
  morvane_path *out = reinterpret_cast<morvane_path *>(0x1);
  EXPECT_EQ(morvane_fit_path(pr.X.data(), pr.n, pr.p, pr.y.data(), &o, &out), MORVANE_CANCELLED);
  EXPECT_EQ(out, reinterpret_cast<morvane_path *>(0x1));
}

// One way to spoil a valid call. spoil gets every argument by reference, and it also points the
// options at w, pf or grid where its case needs them; otherwise the defaults stay. Setting run_cv
// marks a fault that only the cross-validation's own options can hold.
struct BadInput {
  const char *name;
  const char *message;  // a part of the error message
  void (*spoil)(std::vector<double> &X, std::vector<double> &y, std::vector<double> &w,
                std::vector<double> &pf, std::vector<double> &grid, morvane_path_options &o,
                morvane_cv_options &cv, std::int64_t &n, std::int64_t &p, bool &run_cv);
};

// At namespace scope so that the table's lambdas can use it without a capture; a lambda with
// captures would not convert to the plain function pointer in BadInput.
const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

// The sizes are spoiled without resizing the arrays, so n = 2^32 must be refused before X is read:
// it holds 30 rows. The scale cases use 1e160 and 1e-160 because squares decide there: 1e320
// overflows a double, and 1e-320 is below its smallest normal value. More folds than rows means 31
// folds for 30 rows.
const BadInput bad_inputs[] = {
    {"nan_in_X", "X[3, 2]", [](auto &X, auto &, auto &, auto &, auto &, auto &, auto &, auto &n, auto &, bool &) { X[3 + 2 * n] = nan; }},
    {"inf_in_y", "y[5]", [](auto &, auto &y, auto &, auto &, auto &, auto &, auto &, auto &, auto &, bool &) { y[5] = inf; }},
    {"nan_weight", "weights[0]", [](auto &, auto &, auto &w, auto &, auto &, auto &o, auto &, auto &, auto &, bool &) { w[0] = nan; o.weights = w.data(); }},
    {"negative_weight", "weights[4] = -1 is negative", [](auto &, auto &, auto &w, auto &, auto &, auto &o, auto &, auto &, auto &, bool &) { w[4] = -1; o.weights = w.data(); }},
    {"all_zero_weights", "weights are all zero", [](auto &, auto &, auto &w, auto &, auto &, auto &o, auto &, auto &, auto &, bool &) { w.assign(w.size(), 0.0); o.weights = w.data(); }},
    {"one_row", "n = 1", [](auto &, auto &, auto &, auto &, auto &, auto &, auto &, auto &n, auto &, bool &) { n = 1; }},
    {"no_column", "p = 0", [](auto &, auto &, auto &, auto &, auto &, auto &, auto &, auto &, auto &p, bool &) { p = 0; }},
    {"rows_over_32_bits", "n = 4294967296 does not fit", [](auto &, auto &, auto &, auto &, auto &, auto &, auto &, auto &n, auto &, bool &) { n = std::int64_t{1} << 32; }},
    {"grid_not_decreasing", "lambdas[1] = 2 does not decrease", [](auto &, auto &, auto &, auto &, auto &g, auto &o, auto &, auto &, auto &, bool &) { g = {1.0, 2.0}; o.lambdas = g.data(); o.n_lambdas = 2; }},
    {"negative_grid", "lambdas[1] = -0.5 is negative", [](auto &, auto &, auto &, auto &, auto &g, auto &o, auto &, auto &, auto &, bool &) { g = {1.0, -0.5}; o.lambdas = g.data(); o.n_lambdas = 2; }},
    {"negative_penalty_factor", "penalty_factor[2]", [](auto &, auto &, auto &, auto &pf, auto &, auto &o, auto &, auto &, auto &, bool &) { pf[2] = -1; o.penalty_factor = pf.data(); }},
    {"zero_penalty_factors", "penalty_factor are all zero", [](auto &, auto &, auto &, auto &pf, auto &, auto &o, auto &, auto &, auto &, bool &) { pf.assign(pf.size(), 0.0); o.penalty_factor = pf.data(); }},
    {"ratio_out_of_range", "lambda_min_ratio", [](auto &, auto &, auto &, auto &, auto &, auto &o, auto &, auto &, auto &, bool &) { o.lambda_min_ratio = 1.5; }},
    {"tol_zero", "tol", [](auto &, auto &, auto &, auto &, auto &, auto &o, auto &, auto &, auto &, bool &) { o.tol = 0; }},
    {"max_sweeps_zero", "max_sweeps", [](auto &, auto &, auto &, auto &, auto &, auto &o, auto &, auto &, auto &, bool &) { o.max_sweeps = 0; }},
    {"negative_working_memory", "working_memory = -1: need 0", [](auto &, auto &, auto &, auto &, auto &, auto &o, auto &, auto &, auto &, bool &) { o.working_memory = -1; }},
    {"working_memory_under_a_column", "working_memory = 100 bytes cannot hold", [](auto &, auto &, auto &, auto &, auto &, auto &o, auto &, auto &, auto &, bool &) { o.working_memory = 100; }},
    {"huge_column", "column 2 of X is too large to standardise", [](auto &X, auto &, auto &, auto &, auto &, auto &, auto &, auto &n, auto &, bool &) { for (int i = 0; i < n; ++i) X[i + 2 * n] *= 1e160; }},
    {"tiny_column", "column 1 of X varies too little to standardise", [](auto &X, auto &, auto &, auto &, auto &, auto &, auto &, auto &n, auto &, bool &) { for (int i = 0; i < n; ++i) X[i + n] *= 1e-160; }},
    {"huge_y", "y is too large to standardise", [](auto &, auto &y, auto &, auto &, auto &, auto &, auto &, auto &, auto &, bool &) { for (double &v : y) v *= 1e160; }},
    {"two_folds", "n_folds = 2", [](auto &, auto &, auto &, auto &, auto &, auto &, auto &cv, auto &, auto &, bool &c) { cv.n_folds = 2; c = true; }},
    {"more_folds_than_rows", "n_folds = 31", [](auto &, auto &, auto &, auto &, auto &, auto &, auto &cv, auto &, auto &, bool &c) { cv.n_folds = 31; c = true; }},
};

class BadInputs : public ::testing::TestWithParam<BadInput> {};

TEST_P(BadInputs, RejectedWithTheArgumentNamedAndNothingWritten) {
  const BadInput &bad = GetParam();
  PathProblem pr = correlated(1, 30, 6);
  std::vector<double> pf(6, 1.0), grid;
  morvane_path_options o;
  morvane_path_options_init(&o, sizeof o);
  morvane_cv_options cv;
  morvane_cv_options_init(&cv, sizeof cv);
  // 64-bit copies, so a case can pass a size that the int fields of PathProblem could not hold.
  std::int64_t n = pr.n, p = pr.p;
  bool run_cv = false;
  bad.spoil(pr.X, pr.y, pr.w, pf, grid, o, cv, n, p, run_cv);
  // A usual case runs the plain path first and the cross-validation second, as both must refuse
  // it. With run_cv set both rounds are cross-validations, since the plain path takes no fold
  // options.
  for (bool as_cv : {run_cv, true}) {
    void *sentinel = reinterpret_cast<void *>(0x1);
    morvane_status status;
    if (as_cv) {
      auto *out = static_cast<morvane_cv *>(sentinel);
      status = morvane_cv_path(pr.X.data(), n, p, pr.y.data(), &o, &cv, &out);
      EXPECT_EQ(out, sentinel);
    } else {
      auto *out = static_cast<morvane_path *>(sentinel);
      status = morvane_fit_path(pr.X.data(), n, p, pr.y.data(), &o, &out);
      EXPECT_EQ(out, sentinel);
    }
    EXPECT_EQ(status, MORVANE_INVALID_ARGUMENT) << bad.name;
    // Looks for the expected part anywhere in the message, so the table need not repeat its full
    // wording.
    EXPECT_NE(std::string(morvane_last_error()).find(bad.message), std::string::npos)
        << bad.name << ": " << morvane_last_error();
  }
}

INSTANTIATE_TEST_SUITE_P(Table, BadInputs, ::testing::ValuesIn(bad_inputs),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(FoldIds, OutOfRangeOrUnusedAreRejected) {
  const PathProblem pr = correlated(1, 30, 6);
  const morvane::matrix_view X(pr.X, pr.n, pr.p);
  std::vector<std::int32_t> ids(30);
  // Valid to begin with, folds 0 to 3; each check below then breaks one thing.
  for (int i = 0; i < 30; ++i) ids[i] = i % 4;
  ids[7] = -1;
  EXPECT_THROW(morvane::cv_path(X, pr.y, {}, {.fold_ids = ids}), std::invalid_argument);
  ids[7] = 5;  // fold 4 unused
  EXPECT_THROW(morvane::cv_path(X, pr.y, {}, {.fold_ids = ids}), std::invalid_argument);
  EXPECT_THROW(morvane::cv_path(X, pr.y, {}, {.fold_ids = std::span(ids).first(10)}), std::invalid_argument);
  EXPECT_THROW(morvane::fit_path(X, std::span(pr.y).first(29)), std::invalid_argument);
}

TEST(Edges, ConstantColumnsConstantYSweepCapAndGridAboveLambdaMax) {
  PathProblem pr = correlated(2, 50, 8);
  // A column without variance cannot be scaled to unit spread, so it must stay out of every fit
  // below.
  for (int i = 0; i < 50; ++i) pr.X[i + 3 * 50] = 4.25;
  const morvane::matrix_view X(pr.X, pr.n, pr.p);
  // With early stopping off all 100 default penalties are fitted, down to one small enough for
  // every usable column to enter.
  auto path = morvane::fit_path(X, pr.y, {.lambda_min_ratio = 1e-4, .early_stop = false});
  EXPECT_EQ(path->n_fits, 100);
  // coef_start has one entry more than there are fits, and the last one is the total number of
  // stored coefficients. The loop thus covers the indices of the whole path.
  for (std::int64_t k = 0; k < path->coef_start[path->n_fits]; ++k) EXPECT_NE(path->coef_index[k], 3);
  // Eight columns less the constant one.
  EXPECT_EQ(path->df[path->n_fits - 1], 7);

  // A constant response leaves nothing to explain, so the largest useful penalty is 0 and the path
  // shrinks to one fit: no coefficients, and the constant itself as intercept.
  std::vector<double> y(50, 2.5);
  auto flat = morvane::fit_path(X, y);
  ASSERT_EQ(flat->n_fits, 1);
  EXPECT_EQ(flat->lambda[0], 0.0);
  EXPECT_EQ(flat->df[0], 0);
  EXPECT_EQ(flat->intercept[0], 2.5);

  // A sweep cap too small for the fit is reported, with honest certificates.
  auto capped = morvane::fit_path(X, pr.y, {.n_lambdas = 10, .max_sweeps = 1});
  int unconverged = 0;
  for (std::int64_t m = 0; m < capped->n_fits; ++m) {
    unconverged += capped->converged[m] == 0;
    // A fit that gave up must say so in its certificate too: its reported KKT violation has to
    // stay visibly above zero.
    if (capped->converged[m] == 0) EXPECT_GT(capped->kkt[m], 1e-6);
    EXPECT_LE(capped->sweeps[m], 1);
  }
  EXPECT_GT(unconverged, 0);

  // A descending grid, as the engine requires, that lies wholly above the point where the first
  // column enters. Both fits must be empty.
  const double above[] = {2 * path->lambda_max, 1.5 * path->lambda_max};
  auto zero = morvane::fit_path(X, pr.y, {.lambdas = above});
  EXPECT_EQ(zero->df[0] + zero->df[1], 0);
}

// coef at a grid penalty is that fit; between two it mixes them linearly in
// λ; beyond the ends it is the end fit; predict is X·β + β₀.
// The error's parts name the argument and the element, and the message is
// composed from them as morvane_error documents.
TEST(ErrorParts, NameTheArgumentAndTheElement) {
  // The expected parts of one error. -1 marks a part that does not apply, and message is the
  // beginning of the composed text, not all of it.
  struct Case {
    const char *name, *argument;
    std::int64_t index, column, fold;
    const char *message;
  };
  const Case cases[] = {
      {"nan_in_X", "X", 3, 2, -1, "X[3, 2] = nan is not finite"},
      {"negative_weight", "weights", 4, -1, -1, "weights[4] = -1 is negative"},
      {"huge_column", "X", -1, 2, -1, "column 2 of X is too large to standardise"},
      {"empty_fold", "fold_ids", -1, -1, 2, "fold_ids leave fold 2 without rows"},
      {"fold_without_weight", "weights", -1, -1, 1, "weights are zero on every training row of fold 1"},
      {"options_size", "options", -1, -1, -1, "options has size 8"},
  };
  for (const Case &c : cases) {
    PathProblem pr = correlated(1, 30, 6);
    const std::string name = c.name;
    morvane_path_options o;
    morvane_path_options_init(&o, sizeof o);
    std::vector<std::int32_t> ids(30);
    // Valid folds 0 to 3, passed in every case, so that a case about X or the weights fails for
    // its own reason and not for its folds.
    for (int i = 0; i < 30; ++i) ids[i] = i % 4;
    if (name == "nan_in_X") pr.X[3 + 2 * 30] = nan;
    if (name == "negative_weight") pr.w[4] = -1, o.weights = pr.w.data();
    if (name == "huge_column") for (int i = 0; i < 30; ++i) pr.X[i + 2 * 30] *= 1e160;
    // Moves the rows of fold 2 into fold 3. The ids 0, 1 and 3 remain, so the highest id still
    // implies four folds and fold 2 is left empty.
    if (name == "empty_fold") for (auto &id : ids) id = id == 2 ? 3 : id;
    if (name == "fold_without_weight") {
      // All the weight lies in fold 1. When that fold is held out, every row left for training has
      // weight 0.
      for (int i = 0; i < 30; ++i) pr.w[i] = ids[i] == 1 ? 1.0 : 0.0;
      o.weights = pr.w.data();
    }
    // Set after the init call, which would otherwise overwrite it.
    if (name == "options_size") o.size = 8;
    morvane_cv_options cv;
    morvane_cv_options_init(&cv, sizeof cv);
    cv.fold_ids = ids.data();
    morvane_cv *out = nullptr;
    ASSERT_EQ(morvane_cv_path(pr.X.data(), 30, 6, pr.y.data(), &o, &cv, &out),
              MORVANE_INVALID_ARGUMENT) << c.name;
    morvane_error e;
    // Must be set before the call, since it tells the library how much of the struct it may write.
    e.size = sizeof e;
    morvane_last_error_info(&e);
    EXPECT_EQ(e.status, MORVANE_INVALID_ARGUMENT) << c.name;
    EXPECT_STREQ(e.argument, c.argument) << c.name;
    EXPECT_EQ(e.index, c.index) << c.name;
    EXPECT_EQ(e.column, c.column) << c.name;
    EXPECT_EQ(e.fold, c.fold) << c.name;
    EXPECT_STREQ(e.message, morvane_last_error()) << c.name;
    // Searching backwards from position 0 can match only at the very start, so this is a test for
    // a prefix.
    EXPECT_EQ(std::string(e.message).rfind(c.message, 0), 0u) << c.name << ": " << e.message;
    // The problem text keeps the placeholder, while the message above has the fold's number filled
    // in.
    if (c.fold >= 0) EXPECT_NE(std::string(e.problem).find("{fold}"), std::string::npos) << c.name;
  }
  // A caller that knows only part of morvane_error gets only that part.
  morvane_error partial;
  // The struct is declared to end just before argument. status lies before that point and is
  // filled from the last case's error, while the marker text must survive.
  partial.size = offsetof(morvane_error, argument);
  partial.argument = "untouched";
  morvane_last_error_info(&partial);
  EXPECT_EQ(partial.status, MORVANE_INVALID_ARGUMENT);
  EXPECT_STREQ(partial.argument, "untouched");
}

// The C++ options' defaults are the engine's, as its _init functions set them.
TEST(Defaults, TheCppOptionsAreTheEngines) {
  morvane_path_options c;
  morvane_path_options_init(&c, sizeof c);
  const morvane::path_options o;
  EXPECT_EQ(o.n_lambdas, c.n_lambdas);
  EXPECT_EQ(o.lambda_min_ratio, c.lambda_min_ratio);
  EXPECT_EQ(o.standardize, c.standardize != 0);
  EXPECT_EQ(o.intercept, c.intercept != 0);
  EXPECT_EQ(o.tol, c.tol);
  EXPECT_EQ(o.max_sweeps, c.max_sweeps);
  EXPECT_EQ(o.max_nonzero, c.max_nonzero);
  EXPECT_EQ(o.early_stop, c.early_stop != 0);
  EXPECT_EQ(o.family, c.family);
  EXPECT_EQ(o.alpha, c.alpha);
  // Optional arrays start out absent: null pointers and a zero count.
  EXPECT_EQ(c.offset, nullptr);
  EXPECT_EQ(c.n_exclude, 0);
  EXPECT_EQ(c.weights, nullptr);
  EXPECT_EQ(o.n_threads, c.n_threads);
  EXPECT_EQ(o.gram, c.gram);
  EXPECT_EQ(o.working_memory, c.working_memory);
  EXPECT_EQ(c.size, sizeof c);
  // Callers compiled before n_threads, gram or working_memory was added:
  // what lies past their struct is not read, and they get the defaults.
  const PathProblem pr = correlated(2, 30, 6);
  // The offset of a field, used as the size, describes a struct that ends just before that field.
  for (const std::size_t size : {offsetof(morvane_path_options, n_threads), offsetof(morvane_path_options, gram),
                                 offsetof(morvane_path_options, working_memory)}) {
    // Each field past the declared end gets a bad value, so reading it would show. For the size
    // that ends at gram, n_threads is still inside and keeps its default, while gram and
    // working_memory are spoiled. working_memory lies past the end in all three rounds.
    morvane_path_options older = c;
    older.size = size;
    if (size <= offsetof(morvane_path_options, n_threads)) older.n_threads = -5;
    if (size <= offsetof(morvane_path_options, gram)) older.gram = 77;
    older.working_memory = -5;
    morvane_path *before = nullptr, *now = nullptr;
    // A successful C call hands the path over to the caller, so both are released with
    // morvane_path_free once their digests are compared.
    ASSERT_EQ(morvane_fit_path(pr.X.data(), 30, 6, pr.y.data(), &older, &before), MORVANE_OK) << size;
    ASSERT_EQ(morvane_fit_path(pr.X.data(), 30, 6, pr.y.data(), &c, &now), MORVANE_OK) << size;
    morvane::test::Digest a, b;
    a.add(*before);
    b.add(*now);
    EXPECT_EQ(a.h, b.h) << size;
    morvane_path_free(before);
    morvane_path_free(now);
  }
  morvane_cv_options cc;
  morvane_cv_options_init(&cc, sizeof cc);
  const morvane::cv_options cv;
  EXPECT_EQ(cv.n_folds, cc.n_folds);
  EXPECT_EQ(cv.seed, cc.seed);
  EXPECT_EQ(cv.n_threads, cc.n_threads);
  EXPECT_EQ(cv.measure, cc.measure);
  EXPECT_EQ(cc.size, sizeof cc);
  // A caller compiled against a smaller struct is written only that far.
  unsigned char bytes[sizeof(morvane_path_options)];
  // A known pattern in every byte makes a write past the declared 24 bytes visible in the loop
  // below.
  std::memset(bytes, 0xA5, sizeof bytes);
  morvane_path_options_init(reinterpret_cast<morvane_path_options *>(bytes), 24);
  for (std::size_t k = 24; k < sizeof bytes; ++k) ASSERT_EQ(bytes[k], 0xA5) << k;
}

// coef and predict check the view of a path before they read through it.
TEST(FitsView, DamagedViewsAreRejectedByName) {
  const PathProblem pr = correlated(4, 40, 10);
  auto path = morvane::fit_path(morvane::matrix_view(pr.X, pr.n, pr.p), pr.y, {.n_lambdas = 8});
  // Copies of the view's arrays, because the cases damage them while the path keeps its own data
  // intact.
  std::vector<double> lambda(path->lambda, path->lambda + path->n_fits);
  std::vector<std::int64_t> start(path->coef_start, path->coef_start + path->n_fits + 1);
  const std::int64_t nnz = start.back();
  // The damage to the indices needs stored coefficients to work on.
  ASSERT_GT(nnz, 2);
  std::vector<std::int32_t> index(path->coef_index, path->coef_index + nnz);
  // spoil changes either the view's own fields or one of the three copied arrays, and argument is
  // the field that the error must then name.
  struct Case {
    const char *argument;
    void (*spoil)(morvane_fits &, std::vector<double> &, std::vector<std::int64_t> &,
                  std::vector<std::int32_t> &);
  };
  // Each entry breaks one rule: penalties strictly decrease, starts begin at 0 and do not fall,
  // and indices stay below n_features and ascend within a fit. Swapping two starts changes nothing
  // if they are equal, so one is added: 3 and 5 become 6 and 5, and 4 and 4 become 5 and 4.
  const Case cases[] = {
      {"fits", [](auto &f, auto &, auto &, auto &) { f.size = 4; }},
      {"fits.n_fits", [](auto &f, auto &, auto &, auto &) { f.n_fits = 0; }},
      {"fits.lambda", [](auto &, auto &l, auto &, auto &) { l[2] = l[1]; }},
      {"fits.coef_start", [](auto &, auto &, auto &s, auto &) { s[0] = 1; }},
      {"fits.coef_start", [](auto &, auto &, auto &s, auto &) { std::swap(s[3], s[4]); s[3] += 1; }},
      {"fits.coef_index", [](auto &f, auto &, auto &, auto &i) { i.back() = static_cast<std::int32_t>(f.n_features); }},
      {"fits.coef_index", [](auto &, auto &, auto &s, auto &i) {
         // Finds the first fit with at least two coefficients and swaps its first two indices.
         // Both remain valid columns, so their order is the one thing wrong.
         for (std::size_t m = 0; m + 1 < s.size(); ++m)
           if (s[m + 1] - s[m] >= 2) { std::swap(i[s[m]], i[s[m] + 1]); return; }
       }},
  };
  for (const Case &c : cases) {
    auto l = lambda;
    auto st = start;
    auto ix = index;
    morvane_fits f = morvane_fits_of(path.get());
    c.spoil(f, l, st, ix);
    // The arrays are attached after spoil has run, so each case starts from fresh copies and sees
    // no damage from the one before.
    f.lambda = l.data();
    f.coef_start = st.data();
    f.coef_index = ix.data();
    // Room for one intercept and ten coefficients, what a single penalty on this ten-column
    // problem would need.
    double b0, beta[10];
    const double s = 0.5 * lambda[1];
    EXPECT_EQ(morvane_coef(&f, &s, 1, &b0, beta), MORVANE_INVALID_ARGUMENT) << c.argument;
    morvane_error e;
    e.size = sizeof e;
    morvane_last_error_info(&e);
    EXPECT_STREQ(e.argument, c.argument) << morvane_last_error();
  }
}

TEST(CoefAndPredict, InterpolateInLambdaAsGlmnet) {
  const PathProblem pr = correlated(4, 40, 10);
  const morvane::matrix_view X(pr.X, pr.n, pr.p);
  auto path = morvane::fit_path(X, pr.y, {.n_lambdas = 20});
  const morvane_path &P = *path;
  const int m = 7;
  auto [b7, beta7] = morvane::coef(P, P.lambda[m]);
  auto [b8, beta8] = morvane::coef(P, P.lambda[m + 1]);
  // Exact equality is meant: at a penalty of the grid the stored fit must come back without any
  // rounding from interpolation.
  EXPECT_EQ(b7, P.intercept[m]);
  for (auto [j, v] : morvane::nonzero(P, m)) EXPECT_EQ(beta7[j], v);
  // Weights the two penalties as the fits should be weighted. With penalties 0.4 and 0.2 this is
  // 0.25, and (0.25 - 0.2) / (0.4 - 0.2) = 0.25 is the share of fit m.
  const double s = 0.25 * P.lambda[m] + 0.75 * P.lambda[m + 1];
  auto [bs, betas] = morvane::coef(P, s);
  for (int j = 0; j < 10; ++j) EXPECT_NEAR(betas[j], 0.25 * beta7[j] + 0.75 * beta8[j], 1e-12);
  EXPECT_NEAR(bs, 0.25 * b7 + 0.75 * b8, 1e-10);
  // Above the largest penalty there is nothing to mix with, so the first fit is returned
  // unchanged.
  auto [b_hi, beta_hi] = morvane::coef(P, 10 * P.lambda[0]);
  EXPECT_EQ(b_hi, P.intercept[0]);
  const double grid[] = {s, 0.0};
  // Predictions come penalty by penalty, so the first 40 values belong to s and are the ones
  // checked against the coefficients found above.
  const auto pred = morvane::predict(P, X, grid);
  for (int i = 0; i < 40; ++i) {
    double expect = bs;
    for (int j = 0; j < 10; ++j) expect += pr.X[i + 40 * j] * betas[j];
    EXPECT_NEAR(pred[i], expect, 1e-9);
  }
  EXPECT_THROW(morvane::coef(P, -1.0), std::invalid_argument);
  EXPECT_THROW(morvane::coef(P, nan), std::invalid_argument);
}

// A warm start at a fit's own solution needs only the sweeps that confirm it.
TEST(WarmStart, FromASolutionConfirmsIt) {
  const PathProblem pr = correlated(6, 60, 30);
  const morvane::matrix_view X(pr.X, pr.n, pr.p);
  auto path = morvane::fit_path(X, pr.y, {.n_lambdas = 30, .tol = 1e-12});
  // A grid of one penalty, so that no earlier fit of the same call can supply the starting point:
  // it has to come from initial_coef.
  const double lambda[] = {path->lambda[20]};
  auto [b0, start] = morvane::coef(*path, lambda[0]);
  auto again = morvane::fit_path(X, pr.y, {.lambdas = lambda, .tol = 1e-12, .initial_coef = start});
  // Allows at most two sweeps more than this fit took inside the full path.
  EXPECT_LT(again->sweeps[0], path->sweeps[20] + 3);
  auto [b1, beta] = morvane::coef(*again, lambda[0]);
  for (int j = 0; j < 30; ++j) EXPECT_NEAR(beta[j], start[j], 1e-5);
}

}  // namespace

namespace {

// The tolerance is relative to the null deviance: scaling y scales the whole
// path and nothing else, down to a response of size 1e-12.
TEST(Tolerance, MeansTheSameWhateverTheScaleOfY) {
  const PathProblem pr = correlated(12, 80, 40);
  const morvane::matrix_view X(pr.X, pr.n, pr.p);
  std::vector<double> tiny(pr.y);
  // Squares shrink by 1e-24, so an absolute tolerance would accept the starting point as converged
  // and leave the coefficients wrong.
  for (double &v : tiny) v *= 1e-12;
  auto a = morvane::fit_path(X, pr.y, {.n_lambdas = 30});
  auto b = morvane::fit_path(X, tiny, {.n_lambdas = 30});
  // The paths must also end at the same fit, so the rule that stops a path early has to be free of
  // scale too.
  ASSERT_EQ(a->n_fits, b->n_fits);
  for (std::int64_t m = 0; m < a->n_fits; ++m) {
    // A relative error of 1e-10 in the penalties.
    EXPECT_NEAR(b->lambda[m], 1e-12 * a->lambda[m], 1e-22 * a->lambda[m]);
    auto [a0, x] = morvane::coef(*a, a->lambda[m]);
    auto [b0, y] = morvane::coef(*b, b->lambda[m]);
    double largest = 0;
    for (double v : x) largest = std::max(largest, std::fabs(v));
    // Scales the tiny fit's coefficients back up before comparing. The last term leaves a positive
    // limit for a fit whose coefficients are all zero.
    for (int j = 0; j < pr.p; ++j) EXPECT_NEAR(1e12 * y[j], x[j], 1e-6 * largest + 1e-300) << m;
  }
}

}  // namespace

namespace {

// Many responses on one X: each path is its response's own fit, bit for bit,
// on any number of threads, the multinomial's classes counted per response;
// a bad response is named Y with its column, and nothing is written.
TEST(ManyResponses, EachPathIsItsResponsesOwnFitOnAnyThreads) {
  const PathProblem pr = correlated(21, 60, 25);
  const morvane::matrix_view X(pr.X, pr.n, pr.p);
  const int q = 5;
  std::vector<double> Y(static_cast<std::size_t>(pr.n) * q), classes(Y.size());
  std::vector<int> order(pr.n);
  for (int i = 0; i < pr.n; ++i) order[i] = i;
  // Row numbers sorted by y, so the classes below follow the response and the multinomial fits
  // have something to find.
  std::sort(order.begin(), order.end(), [&](int a, int b) { return pr.y[a] < pr.y[b]; });
  for (int r = 0; r < q; ++r)
    for (int k = 0; k < pr.n; ++k) {
      const int i = order[k];
      const std::size_t at = static_cast<std::size_t>(r) * pr.n + i;
      // Response 4 is constant, an edge case among ordinary ones. Each of the others mixes y with
      // a different column of X, so paths handed back in the wrong order would not match.
      Y[at] = r == 4 ? 2.5 : pr.y[i] * (r + 1) + pr.X[i + static_cast<std::size_t>(r) * pr.n];
      // Integer division splits the ranks evenly. For r = 1 there are 3 classes and n = 60: ranks
      // 0 to 19 give 0, ranks 20 to 39 give 1, and rank 59 gives 177 / 60 = 2.
      classes[at] = k * (2 + r % 3) / pr.n;  // 2, 3 or 4 classes by y's rank
    }
  for (const morvane_family family : {MORVANE_GAUSSIAN, MORVANE_MULTINOMIAL}) {
    const std::vector<double> &responses = family == MORVANE_GAUSSIAN ? Y : classes;
    morvane::path_options o{.n_lambdas = 10, .lambda_min_ratio = 0.05, .family = family};
    std::vector<std::uint64_t> alone;
    for (int r = 0; r < q; ++r) {
      morvane::test::Digest d;
      // Y is stored response by response, so response r is the stretch of n values starting at
      // r·n.
      d.add(*morvane::fit_path(X, std::span(responses).subspan(static_cast<std::size_t>(r) * pr.n, pr.n), o));
      alone.push_back(d.h);
    }
    for (const std::int64_t threads : {1, 3, 0}) {
      // Set after the separate fits are hashed, so those hashes serve as the reference for every
      // thread count.
      o.n_threads = threads;
      const auto paths = morvane::fit_paths(X, responses, o);
      ASSERT_EQ(paths.size(), static_cast<std::size_t>(q));
      for (int r = 0; r < q; ++r) {
        morvane::test::Digest together;
        together.add(*paths[r]);
        EXPECT_EQ(together.h, alone[r]) << family << " response " << r << ", " << threads << " threads";
      }
    }
  }
  // Row 7 of response 3, which the error must report as index 7 and column 3.
  Y[3 * pr.n + 7] = std::numeric_limits<double>::quiet_NaN();
  morvane_path *sentinel = reinterpret_cast<morvane_path *>(0x1);
  // Every slot holds the marker, so the check below covers the valid responses too: one bad
  // response must keep all the paths from being written.
  std::vector<morvane_path *> out(q, sentinel);
  ASSERT_EQ(morvane_fit_paths(pr.X.data(), pr.n, pr.p, Y.data(), q, nullptr, out.data()),
            MORVANE_INVALID_ARGUMENT);
  morvane_error e;
  e.size = sizeof e;
  morvane_last_error_info(&e);
  EXPECT_STREQ(e.argument, "Y");
  EXPECT_EQ(e.index, 7);
  EXPECT_EQ(e.column, 3);
  for (morvane_path *path : out) EXPECT_EQ(path, sentinel);
  EXPECT_EQ(morvane_fit_paths(pr.X.data(), pr.n, pr.p, Y.data(), 0, nullptr, out.data()),
            MORVANE_INVALID_ARGUMENT);
  EXPECT_STREQ(morvane_last_error(), "q = 0: need at least 1 response");
  // 61 values cannot be divided into responses of 60 rows.
  EXPECT_THROW(morvane::fit_paths(X, std::span<const double>(Y).first(pr.n + 1)), std::invalid_argument);
}

}  // namespace

namespace {

// A problem for the unweighted kernel: columns scaled to (1/n)·Σ x² = 1, and
// an all-zero column, which is standardised as it stands.
PathProblem standardised(std::uint64_t seed, int n, int p) {
  // The columns are scaled but not centred, since the kernel's condition concerns the mean square
  // alone.
  PathProblem pr = correlated(seed, n, p);
  for (int j = 0; j < p; ++j) {
    double *x = pr.X.data() + static_cast<std::size_t>(j) * n;
    double ss = 0.0;
    for (int i = 0; i < n; ++i) ss += x[i] * x[i];
    // Dividing by the root of the mean square brings it to 1: four values of 2 have ss = 16, so s
    // = 1 / sqrt(4) = 0.5 and each becomes 1. Column 1 is multiplied by 0 to make the all-zero
    // column.
    const double s = j == 1 ? 0.0 : 1.0 / std::sqrt(ss / n);
    for (int i = 0; i < n; ++i) x[i] *= s;
  }
  return pr;
}

}  // namespace

// The checked sweeps give the bits of one kernel call and count the sweeps as
// the C++ header's sweep-by-sweep report does.
TEST(KernelSweeps, SameBitsAsOneKernelCallAndTheSweepsCounted) {
  const PathProblem pr = standardised(3, 40, 7);
  // One penalty for each of the seven columns, used by the weighted kernel. The unweighted calls
  // pass the single penalty 0.05.
  const std::vector<double> lambdas{0.3, 0.0, 0.1, 0.2, 0.05, 0.4, 0.01};
  // Caps of 1 and 3 stop the sweeps before convergence and 1000 does not, which is what the
  // converged check at the end of the loop expects.
  for (int maxit : {1, 3, 1000}) {
    for (bool weighted : {false, true}) {
      // The kernels update residuals and coefficients in place, so each side needs its own copies.
      // With all coefficients zero the residual is y itself.
      std::vector<double> r1 = pr.y, r2 = pr.y, b1(7, 0.0), b2(7, 0.0);
      morvane_sweep_report report;
      morvane::sweep_report expected;
      const morvane::matrix_view X(pr.X, pr.n, pr.p);
      if (weighted) {
        ASSERT_EQ(morvane_wlasso_sweeps(pr.X.data(), 40, 7, pr.w.data(), r1.data(), b1.data(),
                                        lambdas.data(), maxit, 1e-9, &report), MORVANE_OK);
        expected = morvane::wlasso_with_report(X, pr.w, r2, b2, lambdas, maxit, 1e-9);
      } else {
        ASSERT_EQ(morvane_lasso_sweeps(pr.X.data(), 40, 7, r1.data(), b1.data(), 0.05, maxit,
                                       1e-9, 1, &report), MORVANE_OK) << morvane_last_error();
        expected = morvane::lasso_with_report(X, r2, b2, 0.05, maxit, 1e-9);
      }
      // Compares bytes, not values, so even 0.0 against -0.0 counts as a difference.
      EXPECT_EQ(std::memcmp(r1.data(), r2.data(), 40 * sizeof(double)), 0);
      EXPECT_EQ(std::memcmp(b1.data(), b2.data(), 7 * sizeof(double)), 0);
      EXPECT_EQ(report.sweeps, expected.sweeps);
      EXPECT_EQ(report.max_change, expected.max_change);
      EXPECT_EQ(report.converged, maxit == 1000) << maxit;
    }
  }
}

TEST(KernelSweeps, BadValuesRejectedWithTheArgumentNamedAndNothingWritten) {
  // Static, so that the captureless lambdas in the table below may use them.
  static constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
  static constexpr double kInf = std::numeric_limits<double>::infinity();
  // weighted picks the kernel to call. The unweighted one takes lambdas[0] as its single penalty,
  // which is why its messages show no index.
  struct Case {
    const char *name, *message;
    bool weighted;
    void (*spoil)(PathProblem &, std::vector<double> &lambdas, std::int64_t &n,
                  std::int64_t &maxit);
  };
  // Doubling a column with mean square 1 gives 4, the figure in the expected message. A NaN in X
  // is caught by the same check, because it turns the column's mean square into NaN.
  const Case cases[] = {
      {"no_rows", "n = 0", false, [](auto &, auto &, auto &n, auto &) { n = 0; }},
      {"no_rows_weighted", "n = 0", true, [](auto &, auto &, auto &n, auto &) { n = 0; }},
      {"negative_lambda", "lambda = -0.5", false, [](auto &, auto &l, auto &, auto &) { l[0] = -0.5; }},
      {"nan_lambda", "lambda = nan", false, [](auto &, auto &l, auto &, auto &) { l[0] = kNan; }},
      {"negative_lambda_j", "lambda[2] = -1 is negative", true, [](auto &, auto &l, auto &, auto &) { l[2] = -1; }},
      {"infinite_lambda_j", "lambda[1] = inf", true, [](auto &, auto &l, auto &, auto &) { l[1] = kInf; }},
      {"negative_weight", "w[4] = -1 is negative", true, [](auto &pr, auto &, auto &, auto &) { pr.w[4] = -1; }},
      {"nan_weight", "w[0] = nan", true, [](auto &pr, auto &, auto &, auto &) { pr.w[0] = kNan; }},
      {"maxit_over_32_bits", "maxit = 4294967296", false, [](auto &, auto &, auto &, auto &m) { m = std::int64_t{1} << 32; }},
      {"column_not_standardised", "column 2 of X is not standardised: (1/n)·Σ x² = 4",
       false, [](auto &pr, auto &, auto &, auto &) { for (int i = 0; i < pr.n; ++i) pr.X[i + 2 * pr.n] *= 2; }},
      {"nan_in_a_column", "column 0 of X is not standardised: (1/n)·Σ x² = nan",
       false, [](auto &pr, auto &, auto &, auto &) { pr.X[5] = kNan; }},
  };
  for (const Case &c : cases) {
    PathProblem pr = standardised(4, 30, 5);
    std::vector<double> lambdas(5, 0.1);
    std::int64_t n = pr.n, maxit = 100;
    c.spoil(pr, lambdas, n, maxit);
    // Coefficients of 0.25 instead of 0 make it visible if a failing call clears or updates them.
    std::vector<double> r = pr.y, beta(5, 0.25);
    // Marker values that a real report would not contain, used to show that the report is left
    // alone as well.
    morvane_sweep_report report{-7, -7.0, -7};
    const morvane_status status =
        c.weighted ? morvane_wlasso_sweeps(pr.X.data(), n, 5, pr.w.data(), r.data(), beta.data(),
                                           lambdas.data(), maxit, 1e-7, &report)
                   : morvane_lasso_sweeps(pr.X.data(), n, 5, r.data(), beta.data(), lambdas[0],
                                          maxit, 1e-7, 1, &report);
    EXPECT_EQ(status, MORVANE_INVALID_ARGUMENT) << c.name;
    EXPECT_NE(std::string(morvane_last_error()).find(c.message), std::string::npos)
        << c.name << ": " << morvane_last_error();
    EXPECT_EQ(r, pr.y) << c.name;
    EXPECT_EQ(beta, std::vector<double>(5, 0.25)) << c.name;
    EXPECT_EQ(report.sweeps, -7) << c.name;
  }
  // The scale check is the caller's to skip.
  PathProblem pr = standardised(4, 30, 5);
  // Scaling by 3 gives the non-zero columns a mean square of 9, which the check would refuse. The
  // 0 passed below in place of 1 switches that check off.
  for (double &v : pr.X) v *= 3.0;
  std::vector<double> r = pr.y, beta(5, 0.0);
  morvane_sweep_report report;
  EXPECT_EQ(morvane_lasso_sweeps(pr.X.data(), 30, 5, r.data(), beta.data(), 0.1, 100, 1e-7, 0,
                                 &report), MORVANE_OK);
}

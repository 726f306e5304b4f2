// Certificates that never lie: every fit's gap and KKT violation against an
// independent long-double certificate from its coefficients alone, the
// accuracy tol promises on a table of data sets, and the extremes (warm
// starts far off the data's scale, factors and weights at the ends of
// binary64, rows of weight 0, huge responses) answered right or refused by
// name.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "certificate.hpp"
#include "morvane_path.hpp"
#include "path_problems.hpp"

namespace {

using morvane::test::CertificateProblem;
using morvane::test::correlated;
using morvane::test::PathProblem;

struct Options {
  std::vector<double> weights, penalty_factor, lambdas, initial_coef;
  bool standardize = true, intercept = true;
  double tol = 1e-7;
  std::int64_t n_lambdas = 30;
};

morvane::path_ptr fit(const PathProblem &pr, const Options &o) {
  morvane::path_options po;
  po.weights = o.weights;
  po.penalty_factor = o.penalty_factor;
  po.lambdas = o.lambdas;
  po.initial_coef = o.initial_coef;
  po.standardize = o.standardize;
  po.intercept = o.intercept;
  po.tol = o.tol;
  po.n_lambdas = o.n_lambdas;
  return morvane::fit_path(morvane::matrix_view(pr.X, pr.n, pr.p), pr.y, po);
}

CertificateProblem problem_of(const PathProblem &pr, const Options &o) {
  return {pr.n, pr.p, pr.X.data(), pr.y.data(), o.weights, o.penalty_factor, o.standardize,
          o.intercept};
}

// Every converged fit is within tol of the optimum, and within its own
// reported gap: its objective, computed independently from its coefficients,
// is compared with that of a fit certified to 1e-13 on the same grid. Its
// reported KKT violation is never below the independent one.
void expect_certified(const PathProblem &pr, const Options &o, const morvane_path &path,
                      const std::string &what) {
  const CertificateProblem cp = problem_of(pr, o);
  Options tight = o;
  tight.tol = 1e-13;
  tight.lambdas.assign(path.lambda, path.lambda + path.n_fits);
  tight.initial_coef.clear();
  const auto reference = fit(pr, tight);
  for (std::int64_t m = 0; m < path.n_fits; ++m) {
    ASSERT_TRUE(path.converged[m]) << what << " fit " << m;
    const double lambda = path.lambda[m];
    const auto mine = morvane::test::certify(cp, lambda, morvane::nonzero(path, m));
    const auto best = morvane::test::certify(cp, lambda, morvane::nonzero(*reference, m));
    EXPECT_TRUE(std::isfinite(path.kkt[m])) << what;
    const double scale = lambda >= DBL_MIN ? lambda : 1.0;
    EXPECT_GE(path.kkt[m] * (1 + 1e-6) + 1e-12, static_cast<double>(mine.violation) / scale) << what << " fit " << m;
    if (lambda == 0.0) {
      EXPECT_TRUE(std::isnan(path.gap[m])) << what;
      continue;
    }
    const double excess = static_cast<double>(mine.objective - best.objective);
    EXPECT_LE(excess, o.tol * (1 + 1e-6) + 1e-12) << what << " fit " << m;
    EXPECT_LE(excess, path.gap[m] * (1 + 1e-6) + 1e-12) << what << " fit " << m;
  }
}

std::vector<double> dense(const morvane_path &path, std::int64_t m, int p) {
  std::vector<double> b(p, 0.0);
  for (auto [j, v] : morvane::nonzero(path, m)) b[j] = v;
  return b;
}

// The same solution to within `rel` of the path's largest coefficient of
// each variable, penalty by penalty.
void expect_same_path(const morvane_path &a, const morvane_path &b, int p, double rel,
                      const std::string &what) {
  ASSERT_EQ(a.n_fits, b.n_fits) << what;
  std::vector<double> largest(p, 1e-300);
  for (std::int64_t m = 0; m < b.n_fits; ++m)
    for (auto [j, v] : morvane::nonzero(b, m)) largest[j] = std::max(largest[j], std::fabs(v));
  for (std::int64_t m = 0; m < a.n_fits; ++m) {
    EXPECT_NEAR(a.lambda[m], b.lambda[m], 1e-12 * a.lambda[m]) << what;
    const auto x = dense(a, m, p), y = dense(b, m, p);
    for (int j = 0; j < p; ++j)
      EXPECT_NEAR(x[j], y[j], rel * largest[j]) << what << " fit " << m << " j " << j;
  }
}

// tol means the same on every data set: each fit's suboptimality over the
// null objective is at most tol, by a certificate computed independently.
TEST(Accuracy, EveryFitIsWithinTolOfTheOptimumOnEveryDataSet) {
  struct Case {
    const char *name;
    int n, p;
    double rho, tol;
    bool weights, standardize, intercept;
  };
  const Case cases[] = {
      {"small_standardised", 30, 5, 0.3, 1e-7, false, true, true},
      {"small_tight", 30, 5, 0.3, 1e-11, false, true, true},
      {"wide_correlated", 40, 300, 0.9, 1e-7, false, true, true},
      {"tall", 300, 12, 0.7, 1e-7, true, true, true},
      {"raw_columns_no_intercept", 60, 40, 0.5, 1e-8, true, false, false},
      {"loose", 50, 80, 0.7, 1e-4, false, true, true},
  };
  for (const Case &c : cases) {
    const PathProblem pr = correlated(21, c.n, c.p, c.rho);
    Options o;
    o.tol = c.tol;
    o.standardize = c.standardize;
    o.intercept = c.intercept;
    if (c.weights) o.weights = pr.w;
    const auto path = fit(pr, o);
    expect_certified(pr, o, *path, c.name);
  }
}

// A warm start far off the data's scale ends at the cold path's solution:
// the residual is recomputed from the coefficients at every certificate, so
// the cancellation of the first huge residual cannot survive.
TEST(Extremes, WarmStartsOffTheScaleGiveTheColdPath) {
  PathProblem pr = correlated(3, 50, 3, 0.2, 3);
  for (int i = 0; i < 50; ++i) pr.X[i + 2 * 50] *= 1e150;
  Options cold;
  const auto reference = fit(pr, cold);
  for (double start : {1.0, -1e-140, 1e-300}) {
    Options warm;
    warm.initial_coef = {0.0, 0.0, start};
    const auto path = fit(pr, warm);
    expect_certified(pr, warm, *path, "warm start " + std::to_string(start));
    expect_same_path(*path, *reference, 3, 1e-3, "warm start");
  }
}

// c·pf and c·w give the results of pf and w: with c a power of two, the same
// bits; at the ends of binary64, the same answer; what cannot be carried is
// refused by name.
TEST(Extremes, FactorsAndWeightsAtTheEndsOfBinary64) {
  const PathProblem pr = correlated(5, 40, 6);
  Options base;
  base.penalty_factor = {1, 2, 0.5, 1, 3, 1};
  base.weights = pr.w;
  const auto reference = fit(pr, base);
  for (double c : {0x1p-1000, 0x1p1000}) {
    Options scaled = base;
    for (double &v : scaled.penalty_factor) v *= c;
    for (double &v : scaled.weights) v *= c;
    const auto path = fit(pr, scaled);
    ASSERT_EQ(path->n_fits, reference->n_fits);
    EXPECT_EQ(std::memcmp(path->coef_value, reference->coef_value,
                          sizeof(double) * reference->coef_start[reference->n_fits]), 0) << c;
  }
  Options huge = base;
  huge.penalty_factor.assign(6, 1e308);
  huge.weights.assign(40, 1e308);
  Options unit = base;
  unit.penalty_factor.assign(6, 1.0);
  unit.weights.clear();
  expect_same_path(*fit(pr, huge), *fit(pr, unit), 6, 1e-9, "1e308 factors and weights");

  Options tiny = base;
  tiny.penalty_factor = {1, 1, 1e-310, 1, 1, 1};
  try {
    fit(pr, tiny);
    ADD_FAILURE() << "a subnormal share of the penalty factors was accepted";
  } catch (const morvane::argument_error &e) {
    EXPECT_EQ(e.argument(), "penalty_factor");
    EXPECT_EQ(e.index(), 2);
  }
}

// A row of weight 0 takes no part, whatever it holds and wherever it is: the
// fit is that of the data without it.
TEST(Extremes, RowsOfWeightZeroTakeNoPart) {
  const PathProblem pr = correlated(7, 12, 4);
  for (int at : {0, 5, 11}) {
    PathProblem with = pr, without{11, 4, {}, {}, {}};
    for (int j = 0; j < 4; ++j) {
      with.X[at + 12 * j] = (j % 2 ? -1 : 1) * 1e300;
      for (int i = 0; i < 12; ++i)
        if (i != at) without.X.push_back(pr.X[i + 12 * j]);
    }
    with.y[at] = 1e300;
    for (int i = 0; i < 12; ++i)
      if (i != at) without.y.push_back(pr.y[i]);
    Options o, plain;
    o.weights.assign(12, 1.0);
    o.weights[at] = 0.0;
    o.n_lambdas = plain.n_lambdas = 20;
    const auto a = fit(with, o), b = fit(without, plain);
    for (std::int64_t m = 0; m < a->n_fits; ++m)
      EXPECT_TRUE(std::isfinite(a->dev_ratio[m]) && std::isfinite(a->gap[m])) << at;
    expect_same_path(*a, *b, 4, 1e-9, "weight-0 row " + std::to_string(at));
    // And in cross-validation: the held-out row of weight 0 counts for nothing.
    morvane::path_options po;
    po.weights = o.weights;
    po.n_lambdas = 10;
    const auto cv = morvane::cv_path(morvane::matrix_view(with.X, 12, 4), with.y, po,
                                     {.n_folds = 3, .seed = 1});
    for (std::int64_t m = 0; m < cv->path->n_fits; ++m)
      EXPECT_TRUE(std::isfinite(cv->cv_mean[m]) && std::isfinite(cv->cv_se[m])) << at;
  }
}

// Every response the path accepts gives a finite cross-validation, with
// the choices of the response unscaled.
TEST(Extremes, HugeResponsesGiveAFiniteCrossValidation) {
  const PathProblem pr = correlated(9, 40, 5);
  morvane::path_options po;
  po.n_lambdas = 10;
  const morvane::matrix_view X(pr.X, 40, 5);
  const auto reference = morvane::cv_path(X, pr.y, po, {.n_folds = 4});
  for (double scale : {1e76, 1e100, 1e150}) {
    std::vector<double> y = pr.y;
    for (double &v : y) v *= scale;
    const auto cv = morvane::cv_path(X, y, po, {.n_folds = 4});
    for (std::int64_t m = 0; m < cv->path->n_fits; ++m) {
      EXPECT_TRUE(std::isfinite(cv->cv_mean[m]) && std::isfinite(cv->cv_se[m])) << scale;
      EXPECT_NEAR(cv->cv_se[m] / (scale * scale), reference->cv_se[m], 1e-6 * reference->cv_se[m]);
    }
    EXPECT_EQ(cv->index_min, reference->index_min) << scale;
    EXPECT_EQ(cv->index_1se, reference->index_1se) << scale;
  }
}

// Grids and penalties at the ends of binary64.
TEST(Extremes, GridsAndPenaltiesAtTheEnds) {
  const PathProblem pr = correlated(11, 30, 4);
  morvane::path_options po;
  po.lambda_min_ratio = 1e-320;
  try {
    morvane::fit_path(morvane::matrix_view(pr.X, 30, 4), pr.y, po);
    ADD_FAILURE() << "a grid that underflows was accepted";
  } catch (const morvane::argument_error &e) {
    EXPECT_EQ(e.argument(), "lambda_min_ratio");
  }
  // A subnormal penalty: a finite KKT measure, and a fit at λ = 0 reports
  // no gap (there is no dual) but is certified by its KKT violation.
  Options sub;
  sub.lambdas = {1.0, 1e-310, 0.0};
  const auto path = fit(pr, sub);
  for (std::int64_t m = 0; m < path->n_fits; ++m) EXPECT_TRUE(std::isfinite(path->kkt[m])) << m;
  EXPECT_TRUE(std::isnan(path->gap[2]));
  EXPECT_TRUE(path->converged[2]);
}

// A fold id beyond n is refused before anything is sized by it.
TEST(Extremes, HugeFoldIdsAreRefusedBeforeAnyAllocation) {
  const PathProblem pr = correlated(1, 20, 3);
  std::vector<std::int32_t> ids(20);
  for (int i = 0; i < 20; ++i) ids[i] = i % 4;
  ids[7] = std::numeric_limits<std::int32_t>::max();
  try {
    morvane::cv_path(morvane::matrix_view(pr.X, 20, 3), pr.y, {}, {.fold_ids = ids});
    ADD_FAILURE();
  } catch (const morvane::argument_error &e) {
    EXPECT_EQ(e.argument(), "fold_ids");
    EXPECT_EQ(e.index(), 7);
  }
}

// An exception from the progress callback comes out of the call as thrown,
// from a path and from a cross-validation on threads.
TEST(Extremes, CallbackExceptionsAreRethrownAfterTheEngineReturns) {
  struct Mine {};
  const PathProblem pr = correlated(2, 60, 30);
  const morvane::matrix_view X(pr.X, pr.n, pr.p);
  morvane::path_options o;
  int calls = 0;
  o.progress = [&](const morvane_progress &) {
    if (++calls == 3) throw Mine{};
    return true;
  };
  EXPECT_THROW(morvane::fit_path(X, pr.y, o), Mine);
  for (int threads : {1, 4}) {
    calls = 0;
    EXPECT_THROW(morvane::cv_path(X, pr.y, o, {.n_folds = 5, .n_threads = threads}), Mine);
  }
}

// Threads the system cannot start leave their folds to the others: under an
// address-space limit the cross-validation still ends with a status, never
// an abort. In a child process, so that the limit binds nothing else.
TEST(Extremes, ThreadsThatCannotStartNeverAbort) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "sanitizers reserve the address space the limit takes away";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  GTEST_SKIP() << "sanitizers reserve the address space the limit takes away";
#endif
#endif
  const PathProblem pr = correlated(3, 200, 20);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rlimit limit{};
    getrlimit(RLIMIT_AS, &limit);
    // Room for this process and a few thread stacks, not for fifteen.
    long pages = 0;
    if (FILE *f = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
      std::fclose(f);
    }
    limit.rlim_cur = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (40u << 20);
    setrlimit(RLIMIT_AS, &limit);
    morvane_path_options o;
    morvane_path_options_init(&o, sizeof o);
    o.n_lambdas = 10;
    morvane_cv_options cv;
    morvane_cv_options_init(&cv, sizeof cv);
    cv.n_folds = 200;
    cv.n_threads = 200;
    morvane_cv *out = nullptr;
    const morvane_status status = morvane_cv_path(pr.X.data(), 200, 20, pr.y.data(), &o, &cv, &out);
    morvane_cv_free(out);
    _exit(status == MORVANE_OK ? 0 : status == MORVANE_OUT_OF_MEMORY ? 3 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the cross-validation died of signal " << WTERMSIG(status);
  EXPECT_TRUE(WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 3) << WEXITSTATUS(status);
}

}  // namespace

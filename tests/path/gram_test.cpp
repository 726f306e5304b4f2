// The gaussian's sweeps on the working set's Gram factor: the same fits as
// the sweeps on the rows (to what the certificates allow), certified on X at
// every penalty, with a collinear working set falling back to the rows; the
// same bits for any thread count; and the option's errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "certificate.hpp"
#include "digest.hpp"
#include "morvane_path.hpp"
#include "path_problems.hpp"

namespace {

using morvane::test::correlated;
using morvane::test::PathProblem;

struct Case {
  const char *name;
  int n, p;
  bool weights = false, intercept = true, unpenalised = false, limits = false, sparse = false;
  int collinear = 0;  // 1: a column repeated; 2: also one the sum of two others
  double alpha = 1.0;
};

const Case cases[] = {
    {"tall_correlated", 500, 40},
    {"collinear_columns", 300, 30, false, true, false, false, false, 2},
    {"weights_with_zeros", 300, 30, true},
    {"unpenalised_columns", 300, 30, false, true, true},
    {"no_intercept", 300, 30, true, false},
    {"elastic_net", 300, 30, true, true, false, false, false, 0, 0.5},
    {"limits", 300, 30, false, true, false, true},
    {"sparse_X", 400, 30, true, true, false, false, true},
};

// The case's problem: correlated columns, made collinear, zero-weighted or
// sparse as it asks.
PathProblem problem_of(const Case &c) {
  PathProblem pr = correlated(31, c.n, c.p, 0.9, 8);
  auto column = [&](int j) { return pr.X.begin() + static_cast<std::ptrdiff_t>(j) * c.n; };
  if (c.collinear >= 1) std::copy(column(0), column(1), column(c.p - 1));  // x_{p-1} = x_0
  if (c.collinear >= 2)
    for (int i = 0; i < c.n; ++i) column(c.p - 2)[i] = column(7)[i] + column(14)[i];
  if (c.weights)
    for (int i = 0; i < c.n; i += 7) pr.w[i] = 0.0;
  if (c.sparse)
    for (std::size_t k = 0; k < pr.X.size(); ++k)
      if (k % 3 != 0) pr.X[k] = 0.0;
  return pr;
}

using Sparse = morvane::test::Csc;

struct Fitted {
  morvane::path_ptr path;
  std::vector<double> fitted;  // X·β + β₀ of every fit, fit after fit
};

Fitted fit(const Case &c, const PathProblem &pr, const Sparse &s, morvane::path_options o) {
  Fitted out;
  out.path = c.sparse ? morvane::fit_path(morvane::csc_view(pr.n, pr.p, s.start, s.row, s.value), pr.y, o)
                      : morvane::fit_path(morvane::matrix_view(pr.X, pr.n, pr.p), pr.y, o);
  const morvane_path &p = *out.path;
  for (std::int64_t m = 0; m < p.n_fits; ++m)
    for (int i = 0; i < pr.n; ++i) {
      double sum = p.intercept[m];
      for (std::int64_t k = p.coef_start[m]; k < p.coef_start[m + 1]; ++k)
        sum += pr.X[i + static_cast<std::size_t>(p.coef_index[k]) * pr.n] * p.coef_value[k];
      out.fitted.push_back(sum);
    }
  return out;
}

// Each fit of the Gram sweeps and of the rows' sweeps is certified within
// tol of the null objective ½‖y − ȳ‖²_ω from the optimum, so their fitted
// values lie within 2·sqrt(tol)·‖y − ȳ‖_ω of each other in the ω-norm (the objective grows at least as ½‖Δŷ‖²_ω).
// The coefficients, unique but for the collinear case, agree closely. On the
// plain lasso the Gram fits' objectives, computed independently in long
// double on X, are within their reported gaps of a fit certified to 1e-13,
// and their reported KKT violations are not below the independent ones
// (but for the binary64 gradients' rounding).
TEST(GramPaths, SameFitsAsTheRowsSweepsAndCertifiedOnX) {
  constexpr double tol = 1e-9;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const PathProblem pr = problem_of(c);
    const Sparse s = morvane::test::compressed(pr.X, pr.n, pr.p);
    std::vector<double> pf(static_cast<std::size_t>(c.p), 1.0), lower, upper;
    if (c.unpenalised) pf[3] = pf[10] = 0.0;
    if (c.limits) {
      lower.assign(static_cast<std::size_t>(c.p), 0.0);
      upper.assign(static_cast<std::size_t>(c.p), 0.5);
    }
    morvane::path_options o;
    o.n_lambdas = 40;
    o.tol = tol;
    o.n_threads = 1;
    o.alpha = c.alpha;
    o.intercept = c.intercept;
    o.penalty_factor = pf;
    o.lower_limits = lower;
    o.upper_limits = upper;
    if (c.weights) o.weights = pr.w;
    o.gram = MORVANE_GRAM_OFF;
    const Fitted rows = fit(c, pr, s, o);
    const std::vector<double> grid(rows.path->lambda, rows.path->lambda + rows.path->n_fits);
    o.lambdas = grid;
    o.gram = MORVANE_GRAM_ON;
    const Fitted gram = fit(c, pr, s, o);
    const morvane_path &a = *gram.path, &b = *rows.path;
    ASSERT_EQ(a.n_fits, b.n_fits);
    ASSERT_GT(a.n_fits, 10);

    double sw = 0.0, mean = 0.0, var = 0.0;
    for (int i = 0; i < c.n; ++i) sw += c.weights ? pr.w[i] : 1.0;
    auto weight = [&](int i) { return (c.weights ? pr.w[i] : 1.0) / sw; };
    for (int i = 0; i < c.n && c.intercept; ++i) mean += weight(i) * pr.y[i];
    for (int i = 0; i < c.n; ++i) var += weight(i) * (pr.y[i] - mean) * (pr.y[i] - mean);
    const bool lasso = c.alpha == 1.0 && !c.limits;
    o.tol = 1e-13;
    o.gram = MORVANE_GRAM_OFF;
    const auto reference = lasso ? fit(c, pr, s, o).path : nullptr;
    o.tol = tol;
    morvane::test::CertificateProblem cp{c.n, c.p, pr.X.data(), pr.y.data()};
    if (c.weights) cp.weights = pr.w;
    cp.penalty_factor = pf;
    cp.intercept = c.intercept;
    for (std::int64_t m = 0; m < a.n_fits; ++m) {
      SCOPED_TRACE("fit " + std::to_string(m));
      EXPECT_TRUE(a.converged[m]);
      EXPECT_TRUE(b.converged[m]);
      if (!std::isnan(a.gap[m])) EXPECT_LE(a.gap[m], tol);
      double apart = 0.0;
      for (int i = 0; i < c.n; ++i) {
        const double d = gram.fitted[m * c.n + i] - rows.fitted[m * c.n + i];
        apart += weight(i) * d * d;
      }
      EXPECT_LE(std::sqrt(apart), 2.0 * std::sqrt(tol * var));
      if (c.collinear == 0) {
        std::vector<double> x(static_cast<std::size_t>(c.p), 0.0), y(x);
        for (std::int64_t k = a.coef_start[m]; k < a.coef_start[m + 1]; ++k) x[a.coef_index[k]] = a.coef_value[k];
        for (std::int64_t k = b.coef_start[m]; k < b.coef_start[m + 1]; ++k) y[b.coef_index[k]] = b.coef_value[k];
        double largest = 1e-3;
        for (double v : y) largest = std::max(largest, std::fabs(v));
        for (int j = 0; j < c.p; ++j) EXPECT_NEAR(x[j], y[j], 1e-3 * largest) << "j " << j;
      }
      if (lasso && a.lambda[m] > 0.0) {
        const auto mine = morvane::test::certify(cp, a.lambda[m], morvane::nonzero(a, m));
        const auto best = morvane::test::certify(cp, a.lambda[m], morvane::nonzero(*reference, m));
        const double excess = static_cast<double>(mine.objective - best.objective);
        EXPECT_LE(excess, a.gap[m] * (1 + 1e-6) + 1e-12);
        EXPECT_GE(a.kkt[m] * (1 + 1e-4) + 1e-10, static_cast<double>(mine.violation) / a.lambda[m]);
      }
    }
  }
}

// A tall path whose entering columns' inner products and working gradients
// are split over the workers: its recorded bits on every build, the same for
// 1, 2, 7 threads and all CPUs.
TEST(GramPaths, DigestSameBitsForAnyThreadCount) {
  constexpr std::uint64_t expected = 0x967300bfabf51eaaull;
  const PathProblem pr = correlated(41, 6000, 120, 0.8, 30);
  morvane::path_options o;
  o.n_lambdas = 30;
  o.early_stop = false;
  o.tol = 1e-7;
  o.weights = pr.w;
  o.gram = MORVANE_GRAM_ON;
  std::uint64_t first = 0;
  for (const std::int64_t threads : {1, 2, 7, 0}) {
    o.n_threads = threads;
    morvane::test::Digest d;
    const auto path = morvane::fit_path(morvane::matrix_view(pr.X, pr.n, pr.p), pr.y, o);
    // Passes of 6000 rows split from 88 columns on.
    EXPECT_GT(path->df[path->n_fits - 1], 88);
    d.add(*path);
    if (threads == 1) first = d.h;
    EXPECT_EQ(d.h, first) << threads << " threads";
  }
  EXPECT_EQ(first, expected) << std::hex << "digest 0x" << first;
}

// gram out of the enum, and ON for a family without the Gram sweeps, are
// refused by name; AUTO and OFF fit any family. (A caller's struct from
// before gram: Defaults.TheCppOptionsAreTheEngines.)
TEST(GramPaths, TheOptionsErrorsAndDefault) {
  const PathProblem pr = correlated(2, 60, 8);
  std::vector<double> labels(pr.y.size());
  for (std::size_t i = 0; i < labels.size(); ++i) labels[i] = pr.y[i] > pr.y[0] ? 1.0 : 0.0;
  struct Try {
    int gram, family;
    bool accepted;
  };
  for (const Try t : {Try{3, MORVANE_GAUSSIAN, false}, Try{-1, MORVANE_GAUSSIAN, false},
                      Try{MORVANE_GRAM_ON, MORVANE_BINOMIAL, false},
                      Try{MORVANE_GRAM_ON, MORVANE_COX, false},
                      Try{MORVANE_GRAM_AUTO, MORVANE_BINOMIAL, true},
                      Try{MORVANE_GRAM_OFF, MORVANE_BINOMIAL, true}}) {
    morvane_path_options o;
    morvane_path_options_init(&o, sizeof o);
    EXPECT_EQ(o.gram, MORVANE_GRAM_AUTO);
    o.gram = t.gram;
    o.family = t.family;
    morvane_path *out = nullptr;
    const auto &y = t.family == MORVANE_BINOMIAL ? labels : pr.y;
    const morvane_status status = morvane_fit_path(pr.X.data(), 60, 8, y.data(), &o, &out);
    morvane_path_free(out);
    if (t.accepted) {
      EXPECT_EQ(status, MORVANE_OK) << t.gram << " " << t.family;
      continue;
    }
    ASSERT_EQ(status, MORVANE_INVALID_ARGUMENT) << t.gram << " " << t.family;
    morvane_error e;
    e.size = sizeof e;
    morvane_last_error_info(&e);
    EXPECT_STREQ(e.argument, "gram") << e.message;
  }
}

}  // namespace

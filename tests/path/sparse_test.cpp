// Sparse X: the path, the cross-validation and the predictions of a CSC
// matrix agree with those of the same matrix stored dense (the statistics
// and the working-set copies bit for bit), have their own fixed bits on
// every build and thread count, and a damaged structure is rejected by name
// before anything is read out of it or written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "engine/cv.hpp"
#include "engine/path.hpp"
#include "digest.hpp"
#include "engine/rules.hpp"
#include "morvane_path.hpp"
#include "path_problems.hpp"
#include "problems.hpp"

namespace {

namespace mp = morvane::engine;

// One matrix stored both ways, with the columns sparse input makes special:
// an empty one, one with a single non-zero, two whose non-zeros are all
// equal (one of them on a third of the rows), one dense column far from
// zero (read in row order), and the rest sparse with mixed scales.
struct SparseProblem {
  int n = 0, p = 0;
  std::vector<double> X, y, w;
  std::vector<std::int64_t> start;
  std::vector<std::int32_t> row;
  std::vector<double> value;

  morvane::matrix_view dense() const { return {X, static_cast<std::size_t>(n), static_cast<std::size_t>(p)}; }
  morvane::csc_view sparse() const {
    return {static_cast<std::size_t>(n), static_cast<std::size_t>(p), start, row, value};
  }
};

void compress(SparseProblem &pr) {
  morvane::test::Csc s = morvane::test::compressed(pr.X, pr.n, pr.p);
  pr.start = std::move(s.start);
  pr.row = std::move(s.row);
  pr.value = std::move(s.value);
}

SparseProblem sparse_problem(std::uint64_t seed, int n, int p, double density) {
  morvane::test::Rng rng(seed);
  SparseProblem pr;
  pr.n = n;
  pr.p = p;
  pr.X.assign(static_cast<std::size_t>(n) * p, 0.0);
  auto x = [&](int i, int j) -> double & { return pr.X[i + static_cast<std::size_t>(j) * n]; };
  x(3, 1) = 2.5;
  for (int j = 2; j < p; ++j) {
    const double share = j == 2 ? 0.33 : j == 4 ? 0.7 : density;
    const double scale = 0.5 + 4.0 * rng.uniform(), offset = j % 3 == 0 ? 2.0 : 0.0;
    for (int i = 0; i < n; ++i) {
      if (!(rng.uniform() < share)) continue;
      x(i, j) = j == 2 ? 1.0 : j == 3 ? 4.0 : j == 4 ? 10.0 + rng.symmetric() : offset + scale * rng.symmetric();
    }
  }
  pr.y.resize(n);
  pr.w.resize(n);
  for (int i = 0; i < n; ++i) {
    pr.y[i] = 1.0 + 0.3 * rng.symmetric() + 1.5 * x(i, 2) - 0.8 * x(i, 4) + 0.7 * x(i, 7 % p) - x(i, 11 % p);
    pr.w[i] = i % 9 == 4 ? 0.0 : 0.25 + rng.uniform();
  }
  compress(pr);
  return pr;
}

struct Variant {
  const char *name;
  bool weights, intercept, standardize, penalty_factors, user_grid;
  morvane_family family = MORVANE_GAUSSIAN;
  double alpha = 1.0;
  bool offset = false, limits = false, relax = false;
};

const Variant variants[] = {
    {"defaults", false, true, true, false, false},
    {"weights_with_zero_rows", true, true, true, false, false},
    {"no_intercept", true, false, true, false, false},
    {"not_standardised", false, true, false, true, false},
    {"penalty_factors_and_user_grid", true, true, true, true, true},
    {"elastic_net", true, true, true, false, false, MORVANE_GAUSSIAN, 0.4},
    {"binomial", true, true, true, false, false, MORVANE_BINOMIAL},
    {"poisson", false, true, true, true, false, MORVANE_POISSON},
    {"gaussian_offset_limits_relaxed", true, true, true, false, false, MORVANE_GAUSSIAN, 1.0,
     true, true, true},
    {"binomial_offset", false, true, true, false, false, MORVANE_BINOMIAL, 1.0, true},
    {"multinomial_offset", true, true, true, false, false, MORVANE_MULTINOMIAL, 1.0, true},
    {"cox_limits", true, true, true, false, false, MORVANE_COX, 1.0, false, true},
};

// K, the linear predictors of the variant's family.
int classes(const Variant &v) { return v.family == MORVANE_MULTINOMIAL ? 3 : 1; }

// y for the variant's family: the problem's y, or labels or counts from it.
std::vector<double> response(const Variant &v, const SparseProblem &pr) {
  std::vector<double> y = pr.y;
  for (double &value : y) {
    if (v.family == MORVANE_BINOMIAL) value = value > 1.5 ? 1.0 : 0.0;
    if (v.family == MORVANE_POISSON) value = std::floor(std::fabs(value));
    if (v.family == MORVANE_MULTINOMIAL) value = value > 1.5 ? 2.0 : value > 0.0 ? 1.0 : 0.0;
    if (v.family == MORVANE_COX) value = std::exp(value / 4.0);
  }
  return y;
}

struct Options {
  morvane::path_options o;
  std::vector<double> pf, grid, offset, status, lower, upper;
};

Options options_for(const Variant &v, const SparseProblem &pr, double tol) {
  Options out;
  out.o.tol = tol;
  out.o.n_lambdas = 30;
  out.o.intercept = v.intercept;
  out.o.standardize = v.standardize;
  out.o.family = v.family;
  out.o.alpha = v.alpha;
  if (v.weights) out.o.weights = pr.w;
  if (v.penalty_factors) {
    out.pf.assign(pr.p, 1.0);
    for (int j = 0; j < pr.p; ++j) out.pf[j] = 0.5 + (j % 3);
    out.pf[5] = 0.0;
    out.o.penalty_factor = out.pf;
  }
  if (v.user_grid) {
    for (int k = 0; k < 12; ++k) out.grid.push_back(0.5 * std::pow(0.7, k));
    out.o.lambdas = out.grid;
  }
  if (v.offset) {
    for (int k = 0; k < pr.n * classes(v); ++k) out.offset.push_back(0.1 * ((k * 7) % 5) - 0.2);
    out.o.offset = out.offset;
  }
  if (v.limits) {
    out.lower.assign(pr.p, -0.3);
    out.upper.assign(pr.p, 0.2);
    out.o.lower_limits = out.lower;
    out.o.upper_limits = out.upper;
    out.o.early_stop = false;  // the limits flatten the deviance ratio early
  }
  if (v.family == MORVANE_COX) {
    for (int i = 0; i < pr.n; ++i) out.status.push_back(i % 3 == 0 ? 0.0 : 1.0);
    out.o.status = out.status;
  }
  out.o.relax = v.relax;
  return out;
}

double largest(const morvane_path &p) {
  double m = 1.0;
  for (std::int64_t k = 0; k < p.coef_start[p.n_fits]; ++k) m = std::max(m, std::fabs(p.coef_value[k]));
  return m;
}

std::vector<double> coefficients(const morvane_path &p, std::int64_t m) {
  std::vector<double> beta(p.n_features * p.n_classes, 0.0);
  for (std::int64_t k = p.coef_start[m]; k < p.coef_start[m + 1]; ++k) beta[p.coef_index[k]] = p.coef_value[k];
  return beta;
}

class SparseEqualsDense : public ::testing::TestWithParam<Variant> {};

// The same fits to the tolerance (the certified accuracy makes both close
// to the one optimum), for every family and the elastic net, and the same
// cross-validation to the tolerance on the same folds.
TEST_P(SparseEqualsDense, PathCrossValidationAndPredictions) {
  const Variant v = GetParam();
  const SparseProblem pr = sparse_problem(21, 90, 60, 0.08);
  const Options opt = options_for(v, pr, 1e-12);
  const std::vector<double> y = response(v, pr);
  const auto dense = morvane::fit_path(pr.dense(), y, opt.o);
  const auto sparse = morvane::fit_path(pr.sparse(), y, opt.o);
  EXPECT_EQ(sparse->null_deviance, dense->null_deviance);
  EXPECT_NEAR(sparse->lambda_max, dense->lambda_max, 1e-14 * dense->lambda_max);
  ASSERT_EQ(sparse->n_fits, dense->n_fits);
  ASSERT_GT(dense->n_fits, 5);
  const double size = largest(*dense);
  int identical = 0;
  for (std::int64_t m = 0; m < dense->n_fits; ++m) {
    EXPECT_NEAR(sparse->lambda[m], dense->lambda[m], 1e-14 * dense->lambda[m]);
    EXPECT_TRUE(sparse->converged[m]);
    const auto a = coefficients(*sparse, m), b = coefficients(*dense, m);
    for (std::size_t q = 0; q < a.size(); ++q)
      EXPECT_NEAR(a[q], b[q], 1e-5 * size) << v.name << " fit " << m << " q " << q;
    for (int c = 0; c < classes(v); ++c)
      EXPECT_NEAR(sparse->intercept[m * classes(v) + c], dense->intercept[m * classes(v) + c], 1e-5 * size);
    EXPECT_NEAR(sparse->dev_ratio[m], dense->dev_ratio[m], 1e-7);
    identical += a == b;
  }
  std::printf("%s: %d of %lld fits bit for bit the dense ones\n", v.name, identical,
              static_cast<long long>(dense->n_fits));
  for (std::int64_t k = 0; k < sparse->coef_start[sparse->n_fits]; ++k)
    EXPECT_NE(sparse->coef_index[k] % pr.p, 0) << "the empty column never enters";

  // Predictions on a sparse X_new equal the dense ones.
  const SparseProblem fresh = sparse_problem(22, 25, 60, 0.2);
  const double s[] = {dense->lambda[dense->n_fits / 2], dense->lambda[dense->n_fits - 1] * 0.9};
  const auto on_dense = morvane::predict(*dense, fresh.dense(), s);
  const auto on_sparse = morvane::predict(*dense, fresh.sparse(), s);
  ASSERT_EQ(on_sparse.size(), on_dense.size());
  for (std::size_t i = 0; i < on_dense.size(); ++i) EXPECT_EQ(on_sparse[i], on_dense[i]) << i;

  const morvane::cv_options cv{.n_folds = 5, .seed = 3, .n_threads = 2};
  const auto dense_cv = morvane::cv_path(pr.dense(), y, opt.o, cv);
  const auto sparse_cv = morvane::cv_path(pr.sparse(), y, opt.o, cv);
  ASSERT_EQ(sparse_cv->path->n_fits, dense_cv->path->n_fits);
  for (std::int64_t m = 0; m < dense_cv->path->n_fits; ++m) {
    // The folds are nearly square (72 rows, 60 columns): at their smallest
    // penalties a gap of 1e-12 leaves the coefficients free to 1e-6.
    EXPECT_NEAR(sparse_cv->cv_mean[m], dense_cv->cv_mean[m], 1e-5 * dense_cv->cv_mean[m]) << m;
    EXPECT_NEAR(sparse_cv->cv_se[m], dense_cv->cv_se[m], 1e-5 * dense_cv->cv_se[m] + 1e-12) << m;
  }
  EXPECT_EQ(sparse_cv->index_min, dense_cv->index_min);
}

INSTANTIATE_TEST_SUITE_P(Variants, SparseEqualsDense, ::testing::ValuesIn(variants),
                         [](const auto &info) { return std::string(info.param.name); });

// On any rows, the means and the residual have the dense provider's bits;
// so do the scale, the working-set copy, the kernel's statistic and the
// gradient of a column read in row order, and the scale and the gradient of
// any column without an intercept. A sparse column's centred sum of squares
// and (with an intercept) its gradient have the zeros folded in, and agree
// to rounding.
TEST(SparseDesign, DenseBitsWhereTheOrderIsTheDenseOne) {
  const SparseProblem pr = sparse_problem(5, 70, 40, 0.1);
  const mp::CscColumns csc(pr.start.data(), pr.row.data(), pr.value.data(), pr.n, pr.p);
  std::vector<std::int32_t> fold;
  for (int i = 0; i < pr.n; ++i)
    if (i % 4 != 1) fold.push_back(i);
  for (bool intercept : {true, false})
    for (const auto &rows : {mp::all_rows(pr.n), fold}) {
      morvane_path_options o;
      morvane_path_options_init(&o, sizeof o);
      o.weights = pr.w.data();
      o.intercept = intercept;
      const mp::Settings s = mp::settings_of(pr.n, pr.p, &o);
      mp::Data dense_data{pr.X.data(), pr.n, pr.p, pr.y.data()};
      mp::Data sparse_data{nullptr, pr.n, pr.p, pr.y.data()};
      sparse_data.columns = &csc;
      const mp::Design dense(dense_data, s, rows), sparse(sparse_data, s, rows);
      ASSERT_EQ(std::vector<std::int32_t>(sparse.included().begin(), sparse.included().end()),
                std::vector<std::int32_t>(dense.included().begin(), dense.included().end()));
      const int m = dense.rows();
      std::vector<double> r(dense.centred_y().begin(), dense.centred_y().end());
      std::vector<double> a(m), b(m), ga(pr.p), gb(pr.p);
      const std::vector<std::pair<std::int32_t, double>> beta = {{2, 0.75}, {4, -1.5}, {9, 2.0}};
      dense.residual(beta, a.data());
      sparse.residual(beta, b.data());
      EXPECT_EQ(a, b);
      dense.gradient(a, dense.included(), ga.data());
      sparse.gradient(a, sparse.included(), gb.data());
      int folded = 0;
      for (std::int32_t j : dense.included()) {
        const bool row_order = j == 2 || j == 4;
        EXPECT_EQ(sparse.mean(j), dense.mean(j)) << j;
        EXPECT_NEAR(sparse.penalty(j), dense.penalty(j), 1e-14 * dense.penalty(j)) << j;
        if (row_order || !intercept) EXPECT_EQ(sparse.scale(j), dense.scale(j)) << j;
        else EXPECT_NEAR(sparse.scale(j), dense.scale(j), 1e-14 * dense.scale(j)) << j;
        if (row_order || !intercept) EXPECT_EQ(gb[j], ga[j]) << j;
        else {
          ++folded;
          EXPECT_NEAR(gb[j], ga[j], 1e-13 * (1.0 + std::fabs(ga[j]))) << j;
        }
        if (sparse.scale(j) != dense.scale(j)) continue;
        dense.copy_column(j, a.data());
        sparse.copy_column(j, b.data());
        EXPECT_EQ(a, b) << j;
        EXPECT_EQ(sparse.kernel_statistic(j, r, sparse.omega()), dense.kernel_statistic(j, r, dense.omega())) << j;
      }
      if (intercept) EXPECT_GT(folded, 10);
    }
}

using morvane::test::Digest;

TEST(SparseDigest, SameBitsOnEveryBuildAndThreadCount) {
  // Recorded once; every build (gcc, clang, -O3 -march=native, sanitizers)
  // must reproduce it.
  constexpr std::uint64_t expected = 0xf116d6ec7534af5eull;
  Digest d;
  const SparseProblem pr = sparse_problem(9, 120, 400, 0.05);
  for (const Variant &v : variants) {
    const Options opt = options_for(v, pr, 1e-7);
    const std::vector<double> y = response(v, pr);
    d.add(*morvane::fit_path(pr.sparse(), y, opt.o));
    std::uint64_t first = 0;
    for (int threads : {1, 2, 5}) {
      Digest one;
      const auto cv = morvane::cv_path(pr.sparse(), y, opt.o, {.n_folds = 5, .seed = 4, .n_threads = threads});
      one.add(*cv->path);
      one.add(cv->cv_mean, sizeof(double) * cv->path->n_fits);
      one.add(cv->cv_se, sizeof(double) * cv->path->n_fits);
      if (threads == 1) first = one.h;
      EXPECT_EQ(one.h, first) << v.name << ": " << threads << " threads";
    }
    d.add(&first, sizeof first);
  }
  EXPECT_EQ(d.h, expected) << std::hex << "digest 0x" << d.h;
}

// One path's passes over the columns split over threads: every family and
// option, on dense and sparse storage, has the bits of one thread at 2, 7
// and all CPUs. The problem is large enough for the passes to be split.
// So does a cross-validation given more threads than paths, whose full
// data's standardising and grid take them all and whose full path takes
// those the folds leave.
TEST(PathThreads, SameBitsForAnyThreadCount) {
  const SparseProblem pr = sparse_problem(12, 200, 2700, 0.3);
  for (const Variant &v : variants) {
    Options opt = options_for(v, pr, 1e-4);
    const std::vector<double> y = response(v, pr);
    for (const bool sparse : {false, true}) {
      std::uint64_t first = 0;
      for (const std::int64_t threads : {1, 2, 7, 0}) {
        opt.o.n_threads = threads;
        Digest d;
        d.add(sparse ? *morvane::fit_path(pr.sparse(), y, opt.o) : *morvane::fit_path(pr.dense(), y, opt.o));
        if (threads == 1) first = d.h;
        EXPECT_EQ(d.h, first) << v.name << (sparse ? " sparse" : " dense") << ": " << threads << " threads";
      }
    }
    std::uint64_t first = 0;
    for (const std::int64_t threads : {1, 7}) {
      Digest d;
      const auto cv = morvane::cv_path(pr.dense(), y, opt.o, {.n_folds = 3, .seed = 5, .n_threads = threads});
      d.add(*cv->path);
      d.add(cv->cv_mean, sizeof(double) * cv->path->n_fits);
      if (threads == 1) first = d.h;
      EXPECT_EQ(d.h, first) << v.name << " cross-validation: " << threads << " threads";
    }
  }
}

// Many responses on a sparse X: each path is its response's own fit.
TEST(ManyResponses, OnSparseXEachPathIsItsResponsesOwnFit) {
  const SparseProblem pr = sparse_problem(13, 80, 60, 0.1);
  std::vector<double> Y(pr.y);
  for (int i = 0; i < pr.n; ++i) Y.push_back(2.0 * pr.y[i] - pr.X[i + 5 * static_cast<std::size_t>(pr.n)]);
  const morvane::path_options o{.n_lambdas = 15, .n_threads = 2};
  const auto paths = morvane::fit_paths(pr.sparse(), Y, o);
  ASSERT_EQ(paths.size(), 2u);
  for (std::size_t r = 0; r < 2; ++r) {
    Digest alone, together;
    alone.add(*morvane::fit_path(pr.sparse(), std::span(Y).subspan(r * pr.n, pr.n), o));
    together.add(*paths[r]);
    EXPECT_EQ(together.h, alone.h) << r;
  }
}

// A damaged structure or value: rejected with the part and the element
// named, and nothing written, by every entry point that takes a sparse X.
// The arrays are exactly as long as the view says, so a read beyond them
// shows under AddressSanitizer.
TEST(SparseBadInput, RejectedByNameBeforeAnythingIsReadOutOfItOrWritten) {
  const SparseProblem pr = sparse_problem(4, 12, 5, 0.3);
  struct Case {
    const char *name;
    std::function<void(morvane_csc &, std::vector<std::int64_t> &, std::vector<std::int32_t> &,
                       std::vector<double> &)>
        damage;
    const char *argument;
    std::int64_t index, column;
  };
  static constexpr double nan = std::numeric_limits<double>::quiet_NaN(),
                          inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {"first offset not 0", [](auto &, auto &s, auto &, auto &) { s[0] = 1; }, "X.col_start", 0, -1},
      {"offsets decrease", [](auto &, auto &s, auto &, auto &) { s[3] = s[2] - 1; }, "X.col_start", 3, -1},
      {"a count that overflowed 32 bits",
       [](auto &, auto &s, auto &, auto &) { s[5] = static_cast<std::int32_t>(std::int64_t{1} << 31); },
       "X.col_start", 5, -1},
      {"row below 0", [](auto &, auto &, auto &r, auto &) { r[2] = -1; }, "X.row_index", 2, -1},
      {"row past n", [](auto &, auto &, auto &r, auto &) { r[2] = 12; }, "X.row_index", 2, -1},
      {"rows unsorted", [](auto &, auto &s, auto &r, auto &) { std::swap(r[s[4]], r[s[4] + 1]); },
       "X.row_index", -2, -1},
      {"duplicate row", [](auto &, auto &s, auto &r, auto &) { r[s[4] + 1] = r[s[4]]; }, "X.row_index", -2, -1},
      {"NaN value", [](auto &, auto &s, auto &, auto &v) { v[s[4] + 2] = nan; }, "X", -3, 4},
      {"infinite value", [](auto &, auto &s, auto &, auto &v) { v[s[4] + 2] = -inf; }, "X", -3, 4},
      {"one row", [](auto &c, auto &, auto &, auto &) { c.n_rows = 1; }, "X.n_rows", -1, -1},
      {"rows beyond 32 bits", [](auto &c, auto &, auto &, auto &) { c.n_rows = std::int64_t{1} << 31; },
       "X.n_rows", -1, -1},
      {"no columns", [](auto &c, auto &, auto &, auto &) { c.n_cols = 0; }, "X.n_cols", -1, -1},
      {"unknown size", [](auto &c, auto &, auto &, auto &) { c.size = 8; }, "X", -1, -1},
      {"no row indices", [](auto &c, auto &, auto &, auto &) { c.row_index = nullptr; }, "X.row_index", -1, -1},
  };
  for (const Case &c : cases) {
    std::vector<std::int64_t> start = pr.start;
    std::vector<std::int32_t> row = pr.row;
    std::vector<double> value = pr.value;
    morvane_csc X{sizeof(morvane_csc), pr.n, pr.p, nullptr, nullptr, nullptr};
    c.damage(X, start, row, value);
    if (X.col_start == nullptr) X.col_start = start.data();
    if (c.argument != std::string("X.row_index") || c.index != -1) X.row_index = row.data();
    X.value = value.data();
    // The element: the second entry of column 4 (-2), or the cell of its
    // third (-3).
    const std::int64_t index = c.index == -2 ? pr.start[4] + 1 : c.index == -3 ? pr.row[pr.start[4] + 2] : c.index;
    auto *sentinel = reinterpret_cast<morvane_path *>(0x1);
    morvane_path *path = sentinel;
    morvane_cv *cv = reinterpret_cast<morvane_cv *>(0x1);
    EXPECT_EQ(morvane_fit_path_csc(&X, pr.y.data(), nullptr, &path), MORVANE_INVALID_ARGUMENT) << c.name;
    morvane_error e;
    e.size = sizeof e;
    morvane_last_error_info(&e);
    EXPECT_STREQ(e.argument, c.argument) << c.name << ": " << e.message;
    EXPECT_EQ(e.index, index) << c.name << ": " << e.message;
    EXPECT_EQ(e.column, c.column) << c.name << ": " << e.message;
    EXPECT_EQ(path, sentinel) << c.name;
    EXPECT_EQ(morvane_cv_path_csc(&X, pr.y.data(), nullptr, nullptr, &cv), MORVANE_INVALID_ARGUMENT) << c.name;
    EXPECT_EQ(cv, reinterpret_cast<morvane_cv *>(0x1)) << c.name;
  }

  // predict_csc names X_new, and its columns must be the fits' features.
  const auto fitted = morvane::fit_path(pr.sparse(), pr.y, {.n_lambdas = 5});
  const morvane_fits fits = morvane_fits_of(fitted.get());
  std::vector<std::int32_t> row = pr.row;
  const std::int64_t second = pr.start[4] + 1;
  row[second] = row[second - 1];
  morvane_csc X_new{sizeof(morvane_csc), pr.n, pr.p, pr.start.data(), row.data(), pr.value.data()};
  const double s = fitted->lambda[1];
  std::vector<double> out(pr.n, 7.0);
  EXPECT_EQ(morvane_predict_csc(&fits, &X_new, &s, 1, out.data()), MORVANE_INVALID_ARGUMENT);
  EXPECT_EQ(std::string(morvane_last_error()),
            "X_new.row_index[" + std::to_string(second) + "] = " + std::to_string(row[second]) +
                " repeats the row before it in its column, " + std::to_string(row[second]) +
                ": each column's rows must be strictly ascending (sorted, no duplicates)");
  X_new.row_index = pr.row.data();
  X_new.n_cols = pr.p - 1;
  EXPECT_EQ(morvane_predict_csc(&fits, &X_new, &s, 1, out.data()), MORVANE_INVALID_ARGUMENT);
  EXPECT_STREQ(morvane_last_error(), "X_new.n_cols = 4, but the fits have 5 features");
  EXPECT_EQ(out, std::vector<double>(pr.n, 7.0));
  // No rows at all is a prediction of nothing.
  const std::vector<std::int64_t> empty(pr.p + 1, 0);
  const morvane_csc none{sizeof(morvane_csc), 0, pr.p, empty.data(), nullptr, nullptr};
  EXPECT_EQ(morvane_predict_csc(&fits, &none, &s, 1, nullptr), MORVANE_OK) << morvane_last_error();
}

// Past the memory the working set's copy may take (working_memory), the
// sweeps copy the columns left out a few at a time, with the bits of the
// unbounded fit (every coordinate the kernels update depends on its own
// column and the shared residual only); a budget that cannot hold one column
// is refused cleanly, naming working_memory with what it would need.
TEST(WorkingSetCopy, PastItsMemoryTheSweepsCopyInPartsWithTheSameBits) {
  const SparseProblem pr = sparse_problem(6, 60, 80, 0.1);
  const mp::CscColumns csc(pr.start.data(), pr.row.data(), pr.value.data(), pr.n, pr.p);
  std::vector<double> classes(pr.n), counts(pr.n);
  for (int i = 0; i < pr.n; ++i) {
    classes[i] = pr.y[i] > 1.5 ? 2.0 : pr.y[i] > 0.5 ? 1.0 : 0.0;
    counts[i] = pr.y[i] > 1.0 ? 1.0 : 0.0;
  }
  struct Case {
    const char *name;
    morvane_family family;
    double alpha;
    bool limits, intercept;
    morvane_gram gram = MORVANE_GRAM_AUTO;
  } cases[] = {
      {"gaussian", MORVANE_GAUSSIAN, 1.0, false, true},
      {"gaussian, no intercept", MORVANE_GAUSSIAN, 1.0, false, false},
      {"elastic net", MORVANE_GAUSSIAN, 0.5, false, true},
      {"gaussian with limits", MORVANE_GAUSSIAN, 1.0, true, true},
      {"binomial", MORVANE_BINOMIAL, 1.0, false, true},
      {"multinomial, elastic net", MORVANE_MULTINOMIAL, 0.8, false, true},
      // Past 60 columns the Gram factor is singular: the rows' sweeps in parts,
      // whose buffer the budget narrows.
      {"Gram sweeps falling back to the rows", MORVANE_GAUSSIAN, 1.0, false, true, MORVANE_GRAM_ON},
  };
  for (const Case &c : cases) {
    const double *y = c.family == MORVANE_GAUSSIAN ? pr.y.data()
                      : c.family == MORVANE_BINOMIAL ? counts.data() : classes.data();
    morvane_path_options o;
    morvane_path_options_init(&o, sizeof o);
    o.family = c.family;
    o.alpha = c.alpha;
    o.intercept = c.intercept;
    o.gram = c.gram;
    o.n_lambdas = 30;
    const std::vector<double> low(pr.p, -1.0), high(pr.p, 1.2);
    if (c.limits) {
      o.lower_limits = low.data();
      o.upper_limits = high.data();
    }
    const auto fitted = [&](std::int64_t budget) {
      morvane_path_options capped = o;
      capped.working_memory = budget;
      mp::Problem problem = mp::checked_problem(csc, y, &capped);
      const mp::Design design(problem.data, problem.settings, mp::all_rows(pr.n));
      mp::Path path;
      mp::fit_path(design, problem.settings, mp::Cancellation{}, [](std::int64_t) {}, path);
      return path;
    };
    const mp::Path whole = fitted(0), parts = fitted(60 * 8 * 4);  // four columns' copies
    ASSERT_EQ(whole.fits.size(), parts.fits.size()) << c.name;
    std::size_t widest = 0;
    for (std::size_t k = 0; k < whole.fits.size(); ++k) {
      const mp::Fit &a = whole.fits[k], &b = parts.fits[k];
      EXPECT_TRUE(a.coef == b.coef && a.intercept == b.intercept && a.sweeps == b.sweeps &&
                  std::memcmp(&a.gap, &b.gap, sizeof a.gap) == 0)
          << c.name << ", fit " << k;
      widest = std::max<std::size_t>(widest, static_cast<std::size_t>(a.df));
    }
    EXPECT_GT(widest, 4u) << c.name << ": the working set never outgrew the budget";
  }

  morvane_path_options o;
  morvane_path_options_init(&o, sizeof o);
  o.working_memory = 60 * 8 / 2;  // half a column
  mp::Problem problem = mp::checked_problem(csc, pr.y.data(), &o);
  const mp::Design design(problem.data, problem.settings, mp::all_rows(pr.n));
  mp::Path path;
  try {
    mp::fit_path(design, problem.settings, mp::Cancellation{}, [](std::int64_t) {}, path);
    ADD_FAILURE() << "a working set copy that does not fit one column was let through";
  } catch (const mp::ArgumentError &e) {
    EXPECT_EQ(e.argument(), "working_memory");
    EXPECT_NE(std::string(e.what()).find("= 240 bytes cannot hold the working set's copy (60 rows x "
                                         "1 columns of 8 bytes, 480 bytes"),
              std::string::npos)
        << e.what();
  }
}

}  // namespace

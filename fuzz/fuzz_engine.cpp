// Fuzz target of the path engine, through its C ABI. An input is twelve
// parameter bytes (sizes, options, scales, cross-validation, one setting
// the header refuses) and a payload (payload.hpp) of X, y, the weights, the
// penalty factors, the grid, the warm start, the fold ids, and the penalties
// and rows that coef and predict are asked for; every array has exactly the
// length its count implies. It aborts, naming the broken invariant, when
//  - a call crashes, trips a sanitizer, leaks, returns a status it has no
//    reason for, writes an output on an error, or reports an error whose
//    parts do not compose its message; when it accepts what the header says
//    it refuses, or refuses for a reason the input does not have;
//  - a path breaks its invariants; a fit's kkt is below its KKT violation,
//    or its gap below its objective's excess over a fit certified to 1e-13
//    on the same grid, both computed independently in long double
//    (tests/path/certificate.hpp); or a converged fit's excess is above tol
//    (each with the rounding binary64 allows on the sizes of the terms);
//  - cross-validation differs in any bit between 1 and 4 threads, or its
//    path from morvane_fit_path's;
//  - stability selection (two complementary pairs) differs in any bit
//    between 1 and 4 threads, writes a result on an error, starts its grid
//    elsewhere than the path's, holds counts out of order or range, or
//    gives a default index that does not end the run of bounds within 1;
//  - coef at a fitted penalty is not that fit, or predict is not the
//    intercept plus Σ_j x_j·β_j of coef's result in ascending j;
//  - a call cancelled by its progress callback does not stop with
//    MORVANE_CANCELLED and nothing written.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "morvane_path.hpp"
#include "path/certificate.hpp"
#include "payload.hpp"
#include "problems.hpp"

namespace {

using Vec = std::vector<double>;
using morvane::nonzero;
using morvane::fuzz::Payload;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

[[noreturn]] void violated(const char *what, int line) {
  std::fprintf(stderr, "fuzz_engine.cpp:%d: violated: %s\n", line, what);
  if (*morvane_last_error()) std::fprintf(stderr, "last error: %s\n", morvane_last_error());
  std::abort();
}
#define REQUIRE(condition) ((condition) ? void(0) : violated(#condition, __LINE__))

// The same bits (every NaN as NaN).
bool same(double a, double b) { return morvane::test::same_bits(a, b); }

template <class T>
bool same(const T *a, const T *b, std::int64_t count) {
  for (std::int64_t k = 0; k < count; ++k) {
    if constexpr (std::is_same_v<T, double>) {
      if (!same(a[k], b[k])) return false;
    } else if (a[k] != b[k]) {
      return false;
    }
  }
  return true;
}

// ---- Decoding ----

constexpr double tols[16] = {1e-1, 3e-2, 1e-2, 1e-3, 1e-4, 1e-4, 1e-5, 1e-6,
                             1e-7, 1e-8, 1e-9, 1e-10, 1e-11, 1e-12, 1e-6, 1e-8};
constexpr std::int64_t sweep_caps[16] = {100000, 100000, 100000, 100000, 100000, 100000, 1,     2,
                                         3,      5,      10,     30,     100,    300,    1000, 10000};
constexpr std::int64_t grid_sizes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 15, 20, 25, 30, 8};
constexpr double min_ratios[16] = {0.0,  0.0,  -0.0, 0.5,   0.1,         1e-2,   1e-3,   1e-4,
                                   1e-6, 1e-10, 0.999, 1 - 0x1p-53, 1e-100, 1e-300, 1e-320,
                                   0x1p-1074};
// Scales of a column, y, the weights, the factors and the warm start.
constexpr double scales[16] = {1,     1,      1,       1,        1e150, 1e-150, 1e300, 1e-300,
                               1e100, 1e-100, 0x1p1000, 0x1p-1000, 1e308, 1e-310, 1e10,  1e-10};
// Each penalty of a built grid over the one before it.
constexpr double steps[16] = {0.5, 0.9,  0.3, 0.1, 1e-2, 0.99, 1e-3, 1e-10,
                              1.0, 0.0, 1e-300, 0.75, 0.6, 0.2, 0.05, 0.8};
constexpr std::int64_t given_folds[4] = {3, 4, 5, 8};
constexpr std::int64_t drawn_folds[12] = {3, 3, 4, 5, 5, 6, 8, 10, -1 /* n */, 3, 4, 5};

// One setting the header refuses, picked by parameter byte 10.
enum Spoiler {
  tol_zero, tol_negative, tol_nan, tol_inf, sweeps_zero, sweeps_negative, lambdas_zero,
  lambdas_negative, lambdas_over_32_bits, ratio_one, ratio_negative, ratio_nan,
  options_size, folds_two, folds_over_n, threads_negative, measure_unknown,
  measure_negative, cv_options_size, spoilers
};

struct Input {
  int n = 0, p = 0;
  Vec X, y, weights, penalty_factor, lambdas, initial_coef, s, X_new;
  std::vector<std::int32_t> fold_ids;
  std::int64_t n_new = 0;
  std::int64_t sweep_budget = 0;  // the most sweeps one penalty may take here
  bool cross_validate = false;
  int cancel_at = 0;  // the progress call that cancels (0: none)
  morvane_path_options options{};
  morvane_cv_options cv{};
};

double finite_or(double v, bool keep) { return keep || std::isfinite(v) ? v : 0.5; }

// Bytes 0 … 11: n, p, flags, tol and max_sweeps, n_lambdas and
// lambda_min_ratio, max_nonzero, scales of the weights and factors, of the
// warm start and y, cross-validation, its seed, the refused setting, and the
// counts of coef's penalties, predict's rows and the cancelling call.
constexpr std::size_t parameter_bytes = 12;

Input decode(const std::uint8_t *d, std::size_t size) {
  Input in;
  in.n = 2 + d[0] % 39;
  in.p = 1 + d[1] % 30;
  const int n = in.n, p = in.p;
  const bool weighted = d[2] & 1, factors = d[2] & 2, user_grid = d[2] & 4, warm = d[2] & 8;
  in.cross_validate = d[2] & 128;
  const bool non_finite = d[8] & 64, raw_grid = d[8] & 128;
  Payload payload(d + parameter_bytes, size - parameter_bytes);
  // Past the payload, values from a hash of their position: the payload's
  // own fallback runs in arithmetic progressions, whose columns are so
  // nearly collinear that every short input would take the sweep cap.
  std::uint64_t spill = 0;
  auto value = [&](int kind) {
    if (!payload.exhausted()) return finite_or(payload.next(kind), non_finite);
    const int k = static_cast<int>(morvane::test::Rng(++spill).next() >> 56);
    if (kind == 2) return k % 5 ? 0.0 : (k - 128) / 32.0;
    if (kind == 1) return k / 128.0;
    return (k - 128) / 16.0;
  };

  // X column by column: fresh values, scaled ones, a constant, or a copy of
  // an earlier column, scaled or not.
  in.X.resize(static_cast<std::size_t>(n) * p);
  for (int j = 0; j < p; ++j) {
    const std::uint8_t c = payload.byte();
    const int mode = c & 7;
    const double scale = scales[(c >> 3) & 15];
    double *x = &in.X[static_cast<std::size_t>(j) * n];
    if (mode == 5) {
      std::fill(x, x + n, value(0));
    } else if (mode >= 6 && j > 0) {
      const double *from = &in.X[static_cast<std::size_t>((c >> 3) % j) * n];
      for (int i = 0; i < n; ++i) x[i] = mode == 7 ? from[i] * scale : from[i];
    } else {
      for (int i = 0; i < n; ++i) x[i] = mode == 4 || mode == 7 ? value(0) * scale : value(0);
    }
  }
  in.y.resize(n);
  for (double &v : in.y) v = value(0) * scales[d[7] >> 4];
  if (weighted) {
    in.weights.resize(n);
    for (double &v : in.weights) v = value(1) * scales[d[6] & 15];
  }
  if (factors) {
    in.penalty_factor.resize(p);
    for (double &v : in.penalty_factor) v = value(1) * scales[d[6] >> 4];
  }
  const std::int64_t grid_size = grid_sizes[d[4] & 15];
  if (user_grid) {
    in.lambdas.resize(grid_size);
    if (raw_grid) {
      for (double &v : in.lambdas) v = value(0);
    } else {
      in.lambdas[0] = std::fabs(value(0));
      for (std::int64_t k = 1; k < grid_size; ++k)
        in.lambdas[k] = in.lambdas[k - 1] * steps[payload.byte() & 15];
    }
  }
  if (warm) {
    in.initial_coef.resize(p);
    for (double &v : in.initial_coef) v = value(2) * scales[d[7] & 15];
  }

  morvane_path_options &o = in.options;
  morvane_path_options_init(&o, sizeof o);
  o.weights = weighted ? in.weights.data() : nullptr;
  o.penalty_factor = factors ? in.penalty_factor.data() : nullptr;
  o.lambdas = user_grid ? in.lambdas.data() : nullptr;
  o.n_lambdas = grid_size;
  o.lambda_min_ratio = min_ratios[d[4] >> 4];
  o.standardize = !(d[2] & 16);
  o.intercept = !(d[2] & 32);
  o.tol = tols[d[3] & 15];
  // Each penalty's sweeps within about 2·10^5 coordinate updates, so that an
  // input costs milliseconds however slowly its sweeps converge (duplicated
  // columns from a warm start far off the scale shrink by λ a sweep).
  in.sweep_budget = std::max<std::int64_t>(1, 200000 / (std::int64_t{n} * p));
  o.max_sweeps = std::min(sweep_caps[d[3] >> 4], in.sweep_budget);
  o.max_nonzero = static_cast<std::int8_t>(d[5]);
  o.early_stop = !(d[2] & 64);
  o.initial_coef = warm ? in.initial_coef.data() : nullptr;

  morvane_cv_options &cv = in.cv;
  morvane_cv_options_init(&cv, sizeof cv);
  const int folds = d[8] & 15;
  if (folds < 4) {
    // Mostly ids in range; now and then one that is not.
    const std::int64_t K = given_folds[folds];
    in.fold_ids.resize(n);
    for (std::int32_t &id : in.fold_ids) {
      const std::uint8_t b = payload.byte();
      id = b < 250   ? static_cast<std::int32_t>(b % K)
           : b == 250 ? -1
           : b == 251 ? n
           : b == 252 ? std::numeric_limits<std::int32_t>::max()
                      : static_cast<std::int32_t>(K);
    }
    cv.fold_ids = in.fold_ids.data();
  } else {
    cv.n_folds = drawn_folds[folds - 4] < 0 ? n : drawn_folds[folds - 4];
  }
  cv.seed = d[9] * 0x9E3779B97F4A7C15ull;
  constexpr int measures[4] = {MORVANE_MEASURE_DEFAULT, MORVANE_MEASURE_MSE, MORVANE_MEASURE_MAE,
                               MORVANE_MEASURE_DEVIANCE};
  cv.measure = measures[(d[8] >> 4) & 3];

  in.s.resize(d[11] & 3);
  for (double &v : in.s) v = payload.next(0);
  in.n_new = 1 + ((d[11] >> 2) & 3);
  in.X_new.resize(static_cast<std::size_t>(in.n_new) * p);
  for (double &v : in.X_new) v = payload.next(0);
  in.cancel_at = d[11] >> 4;

  if (d[10] >= 200) {
    switch ((d[10] - 200) % spoilers) {
      case tol_zero: o.tol = 0.0; break;
      case tol_negative: o.tol = -1e-4; break;
      case tol_nan: o.tol = nan; break;
      case tol_inf: o.tol = HUGE_VAL; break;
      case sweeps_zero: o.max_sweeps = 0; break;
      case sweeps_negative: o.max_sweeps = -7; break;
      case lambdas_zero: o.n_lambdas = 0; break;
      case lambdas_negative: o.n_lambdas = -1; break;
      // The grid keeps its length: the count must be refused before it is read.
      case lambdas_over_32_bits: o.n_lambdas = std::int64_t{1} << 31; break;
      case ratio_one: o.lambda_min_ratio = 1.0; break;
      case ratio_negative: o.lambda_min_ratio = -0.25; break;
      case ratio_nan: o.lambda_min_ratio = nan; break;
      case options_size: o.size = offsetof(morvane_path_options, n_threads) - 8; break;
      case folds_two: cv.n_folds = 2; break;
      case folds_over_n: cv.n_folds = n + 1; break;
      case threads_negative: cv.n_threads = -1; break;
      case measure_unknown: cv.measure = 7; break;
      case measure_negative: cv.measure = -1; break;
      case cv_options_size: cv.size += 8; break;
    }
  }
  return in;
}

// ---- Refusals ----

bool all_finite(const Vec &a) {
  return std::all_of(a.begin(), a.end(), [](double v) { return std::isfinite(v); });
}

// Finite, ≥ 0 and not all zero, as the header asks of weights and factors.
bool valid_shares(const Vec &a) {
  return all_finite(a) && std::none_of(a.begin(), a.end(), [](double v) { return v < 0.0; }) &&
         std::any_of(a.begin(), a.end(), [](double v) { return v > 0.0; });
}

// A positive value whose ratio to the largest underflows binary64's normal range.
bool share_underflows(const Vec &a) {
  const double largest = *std::max_element(a.begin(), a.end());
  return std::any_of(a.begin(), a.end(), [&](double v) { return v > 0.0 && !(v / largest >= DBL_MIN); });
}

// γ for sums of k terms rounded one by one: as the engine's own rounding
// slack (4·k·2^-52 per sum), a bound on the error of any ordered sum of k
// products relative to the sum of their magnitudes.
long double gamma(std::int64_t k) { return 4.0L * static_cast<long double>(k) * 0x1p-52L; }

// Whether the engine may refuse a column of X (or y) on the rows of positive
// weight among `rows` as too large or too small to standardise: whether its
// ω-weighted sum of squares, centred or not, may leave binary64's normal
// range, or one of its terms overflow, once the rounding of the weights'
// normalisation, the mean and the sum of n terms (down to subnormal steps)
// is allowed for.
bool may_be_unscalable(const double *x, const std::vector<int> &rows, const Vec &shares,
                       bool centred, bool uncentred) {
  using L = long double;
  std::vector<int> R;
  for (int i : rows)
    if (shares[i] > 0.0) R.push_back(i);
  L total = 0, mean = 0, magnitude = 0;
  for (int i : R) total += shares[i];
  for (int i : R) {
    mean += shares[i] / total * x[i];
    magnitude += shares[i] / total * std::fabs(static_cast<L>(x[i]));
  }
  const L g = gamma(static_cast<std::int64_t>(R.size()) + 4), tiny = 0x1p-1074L;
  auto out_of_range = [&](L centre, L slack) {
    L high = 0, low = 0, largest = 0;
    for (int i : R) {
      const L omega = shares[i] / total, d = std::fabs(x[i] - centre);
      high += (omega * (1 + g) + tiny) * (d + slack) * (d + slack);
      low += std::max<L>(omega * (1 - g) - tiny, 0) * std::max<L>(d - slack, 0) * std::max<L>(d - slack, 0);
      largest = std::max(largest, d + slack);
    }
    high = high * (1 + g) + g * tiny * R.size();
    low = low * (1 - g) - tiny * R.size();
    return high > DBL_MAX || largest * largest * (1 + g) > DBL_MAX || low < DBL_MIN;
  };
  return (centred && out_of_range(mean, g * magnitude)) || (uncentred && out_of_range(0, 0));
}

// The arguments the header refuses in this input whatever the data (a
// refusal may name any of them); may_refuse() judges the refusals that
// depend on the data.
struct Verdict {
  std::vector<std::string> must;
  bool named(const morvane_error &e) const {
    return std::find(must.begin(), must.end(), e.argument) != must.end();
  }
};

Verdict path_verdict(const Input &in) {
  const morvane_path_options &o = in.options;
  Verdict v;
  auto refuse = [&](const char *argument) { v.must.push_back(argument); };
  // Sizes from the first ABI's (without n_threads) to this header's.
  if (o.size < offsetof(morvane_path_options, n_threads) || o.size > sizeof(morvane_path_options))
    refuse("options");
  if (!all_finite(in.y)) refuse("y");
  if (!all_finite(in.X)) refuse("X");
  if (o.weights && !valid_shares(in.weights)) refuse("weights");
  if (o.penalty_factor && (!valid_shares(in.penalty_factor) || share_underflows(in.penalty_factor)))
    refuse("penalty_factor");
  if (o.n_lambdas < 1 || o.n_lambdas > std::numeric_limits<std::int32_t>::max()) {
    refuse("n_lambdas");
  } else if (o.lambdas) {
    bool grid = all_finite(in.lambdas);
    for (std::size_t k = 0; k < in.lambdas.size(); ++k)
      grid = grid && in.lambdas[k] >= 0.0 && (k == 0 || in.lambdas[k] < in.lambdas[k - 1]);
    if (!grid) refuse("lambdas");
  }
  if (!(o.lambda_min_ratio >= 0.0 && o.lambda_min_ratio < 1.0)) refuse("lambda_min_ratio");
  if (!(std::isfinite(o.tol) && o.tol > 0.0)) refuse("tol");
  if (o.max_sweeps < 1) refuse("max_sweeps");
  if (o.initial_coef && !all_finite(in.initial_coef)) refuse("initial_coef");
  return v;
}

Vec shares_of(const Input &in) {
  if (in.weights.empty()) return Vec(in.n, 1.0);
  const double largest = *std::max_element(in.weights.begin(), in.weights.end());
  Vec s(in.n);
  for (int i = 0; i < in.n; ++i) s[i] = in.weights[i] / largest;
  return s;
}

// The fold ids cross-validation uses, or empty when the header refuses them.
std::vector<std::int32_t> fold_ids_of(const Input &in, std::int64_t &K) {
  if (in.cv.fold_ids == nullptr) {
    K = in.cv.n_folds;
    if (K < 3 || K > in.n) return {};
    std::vector<std::int32_t> ids(in.n);
    REQUIRE(morvane_assign_folds(in.n, K, in.cv.seed, ids.data()) == MORVANE_OK);
    return ids;
  }
  std::int32_t top = 0;
  for (std::int32_t id : in.fold_ids) {
    if (id < 0 || id >= in.n) return {};
    top = std::max(top, id);
  }
  K = std::int64_t{top} + 1;
  std::vector<int> size(K, 0);
  for (std::int32_t id : in.fold_ids) ++size[id];
  if (K < 3 || std::count(size.begin(), size.end(), 0) > 0) return {};
  return in.fold_ids;
}

Verdict cv_verdict(const Input &in) {
  Verdict v = path_verdict(in);
  std::int64_t K = 0;
  const auto ids = fold_ids_of(in, K);
  if (in.cv.size != sizeof(morvane_cv_options)) v.must.push_back("cv_options");
  if (ids.empty()) v.must.push_back(in.cv.fold_ids ? "fold_ids" : "n_folds");
  if (in.cv.n_threads < 0) v.must.push_back("n_threads");
  // The gaussian's measures: DEFAULT, MSE, MAE and DEVIANCE (its MSE).
  if (in.cv.measure < 0 || in.cv.measure > 3) v.must.push_back("measure");
  if (!ids.empty() && (in.weights.empty() || valid_shares(in.weights)))
    for (std::int64_t f = 0; f < K; ++f) {
      bool weightless = true;
      for (int i = 0; i < in.n; ++i)
        weightless = weightless && (ids[i] == f || (!in.weights.empty() && in.weights[i] == 0.0));
      if (weightless) v.must.push_back("weights");
    }
  return v;
}

// The rows a fit runs on: all of them, and with folds each fold's training
// rows as well.
std::vector<std::vector<int>> fitted_row_sets(const Input &in, bool folds) {
  std::vector<std::vector<int>> row_sets(1);
  for (int i = 0; i < in.n; ++i) row_sets[0].push_back(i);
  std::int64_t K = 0;
  const auto ids = folds ? fold_ids_of(in, K) : std::vector<std::int32_t>{};
  for (std::int64_t f = 0; f < K && !ids.empty(); ++f) {
    row_sets.emplace_back();
    for (int i = 0; i < in.n; ++i)
      if (ids[i] != f) row_sets.back().push_back(i);
  }
  return row_sets;
}

// Whether column j is the same on every row of `rows` that has weight: the
// fit leaves such a column out, and its starting coefficient with it.
bool constant_on(const Input &in, const Vec &shares, const std::vector<int> &rows, int j) {
  const double *x = &in.X[static_cast<std::size_t>(j) * in.n];
  const double *first = nullptr;
  for (int i : rows) {
    if (!(shares[i] > 0.0)) continue;
    if (first == nullptr) first = &x[i];
    else if (x[i] != *first) return false;
  }
  return true;
}

// Whether the residual r = y − X·initial_coef (centred under an intercept)
// at the warm start, a term or a partial sum of it (binary64 sums column by
// column: terms that cancel may overflow on the way), a row's r², or the
// loss ½Σω·r² on the given rows is within reach of binary64's range, in
// long double so that the check cannot overflow. The columns left out of
// the fit take no part (their terms could otherwise cancel, or absorb, the
// others).
bool warm_loss_overflows(const Input &in, const std::vector<int> &rows) {
  const Vec shares = shares_of(in);
  long double total = 0.0L;
  for (int i : rows) total += shares[i];
  std::vector<long double> r(in.n);
  for (int i : rows) r[i] = in.y[i];
  bool partial_overflows = false;
  for (int j = 0; j < in.p; ++j) {
    if (constant_on(in, shares, rows, j)) continue;
    const double *x = &in.X[static_cast<std::size_t>(j) * in.n];
    long double mean = 0.0L;
    if (in.options.intercept)
      for (int i : rows) mean += shares[i] * static_cast<long double>(x[i]) / total;
    for (int i : rows) {
      const long double term = (x[i] - mean) * in.initial_coef[j];
      r[i] -= term;
      partial_overflows = partial_overflows || std::fabs(term) > 1e300L || std::fabs(r[i]) > 1e300L;
    }
  }
  long double loss = 0.0L;
  bool square_overflows = partial_overflows;
  for (int i : rows) {
    loss += shares[i] / total * r[i] * r[i] / 2;
    square_overflows = square_overflows || (shares[i] > 0.0 && r[i] * r[i] > 1e300L);
  }
  return square_overflows || loss > 1e300L;
}

// Whether a refusal that depends on the data holds: weights whose ratio
// underflows, a column or y that cannot be standardised on the full data
// (or on a fold's training rows), λ_max beyond binary64, or a generated grid
// that underflows or repeats a penalty, or a warm start off the scale.
bool may_refuse(const Input &in, const morvane_error &e, bool folds) {
  const std::string argument = e.argument, problem = e.problem;
  if (argument == "weights") return !in.weights.empty() && share_underflows(in.weights);
  if (argument == "penalty_factor") return problem.rfind("makes lambda_max overflow", 0) == 0;
  const auto row_sets = fitted_row_sets(in, folds);
  if (argument == "initial_coef")
    return !in.initial_coef.empty() &&
           std::any_of(row_sets.begin(), row_sets.end(),
                       [&](const std::vector<int> &rows) { return warm_loss_overflows(in, rows); });
  if (argument == "lambda_min_ratio")
    return !in.options.lambdas && in.options.n_lambdas > 1 &&
           (problem.find("takes the smallest below the smallest normal") != std::string::npos ||
            problem.find("makes neighbouring penalties equal") != std::string::npos);
  if (argument != "X" && argument != "y") return false;
  if (argument == "X" && (e.index >= 0 || e.column < 0 || e.column >= in.p)) return false;
  const Vec shares = shares_of(in);
  const double *x = argument == "y" ? in.y.data() : &in.X[static_cast<std::size_t>(e.column) * in.n];
  // X is centred for its scale, and without an intercept also taken as it
  // is; y is centred under an intercept only.
  const bool is_y = argument == "y", intercept = in.options.intercept != 0;
  const bool centred = !is_y || intercept, uncentred = !intercept;
  return std::any_of(row_sets.begin(), row_sets.end(), [&](const std::vector<int> &rows) {
    return may_be_unscalable(x, rows, shares, centred, uncentred);
  });
}

// The message morvane_error documents, from its parts.
std::string composed(const morvane_error &e) {
  std::string problem = e.problem;
  const std::string mark = "{fold}";
  for (auto at = problem.find(mark); at != std::string::npos; at = problem.find(mark, at))
    problem.replace(at, mark.size(), std::to_string(e.fold));
  const std::string argument = e.argument;
  if (argument.empty()) return problem;
  const std::string index = std::to_string(e.index), column = std::to_string(e.column);
  if (e.index >= 0 && e.column >= 0) return argument + "[" + index + ", " + column + "] " + problem;
  if (e.index >= 0) return argument + "[" + index + "] " + problem;
  if (e.column >= 0) return "column " + column + " of " + argument + " " + problem;
  return argument + " " + problem;
}

// The error of a failed call: its status, its parts and its message agree.
morvane_error error_of(morvane_status status) {
  morvane_error e{};
  e.size = sizeof e;
  morvane_last_error_info(&e);
  REQUIRE(e.status == status);
  REQUIRE(std::strcmp(e.message, morvane_last_error()) == 0);
  REQUIRE(*e.message != '\0');
  REQUIRE(e.message == composed(e));
  return e;
}

// A call refused or accepted as the header says: an argument it must refuse
// is refused (by any of them), and a refusal has a reason in this input.
void check_refusal(const Input &in, morvane_status status, const Verdict &verdict, bool folds) {
  if (status == MORVANE_OK) {
    REQUIRE(*morvane_last_error() == '\0');
    REQUIRE(verdict.must.empty());
    return;
  }
  REQUIRE(status == MORVANE_INVALID_ARGUMENT);
  const morvane_error e = error_of(status);
  REQUIRE(*e.argument != '\0');
  REQUIRE(verdict.named(e) || may_refuse(in, e, folds));
}

// ---- Paths ----

struct PathDeleter {
  void operator()(morvane_path *p) const { morvane_path_free(p); }
};
struct CvDeleter {
  void operator()(morvane_cv *c) const { morvane_cv_free(c); }
};
struct StabilityDeleter {
  void operator()(morvane_stability *s) const { morvane_stability_free(s); }
};

// A pointer the engine must not overwrite on an error.
template <class T>
T *untouched() {
  static char mark;
  return reinterpret_cast<T *>(&mark);
}

// Column j is constant on the rows of positive weight: it gets no coefficient.
bool constant_column(const Input &in, int j) {
  const double *x = &in.X[static_cast<std::size_t>(j) * in.n];
  int first = -1;
  for (int i = 0; i < in.n; ++i)
    if (in.weights.empty() || in.weights[i] > 0.0) {
      if (first < 0) first = i;
      if (x[i] != x[first]) return false;
    }
  return true;
}

void check_path(const Input &in, const morvane_path &path) {
  const morvane_path_options &o = in.options;
  const std::int64_t fits = path.n_fits;
  REQUIRE(path.n_features == in.p);
  REQUIRE(fits >= 1 && fits <= o.n_lambdas);
  REQUIRE(std::isfinite(path.null_deviance) && path.null_deviance >= 0.0);
  REQUIRE(path.lambda_max >= 0.0);
  REQUIRE(std::isfinite(path.lambda_max) || in.options.lambdas != nullptr);
  REQUIRE(path.weight_sum >= 0.0);
  if (o.lambdas) {
    REQUIRE(fits == o.n_lambdas);  // a user grid is fitted whole
    REQUIRE(same(path.lambda, o.lambdas, fits));
  } else {
    REQUIRE(path.lambda[0] == path.lambda_max);
    // A generated path ends early only by glmnet's rules, after 5 fits, or
    // at once when there is nothing to penalise.
    if (fits < o.n_lambdas)
      REQUIRE((fits == 1 && path.lambda_max == 0.0) ||
              (fits >= 5 && (o.early_stop || path.df[fits - 1] > o.max_nonzero)));
  }
  REQUIRE(path.coef_start[0] == 0);
  for (std::int64_t m = 0; m < fits; ++m) {
    const double lambda = path.lambda[m];
    REQUIRE(std::isfinite(lambda) && lambda >= 0.0);
    REQUIRE(m == 0 || lambda < path.lambda[m - 1]);
    REQUIRE(path.coef_start[m + 1] >= path.coef_start[m]);
    REQUIRE(path.df[m] == path.coef_start[m + 1] - path.coef_start[m]);
    for (std::int64_t k = path.coef_start[m]; k < path.coef_start[m + 1]; ++k) {
      const std::int32_t j = path.coef_index[k];
      REQUIRE(j >= 0 && j < in.p);
      REQUIRE(k == path.coef_start[m] || j > path.coef_index[k - 1]);
      REQUIRE(std::isfinite(path.coef_value[k]) && path.coef_value[k] != 0.0);
      REQUIRE(!constant_column(in, j));
    }
    REQUIRE(std::isfinite(path.intercept[m]));
    REQUIRE(o.intercept || path.intercept[m] == 0.0);
    // −inf (and a gap of +inf) only for a fit left by the sweep cap at a
    // loss beyond binary64's range times the null deviance (a warm start
    // far off the scale).
    REQUIRE(path.dev_ratio[m] <= 1.0);
    REQUIRE(std::isfinite(path.dev_ratio[m]) || !path.converged[m]);
    // NaN exactly at λ = 0 (with a constant y every fit is exact: gap 0).
    REQUIRE(std::isnan(path.gap[m]) == (lambda == 0.0 && path.null_deviance > 0.0));
    REQUIRE(std::isnan(path.gap[m]) || std::isfinite(path.gap[m]) ||
            (path.gap[m] > 0.0 && !path.converged[m]));
    // +inf where the violation is beyond binary64's range times λ.
    REQUIRE(path.kkt[m] >= 0.0);
    REQUIRE(path.sweeps[m] >= 0);
    REQUIRE(path.converged[m] == 0 || path.converged[m] == 1);
  }
}

morvane::test::CertificateProblem certificate_problem(const Input &in) {
  return {in.n, in.p, in.X.data(), in.y.data(), in.weights, in.penalty_factor,
          in.options.standardize != 0, in.options.intercept != 0};
}

// Every fit is checked against an independent certificate: its kkt bounds
// the KKT violation and its gap the objective's excess over that of a fit
// certified to 1e-13 on the same grid (or the better of the two), and a
// converged fit is within tol of it (at λ = 0: no coordinate lowers the
// loss by more than tol times the null objective). The engine forms
// residuals, gradients and gaps in binary64 from these coefficients: each
// sum of up to n + p + 4 rounded terms is within γ of its magnitudes, which
// allows γ·‖a‖ on each gradient (with ‖a‖ the magnitudes the residual is
// formed from), and on the objective γ times the residual's, the gradients'
// (once for the gap, once for its rounding floor) and the penalty's terms.
void check_certificates(const Input &in, const morvane_path &path) {
  morvane_path_options tight = in.options;
  tight.tol = 1e-13;
  tight.lambdas = path.lambda;
  tight.n_lambdas = path.n_fits;
  tight.initial_coef = nullptr;
  tight.max_sweeps = in.sweep_budget;
  morvane_path *raw = untouched<morvane_path>();
  REQUIRE(morvane_fit_path(in.X.data(), in.n, in.p, in.y.data(), &tight, &raw) == MORVANE_OK);
  const std::unique_ptr<morvane_path, PathDeleter> reference(raw);
  REQUIRE(reference->n_fits == path.n_fits);
  const auto problem = certificate_problem(in);
  const long double g = gamma(in.n + in.p + 4), tol = in.options.tol;
  for (std::int64_t m = 0; m < path.n_fits; ++m) {
    const double lambda = path.lambda[m];
    const auto mine = morvane::test::certify(problem, lambda, nonzero(path, m));
    if (!(mine.null > 0)) continue;  // a constant y: nothing to certify
    const long double scale = lambda >= DBL_MIN ? lambda : 1.0;
    const long double kkt_slack = g * (mine.magnitude + mine.column_penalty);
    REQUIRE(mine.violation <= path.kkt[m] * scale * (1 + g) + kkt_slack);
    if (lambda == 0.0) {
      if (path.converged[m])
        REQUIRE(mine.violation <= std::sqrt(tol * mine.null) * (1 + g) + 2 * kkt_slack);
      continue;
    }
    if (!reference->converged[m]) continue;
    const auto best = morvane::test::certify(problem, lambda, nonzero(*reference, m));
    const long double excess = mine.objective - std::min(mine.objective, best.objective);
    const long double slack = g *
                              (mine.residual * mine.magnitude + 2 * mine.coef_l1 * mine.magnitude +
                               mine.penalty) /
                              (0.5L * mine.null);
    REQUIRE(excess <= path.gap[m] + slack);
    REQUIRE(!path.converged[m] || excess <= tol + slack);
  }
}

// coef at each fitted penalty is that fit; predict is the intercept plus
// Σ_j x_j·β_j of coef's result, in ascending j; penalties the header refuses
// leave the outputs as they were.
void check_coef_and_predict(const Input &in, const morvane_path &path, const Vec &s) {
  const morvane_fits fits = morvane_fits_of(&path);
  const std::int64_t n_s = static_cast<std::int64_t>(s.size()), p = in.p;
  const double mark = -0x1.5p+99;
  Vec intercepts(n_s, mark), beta(static_cast<std::size_t>(n_s * p), mark);
  Vec out(static_cast<std::size_t>(in.n_new * n_s), mark);
  const morvane_status coef = morvane_coef(&fits, s.data(), n_s, intercepts.data(), beta.data());
  const morvane_status predicted =
      morvane_predict(&fits, in.X_new.data(), in.n_new, s.data(), n_s, out.data());
  const auto bad = std::find_if(s.begin(), s.end(), [](double v) { return !(v >= 0.0 && std::isfinite(v)); });
  if (bad != s.end()) {
    for (morvane_status status : {coef, predicted}) {
      REQUIRE(status == MORVANE_INVALID_ARGUMENT);
      const morvane_error e = error_of(status);
      REQUIRE(std::strcmp(e.argument, "s") == 0 && e.index == bad - s.begin());
    }
    const auto unchanged = [&](const Vec &a) { return std::all_of(a.begin(), a.end(), [&](double v) { return v == mark; }); };
    REQUIRE(unchanged(intercepts) && unchanged(beta) && unchanged(out));
    return;
  }
  REQUIRE(coef == MORVANE_OK && predicted == MORVANE_OK);
  for (std::int64_t k = 0; k < n_s; ++k) {
    const double *b = &beta[k * p];
    for (std::int64_t m = 0; m < path.n_fits; ++m) {
      if (s[k] != path.lambda[m]) continue;
      REQUIRE(same(intercepts[k], path.intercept[m]));
      Vec dense(p, 0.0);
      for (auto [j, v] : nonzero(path, m)) dense[j] = v;
      REQUIRE(same(b, dense.data(), p));
    }
    for (std::int64_t i = 0; i < in.n_new; ++i) {
      double sum = intercepts[k];
      for (std::int64_t j = 0; j < p; ++j)
        if (b[j] != 0.0) sum = sum + in.X_new[i + j * in.n_new] * b[j];
      REQUIRE(same(out[i + k * in.n_new], sum));
    }
  }
}

bool same_path(const morvane_path &a, const morvane_path &b) {
  const std::int64_t m = a.n_fits;
  return a.n_features == b.n_features && m == b.n_fits && same(a.lambda, b.lambda, m) &&
         same(a.intercept, b.intercept, m) && same(a.coef_start, b.coef_start, m + 1) &&
         same(a.coef_index, b.coef_index, a.coef_start[m]) &&
         same(a.coef_value, b.coef_value, a.coef_start[m]) && same(a.df, b.df, m) &&
         same(a.dev_ratio, b.dev_ratio, m) && same(a.sweeps, b.sweeps, m) &&
         same(a.gap, b.gap, m) && same(a.kkt, b.kkt, m) && same(a.converged, b.converged, m) &&
         same(a.null_deviance, b.null_deviance) && same(a.lambda_max, b.lambda_max) &&
         same(a.weight_sum, b.weight_sum);
}

// ---- Cross-validation ----

bool same_cv(const morvane_cv &a, const morvane_cv &b) {
  const std::int64_t m = a.path->n_fits;
  return same_path(*a.path, *b.path) && a.n_folds == b.n_folds && a.n_rows == b.n_rows &&
         a.measure == b.measure && same(a.fold_ids, b.fold_ids, a.n_rows) &&
         same(a.cv_mean, b.cv_mean, m) && same(a.cv_se, b.cv_se, m) &&
         same(a.fold_error, b.fold_error, m * a.n_folds) && a.index_min == b.index_min &&
         a.index_1se == b.index_1se && same(a.lambda_min, b.lambda_min) &&
         same(a.lambda_1se, b.lambda_1se);
}

void check_cv(const Input &in, const morvane_cv &cv, std::int64_t threads) {
  std::int64_t K = 0;
  const auto ids = fold_ids_of(in, K);
  const std::int64_t m = cv.path->n_fits;
  REQUIRE(cv.n_folds == K && cv.n_rows == in.n);
  REQUIRE(same(cv.fold_ids, ids.data(), in.n));
  REQUIRE(cv.measure == (in.cv.measure == MORVANE_MEASURE_MAE ? MORVANE_MEASURE_MAE : MORVANE_MEASURE_MSE));
  REQUIRE(cv.n_threads >= 1 && cv.n_threads <= std::min(threads, K + 1));
  bool finite = true;
  for (std::int64_t k = 0; k < m * K; ++k) {
    REQUIRE(cv.fold_error[k] >= 0.0);  // not NaN
    finite = finite && std::isfinite(cv.fold_error[k]);
  }
  for (std::int64_t k = 0; k < m; ++k) {
    REQUIRE(cv.cv_mean[k] >= 0.0);
    REQUIRE(cv.cv_se[k] >= 0.0 || !finite);
  }
  // λ_min the largest penalty at the smallest mean; λ_1se the largest whose
  // mean is within one standard error of it.
  const std::int64_t best = cv.index_min, one_se = cv.index_1se;
  REQUIRE(best >= 0 && best < m && one_se >= 0 && one_se <= best);
  for (std::int64_t k = 0; k < m; ++k) REQUIRE(k < best ? cv.cv_mean[k] > cv.cv_mean[best] : cv.cv_mean[k] >= cv.cv_mean[best]);
  const double within = cv.cv_mean[best] + cv.cv_se[best];
  for (std::int64_t k = 0; k < one_se; ++k) REQUIRE(!(cv.cv_mean[k] <= within));
  REQUIRE(one_se == best || cv.cv_mean[one_se] <= within);
  REQUIRE(same(cv.lambda_min, cv.path->lambda[best]) && same(cv.lambda_1se, cv.path->lambda[one_se]));
}

// ---- Stability selection ----

bool same_stability(const morvane_stability &a, const morvane_stability &b) {
  const std::int64_t k = a.n_lambdas;
  if (a.n_features != b.n_features || k != b.n_lambdas || a.n_fits != b.n_fits ||
      a.n_rows != b.n_rows || !same(a.count_start, b.count_start, k + 1))
    return false;
  const std::int64_t t = a.count_start[k];
  return same(a.lambda, b.lambda, k) && same(a.count_index, b.count_index, t) &&
         same(a.count_value, b.count_value, t) && same(a.mean_selected, b.mean_selected, k) &&
         same(a.mean_union, b.mean_union, k);
}

// Two complementary pairs of the data the path was fitted on, on 1 and 4
// threads.
void check_stability(const Input &in, const morvane_path &path) {
  morvane_stability_options so;
  morvane_stability_options_init(&so, sizeof so);
  so.n_subsamples = 2;
  const std::int64_t threads[2] = {1, 4};
  std::unique_ptr<morvane_stability, StabilityDeleter> results[2];
  morvane_status status[2];
  for (int t = 0; t < 2; ++t) {
    morvane_path_options o = in.options;
    o.n_threads = threads[t];
    morvane_stability *raw = untouched<morvane_stability>();
    status[t] = morvane_stability_selection(in.X.data(), in.n, in.p, in.y.data(), &o, &so, &raw);
    REQUIRE((status[t] == MORVANE_OK) == (raw != untouched<morvane_stability>()));
    if (status[t] == MORVANE_OK) results[t].reset(raw);
  }
  REQUIRE(status[0] == status[1]);
  if (!results[0]) {
    // Halves of fewer than 2 rows, or a half the family cannot be fitted on.
    REQUIRE(status[0] == MORVANE_INVALID_ARGUMENT || status[0] == MORVANE_OUT_OF_MEMORY);
    return;
  }
  REQUIRE(same_stability(*results[0], *results[1]));
  const morvane_stability &s = *results[0];
  REQUIRE(s.n_fits == 4 && s.n_rows == in.n / 2 && s.n_features == in.p);
  for (std::int64_t m = 0; m < std::min(path.n_fits, s.n_lambdas); ++m)
    REQUIRE(same(s.lambda[m], path.lambda[m]));
  REQUIRE(s.count_start[0] == 0);
  for (std::int64_t m = 0; m < s.n_lambdas; ++m) {
    REQUIRE(s.count_start[m + 1] >= s.count_start[m]);
    for (std::int64_t t = s.count_start[m]; t < s.count_start[m + 1]; ++t) {
      REQUIRE(s.count_index[t] >= 0 && s.count_index[t] < in.p);
      REQUIRE(t == s.count_start[m] || s.count_index[t] > s.count_index[t - 1]);
      REQUIRE(s.count_value[t] >= 1 && s.count_value[t] <= s.n_fits);
    }
    REQUIRE(s.mean_selected[m] <= s.mean_union[m]);
    REQUIRE(m == 0 || s.mean_union[m] >= s.mean_union[m - 1]);
  }
  // The default index ends the run of penalties whose bound is within the target.
  std::int64_t index = -1;
  REQUIRE(morvane_stability_default_index(&s, 0.9, morvane_stability_default_max_false(), &index) ==
          MORVANE_OK);
  REQUIRE(index >= 0 && index < s.n_lambdas);
  double bound = 0.0;
  if (index > 0) {
    REQUIRE(morvane_stability_error_bound(&s, 0.9, index, &bound) == MORVANE_OK);
    REQUIRE(bound <= morvane_stability_default_max_false());
  }
  if (index + 1 < s.n_lambdas) {
    REQUIRE(morvane_stability_error_bound(&s, 0.9, index + 1, &bound) == MORVANE_OK);
    REQUIRE(bound > morvane_stability_default_max_false());
  }
}

// ---- Cancellation ----

// Returns non-zero at call `at`; checks what every call is told.
struct Canceller {
  int at, calls = 0;
  std::int64_t done = 0, folds = 0;
  static int call(void *user, const morvane_progress *progress) {
    auto *self = static_cast<Canceller *>(user);
    REQUIRE(progress->done > self->done && progress->done <= progress->total);
    REQUIRE(progress->fold >= -1 && progress->fold < self->folds && progress->lambda >= 0);
    self->done = progress->done;
    return ++self->calls == self->at;
  }
};

void check_cancelled(morvane_status status, bool written) {
  REQUIRE(status == MORVANE_CANCELLED && !written);
  const morvane_error e = error_of(status);
  REQUIRE(*e.argument == '\0');
}

}  // namespace

// With MORVANE_FUZZ_DUMP set, the decoded input goes to stderr as Python
// assignments, for a look at what a failing input asks.
void dump(const Input &in) {
  auto vec = [](const char *name, const auto &v) {
    std::fprintf(stderr, "%s = [", name);
    for (const auto &x : v) std::fprintf(stderr, "%.17g, ", static_cast<double>(x));
    std::fprintf(stderr, "]\n");
  };
  const morvane_path_options &o = in.options;
  std::fprintf(stderr,
               "n, p = %d, %d\nintercept, standardize, early_stop = %d, %d, %d\n"
               "tol, max_sweeps, n_lambdas, lambda_min_ratio, max_nonzero = %.17g, %lld, %lld, "
               "%.17g, %lld\ncross_validate, n_folds, seed, measure = %d, %lld, %llu, %d\n",
               in.n, in.p, o.intercept, o.standardize, o.early_stop, o.tol,
               static_cast<long long>(o.max_sweeps), static_cast<long long>(o.n_lambdas),
               o.lambda_min_ratio, static_cast<long long>(o.max_nonzero), in.cross_validate,
               static_cast<long long>(in.cv.n_folds),
               static_cast<unsigned long long>(in.cv.seed), static_cast<int>(in.cv.measure));
  vec("X", in.X);
  vec("y", in.y);
  if (o.weights) vec("weights", in.weights);
  if (o.penalty_factor) vec("penalty_factor", in.penalty_factor);
  if (o.lambdas) vec("lambdas", in.lambdas);
  if (o.initial_coef) vec("initial_coef", in.initial_coef);
  if (in.cv.fold_ids) vec("fold_ids", in.fold_ids);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < parameter_bytes) return 0;
  Input in = decode(data, size);
  if (std::getenv("MORVANE_FUZZ_DUMP") != nullptr) dump(in);
  const Verdict verdict = path_verdict(in);

  morvane_path *raw = untouched<morvane_path>();
  const morvane_status status = morvane_fit_path(in.X.data(), in.n, in.p, in.y.data(), &in.options, &raw);
  check_refusal(in, status, verdict, false);
  REQUIRE((status == MORVANE_OK) == (raw != untouched<morvane_path>()));
  std::unique_ptr<morvane_path, PathDeleter> path(status == MORVANE_OK ? raw : nullptr);
  if (path) {
    check_path(in, *path);
    check_certificates(in, *path);
    check_coef_and_predict(in, *path, Vec(path->lambda, path->lambda + path->n_fits));
    if (!in.s.empty()) check_coef_and_predict(in, *path, in.s);
    if (in.cancel_at > 0 && in.cancel_at <= path->n_fits) {
      Canceller canceller{in.cancel_at};
      morvane_path_options o = in.options;
      o.progress = Canceller::call;
      o.progress_user = &canceller;
      morvane_path *cancelled = untouched<morvane_path>();
      check_cancelled(morvane_fit_path(in.X.data(), in.n, in.p, in.y.data(), &o, &cancelled),
                      cancelled != untouched<morvane_path>());
    }
  }
  if (path) check_stability(in, *path);
  if (!in.cross_validate) return 0;

  const Verdict cv_verdict_ = cv_verdict(in);
  std::unique_ptr<morvane_cv, CvDeleter> cvs[2];
  const std::int64_t threads[2] = {1, 4};
  morvane_status cv_status[2];
  for (int t = 0; t < 2; ++t) {
    morvane_cv_options cv = in.cv;
    if (cv.n_threads >= 0) cv.n_threads = threads[t];
    morvane_cv *c = untouched<morvane_cv>();
    cv_status[t] = morvane_cv_path(in.X.data(), in.n, in.p, in.y.data(), &in.options, &cv, &c);
    check_refusal(in, cv_status[t], cv_verdict_, true);
    REQUIRE((cv_status[t] == MORVANE_OK) == (c != untouched<morvane_cv>()));
    if (cv_status[t] == MORVANE_OK) cvs[t].reset(c);
  }
  REQUIRE(cv_status[0] == cv_status[1]);
  if (!cvs[0]) return 0;
  REQUIRE(path != nullptr);  // the data and options the path refused, cross-validation refuses
  REQUIRE(same_path(*cvs[0]->path, *path));
  check_cv(in, *cvs[0], 1);
  check_cv(in, *cvs[1], 4);
  REQUIRE(same_cv(*cvs[0], *cvs[1]));
  if (in.cancel_at > 0) {
    // On threads, progress may be told less often than penalties finish:
    // the call is cancelled, or it ends with the same bits.
    Canceller canceller{in.cancel_at};
    canceller.folds = cvs[0]->n_folds;
    morvane_path_options o = in.options;
    o.progress = Canceller::call;
    o.progress_user = &canceller;
    morvane_cv_options cv = in.cv;
    cv.n_threads = 4;
    morvane_cv *c = untouched<morvane_cv>();
    const morvane_status s = morvane_cv_path(in.X.data(), in.n, in.p, in.y.data(), &o, &cv, &c);
    if (s == MORVANE_OK) {
      const std::unique_ptr<morvane_cv, CvDeleter> done(c);
      REQUIRE(canceller.calls < in.cancel_at && same_cv(*done, *cvs[0]));
    } else {
      check_cancelled(s, c != untouched<morvane_cv>());
    }
  }
  return 0;
}

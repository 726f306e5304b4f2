// Fuzz target over the families: a small problem drawn from the input (n 4 … 40,
// p 1 … 12, X with duplicated columns, zeros, huge or tiny magnitudes), a
// family with a response drawn for it, and the options that go with the
// families (alpha, weights, offsets, penalty factors with zeros, limits,
// exclusions, relaxed fits, ties, strata, a short grid or a generated one).
// Now and then one setting is spoiled in a way the header says is refused.
// Every array is exactly as long as its count implies. It aborts, naming the
// broken invariant, when
//  - a call returns a status other than OK, INVALID_ARGUMENT or
//    OUT_OF_MEMORY; a refusal writes its output or names no argument; a
//    spoiled input is accepted;
//  - a path has a penalty that is not finite, negative or not below the one
//    before it; a coefficient or intercept that is not finite; a deviance
//    ratio above 1; a df other than the number of variables non-zero in any
//    class; a converged fit whose kkt is not finite; a coefficient (penalised
//    or relaxed) outside its limits or on an excluded column; a prediction
//    refused, or a response or class that is not the image of a finite
//    linear predictor;
//  - a cross-validation (3 folds, any measure, valid for the family or not)
//    differs in any bit between 1 and 3 threads, or its path from
//    morvane_fit_path's.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "morvane_path.h"
#include "payload.hpp"

namespace {

using morvane::fuzz::Payload;
using Vec = std::vector<double>;
constexpr double inf = std::numeric_limits<double>::infinity();

[[noreturn]] void violated(const char *what, int line) {
  std::fprintf(stderr, "fuzz_families.cpp:%d: violated: %s\nlast error: %s\n", line, what,
               morvane_last_error());
  std::abort();
}
#define REQUIRE(condition) ((condition) ? void(0) : violated(#condition, __LINE__))

// One setting made invalid, each a refusal the header promises.
enum Spoil { none, bad_y, bad_x, bad_alpha, bad_weight, bad_offset, bad_penalty_factor,
             bad_lower, bad_upper, bad_exclude, bad_tol, bad_grid, bad_family, bad_grouped,
             bad_status, bad_strata, bad_ties, spoils };

// A finite value from the payload: its corners that are not finite read as 0.
double finite(Payload &in) {
  const double v = in.next(0);
  return std::isfinite(v) ? v : 0.0;
}

struct Problem {
  int n = 0, p = 0, family = 0, K = 1;
  Vec X, y, weights, offset, penalty_factor, lower, upper, lambdas, status;
  std::vector<std::int32_t> strata, exclude;
  morvane_path_options o{};
};

// X by one of four patterns: ordinary values; mostly zeros; each column on
// its own scale, 1e-150 to 1e150; some columns constant. In each, a column
// may copy the one before it, scaled.
void draw_x(Problem &q, Payload &in) {
  static const double scales[] = {1.0, 1e150, 1e-150, 1e8, 1e-8, -1.0};
  const int pattern = in.byte() % 4;
  q.X.resize(static_cast<std::size_t>(q.n) * q.p);
  for (int j = 0; j < q.p; ++j) {
    const std::uint8_t column = in.byte();
    double *x = q.X.data() + static_cast<std::size_t>(j) * q.n;
    if (j > 0 && column % 5 == 0) {  // a copy of the column before, perhaps scaled
      for (int i = 0; i < q.n; ++i) x[i] = x[i - q.n] * scales[column / 5 % 6];
      continue;
    }
    const double scale = pattern == 2 ? scales[column % 6] : 1.0;
    for (int i = 0; i < q.n; ++i) {
      const double v = finite(in);
      x[i] = pattern == 1 && in.byte() % 4 != 0 ? 0.0 : v * scale;
    }
    if (pattern == 3 && column % 3 == 0)  // a constant column
      for (int i = 0; i < q.n; ++i) x[i] = x[0];
  }
}

// A response each family accepts, mostly: the binomial's both classes and
// the multinomial's every class on two rows at least.
void draw_y(Problem &q, Payload &in) {
  q.y.resize(q.n);
  if (q.family == MORVANE_MULTINOMIAL) q.K = 2 + in.byte() % 4 % (q.n / 2 - 1);
  for (int i = 0; i < q.n; ++i) {
    const std::uint8_t b = in.byte();
    switch (q.family) {
      case MORVANE_GAUSSIAN: q.y[i] = finite(in); break;
      case MORVANE_BINOMIAL: q.y[i] = b % 8 == 0 ? (b >> 3) % 17 / 16.0 : (b >> 3) & 1; break;
      case MORVANE_POISSON: q.y[i] = b % 16 < 13 ? b % 7 : b * 1000.0; break;
      case MORVANE_MULTINOMIAL: q.y[i] = i < 2 * q.K ? i % q.K : b % q.K; break;
      // Times in quarters (many ties), or spread out.
      default: q.y[i] = b % 2 ? 0.25 * (1 + b / 2 % 8) : 1e-3 + b / 256.0; break;
    }
  }
  if (q.family == MORVANE_BINOMIAL)
    for (int i = 0; i < 4; ++i) q.y[i] = i / 2;
  if (q.family == MORVANE_COX) {
    const std::uint8_t b = in.byte();
    if (b & 1) {
      q.status.resize(q.n);
      for (int i = 0; i < q.n; ++i) q.status[i] = i == 0 || in.byte() % 3 != 0;  // row 0 an event
    }
    if (b & 2) {
      q.strata.resize(q.n);
      for (int i = 0; i < q.n; ++i) q.strata[i] = in.byte() % 3;
    }
    q.o.ties = b & 4 ? MORVANE_TIES_EFRON : MORVANE_TIES_BRESLOW;
  }
}

void draw_options(Problem &q, Payload &in) {
  static const double alphas[] = {1.0, 1.0, 0.5, 0.05, 0.0, 0.9};
  static const double tols[] = {1e-4, 1e-7, 1e-2, 1e-10};
  // A cap well above what these sizes need, so that a fit that diverges ends soon.
  static const std::int64_t sweeps[] = {300, 300, 20, 1};
  static const double ratios[] = {0.0, 0.1, 1e-3};
  static const double lowers[] = {-inf, -1.0, -0.25, 0.0, -1e-3};
  static const double uppers[] = {inf, 1.0, 0.25, 0.0, 2.0};
  morvane_path_options &o = q.o;
  const std::uint8_t flags = in.byte(), more = in.byte(), tuning = in.byte();
  o.family = q.family;
  o.alpha = alphas[tuning % 6];
  o.tol = tols[tuning / 6 % 4];
  o.max_sweeps = sweeps[tuning / 24 % 4];
  o.standardize = !(more & 1);
  o.intercept = !(more & 2);
  o.relax = (more & 4) != 0;
  if (flags & 1) {
    q.weights.resize(q.n);
    for (int i = 0; i < q.n; ++i) {
      const std::uint8_t b = in.byte() % 8;
      q.weights[i] = b < 5 ? b * 0.5 : b == 5 ? 1e-300 : b == 6 ? 1e3 : 1.0;
    }
    q.weights[0] = 1.0;
  }
  if (flags & 2) {
    q.offset.resize(static_cast<std::size_t>(q.n) * q.K);
    for (double &v : q.offset) v = (in.byte() - 128) / 64.0;
  }
  if (flags & 4) {
    q.penalty_factor.resize(q.p);
    for (double &v : q.penalty_factor) v = in.byte() % 4 * 0.5;
  }
  if (flags & 8) {
    q.lower.resize(q.p);
    for (double &v : q.lower) v = lowers[in.byte() % 5];
  }
  if (flags & 16) {
    q.upper.resize(q.p);
    for (double &v : q.upper) v = uppers[in.byte() % 5];
  }
  if (flags & 32) {
    q.exclude.resize(1 + in.byte() % 2);
    for (std::int32_t &j : q.exclude) j = in.byte() % q.p;
  }
  if (flags & 64) {  // a grid of the caller's, strictly decreasing, perhaps ending at 0
    static const double ratio[] = {0.5, 0.3, 0.1, 0.01};
    q.lambdas.resize(1 + in.byte() % 4);
    double lambda = (1 + in.byte() % 32) / 8.0;
    for (double &v : q.lambdas) v = lambda, lambda *= ratio[in.byte() % 4];
    if (more & 8) q.lambdas.back() = 0.0;
  } else {
    o.n_lambdas = 1 + more / 16 % 8;
    o.lambda_min_ratio = ratios[tuning / 96 % 3];
  }
}

// Makes one setting invalid; false where this problem has no room for it.
bool spoil(Problem &q, Spoil what, Payload &in) {
  const int i = in.byte() % q.n, j = in.byte() % q.p;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  switch (what) {
    case bad_y:
      switch (q.family) {
        case MORVANE_GAUSSIAN: q.y[i] = nan; return true;
        case MORVANE_BINOMIAL: q.y[i] = in.byte() % 2 ? 1.5 : -0.25; return true;
        case MORVANE_POISSON: q.y[i] = -1.0; return true;
        case MORVANE_MULTINOMIAL: {
          // No offset then: its length follows the classes y names.
          static const double ids[] = {2.5, -1.0, 2147483647.0, 2147483646.0, 1e6, 1e300};
          q.offset.clear();
          const std::uint8_t b = in.byte() % 7;
          q.y[i] = b < 6 ? ids[b] : q.K;  // the last: a class on one row
          return true;
        }
        default: q.y[i] = in.byte() % 2 ? 0.0 : -1.0; return true;
      }
    case bad_x: q.X[i + static_cast<std::size_t>(j) * q.n] = in.byte() % 2 ? inf : nan; return true;
    case bad_alpha: q.o.alpha = in.byte() % 3 == 0 ? nan : in.byte() % 2 ? 1.5 : -0.1; return true;
    case bad_weight:
      if (q.weights.empty()) return false;
      q.weights[i] = -0.5;
      return true;
    case bad_offset:
      if (q.offset.empty()) return false;
      q.offset[i] = nan;
      return true;
    case bad_penalty_factor:
      if (q.penalty_factor.empty()) return false;
      for (double &v : q.penalty_factor) v = 0.0;
      return true;
    case bad_lower:
      if (q.lower.empty()) return false;
      q.lower[j] = 0.5;
      return true;
    case bad_upper:
      if (q.upper.empty()) return false;
      q.upper[j] = -0.5;
      return true;
    case bad_exclude: q.exclude.push_back(in.byte() % 2 ? q.p : -1); return true;
    case bad_tol: q.o.tol = in.byte() % 2 ? 0.0 : -1e-4; return true;
    case bad_grid:
      if (q.lambdas.size() < 2) return false;
      q.lambdas[1] = q.lambdas[0];
      return true;
    case bad_family: q.o.family = in.byte() % 2 ? 5 : -1; return true;
    case bad_grouped:
      if (q.family != MORVANE_MULTINOMIAL) return false;
      q.o.grouped = 1;
      return true;
    case bad_status:
      if (q.status.empty()) return false;
      if (in.byte() % 2) {
        q.status[i] = 2.0;
      } else {
        for (double &v : q.status) v = 0.0;
      }
      return true;
    case bad_strata:
      if (q.strata.empty()) return false;
      q.strata[i] = -1;
      return true;
    case bad_ties:
      if (q.family != MORVANE_COX) return false;
      q.o.ties = 2;
      return true;
    default: return false;
  }
}

template <class T>
const T *data_or_null(const std::vector<T> &v) {
  return v.empty() ? nullptr : v.data();
}

void point_options(Problem &q) {
  morvane_path_options &o = q.o;
  o.weights = data_or_null(q.weights);
  o.offset = data_or_null(q.offset);
  o.penalty_factor = data_or_null(q.penalty_factor);
  o.lower_limits = data_or_null(q.lower);
  o.upper_limits = data_or_null(q.upper);
  o.exclude = data_or_null(q.exclude);
  o.n_exclude = static_cast<std::int64_t>(q.exclude.size());
  o.status = data_or_null(q.status);
  o.strata = data_or_null(q.strata);
  if (!q.lambdas.empty()) {
    o.lambdas = q.lambdas.data();
    o.n_lambdas = static_cast<std::int64_t>(q.lambdas.size());
  }
}

// A refusal: nothing written, an argument named.
void require_refusal(const void *out, const void *sentinel) {
  REQUIRE(out == sentinel);
  morvane_error e;
  e.size = sizeof e;
  morvane_last_error_info(&e);
  REQUIRE(e.status == MORVANE_INVALID_ARGUMENT);
  REQUIRE(e.argument != nullptr && e.argument[0] != '\0');
}

// One set of coefficients (a path's own or its relaxed fits): finite, in
// ascending variables below p·K, within the limits, none on an excluded
// column; returns each fit's count of variables non-zero in any class.
std::vector<std::int64_t> check_coefficients(const Problem &q, std::int64_t n_fits,
                                             const double *intercept, const std::int64_t *start,
                                             const std::int32_t *index, const double *value) {
  REQUIRE(intercept != nullptr && start != nullptr && start[0] == 0);
  std::vector<std::int64_t> df(static_cast<std::size_t>(n_fits));
  const std::set<std::int32_t> excluded(q.exclude.begin(), q.exclude.end());
  for (std::int64_t m = 0; m < n_fits; ++m) {
    for (int c = 0; c < q.K; ++c) REQUIRE(std::isfinite(intercept[m * q.K + c]));
    REQUIRE(start[m + 1] >= start[m]);
    std::set<std::int32_t> variables;
    for (std::int64_t k = start[m]; k < start[m + 1]; ++k) {
      REQUIRE(index[k] >= 0 && index[k] < q.p * q.K);
      REQUIRE(k == start[m] || index[k] > index[k - 1]);
      REQUIRE(std::isfinite(value[k]));
      const std::int32_t j = index[k] % q.p;
      if (!q.lower.empty()) REQUIRE(value[k] >= q.lower[j]);
      if (!q.upper.empty()) REQUIRE(value[k] <= q.upper[j]);
      if (excluded.count(j)) REQUIRE(value[k] == 0.0);
      if (value[k] != 0.0) variables.insert(j);
    }
    df[m] = static_cast<std::int64_t>(variables.size());
  }
  return df;
}

// Predictions of every type the family has on the training rows: each
// response is its linear predictor's image (a probability, or exp(η) ≥ 0,
// finite below exp's overflow) and each class an id below K, wherever the
// row's linear predictors are finite. (They need not be: a huge X on a row of
// weight 0, or Cox's uncentred Σ x·β, can overflow on a sound fit.)
void check_predictions(const Problem &q, const morvane_fits &fits) {
  const double s[] = {fits.lambda[0], fits.lambda[fits.n_fits - 1]};
  const std::size_t n = static_cast<std::size_t>(q.n), K = static_cast<std::size_t>(q.K);
  Vec link(n * K * 2), response(link.size()), label(n * 2);
  const double *offset = data_or_null(q.offset);
  REQUIRE(morvane_predict_as(&fits, q.X.data(), q.n, offset, s, 2, MORVANE_PREDICT_LINK,
                             link.data()) == MORVANE_OK);
  REQUIRE(morvane_predict_as(&fits, q.X.data(), q.n, offset, s, 2, MORVANE_PREDICT_RESPONSE,
                             response.data()) == MORVANE_OK);
  const bool classes = q.family == MORVANE_BINOMIAL || q.family == MORVANE_MULTINOMIAL;
  if (classes)
    REQUIRE(morvane_predict_as(&fits, q.X.data(), q.n, offset, s, 2, MORVANE_PREDICT_CLASS,
                               label.data()) == MORVANE_OK);
  for (std::size_t k = 0; k < 2; ++k)
    for (std::size_t i = 0; i < n; ++i) {
      bool finite_row = true;
      for (std::size_t c = 0; c < K; ++c)
        finite_row = finite_row && std::isfinite(link[i + n * (c + K * k)]);
      if (!finite_row) continue;
      for (std::size_t c = 0; c < K; ++c) {
        const double eta = link[i + n * (c + K * k)], mu = response[i + n * (c + K * k)];
        if (q.family == MORVANE_GAUSSIAN) REQUIRE(mu == eta);
        if (classes) REQUIRE(mu >= 0.0 && mu <= 1.0);
        if (q.family == MORVANE_POISSON || q.family == MORVANE_COX)
          REQUIRE(mu >= 0.0 && (eta > 709.0 || std::isfinite(mu)));
      }
      if (classes) {
        const double id = label[i + n * k];
        REQUIRE(id >= 0.0 && id < static_cast<double>(K == 1 ? 2 : K) && id == std::floor(id));
      }
    }
}

void check_path(const Problem &q, const morvane_path &path) {
  REQUIRE(path.n_features == q.p && path.n_classes == q.K && path.family == q.family);
  REQUIRE(path.n_fits >= 1);
  for (std::int64_t m = 0; m < path.n_fits; ++m) {
    REQUIRE(std::isfinite(path.lambda[m]) && path.lambda[m] >= 0.0);
    REQUIRE(m == 0 || path.lambda[m] < path.lambda[m - 1]);
    REQUIRE(!(path.dev_ratio[m] > 1.0 + 1e-12));
    REQUIRE(!path.converged[m] || std::isfinite(path.kkt[m]));
  }
  const std::vector<std::int64_t> df = check_coefficients(
      q, path.n_fits, path.intercept, path.coef_start, path.coef_index, path.coef_value);
  for (std::int64_t m = 0; m < path.n_fits; ++m) REQUIRE(path.df[m] == df[m]);
  REQUIRE((path.relaxed_coef_start != nullptr) == (q.o.relax != 0));
  morvane_fits fits = morvane_fits_of(&path);
  check_predictions(q, fits);
  if (path.relaxed_coef_start == nullptr) return;
  check_coefficients(q, path.n_fits, path.relaxed_intercept, path.relaxed_coef_start,
                     path.relaxed_coef_index, path.relaxed_coef_value);
  for (std::int64_t m = 0; m < path.n_fits; ++m)
    REQUIRE(!(path.relaxed_dev_ratio[m] > 1.0 + 1e-12));
  fits.gamma = 0.0;
  check_predictions(q, fits);
}

template <class T>
bool same(const T *a, const T *b, std::int64_t count) {
  return (a == nullptr) == (b == nullptr) &&
         (a == nullptr || std::memcmp(a, b, sizeof(T) * static_cast<std::size_t>(count)) == 0);
}

bool same_path(const morvane_path &a, const morvane_path &b) {
  const std::int64_t m = a.n_fits, K = a.n_classes;
  if (b.n_fits != m || b.n_classes != K || !same(a.coef_start, b.coef_start, m + 1)) return false;
  const std::int64_t nnz = a.coef_start[m];
  const bool relaxed = a.relaxed_coef_start != nullptr && b.relaxed_coef_start != nullptr;
  return same(a.lambda, b.lambda, m) && same(a.intercept, b.intercept, m * K) &&
         same(a.coef_index, b.coef_index, nnz) && same(a.coef_value, b.coef_value, nnz) &&
         same(a.df, b.df, m) && same(a.dev_ratio, b.dev_ratio, m) && same(a.gap, b.gap, m) &&
         same(a.kkt, b.kkt, m) && same(a.converged, b.converged, m) &&
         same(a.sweeps, b.sweeps, m) && same(a.rounds, b.rounds, m) &&
         same(a.clipped, b.clipped, m) &&
         same(a.relaxed_coef_start, b.relaxed_coef_start, m + 1) &&
         (!relaxed ||
          (same(a.relaxed_intercept, b.relaxed_intercept, m * K) &&
           same(a.relaxed_coef_index, b.relaxed_coef_index, a.relaxed_coef_start[m]) &&
           same(a.relaxed_coef_value, b.relaxed_coef_value, a.relaxed_coef_start[m]) &&
           same(a.relaxed_dev_ratio, b.relaxed_dev_ratio, m)));
}

void check_cv(const Problem &q, const morvane_path *fitted, int measure, std::uint64_t seed) {
  morvane_cv_options cv;
  morvane_cv_options_init(&cv, sizeof cv);
  cv.n_folds = 3;
  cv.measure = measure;
  cv.seed = seed;
  morvane_cv *const sentinel = reinterpret_cast<morvane_cv *>(0x1);
  morvane_cv *runs[2] = {sentinel, sentinel};
  morvane_status status[2];
  for (int r = 0; r < 2; ++r) {
    cv.n_threads = r == 0 ? 1 : 3;
    status[r] = morvane_cv_path(q.X.data(), q.n, q.p, q.y.data(), &q.o, &cv, &runs[r]);
    REQUIRE(status[r] == MORVANE_OK || status[r] == MORVANE_INVALID_ARGUMENT ||
            status[r] == MORVANE_OUT_OF_MEMORY);
    if (status[r] == MORVANE_INVALID_ARGUMENT) require_refusal(runs[r], sentinel);
  }
  REQUIRE(status[0] == status[1]);
  if (status[0] != MORVANE_OK) return;
  const morvane_cv &a = *runs[0], &b = *runs[1];
  check_path(q, *a.path);
  const std::int64_t m = a.path->n_fits;
  REQUIRE(a.n_folds == 3 && b.n_folds == 3 && a.measure == b.measure);
  REQUIRE(same_path(*a.path, *b.path));
  if (fitted != nullptr) REQUIRE(same_path(*a.path, *fitted));
  REQUIRE(same(a.fold_ids, b.fold_ids, q.n));
  REQUIRE(same(a.cv_mean, b.cv_mean, m) && same(a.cv_se, b.cv_se, m));
  REQUIRE(same(a.fold_error, b.fold_error, m * 3));
  REQUIRE(a.index_min == b.index_min && a.index_1se == b.index_1se);
  REQUIRE(same(&a.lambda_min, &b.lambda_min, 1) && same(&a.lambda_1se, &b.lambda_1se, 1));
  morvane_cv_free(runs[0]);
  morvane_cv_free(runs[1]);
}

}  // namespace

// The input: n, p, the family, the spoil and the cross-validation's bytes,
// then X, y and the options as draw_x, draw_y and draw_options read them.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  Payload in(data, size);
  Problem q;
  morvane_path_options_init(&q.o, sizeof q.o);
  q.n = 4 + in.byte() % 37;
  q.p = 1 + in.byte() % 12;
  q.family = in.byte() % 5;
  const std::uint8_t spoil_byte = in.byte(), cv_byte = in.byte();
  draw_x(q, in);
  draw_y(q, in);
  draw_options(q, in);
  const Spoil what = spoil_byte < 192 ? none : static_cast<Spoil>(1 + spoil_byte % (spoils - 1));
  const bool spoiled = what != none && spoil(q, what, in);
  point_options(q);

  morvane_path *const sentinel = reinterpret_cast<morvane_path *>(0x1);
  morvane_path *path = sentinel;
  const morvane_status status = morvane_fit_path(q.X.data(), q.n, q.p, q.y.data(), &q.o, &path);
  REQUIRE(status == MORVANE_OK || status == MORVANE_INVALID_ARGUMENT ||
          status == MORVANE_OUT_OF_MEMORY);
  if (spoiled) REQUIRE(status != MORVANE_OK);
  if (status == MORVANE_INVALID_ARGUMENT) require_refusal(path, sentinel);
  const morvane_path *fitted = status == MORVANE_OK ? path : nullptr;
  if (fitted != nullptr) check_path(q, *fitted);
  if (cv_byte & 1) check_cv(q, fitted, cv_byte / 2 % 7, cv_byte / 16);
  if (fitted != nullptr) morvane_path_free(path);
  return 0;
}

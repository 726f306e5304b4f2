// The C ABI of morvane_path.h: argument checks with messages that name the
// argument, the engine's results copied into the C structs, and the status
// convention (nothing is written unless the call succeeds).
#include "../exact_math.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

#include "../sweep.hpp"
#include "cv.hpp"
#include "folds.hpp"
#include "morvane.hpp"
#include "morvane_path.h"
#include "options.hpp"
#include "path.hpp"

namespace morvane::path {
namespace {

// One message per thread, so calls running on different threads do not overwrite each other's
// text.
thread_local std::string last_error;

// Thrown when a fit reports that the monitor stopped it. It does not derive from std::exception,
// so guarded needs a handler of its own for it.
struct Cancelled {};

[[noreturn]] void reject(const std::string &message) { throw ArgumentError(message); }

// v exactly (17 significant digits), or to `digits` for a message to read.
std::string text(double v, int digits = 17) {
  // The longest finite result, such as -1.7976931348623157e+308, takes 24 characters and a
  // terminator, so 32 bytes are enough at 17 digits.
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.*g", digits, v);
  return buffer;
}

// Runs a call body: translates exceptions into a status and a message.
template <class Body>
morvane_status guarded(Body body) {
  // Cleared before the body runs, so a successful call leaves an empty message rather than the
  // text of an earlier failure.
  last_error.clear();
  try {
    body();
    return MORVANE_OK;
  } catch (const ArgumentError &e) {
    last_error = e.what();
    return MORVANE_INVALID_ARGUMENT;
  } catch (const Cancelled &) {
    last_error = "cancelled";
    return MORVANE_CANCELLED;
  } catch (const std::bad_alloc &) {
    // std::bad_alloc derives from std::exception, so this handler must stay ahead of the general
    // one, or running out of memory would be reported as an internal error.
    last_error = "out of memory";
    return MORVANE_OUT_OF_MEMORY;
  } catch (const std::exception &e) {
    last_error = std::string("internal error: ") + e.what();
    return MORVANE_INTERNAL_ERROR;
  }
}

// The public API takes 64-bit counts but the kernels read int, so each count is held to 2147483647
// before it is narrowed.
constexpr std::int64_t max_count = std::numeric_limits<std::int32_t>::max();

void require_not_null(const void *pointer, const char *name) {
  if (pointer == nullptr) reject(std::string(name) + " is NULL");
}

// Both bounds are tested on the 64-bit value, so the final cast cannot change it. With least = 2,
// a value of 1 is rejected as "n = 1: need at least 2 rows".
int count(std::int64_t value, std::int64_t least, const char *name, const char *what) {
  if (value < least)
    reject(std::string(name) + " = " + std::to_string(value) + ": need at least " +
           std::to_string(least) + " " + what);
  if (value > max_count)
    reject(std::string(name) + " = " + std::to_string(value) +
           " does not fit a 32-bit count (at most " + std::to_string(max_count) + ")");
  return static_cast<int>(value);
}

void require_finite(const double *a, std::int64_t length, const char *name) {
  for (std::int64_t i = 0; i < length; ++i)
    if (!std::isfinite(a[i]))
      reject(std::string(name) + "[" + std::to_string(i) + "] = " + text(a[i]) +
             " is not finite");
}

// X is stored by columns, so entry (i, j) sits at i + j·n; the 64-bit indices let n·p pass the int
// range. The message uses zero-based positions.
void require_finite_matrix(const double *X, std::int64_t n, std::int64_t p) {
  for (std::int64_t j = 0; j < p; ++j)
    for (std::int64_t i = 0; i < n; ++i)
      if (!std::isfinite(X[i + j * n]))
        reject("X[" + std::to_string(i) + ", " + std::to_string(j) + "] (row " +
               std::to_string(i) + ", column " + std::to_string(j) + ") = " + text(X[i + j * n]) +
               " is not finite");
}

// Finite and non-negative.
void require_finite_nonnegative(const double *a, std::int64_t length, const char *name) {
  // Has to come before the sign test: a NaN compares false with a[i] < 0.0 and would otherwise get
  // through the loop below.
  require_finite(a, length, name);
  for (std::int64_t i = 0; i < length; ++i)
    if (a[i] < 0.0)
      reject(std::string(name) + "[" + std::to_string(i) + "] = " + text(a[i]) + " is negative");
}

// Finite, non-negative and not all zero; returns their sum in order.
double require_nonnegative(const double *a, std::int64_t length, const char *name) {
  require_finite_nonnegative(a, length, name);
  double sum = 0.0;
  for (std::int64_t i = 0; i < length; ++i) sum = sum + a[i];
  // No term is negative at this point, so the sum is zero only when every entry is. Callers may
  // therefore divide by it.
  if (!(sum > 0.0)) reject(std::string(name) + " are all zero");
  return sum;
}

std::vector<double> grid_of(const double *lambdas, std::int64_t length) {
  // The length is tested before the array is read, since it bounds the scans that follow.
  if (length < 1) reject("n_lambdas = " + std::to_string(length) + ": a grid needs at least 1 penalty");
  require_finite(lambdas, length, "lambdas");
  for (std::int64_t k = 0; k < length; ++k) {
    if (lambdas[k] < 0.0)
      reject("lambdas[" + std::to_string(k) + "] = " + text(lambdas[k]) + " is negative");
    // Equal neighbours are rejected as well as rising ones: {1, 0.5, 0.5} fails at k = 2. The
    // first entry has no predecessor to compare with.
    if (k > 0 && !(lambdas[k] < lambdas[k - 1]))
      reject("lambdas must be strictly decreasing: lambdas[" + std::to_string(k) + "] = " +
             text(lambdas[k]) + " follows " + text(lambdas[k - 1]));
  }
  return {lambdas, lambdas + length};
}

// Each column either all zeros or with (1/n)·Σ_i x_ij² within 1e-6 of 1,
// summed in row order: `lasso` takes every column's scale to be 1.
void require_standardised(const double *X, int n, int p) {
  for (int j = 0; j < p; ++j) {
    const double *x = detail::column(X, j, n);
    double ss = 0.0;
    for (int i = 0; i < n; ++i) ss = ss + x[i] * x[i];
    const double mean_square = ss / n;
    // The comparison is negated so that a NaN or infinite mean square is rejected too. A column
    // {1, -1, 1, -1} gives 4/4 = 1 and passes; {2, -2, 2, -2} gives 4 and is rejected.
    if (mean_square != 0.0 && !(std::fabs(mean_square - 1.0) <= 1e-6))
      reject("column " + std::to_string(j + 1) + " of X is not standardised: (1/n)·Σ x² = " +
             text(mean_square, 6) + ", and lasso needs 1 (scale the column by " +
             "1/sqrt(mean(x²)), or use the weighted solver, which takes columns on any scale)");
  }
}

// The C++ header's sweep-by-sweep run of a kernel (one call per sweep, the
// stopping rule applied here, the bits of a single call) as the C report.
template <class OneSweep>
morvane_sweep_report reported_sweeps(double *beta, int p, int maxit, double tol,
                                     OneSweep one_sweep) {
  const sweep_report run =
      morvane::detail::sweep_by_sweep(std::span<double>(beta, p), maxit, tol, one_sweep);
  // The last field is the converged flag. A largest change exactly equal to tol counts as
  // converged, and so does a comparison with NaN, because only a strictly greater change clears
  // it.
  return {run.sweeps, run.max_change, !(run.max_change > tol)};
}

// Holds the narrowed counts as int objects because the kernels take them by address; it must stay
// alive until the last sweep.
struct SweepShape {
  int n, p, maxit;
};

// Checks counts and pointers only; the entries of X, r and beta reach the kernels as given.
SweepShape checked_sweeps(const double *X, std::int64_t n, std::int64_t p, const double *r,
                          const double *beta, std::int64_t maxit, const void *report) {
  SweepShape shape{count(n, 1, "n", "row"), count(p, 1, "p", "column"), 0};
  // Only the int range matters here: zero and negative values pass and are left to the sweep
  // loop's own rule.
  if (maxit < std::numeric_limits<std::int32_t>::min() || maxit > max_count)
    reject("maxit = " + std::to_string(maxit) + " does not fit a 32-bit int");
  shape.maxit = static_cast<int>(maxit);
  require_not_null(X, "X");
  require_not_null(r, "r");
  require_not_null(beta, "beta");
  require_not_null(report, "report");
  return shape;
}

}  // namespace

// Turns the caller's options into complete settings, so later code need not know which ones were
// omitted. n and p must already be checked, because they set how many entries are read from the
// caller's arrays.
Settings settings_of(int n, int p, const morvane_path_options *given) {
  morvane_path_options o;
  morvane_path_options_init(&o);
  // Replaces the whole struct, not single fields. A field the caller left at zero stays zero, so a
  // tol of 0 is rejected below rather than replaced by 1e-7; callers should start from
  // morvane_path_options_init.
  if (given != nullptr) o = *given;
  Settings s;
  if (o.weights != nullptr) {
    require_nonnegative(o.weights, n, "weights");
    s.weights.assign(o.weights, o.weights + n);
  } else {
    // Missing weights become n ones, so the weight vector has one entry per row in either case.
    s.weights.assign(static_cast<std::size_t>(n), 1.0);
  }
  s.penalty_factor.assign(static_cast<std::size_t>(p), 1.0);
  if (o.penalty_factor != nullptr) {
    const double sum = require_nonnegative(o.penalty_factor, p, "penalty_factor");
    // Rescales the factors to sum to p, which keeps their average at 1: {1, 3} with p = 2 has sum
    // 4 and becomes {0.5, 1.5}. A single zero factor stays zero.
    for (int j = 0; j < p; ++j)
      s.penalty_factor[j] = o.penalty_factor[j] / sum * static_cast<double>(p);
  }
  if (o.lambdas != nullptr) {
    s.grid = grid_of(o.lambdas, o.n_lambdas);
  } else if (o.n_lambdas < 1 || o.n_lambdas > max_count) {
    reject("n_lambdas = " + std::to_string(o.n_lambdas) + ": need 1 … " + std::to_string(max_count));
  }
  s.n_lambdas = o.n_lambdas;
  // Written as a negated range so that NaN fails as well; zero is let through because it selects
  // the default below.
  if (!(o.lambda_min_ratio >= 0.0 && o.lambda_min_ratio < 1.0))
    reject("lambda_min_ratio = " + text(o.lambda_min_ratio) + ": need 0 (the default) or a value in (0, 1)");
  // The default depends on the shape: n = 50 with p = 200 gives 1e-2, while n equal to or above p
  // gives 1e-4.
  s.lambda_min_ratio = o.lambda_min_ratio > 0.0 ? o.lambda_min_ratio : (n < p ? 1e-2 : 1e-4);
  s.standardize = o.standardize != 0;
  s.intercept = o.intercept != 0;
  if (!(o.tol > 0.0 && std::isfinite(o.tol)))
    reject("tol = " + text(o.tol) + ": need a finite tolerance > 0");
  s.thresh = o.tol;
  if (o.max_sweeps < 1) reject("max_sweeps = " + std::to_string(o.max_sweeps) + ": need at least 1");
  s.max_sweeps = o.max_sweeps;
  // Any negative value means no limit, expressed as the largest 64-bit integer so that later
  // comparisons need no special case. Zero is kept as a real limit.
  s.max_nonzero = o.max_nonzero < 0 ? std::numeric_limits<std::int64_t>::max() : o.max_nonzero;
  s.early_stop = o.early_stop != 0;
  if (o.initial_coef != nullptr) {
    require_finite(o.initial_coef, p, "initial_coef");
    s.initial_coef.assign(o.initial_coef, o.initial_coef + p);
  }
  return s;
}

namespace {

struct Problem {
  Data data;
  Settings settings;
};

// The order matters: counts are checked before an array is read, since they bound the scans, and
// the n·p scan of X comes last so that a bad option is reported without paying for it.
Problem checked_problem(const double *X, std::int64_t n, std::int64_t p, const double *y,
                        const morvane_path_options *options, const void *out) {
  require_not_null(out, "out");
  const int rows = count(n, 2, "n", "rows");
  const int cols = count(p, 1, "p", "column");
  require_not_null(X, "X");
  require_not_null(y, "y");
  require_finite(y, n, "y");
  Settings settings = settings_of(rows, cols, options);
  require_finite_matrix(X, n, p);
  return {{X, rows, cols, y}, std::move(settings)};
}

// Progress and cancel of a call, on the calling thread.
class Monitor {
 public:
  // With null options all three members stay null, so every call of the monitor says to go on.
  explicit Monitor(const morvane_path_options *options) {
    if (options != nullptr) {
      callback_ = options->progress;
      user_ = options->progress_user;
      cancel_ = options->cancel;
    }
  }

  // Returns false to stop the fit. The cancel flag is tested first, so once it is seen set the
  // callback is not called again; the callback itself asks for a stop by returning non-zero.
  bool operator()(int fold, std::int64_t lambda, std::int64_t done, std::int64_t total) const {
    // An atomic load, because another thread may set the flag while the fit is running.
    if (cancel_ != nullptr && __atomic_load_n(cancel_, __ATOMIC_ACQUIRE) != 0) return false;
    if (callback_ == nullptr) return true;
    const morvane_progress info{done, total, fold, static_cast<int>(lambda)};
    return callback_(user_, &info) == 0;
  }

 private:
  morvane_progress_fn callback_ = nullptr;
  void *user_ = nullptr;
  const int *cancel_ = nullptr;
};

// malloc'ed arrays, so that the C structs are freed by one function whatever
// C++ runtime the caller has.
template <class T>
T *allocate(std::size_t count) {
  // Zeroed memory leaves pointer members null, which lets the free functions run on a half-filled
  // struct. At least one element is requested because calloc may return null for a size of zero,
  // and null has to mean failure here.
  void *memory = std::calloc(count > 0 ? count : 1, sizeof(T));
  if (memory == nullptr) throw std::bad_alloc();
  return static_cast<T *>(memory);
}

template <class T, class Value>
void fill(T *&target, const std::vector<Fit> &fits, Value value) {
  // The array is attached to its struct before it is filled, so the owner's cleanup finds it if a
  // later allocation throws.
  target = allocate<T>(fits.size());
  for (std::size_t m = 0; m < fits.size(); ++m) target[m] = static_cast<T>(value(fits[m]));
}

// Builds a path the caller owns and releases with morvane_path_free.
morvane_path *c_path(const Path &path, int p) {
  auto *out = allocate<morvane_path>(1);
  try {
    const auto &fits = path.fits;
    out->n_features = p;
    out->n_fits = static_cast<std::int64_t>(fits.size());
    out->null_deviance = path.null_deviance;
    out->lambda_max = path.lambda_max;
    fill(out->lambda, fits, [](const Fit &f) { return f.lambda; });
    fill(out->intercept, fits, [](const Fit &f) { return f.intercept; });
    fill(out->df, fits, [](const Fit &f) { return f.coef.size(); });
    fill(out->dev_ratio, fits, [](const Fit &f) { return f.dev_ratio; });
    fill(out->sweeps, fits, [](const Fit &f) { return f.sweeps; });
    fill(out->gap, fits, [](const Fit &f) { return f.gap; });
    fill(out->kkt, fits, [](const Fit &f) { return f.kkt; });
    fill(out->converged, fits, [](const Fit &f) { return f.converged ? 1 : 0; });
    // One entry more than there are fits, so fit m owns positions coef_start[m] up to but not
    // including coef_start[m + 1]. Fits with 0, 2 and 3 coefficients give starts 0, 0, 2, 5.
    out->coef_start = allocate<std::int64_t>(fits.size() + 1);
    std::size_t nonzero = 0;
    for (std::size_t m = 0; m < fits.size(); ++m) {
      out->coef_start[m] = static_cast<std::int64_t>(nonzero);
      nonzero += fits[m].coef.size();
    }
    out->coef_start[fits.size()] = static_cast<std::int64_t>(nonzero);
    out->coef_index = allocate<std::int32_t>(nonzero);
    out->coef_value = allocate<double>(nonzero);
    std::size_t k = 0;
    // Writes the coefficients in the same fit order used for the starts above; k ends at nonzero.
    // coef_at relies on the indices ascending within each fit.
    for (const Fit &fit : fits)
      for (const auto &[j, beta] : fit.coef) {
        out->coef_index[k] = j;
        out->coef_value[k] = beta;
        ++k;
      }
  } catch (...) {
    // Frees whatever was attached so far, then rethrows so that guarded can turn the failure into
    // a status.
    morvane_path_free(out);
    throw;
  }
  return out;
}

// The fit at s as glmnet's coef(fit, s): linear in λ between the two fits
// around s, the end fits beyond the grid. Calls take(j, β_j) for every
// variable with a non-zero coefficient in either fit, ascending.
template <class Take>
double coef_at(const morvane_path *path, double s, Take take) {
  // Requires at least one fit, which require_path ensures; otherwise last would be -1.
  const std::int64_t last = path->n_fits - 1;
  std::int64_t left = 0, right = 0;
  double frac = 1.0;  // weight of the left fit
  if (s >= path->lambda[0] || last == 0) {
    left = right = 0;
  } else if (s <= path->lambda[last]) {
    left = right = last;
  } else {
    while (path->lambda[right] > s) ++right;
    // Here lambda[last] < s < lambda[0], so the search stops inside the grid with right at least
    // 1. For penalties 1, 0.5, 0.25 and s = 0.4, right is 2, left is 1 and frac = (0.4 − 0.25) /
    // (0.5 − 0.25) = 0.6.
    left = right - 1;
    // An exact hit uses that fit alone, so its stored values come back without interpolation
    // rounding.
    if (path->lambda[right] == s) left = right;
    else frac = (s - path->lambda[right]) / (path->lambda[left] - path->lambda[right]);
  }
  const double rest = 1.0 - frac;
  std::int64_t a = path->coef_start[left], a_end = path->coef_start[left + 1];
  std::int64_t b = path->coef_start[right], b_end = path->coef_start[right + 1];
  // With a single fit the second list is emptied, so the merge walks the first one only and no
  // coefficient is counted twice.
  if (left == right) b = b_end;
  while (a < a_end || b < b_end) {
    // Merges two ascending index lists. A finished list yields the largest int32, which no
    // variable index reaches, so the other list wins. Lists {1, 4} and {4, 7} call take for 1, 4
    // and 7, and both advance at 4.
    const std::int32_t ja = a < a_end ? path->coef_index[a] : std::numeric_limits<std::int32_t>::max();
    const std::int32_t jb = b < b_end ? path->coef_index[b] : std::numeric_limits<std::int32_t>::max();
    const std::int32_t j = ja < jb ? ja : jb;
    const double va = ja == j ? path->coef_value[a++] : 0.0;
    const double vb = jb == j ? path->coef_value[b++] : 0.0;
    take(j, left == right ? va : frac * va + rest * vb);
  }
  return left == right ? path->intercept[left]
                       : frac * path->intercept[left] + rest * path->intercept[right];
}

void require_penalty(double s, const char *name) {
  // NaN fails s >= 0.0, so the negation rejects it; the second test removes +inf.
  if (!(s >= 0.0) || !std::isfinite(s)) reject(std::string(name) + " = " + text(s) + ": need a finite penalty >= 0");
}

void require_path(const morvane_path *path) {
  require_not_null(path, "path");
  if (path->n_fits < 1) reject("path has no fits");
}

std::vector<std::int32_t> checked_folds(const morvane_cv_options &cv, int n, std::int64_t &K) {
  if (cv.fold_ids == nullptr) {
    if (cv.n_folds < 3 || cv.n_folds > n)
      reject("n_folds = " + std::to_string(cv.n_folds) + ": need 3 … n = " + std::to_string(n));
    // The fold count is known here, so it is stored before the folds are drawn from the seed.
    K = cv.n_folds;
    return assign_folds(n, K, cv.seed);
  }
  std::int32_t top = 0;
  for (int i = 0; i < n; ++i) {
    // Negative ids must go before the counting loop below, which uses each id as an index.
    if (cv.fold_ids[i] < 0)
      reject("fold_ids[" + std::to_string(i) + "] = " + std::to_string(cv.fold_ids[i]) + " is negative");
    top = std::max(top, cv.fold_ids[i]);
  }
  // Widened before adding 1, so an id equal to the largest int32 does not overflow.
  K = static_cast<std::int64_t>(top) + 1;
  if (K < 3) reject("fold_ids use " + std::to_string(K) + " folds: need at least 3");
  std::vector<std::int64_t> size(static_cast<std::size_t>(K), 0);
  for (int i = 0; i < n; ++i) ++size[cv.fold_ids[i]];
  // K comes from the largest id, so gaps are possible: ids {0, 0, 2} give K = 3 with fold 1 empty,
  // and are rejected.
  for (std::int64_t f = 0; f < K; ++f)
    if (size[f] == 0)
      reject("fold_ids: fold " + std::to_string(f) + " has no rows (ids must be 0 … K-1, each used)");
  return {cv.fold_ids, cv.fold_ids + n};
}

// A fold trains on the rows outside it, so its training weight is the total minus what it holds
// out. Weights {1, 0, 0} with ids {0, 1, 2} fail at fold 0, whose remaining rows weigh nothing.
void require_training_weight(const Settings &s, const std::vector<std::int32_t> &ids, std::int64_t K) {
  std::vector<double> held(static_cast<std::size_t>(K), 0.0);
  double total = 0.0;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    held[ids[i]] = held[ids[i]] + s.weights[i];
    total = total + s.weights[i];
  }
  for (std::int64_t f = 0; f < K; ++f)
    if (!(total - held[f] > 0.0))
      reject("weights: the training rows of fold " + std::to_string(f) + " all have weight 0");
}

}  // namespace
}  // namespace morvane::path

using namespace morvane::path;

extern "C" {

// Points into this thread's message string, so the caller must copy the text before the next
// guarded call on the thread clears it. It is empty after a success.
const char *morvane_last_error(void) { return last_error.c_str(); }

void morvane_path_options_init(morvane_path_options *o) {
  if (o == nullptr) return;
  *o = morvane_path_options{};
  o->n_lambdas = 100;
  // Zero asks settings_of to choose the ratio from the problem's shape.
  o->lambda_min_ratio = 0.0;
  o->standardize = 1;
  o->intercept = 1;
  o->tol = 1e-7;
  o->max_sweeps = 100000;
  o->max_nonzero = -1;
  o->early_stop = 1;
}

// Fields not set here stay zero: a null fold_ids makes checked_folds draw the folds from the seed,
// and a zero n_threads uses the hardware's thread count.
void morvane_cv_options_init(morvane_cv_options *o) {
  if (o == nullptr) return;
  *o = morvane_cv_options{};
  o->n_folds = 10;
}

morvane_status morvane_lasso_path(const double *X, int64_t n, int64_t p, const double *y,
                                  const morvane_path_options *options, morvane_path **out) {
  return guarded([&] {
    const Problem problem = checked_problem(X, n, p, y, options, out);
    const Monitor monitor(options);
    const Design design(problem.data, problem.settings, all_rows(problem.data.n));
    Path path;
    std::int64_t done = 0;
    const std::int64_t total = grid_bound(problem.settings);
    // Fold -1 tells the callback that this fit belongs to no fold. The count rises before each
    // report, so the first one shows 1 done.
    const AfterFit after = [&](std::int64_t k) { return monitor(-1, k, ++done, total); };
    if (!fit_path(design, problem.settings, after, path)) throw Cancelled{};
    *out = c_path(path, problem.data.p);
  });
}

// Accepts null and partly built paths, since free ignores null members; c_path depends on this
// when it fails midway.
void morvane_path_free(morvane_path *path) {
  if (path == nullptr) return;
  std::free(path->lambda);
  std::free(path->intercept);
  std::free(path->coef_start);
  std::free(path->coef_index);
  std::free(path->coef_value);
  std::free(path->df);
  std::free(path->dev_ratio);
  std::free(path->sweeps);
  std::free(path->gap);
  std::free(path->kkt);
  std::free(path->converged);
  std::free(path);
}

morvane_status morvane_path_coef(const morvane_path *path, double s, double *intercept,
                                 double *beta) {
  return guarded([&] {
    require_path(path);
    require_penalty(s, "s");
    require_not_null(intercept, "intercept");
    require_not_null(beta, "beta");
    // Cleared first because coef_at reports only variables stored in one of the two fits. beta
    // needs room for n_features values.
    for (std::int64_t j = 0; j < path->n_features; ++j) beta[j] = 0.0;
    *intercept = coef_at(path, s, [&](std::int32_t j, double b) { beta[j] = b; });
  });
}

morvane_status morvane_path_predict(const morvane_path *path, const double *X_new, int64_t n_new,
                                    const double *s, int64_t n_s, double *out) {
  return guarded([&] {
    require_path(path);
    if (n_new < 0) reject("n_new = " + std::to_string(n_new) + " is negative");
    if (n_s < 0) reject("n_s = " + std::to_string(n_s) + " is negative");
    // An array may be null when its count is zero, and out may be null when either count is.
    if (n_new > 0) require_not_null(X_new, "X_new");
    if (n_s > 0) require_not_null(s, "s");
    if (n_new > 0 && n_s > 0) require_not_null(out, "out");
    // Every penalty is checked before the first prediction is written, so a bad last one leaves
    // out untouched.
    for (std::int64_t k = 0; k < n_s; ++k) require_penalty(s[k], "s");
    std::vector<std::pair<std::int32_t, double>> coef;
    for (std::int64_t k = 0; k < n_s; ++k) {
      coef.clear();
      const double b0 = coef_at(path, s[k], [&](std::int32_t j, double b) {
        // Drops coefficients that come out as exactly zero, so each row's prediction visits only
        // those that contribute.
        if (b != 0.0) coef.emplace_back(j, b);
      });
      // Predictions are stored by columns, one column of n_new values for each penalty.
      for (std::int64_t i = 0; i < n_new; ++i)
        out[i + k * n_new] = predict_row(X_new, n_new, i, b0, coef);
    }
  });
}

morvane_status morvane_cv_lasso(const double *X, int64_t n, int64_t p, const double *y,
                                const morvane_path_options *options,
                                const morvane_cv_options *cv_options, morvane_cv **out) {
  return guarded([&] {
    const Problem problem = checked_problem(X, n, p, y, options, out);
    morvane_cv_options cv;
    morvane_cv_options_init(&cv);
    if (cv_options != nullptr) cv = *cv_options;
    std::int64_t K = 0;
    std::vector<std::int32_t> ids = checked_folds(cv, problem.data.n, K);
    // Needs the final ids, so it runs after they are checked or drawn, and it stops a fold without
    // training weight before any fitting starts.
    require_training_weight(problem.settings, ids, K);
    if (cv.n_threads < 0) reject("n_threads = " + std::to_string(cv.n_threads) + " is negative");
    // hardware_concurrency may return 0 when the count is unknown, hence the floor of one thread.
    const std::int64_t threads =
        cv.n_threads > 0 ? cv.n_threads : std::max<std::int64_t>(1, std::thread::hardware_concurrency());

    const Monitor monitor(options);
    CrossValidation result;
    if (!cross_validate(problem.data, problem.settings, std::move(ids), K, threads, monitor, result))
      throw Cancelled{};

    auto *c = allocate<morvane_cv>(1);
    try {
      // The path is attached to c at once, so from here morvane_cv_free releases it together with
      // the other arrays if an allocation fails.
      c->path = c_path(result.path, problem.data.p);
      const std::size_t m = result.mean.size();
      c->n_folds = result.n_folds;
      c->fold_ids = allocate<std::int32_t>(result.fold_ids.size());
      std::copy(result.fold_ids.begin(), result.fold_ids.end(), c->fold_ids);
      c->cv_mean = allocate<double>(m);
      c->cv_se = allocate<double>(m);
      std::copy(result.mean.begin(), result.mean.end(), c->cv_mean);
      std::copy(result.se.begin(), result.se.end(), c->cv_se);
      c->fold_mse = allocate<double>(result.fold_mse.size());
      std::copy(result.fold_mse.begin(), result.fold_mse.end(), c->fold_mse);
      c->index_min = result.index_min;
      c->index_1se = result.index_1se;
      // The two indices are positions in the path's own penalty array, so the path has to be
      // copied first.
      c->lambda_min = c->path->lambda[c->index_min];
      c->lambda_1se = c->path->lambda[c->index_1se];
    } catch (...) {
      morvane_cv_free(c);
      throw;
    }
    *out = c;
  });
}

// Releases the embedded path too, so the caller must not free that separately.
void morvane_cv_free(morvane_cv *cv) {
  if (cv == nullptr) return;
  morvane_path_free(cv->path);
  std::free(cv->fold_ids);
  std::free(cv->cv_mean);
  std::free(cv->cv_se);
  std::free(cv->fold_mse);
  std::free(cv);
}

morvane_status morvane_assign_folds(int64_t n, int64_t n_folds, uint64_t seed, int32_t *fold_ids) {
  return guarded([&] {
    count(n, 1, "n", "row");
    // One or two folds are allowed here, although cross-validation itself asks for at least three.
    if (n_folds < 1 || n_folds > n)
      reject("n_folds = " + std::to_string(n_folds) + ": need 1 … n = " + std::to_string(n));
    require_not_null(fold_ids, "fold_ids");
    // The ids are built in a local vector first, so a failure leaves the caller's array unchanged.
    const auto ids = assign_folds(n, n_folds, seed);
    std::copy(ids.begin(), ids.end(), fold_ids);
  });
}

// Updates r and beta in place. Each visit adds old·x back to r and later subtracts b·x, so r must
// arrive as the residual that belongs to the given beta.
morvane_status morvane_lasso_sweeps(const double *X, int64_t n, int64_t p, double *r,
                                    double *beta, double lambda, int64_t maxit, double tol,
                                    int check_scale, morvane_sweep_report *report) {
  return guarded([&] {
    const SweepShape s = checked_sweeps(X, n, p, r, beta, maxit, report);
    if (!(std::isfinite(lambda) && lambda >= 0.0))
      reject("lambda = " + text(lambda) + ": the penalty must be finite and non-negative");
    if (check_scale != 0) require_standardised(X, s.n, s.p);
    // Each kernel call is limited to one sweep, which leaves maxit and the stopping decision to
    // sweep_by_sweep.
    const int one = 1;
    *report = reported_sweeps(beta, s.p, s.maxit, tol, [&] {
      ::lasso(r, X, nullptr, beta, &s.p, &s.n, &lambda, &one, &tol);
    });
  });
}

// Has no scale check, because the weighted rule divides each column's own weighted sum of squares
// out. lambda holds one penalty per column.
morvane_status morvane_wlasso_sweeps(const double *X, int64_t n, int64_t p, const double *w,
                                     double *r, double *beta, const double *lambda,
                                     int64_t maxit, double tol, morvane_sweep_report *report) {
  return guarded([&] {
    const SweepShape s = checked_sweeps(X, n, p, r, beta, maxit, report);
    require_not_null(w, "w");
    require_not_null(lambda, "lambda");
    require_nonnegative(w, s.n, "w");
    // Unlike the weights, the penalties may all be zero, which gives an unpenalised weighted fit.
    require_finite_nonnegative(lambda, s.p, "lambda");
    const int one = 1;
    *report = reported_sweeps(beta, s.p, s.maxit, tol, [&] {
      ::Wlasso(w, r, X, nullptr, beta, &s.p, &s.n, lambda, &one, &tol);
    });
  });
}

}  // extern "C"

// morvane_path.hpp: a header-only C++20 interface over morvane_path.h.
//
// Sizes are checked here and every engine error is thrown: a bad argument as
// morvane::argument_error (a std::invalid_argument with the engine's message
// and its parts), a stopped call as morvane::cancelled, an allocation failure
// as std::bad_alloc; an exception thrown by the progress callback comes out
// of the call as it was thrown. Nothing is returned from a failed call. X is
// read in place (a matrix_view of the caller's memory), never copied whole.
//
//   morvane::path_options options;            // glmnet's defaults
//   auto path = morvane::fit_path(morvane::matrix_view(X, n, p), y, options);
//   auto cv = morvane::cv_path(morvane::matrix_view(X, n, p), y, options, {});
//   auto [b0, beta] = morvane::coef(*cv->path, cv->lambda_min);
//
// A sparse X is a csc_view of the caller's three arrays (scipy's CSC, R's
// dgCMatrix with 64-bit pointers), taken by the same functions:
//   morvane::csc_view Xs(n, p, col_start, row_index, value);
//   auto sparse = morvane::fit_path(Xs, y, options);
#ifndef MORVANE_PATH_HPP
#define MORVANE_PATH_HPP

#if __cplusplus < 202002L
#error "morvane_path.hpp needs C++20 (std::span)"
#else

#include <algorithm>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "morvane.hpp"
#include "morvane_path.h"

namespace morvane {

// A call stopped by its progress callback or cancel flag.
class cancelled : public std::runtime_error {
 public:
  cancelled() : std::runtime_error("morvane: cancelled") {}
};

// An argument the engine rejected: what() is "morvane::<function>: " and the
// engine's message; the parts are those of morvane_error.
class argument_error : public std::invalid_argument {
 public:
  argument_error(const std::string &function, const morvane_error &e)
      : std::invalid_argument("morvane::" + function + ": " + e.message),
        argument_(e.argument), problem_(e.problem), index_(e.index), column_(e.column),
        fold_(e.fold) {}

  const std::string &argument() const { return argument_; }
  const std::string &problem() const { return problem_; }
  std::int64_t index() const { return index_; }
  std::int64_t column() const { return column_; }
  std::int64_t fold() const { return fold_; }

 private:
  std::string argument_, problem_;
  std::int64_t index_, column_, fold_;
};

// The options of morvane_path_options, with its defaults (a test checks them
// against morvane_path_options_init); an empty span means the default (all
// 1 weights and factors, the generated grid, zeros).
struct path_options {
  std::span<const double> weights;
  std::span<const double> penalty_factor;
  std::span<const double> lambdas;
  std::int64_t n_lambdas = 100;
  double lambda_min_ratio = 0.0;  // 0: glmnet's default
  bool standardize = true;
  bool intercept = true;
  double tol = 1e-4;
  std::int64_t max_sweeps = 100000;
  std::int64_t max_nonzero = -1;  // no cap
  bool early_stop = true;
  std::span<const double> initial_coef;
  // Called on the calling thread after each penalty; return false to cancel.
  // An exception it throws cancels the call and is rethrown by it.
  std::function<bool(const morvane_progress &)> progress;
  const int *cancel = nullptr;
  morvane_family family = MORVANE_GAUSSIAN;
  double alpha = 1.0;                   // the elastic net's mixing; 1: the lasso
  std::span<const double> offset;       // empty: none (n·K values for the multinomial)
  std::span<const std::int32_t> exclude;  // columns left out
  std::span<const double> status;       // Cox: event flags; empty: every row an event
  std::span<const std::int32_t> strata; // Cox: stratum ids; empty: one stratum
  morvane_ties ties = MORVANE_TIES_BRESLOW;
  bool relax = false;                   // also the relaxed fits
  std::span<const double> lower_limits, upper_limits;  // empty: none
  std::int64_t n_threads = 0;  // for the passes over the columns; 0: the cores
  int gram = MORVANE_GRAM_AUTO;  // a morvane_gram: the gaussian's sweeps on W's Gram factor
  std::int64_t working_memory = 0;  // bytes of the working set's copy; 0: the memory available
};

// The options of morvane_cv_options, with its defaults.
struct cv_options {
  std::int64_t n_folds = 10;
  std::span<const std::int32_t> fold_ids;  // empty: drawn from seed
  std::uint64_t seed = 0;
  std::int64_t n_threads = 0;  // 0: the cores
  morvane_measure measure = MORVANE_MEASURE_DEFAULT;
};

// The options of morvane_stability_options, with its defaults.
struct stability_options {
  std::int64_t n_subsamples = 100;
  double fraction = 0.5;  // unused with complementary pairs
  bool complementary_pairs = true;
  std::uint64_t seed = 0;
};

// A read-only view of a compressed sparse column matrix (morvane_csc):
// column j's non-zeros are value[k] in rows row_index[k], k = col_start[j] …
// col_start[j+1] − 1. The sizes of the arrays are checked here; their
// values (offsets, sorted rows in range, finite values) by the engine.
class csc_view {
 public:
  csc_view(std::size_t rows, std::size_t cols, std::span<const std::int64_t> col_start,
           std::span<const std::int32_t> row_index, std::span<const double> value)
      : rows_(rows), cols_(cols), col_start_(col_start), row_index_(row_index), value_(value) {
    detail::as_count("csc_view", rows, "row");
    detail::as_count("csc_view", cols, "column");
    detail::require_size("csc_view", "col_start", col_start.size(), cols + 1,
                         "the view has " + detail::count_text(cols, "column") + ", plus one");
    detail::require_size("csc_view", "value", value.size(), row_index.size(),
                         "row_index has " + detail::count_text(row_index.size(), "element"));
    if (col_start.back() < 0 || static_cast<std::size_t>(col_start.back()) != row_index.size())
      detail::reject("csc_view", "col_start ends at " + std::to_string(col_start.back()) +
                                     " but row_index has " +
                                     detail::count_text(row_index.size(), "element"));
  }

  std::size_t rows() const { return rows_; }
  std::size_t cols() const { return cols_; }
  morvane_csc c() const {
    return {sizeof(morvane_csc), static_cast<std::int64_t>(rows_),
            static_cast<std::int64_t>(cols_), col_start_.data(), row_index_.data(), value_.data()};
  }

 private:
  std::size_t rows_, cols_;
  std::span<const std::int64_t> col_start_;
  std::span<const std::int32_t> row_index_;
  std::span<const double> value_;
};

struct path_deleter {
  void operator()(morvane_path *p) const { morvane_path_free(p); }
};
struct cv_deleter {
  void operator()(morvane_cv *c) const { morvane_cv_free(c); }
};
using path_ptr = std::unique_ptr<morvane_path, path_deleter>;
using cv_ptr = std::unique_ptr<morvane_cv, cv_deleter>;
struct stability_deleter {
  void operator()(morvane_stability *s) const { morvane_stability_free(s); }
};
using stability_ptr = std::unique_ptr<morvane_stability, stability_deleter>;
struct cv_plan_deleter {
  void operator()(morvane_cv_plan *p) const { morvane_cv_plan_free(p); }
};
using cv_plan_ptr = std::unique_ptr<morvane_cv_plan, cv_plan_deleter>;
struct cv_fold_deleter {
  void operator()(morvane_cv_fold *f) const { morvane_cv_fold_free(f); }
};
using cv_fold_ptr = std::unique_ptr<morvane_cv_fold, cv_fold_deleter>;
struct cv_combination_deleter {
  void operator()(morvane_cv_combination *c) const { morvane_cv_combination_free(c); }
};
using cv_combination_ptr = std::unique_ptr<morvane_cv_combination, cv_combination_deleter>;
struct stability_plan_deleter {
  void operator()(morvane_stability_plan *p) const { morvane_stability_plan_free(p); }
};
using stability_plan_ptr = std::unique_ptr<morvane_stability_plan, stability_plan_deleter>;
struct subsample_fit_deleter {
  void operator()(morvane_subsample_fit *f) const { morvane_subsample_fit_free(f); }
};
using subsample_fit_ptr = std::unique_ptr<morvane_subsample_fit, subsample_fit_deleter>;

namespace detail {

// The progress callback of one call and the exception it threw, which
// cannot cross the C ABI: it is kept here and rethrown once the engine has
// returned.
struct progress_relay {
  const std::function<bool(const morvane_progress &)> *progress = nullptr;
  std::exception_ptr thrown;

  static int call(void *user, const morvane_progress *info) {
    auto &relay = *static_cast<progress_relay *>(user);
    try {
      return (*relay.progress)(*info) ? 0 : 1;
    } catch (...) {
      relay.thrown = std::current_exception();
      return 1;
    }
  }
};

inline void check_status(const char *function, morvane_status status,
                         const progress_relay *relay = nullptr) {
  if (relay != nullptr && relay->thrown) std::rethrow_exception(relay->thrown);
  switch (status) {
    case MORVANE_OK: return;
    case MORVANE_INVALID_ARGUMENT: {
      morvane_error e;
      e.size = sizeof e;
      morvane_last_error_info(&e);
      throw argument_error(function, e);
    }
    case MORVANE_CANCELLED: throw cancelled();
    case MORVANE_OUT_OF_MEMORY: throw std::bad_alloc();
    default:
      throw std::runtime_error(std::string("morvane::") + function + ": " + morvane_last_error());
  }
}

inline void check_optional_size(const char *function, const char *name, std::size_t size,
                                std::size_t expected, const std::string &because) {
  if (size != 0) require_size(function, name, size, expected, because);
}

inline std::size_t predictors(morvane_family family, std::span<const double> y) {
  if (family != MORVANE_MULTINOMIAL) return 1;
  double top = 0.0;
  for (double v : y)
    if (v > top && v < 2147483647.0) top = v;
  return static_cast<std::size_t>(top) + 1;
}

inline const double *data_or_null(std::span<const double> s) {
  return s.empty() ? nullptr : s.data();
}

// The C options for X (n × p, a matrix_view or a csc_view) and y, with the
// sizes checked.
template <class View>
morvane_path_options c_options(const char *function, const View &X, std::span<const double> y,
                               const path_options &o, progress_relay &relay) {
  const std::string rows = "X has " + count_text(X.rows(), "row");
  const std::string cols = "X has " + count_text(X.cols(), "column");
  require_size(function, "y", y.size(), X.rows(), rows);
  check_optional_size(function, "weights", o.weights.size(), X.rows(), rows);
  check_optional_size(function, "penalty_factor", o.penalty_factor.size(), X.cols(), cols);
  // The multinomial's K predictors (K = the largest class id + 1, as the
  // engine counts them) take K·p starts and K·n offsets.
  const std::size_t K = predictors(o.family, y);
  const std::string per = K > 1 ? " and y " + std::to_string(K) + " classes" : "";
  check_optional_size(function, "initial_coef", o.initial_coef.size(), X.cols() * K, cols + per);
  check_optional_size(function, "offset", o.offset.size(), X.rows() * K, rows + per);
  check_optional_size(function, "status", o.status.size(), X.rows(), rows);
  check_optional_size(function, "strata", o.strata.size(), X.rows(), rows);
  check_optional_size(function, "lower_limits", o.lower_limits.size(), X.cols(), cols);
  check_optional_size(function, "upper_limits", o.upper_limits.size(), X.cols(), cols);
  morvane_path_options c;
  morvane_path_options_init(&c, sizeof c);
  c.weights = data_or_null(o.weights);
  c.penalty_factor = data_or_null(o.penalty_factor);
  c.lambdas = data_or_null(o.lambdas);
  c.n_lambdas = o.lambdas.empty() ? o.n_lambdas : static_cast<std::int64_t>(o.lambdas.size());
  c.lambda_min_ratio = o.lambda_min_ratio;
  c.standardize = o.standardize;
  c.intercept = o.intercept;
  c.tol = o.tol;
  c.max_sweeps = o.max_sweeps;
  c.max_nonzero = o.max_nonzero;
  c.early_stop = o.early_stop;
  c.initial_coef = data_or_null(o.initial_coef);
  if (o.progress) {
    relay.progress = &o.progress;
    c.progress = progress_relay::call;
    c.progress_user = &relay;
  }
  c.cancel = o.cancel;
  c.family = o.family;
  c.alpha = o.alpha;
  c.offset = data_or_null(o.offset);
  c.exclude = o.exclude.empty() ? nullptr : o.exclude.data();
  c.n_exclude = static_cast<std::int64_t>(o.exclude.size());
  c.status = data_or_null(o.status);
  c.strata = o.strata.empty() ? nullptr : o.strata.data();
  c.ties = o.ties;
  c.relax = o.relax;
  c.lower_limits = data_or_null(o.lower_limits);
  c.upper_limits = data_or_null(o.upper_limits);
  c.n_threads = o.n_threads;
  c.gram = o.gram;
  c.working_memory = o.working_memory;
  return c;
}

template <class View>
morvane_cv_options c_cv_options(const char *function, const View &X, const cv_options &cv) {
  check_optional_size(function, "fold_ids", cv.fold_ids.size(), X.rows(),
                      "X has " + count_text(X.rows(), "row"));
  morvane_cv_options c;
  morvane_cv_options_init(&c, sizeof c);
  c.n_folds = cv.n_folds;
  c.fold_ids = cv.fold_ids.empty() ? nullptr : cv.fold_ids.data();
  c.seed = cv.seed;
  c.n_threads = cv.n_threads;
  c.measure = cv.measure;
  return c;
}

}  // namespace detail

namespace detail {

// The frame of fit_path and cv_path on any view: the options converted, the
// engine called by `call(c_options, c_cv_options, out)`, its status turned
// into an exception (or the callback's own) and the result owned.
template <class Owner, class View, class Call>
Owner run(const char *function, const View &X, std::span<const double> y,
          const path_options &options, const cv_options *cv, Call &&call) {
  progress_relay relay;
  const morvane_path_options c = c_options(function, X, y, options, relay);
  morvane_cv_options cc{};
  if (cv != nullptr) cc = c_cv_options(function, X, *cv);
  typename Owner::pointer out = nullptr;
  const morvane_status status = call(c, cc, out);
  Owner result(out);
  check_status(function, status, &relay);
  return result;
}

inline morvane_stability_options c_stability_options(const stability_options &o) {
  morvane_stability_options c;
  morvane_stability_options_init(&c, sizeof c);
  c.n_subsamples = o.n_subsamples;
  c.fraction = o.fraction;
  c.complementary_pairs = o.complementary_pairs;
  c.seed = o.seed;
  return c;
}

inline std::int64_t rows_of(const matrix_view &X) { return static_cast<std::int64_t>(X.rows()); }
inline std::int64_t cols_of(const matrix_view &X) { return static_cast<std::int64_t>(X.cols()); }

// The frame of fit_paths: Y cut into its X.rows()-long responses, the
// options sized for each (a multinomial's offsets and starts follow its
// classes), the engine called by `call(c_options, q, paths)`.
template <class View, class Call>
std::vector<path_ptr> run_responses(const char *function, const View &X,
                                    std::span<const double> Y, const path_options &options,
                                    Call &&call) {
  const std::size_t n = X.rows(), q = n > 0 ? Y.size() / n : 0;
  require_size(function, "Y", Y.size(), std::max<std::size_t>(q, 1) * n,
               "X has " + count_text(n, "row") + " and Y needs a whole number of columns of them");
  progress_relay relay;
  morvane_path_options c{};
  for (std::size_t r = 0; r < q; ++r) c = c_options(function, X, Y.subspan(r * n, n), options, relay);
  std::vector<morvane_path *> out(q, nullptr);
  const morvane_status status = call(c, static_cast<std::int64_t>(q), out.data());
  std::vector<path_ptr> paths;
  for (morvane_path *path : out) paths.emplace_back(path);
  check_status(function, status, &relay);
  return paths;
}

}  // namespace detail

// The path of y on X; see morvane_fit_path.
inline path_ptr fit_path(const matrix_view &X, std::span<const double> y,
                         const path_options &options = {}) {
  return detail::run<path_ptr>(
      "fit_path", X, y, options, nullptr, [&](const auto &c, const auto &, morvane_path *&out) {
        return morvane_fit_path(X.data().data(), detail::rows_of(X), detail::cols_of(X), y.data(),
                                &c, &out);
      });
}

// K-fold cross-validation of the path; see morvane_cv_path.
inline cv_ptr cv_path(const matrix_view &X, std::span<const double> y,
                      const path_options &options = {}, const cv_options &cv = {}) {
  return detail::run<cv_ptr>(
      "cv_path", X, y, options, &cv, [&](const auto &c, const auto &cc, morvane_cv *&out) {
        return morvane_cv_path(X.data().data(), detail::rows_of(X), detail::cols_of(X), y.data(),
                               &c, &cc, &out);
      });
}

// The path of y on a sparse X; see morvane_fit_path_csc.
inline path_ptr fit_path(const csc_view &X, std::span<const double> y,
                         const path_options &options = {}) {
  const morvane_csc view = X.c();
  return detail::run<path_ptr>(
      "fit_path", X, y, options, nullptr, [&](const auto &c, const auto &, morvane_path *&out) {
        return morvane_fit_path_csc(&view, y.data(), &c, &out);
      });
}

namespace detail {

// The shape of an X given through the caller's functions, for the checks
// of the options' sizes (negative counts read as 0: the engine names them).
struct columns_shape {
  const morvane_columns &X;
  std::size_t rows() const { return X.n > 0 ? static_cast<std::size_t>(X.n) : 0; }
  std::size_t cols() const { return X.p > 0 ? static_cast<std::size_t>(X.p) : 0; }
};

}  // namespace detail

// The path of y on X read through the caller's functions; see
// morvane_fit_path_columns. X's functions must not throw.
inline path_ptr fit_path(const morvane_columns &X, std::span<const double> y,
                         const path_options &options = {}) {
  return detail::run<path_ptr>(
      "fit_path", detail::columns_shape{X}, y, options, nullptr,
      [&](const auto &c, const auto &, morvane_path *&out) {
        return morvane_fit_path_columns(&X, y.data(), &c, &out);
      });
}

// K-fold cross-validation on X read through the caller's functions; see
// morvane_cv_path_columns.
inline cv_ptr cv_path(const morvane_columns &X, std::span<const double> y,
                      const path_options &options = {}, const cv_options &cv = {}) {
  return detail::run<cv_ptr>(
      "cv_path", detail::columns_shape{X}, y, options, &cv,
      [&](const auto &c, const auto &cc, morvane_cv *&out) {
        return morvane_cv_path_columns(&X, y.data(), &c, &cc, &out);
      });
}

// One path per column of Y (X.rows() × q values, column-major); see
// morvane_fit_paths.
inline std::vector<path_ptr> fit_paths(const matrix_view &X, std::span<const double> Y,
                                       const path_options &options = {}) {
  return detail::run_responses("fit_paths", X, Y, options,
                               [&](const auto &c, std::int64_t q, morvane_path **out) {
    return morvane_fit_paths(X.data().data(), detail::rows_of(X), detail::cols_of(X), Y.data(),
                             q, &c, out);
  });
}

// One path per column of Y on a sparse X; see morvane_fit_paths_csc.
inline std::vector<path_ptr> fit_paths(const csc_view &X, std::span<const double> Y,
                                       const path_options &options = {}) {
  const morvane_csc view = X.c();
  return detail::run_responses("fit_paths", X, Y, options,
                               [&](const auto &c, std::int64_t q, morvane_path **out) {
    return morvane_fit_paths_csc(&view, Y.data(), q, &c, out);
  });
}

// Stability selection of y on X; see morvane_stability_selection.
inline stability_ptr stability_selection(const matrix_view &X, std::span<const double> y,
                                         const path_options &options = {},
                                         const stability_options &stability = {}) {
  const morvane_stability_options cs = detail::c_stability_options(stability);
  return detail::run<stability_ptr>(
      "stability_selection", X, y, options, nullptr,
      [&](const auto &c, const auto &, morvane_stability *&out) {
        return morvane_stability_selection(X.data().data(), detail::rows_of(X),
                                           detail::cols_of(X), y.data(), &c, &cs, &out);
      });
}

// Stability selection on a sparse X; see morvane_stability_selection_csc.
inline stability_ptr stability_selection(const csc_view &X, std::span<const double> y,
                                         const path_options &options = {},
                                         const stability_options &stability = {}) {
  const morvane_stability_options cs = detail::c_stability_options(stability);
  const morvane_csc view = X.c();
  return detail::run<stability_ptr>(
      "stability_selection", X, y, options, nullptr,
      [&](const auto &c, const auto &, morvane_stability *&out) {
        return morvane_stability_selection_csc(&view, y.data(), &c, &cs, &out);
      });
}

// The grid and draw of stability_selection, its arguments checked; see
// morvane_stability_prepare. With stability_fit_subsample for each fit and
// stability_combine, stability_selection in pieces that may run apart.
inline stability_plan_ptr stability_prepare(const matrix_view &X, std::span<const double> y,
                                            const path_options &options = {},
                                            const stability_options &stability = {}) {
  const morvane_stability_options cs = detail::c_stability_options(stability);
  return detail::run<stability_plan_ptr>(
      "stability_prepare", X, y, options, nullptr,
      [&](const auto &c, const auto &, morvane_stability_plan *&out) {
        return morvane_stability_prepare(X.data().data(), detail::rows_of(X), detail::cols_of(X),
                                         y.data(), &c, &cs, &out);
      });
}

// stability_prepare on a sparse X; see morvane_stability_prepare_csc.
inline stability_plan_ptr stability_prepare(const csc_view &X, std::span<const double> y,
                                            const path_options &options = {},
                                            const stability_options &stability = {}) {
  const morvane_stability_options cs = detail::c_stability_options(stability);
  const morvane_csc view = X.c();
  return detail::run<stability_plan_ptr>(
      "stability_prepare", X, y, options, nullptr,
      [&](const auto &c, const auto &, morvane_stability_plan *&out) {
        return morvane_stability_prepare_csc(&view, y.data(), &c, &cs, &out);
      });
}

// Subsample fit `fit` of the plan's draw on its grid; see
// morvane_stability_fit_subsample.
inline subsample_fit_ptr stability_fit_subsample(const matrix_view &X, std::span<const double> y,
                                                 const path_options &options,
                                                 const stability_options &stability,
                                                 std::span<const double> grid, std::int64_t fit) {
  const morvane_stability_options cs = detail::c_stability_options(stability);
  return detail::run<subsample_fit_ptr>(
      "stability_fit_subsample", X, y, options, nullptr,
      [&](const auto &c, const auto &, morvane_subsample_fit *&out) {
        return morvane_stability_fit_subsample(X.data().data(), detail::rows_of(X),
                                               detail::cols_of(X), y.data(), &c, &cs, grid.data(),
                                               static_cast<std::int64_t>(grid.size()), fit, &out);
      });
}

// stability_fit_subsample on a sparse X; see
// morvane_stability_fit_subsample_csc.
inline subsample_fit_ptr stability_fit_subsample(const csc_view &X, std::span<const double> y,
                                                 const path_options &options,
                                                 const stability_options &stability,
                                                 std::span<const double> grid, std::int64_t fit) {
  const morvane_stability_options cs = detail::c_stability_options(stability);
  const morvane_csc view = X.c();
  return detail::run<subsample_fit_ptr>(
      "stability_fit_subsample", X, y, options, nullptr,
      [&](const auto &c, const auto &, morvane_subsample_fit *&out) {
        return morvane_stability_fit_subsample_csc(&view, y.data(), &c, &cs, grid.data(),
                                                   static_cast<std::int64_t>(grid.size()), fit,
                                                   &out);
      });
}

// The fits' selections (fit f at fits[f]) counted on the grid; see
// morvane_stability_combine.
inline stability_ptr stability_combine(std::span<const morvane_subsample_fit *const> fits,
                                       std::span<const double> grid, std::int64_t n_rows) {
  morvane_stability *out = nullptr;
  const morvane_status status = morvane_stability_combine(
      fits.data(), static_cast<std::int64_t>(fits.size()), grid.data(),
      static_cast<std::int64_t>(grid.size()), n_rows, &out);
  stability_ptr result(out);
  detail::check_status("stability_combine", status);
  return result;
}

// The rows of each subsample fit of n rows, ascending; see
// morvane_stability_subsamples.
inline std::vector<std::vector<std::int32_t>> stability_subsamples(
    std::int64_t n, const stability_options &stability = {}) {
  const morvane_stability_options cs = detail::c_stability_options(stability);
  std::int64_t fits = 0, rows = 0;
  detail::check_status("stability_subsamples",
                       morvane_stability_subsamples(n, &cs, &fits, &rows, nullptr));
  std::vector<std::int32_t> all(static_cast<std::size_t>(fits * rows));
  detail::check_status("stability_subsamples",
                       morvane_stability_subsamples(n, &cs, &fits, &rows, all.data()));
  std::vector<std::vector<std::int32_t>> out;
  for (std::int64_t f = 0; f < fits; ++f)
    out.emplace_back(all.begin() + f * rows, all.begin() + (f + 1) * rows);
  return out;
}

// The bound on the expected false selections of the stable set of
// threshold τ on the grid down to penalty `index`; see
// morvane_stability_error_bound.
inline double stability_error_bound(const morvane_stability &result, double threshold,
                                    std::int64_t index) {
  double bound = 0.0;
  detail::check_status("stability_error_bound",
                       morvane_stability_error_bound(&result, threshold, index, &bound));
  return bound;
}

// The default target of stability_default_index: at most this many columns
// falsely selected in expectation; see morvane_stability_default_max_false.
inline double stability_default_max_false() { return morvane_stability_default_max_false(); }

// The last penalty of the default Λ of threshold τ: the largest index whose
// error bound is at most max_false; see morvane_stability_default_index.
inline std::int64_t stability_default_index(const morvane_stability &result, double threshold,
                                            double max_false = stability_default_max_false()) {
  std::int64_t index = 0;
  detail::check_status("stability_default_index",
                       morvane_stability_default_index(&result, threshold, max_false, &index));
  return index;
}

// The stable set of threshold τ on the grid down to penalty `index`,
// ascending; see morvane_stability_stable_set.
inline std::vector<std::int32_t> stable_set(const morvane_stability &result, double threshold,
                                            std::int64_t index) {
  std::vector<std::int32_t> columns(static_cast<std::size_t>(std::max<std::int64_t>(result.n_features, 1)));
  std::int64_t count = 0;
  detail::check_status("stable_set", morvane_stability_stable_set(&result, threshold, index,
                                                                  columns.data(), &count));
  columns.resize(static_cast<std::size_t>(count));
  return columns;
}

// K-fold cross-validation on a sparse X; see morvane_cv_path_csc.
inline cv_ptr cv_path(const csc_view &X, std::span<const double> y,
                      const path_options &options = {}, const cv_options &cv = {}) {
  const morvane_csc view = X.c();
  return detail::run<cv_ptr>(
      "cv_path", X, y, options, &cv, [&](const auto &c, const auto &cc, morvane_cv *&out) {
        return morvane_cv_path_csc(&view, y.data(), &c, &cc, &out);
      });
}

// The grid and folds of cv_path's cross-validation, its arguments checked;
// see morvane_cv_prepare. With fit_path (the same options), cv_fit_fold for
// each fold and cv_combine, cv_path in pieces that may run apart.
inline cv_plan_ptr cv_prepare(const matrix_view &X, std::span<const double> y,
                              const path_options &options = {}, const cv_options &cv = {}) {
  return detail::run<cv_plan_ptr>(
      "cv_prepare", X, y, options, &cv, [&](const auto &c, const auto &cc, morvane_cv_plan *&out) {
        return morvane_cv_prepare(X.data().data(), detail::rows_of(X), detail::cols_of(X),
                                  y.data(), &c, &cc, &out);
      });
}

// cv_prepare on a sparse X; see morvane_cv_prepare_csc.
inline cv_plan_ptr cv_prepare(const csc_view &X, std::span<const double> y,
                              const path_options &options = {}, const cv_options &cv = {}) {
  const morvane_csc view = X.c();
  return detail::run<cv_plan_ptr>(
      "cv_prepare", X, y, options, &cv, [&](const auto &c, const auto &cc, morvane_cv_plan *&out) {
        return morvane_cv_prepare_csc(&view, y.data(), &c, &cc, &out);
      });
}

// Fold `fold` of cv_prepare's plan on its grid; see morvane_cv_fit_fold.
inline cv_fold_ptr cv_fit_fold(const matrix_view &X, std::span<const double> y,
                               const path_options &options, const cv_options &cv,
                               std::span<const double> grid, std::int64_t fold) {
  return detail::run<cv_fold_ptr>(
      "cv_fit_fold", X, y, options, &cv, [&](const auto &c, const auto &cc, morvane_cv_fold *&out) {
        return morvane_cv_fit_fold(X.data().data(), detail::rows_of(X), detail::cols_of(X),
                                   y.data(), &c, &cc, grid.data(),
                                   static_cast<std::int64_t>(grid.size()), fold, &out);
      });
}

// cv_fit_fold on a sparse X; see morvane_cv_fit_fold_csc.
inline cv_fold_ptr cv_fit_fold(const csc_view &X, std::span<const double> y,
                               const path_options &options, const cv_options &cv,
                               std::span<const double> grid, std::int64_t fold) {
  const morvane_csc view = X.c();
  return detail::run<cv_fold_ptr>(
      "cv_fit_fold", X, y, options, &cv, [&](const auto &c, const auto &cc, morvane_cv_fold *&out) {
        return morvane_cv_fit_fold_csc(&view, y.data(), &c, &cc, grid.data(),
                                       static_cast<std::int64_t>(grid.size()), fold, &out);
      });
}

// The folds' results (fold k at folds[k]) combined at the full path's n_fits
// penalties, or the refusal cv_path would throw; see morvane_cv_combine.
inline cv_combination_ptr cv_combine(std::int64_t n_fits,
                                     std::span<const morvane_cv_fold *const> folds) {
  morvane_cv_combination *out = nullptr;
  const morvane_status status =
      morvane_cv_combine(n_fits, folds.data(), static_cast<std::int64_t>(folds.size()), &out);
  cv_combination_ptr result(out);
  detail::check_status("cv_combine", status);
  return result;
}

// The intercept and the p coefficients at penalty s; see morvane_coef.
inline std::pair<double, std::vector<double>> coef(const morvane_path &path, double s) {
  std::vector<double> beta(static_cast<std::size_t>(path.n_features));
  double intercept = 0.0;
  const morvane_fits fits = morvane_fits_of(&path);
  detail::check_status("coef", morvane_coef(&fits, &s, 1, &intercept, beta.data()));
  return {intercept, std::move(beta)};
}

// The K intercepts and the p·K coefficients (class c's at c·p) at penalty
// s, for a path of any family; see morvane_coef.
inline std::pair<std::vector<double>, std::vector<double>> class_coef(const morvane_path &path,
                                                                      double s) {
  std::vector<double> intercepts(static_cast<std::size_t>(path.n_classes));
  std::vector<double> beta(static_cast<std::size_t>(path.n_features * path.n_classes));
  const morvane_fits fits = morvane_fits_of(&path);
  detail::check_status("class_coef", morvane_coef(&fits, &s, 1, intercepts.data(), beta.data()));
  return {std::move(intercepts), std::move(beta)};
}

// Predictions of `type` for the rows of X at each penalty in s, column-major
// (X.rows() × K × s.size(), or X.rows() × s.size() for classes), with
// offsets (X.rows()·K, or empty); see morvane_predict_as.
inline std::vector<double> predict_as(const morvane_path &path, const matrix_view &X,
                                      std::span<const double> s, morvane_predict_type type,
                                      std::span<const double> offset = {}) {
  if (X.cols() != static_cast<std::size_t>(path.n_features))
    detail::reject("predict_as", "X has " + detail::count_text(X.cols(), "column") +
                                     " but the path has " + std::to_string(path.n_features) +
                                     " features");
  const std::size_t K = static_cast<std::size_t>(path.n_classes);
  if (!offset.empty())
    detail::require_size("predict_as", "offset", offset.size(), X.rows() * K,
                         "X has " + detail::count_text(X.rows(), "row") + " and the path " +
                             std::to_string(K) + " predictors");
  std::vector<double> out(X.rows() * s.size() * (type == MORVANE_PREDICT_CLASS ? 1 : K));
  const morvane_fits fits = morvane_fits_of(&path);
  detail::check_status("predict_as",
                       morvane_predict_as(&fits, X.data().data(), static_cast<std::int64_t>(X.rows()),
                                          detail::data_or_null(offset), s.data(),
                                          static_cast<std::int64_t>(s.size()), type, out.data()));
  return out;
}

// Predictions for the rows of X at each penalty in s, column-major
// (X.rows() × K × s.size(), K = path.n_classes); see morvane_predict.
inline std::vector<double> predict(const morvane_path &path, const matrix_view &X,
                                   std::span<const double> s) {
  if (X.cols() != static_cast<std::size_t>(path.n_features))
    detail::reject("predict", "X has " + detail::count_text(X.cols(), "column") +
                                  " but the path has " + std::to_string(path.n_features) +
                                  " features");
  std::vector<double> out(X.rows() * static_cast<std::size_t>(path.n_classes) * s.size());
  const morvane_fits fits = morvane_fits_of(&path);
  detail::check_status("predict", morvane_predict(&fits, X.data().data(),
                                                  static_cast<std::int64_t>(X.rows()), s.data(),
                                                  static_cast<std::int64_t>(s.size()), out.data()));
  return out;
}

// Predictions for the rows of a sparse X, laid out as predict's; see
// morvane_predict_csc.
inline std::vector<double> predict(const morvane_path &path, const csc_view &X,
                                   std::span<const double> s) {
  if (X.cols() != static_cast<std::size_t>(path.n_features))
    detail::reject("predict", "X has " + detail::count_text(X.cols(), "column") +
                                  " but the path has " + std::to_string(path.n_features) +
                                  " features");
  std::vector<double> out(X.rows() * static_cast<std::size_t>(path.n_classes) * s.size());
  const morvane_fits fits = morvane_fits_of(&path);
  const morvane_csc view = X.c();
  detail::check_status("predict", morvane_predict_csc(&fits, &view, s.data(),
                                                      static_cast<std::int64_t>(s.size()),
                                                      out.data()));
  return out;
}

// The non-zero coefficients of fit m as (variable, value) pairs, ascending.
inline std::vector<std::pair<std::int32_t, double>> nonzero(const morvane_path &path,
                                                            std::int64_t m) {
  std::vector<std::pair<std::int32_t, double>> out;
  for (std::int64_t k = path.coef_start[m]; k < path.coef_start[m + 1]; ++k)
    out.emplace_back(path.coef_index[k], path.coef_value[k]);
  return out;
}

// The names of version 0.1, kept for one release.
[[deprecated("use morvane::fit_path")]] inline path_ptr lasso_path(
    const matrix_view &X, std::span<const double> y, const path_options &options = {}) {
  return fit_path(X, y, options);
}

[[deprecated("use morvane::cv_path")]] inline cv_ptr cv_lasso(const matrix_view &X,
                                                               std::span<const double> y,
                                                               const path_options &options = {},
                                                               const cv_options &cv = {}) {
  return cv_path(X, y, options, cv);
}

}  // namespace morvane

#endif  // C++20
#endif  // MORVANE_PATH_HPP

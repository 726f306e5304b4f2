// morvane_path.hpp: a header-only C++20 interface over morvane_path.h.
//
// Sizes are checked here and every engine error is thrown as
// std::invalid_argument (a bad argument, with the engine's message naming
// it), morvane::cancelled (the progress callback or the cancel flag stopped
// the call) or std::bad_alloc; nothing is returned from a failed call. X is
// read in place (a matrix_view of the caller's memory), never copied whole.
//
//   morvane::path_options options;            // glmnet's defaults
//   auto path = morvane::lasso_path(morvane::matrix_view(X, n, p), y, options);
//   auto cv = morvane::cv_lasso(morvane::matrix_view(X, n, p), y, options, {});
//   auto [b0, beta] = morvane::coef(*cv->path, cv->lambda_min);
#ifndef MORVANE_PATH_HPP
#define MORVANE_PATH_HPP

#if __cplusplus < 202002L
#error "morvane_path.hpp needs C++20 (std::span)"
#else

#include <cstdint>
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

// The options of morvane_path_options, with the same defaults; an empty span
// means the default (all 1 weights and factors, the generated grid, zeros).
struct path_options {
  std::span<const double> weights;
  std::span<const double> penalty_factor;
  std::span<const double> lambdas;
  std::int64_t n_lambdas = 100;
  double lambda_min_ratio = 0.0;  // 0: glmnet's default
  bool standardize = true;
  bool intercept = true;
  double tol = 1e-7;
  std::int64_t max_sweeps = 100000;
  std::int64_t max_nonzero = -1;  // no cap
  bool early_stop = true;
  std::span<const double> initial_coef;
  // Called on the calling thread after each penalty; return false to cancel.
  std::function<bool(const morvane_progress &)> progress;
  const int *cancel = nullptr;
};

struct cv_options {
  std::int64_t n_folds = 10;
  std::span<const std::int32_t> fold_ids;  // empty: drawn from seed
  std::uint64_t seed = 0;
  std::int64_t n_threads = 0;  // 0: the cores
};

struct path_deleter {
  void operator()(morvane_path *p) const { morvane_path_free(p); }
};
struct cv_deleter {
  void operator()(morvane_cv *c) const { morvane_cv_free(c); }
};
using path_ptr = std::unique_ptr<morvane_path, path_deleter>;
using cv_ptr = std::unique_ptr<morvane_cv, cv_deleter>;

namespace detail {

inline void check_status(const char *function, morvane_status status) {
  switch (status) {
    case MORVANE_OK: return;
    case MORVANE_INVALID_ARGUMENT:
      throw std::invalid_argument(std::string("morvane::") + function + ": " + morvane_last_error());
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

inline int call_progress(void *user, const morvane_progress *info) {
  const auto &progress = *static_cast<const std::function<bool(const morvane_progress &)> *>(user);
  try {
    return progress(*info) ? 0 : 1;
  } catch (...) {
    return 1;  // an exception cannot cross the C ABI: cancel instead
  }
}

// The C options for X (n × p) and y, with the sizes checked.
inline morvane_path_options c_options(const char *function, const matrix_view &X,
                                      std::span<const double> y, const path_options &o) {
  const std::string rows = "X has " + count_text(X.rows(), "row");
  const std::string cols = "X has " + count_text(X.cols(), "column");
  require_size(function, "y", y.size(), X.rows(), rows);
  check_optional_size(function, "weights", o.weights.size(), X.rows(), rows);
  check_optional_size(function, "penalty_factor", o.penalty_factor.size(), X.cols(), cols);
  check_optional_size(function, "initial_coef", o.initial_coef.size(), X.cols(), cols);
  morvane_path_options c;
  morvane_path_options_init(&c);
  auto data_or_null = [](std::span<const double> s) { return s.empty() ? nullptr : s.data(); };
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
    c.progress = call_progress;
    c.progress_user = const_cast<void *>(static_cast<const void *>(&o.progress));
  }
  c.cancel = o.cancel;
  return c;
}

}  // namespace detail

// The lasso path of y on X; see morvane_lasso_path.
inline path_ptr lasso_path(const matrix_view &X, std::span<const double> y,
                           const path_options &options = {}) {
  const morvane_path_options c = detail::c_options("lasso_path", X, y, options);
  morvane_path *out = nullptr;
  detail::check_status("lasso_path",
                       morvane_lasso_path(X.data().data(), static_cast<std::int64_t>(X.rows()),
                                          static_cast<std::int64_t>(X.cols()), y.data(), &c, &out));
  return path_ptr(out);
}

// K-fold cross-validation of the path; see morvane_cv_lasso.
inline cv_ptr cv_lasso(const matrix_view &X, std::span<const double> y,
                       const path_options &options = {}, const cv_options &cv = {}) {
  const morvane_path_options c = detail::c_options("cv_lasso", X, y, options);
  detail::check_optional_size("cv_lasso", "fold_ids", cv.fold_ids.size(), X.rows(),
                              "X has " + detail::count_text(X.rows(), "row"));
  morvane_cv_options cc;
  morvane_cv_options_init(&cc);
  cc.n_folds = cv.n_folds;
  cc.fold_ids = cv.fold_ids.empty() ? nullptr : cv.fold_ids.data();
  cc.seed = cv.seed;
  cc.n_threads = cv.n_threads;
  morvane_cv *out = nullptr;
  detail::check_status("cv_lasso",
                       morvane_cv_lasso(X.data().data(), static_cast<std::int64_t>(X.rows()),
                                        static_cast<std::int64_t>(X.cols()), y.data(), &c, &cc, &out));
  return cv_ptr(out);
}

// The intercept and the p coefficients at penalty s; see morvane_path_coef.
inline std::pair<double, std::vector<double>> coef(const morvane_path &path, double s) {
  std::vector<double> beta(static_cast<std::size_t>(path.n_features));
  double intercept = 0.0;
  detail::check_status("coef", morvane_path_coef(&path, s, &intercept, beta.data()));
  return {intercept, std::move(beta)};
}

// Predictions for the rows of X at each penalty in s, column-major
// (X.rows() × s.size()); see morvane_path_predict.
inline std::vector<double> predict(const morvane_path &path, const matrix_view &X,
                                   std::span<const double> s) {
  if (X.cols() != static_cast<std::size_t>(path.n_features))
    detail::reject("predict", "X has " + detail::count_text(X.cols(), "column") + " but the path has " +
                                  std::to_string(path.n_features) + " features");
  std::vector<double> out(X.rows() * s.size());
  detail::check_status("predict", morvane_path_predict(&path, X.data().data(),
                                                       static_cast<std::int64_t>(X.rows()), s.data(),
                                                       static_cast<std::int64_t>(s.size()), out.data()));
  return out;
}

// The non-zero coefficients of fit m as (variable, value) pairs, ascending.
inline std::vector<std::pair<std::int32_t, double>> nonzero(const morvane_path &path, std::int64_t m) {
  std::vector<std::pair<std::int32_t, double>> out;
  for (std::int64_t k = path.coef_start[m]; k < path.coef_start[m + 1]; ++k)
    out.emplace_back(path.coef_index[k], path.coef_value[k]);
  return out;
}

}  // namespace morvane

#endif  // C++20
#endif  // MORVANE_PATH_HPP

// morvane.hpp: a header-only C++20 interface over the C exports of morvane.h.
//
// The functions here check every size before they call the C solver and throw
// std::invalid_argument, naming the argument and the sizes involved, before
// anything is written: a rejected call leaves every array as it was. They copy
// none of the caller's data (r and beta are fitted in place, X is a view) and
// give the same bits as the C call with the same arguments.
//
//   std::vector<double> X(n * p), r(y), beta(p, 0.0);   // X column-major, r = y − Xβ
//   morvane::lasso(morvane::matrix_view(X, n, p), r, beta, 0.1);   // maxit 1000, tol 1e-7
//
// Every host takes the arguments in one order: X, then w (weighted fits
// only), r, beta, lambda, maxit = 1000, tol = 1e-7.
#ifndef MORVANE_HPP
#define MORVANE_HPP

// std::span is C++20. An older standard gets this one message and none of
// the errors the rest of the header would give ("'std::span' has not been
// declared").
#if __cplusplus < 202002L
#error "morvane.hpp needs C++20 (std::span)"
#else

#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "morvane.h"
#include "morvane_sweep.hpp"

namespace morvane {

// The defaults of maxit and tol, the same in every host.
inline constexpr int default_maxit = 1000;
inline constexpr double default_tol = 1e-7;

namespace detail {

constexpr std::size_t max_count = static_cast<std::size_t>(std::numeric_limits<int>::max());

// "1 row", "5 rows".
inline std::string count_text(std::size_t count, const char *unit) {
  return std::to_string(count) + " " + unit + (count == 1 ? "" : "s");
}

[[noreturn]] inline void reject(const char *function, const std::string &what) {
  throw std::invalid_argument(std::string("morvane::") + function + ": " + what);
}

// The solvers take their counts as 32-bit ints.
inline int as_count(const char *function, std::size_t count, const char *what) {
  if (count > max_count)
    reject(function, count_text(count, what) + " do not fit a 32-bit count (at most " +
                         std::to_string(max_count) + ")");
  return static_cast<int>(count);
}

inline void require_size(const char *function, const char *name, std::size_t size,
                         std::size_t expected, const std::string &because) {
  if (size != expected)
    reject(function, std::string(name) + " has " + count_text(size, "element") + " but " +
                         because + " (" + std::to_string(expected) + " expected)");
}

// The solver writes r and beta while it reads the other arrays, so a written
// array must share no element with any array of the call.
inline void require_disjoint(const char *function, const char *written,
                             std::span<const double> a, const char *other,
                             std::span<const double> b) {
  if (a.empty() || b.empty()) return;
  const std::less<const double *> before;
  if (before(a.data(), b.data() + b.size()) && before(b.data(), a.data() + a.size()))
    reject(function, std::string(written) + " overlaps " + other);
}

}  // namespace detail

// A read-only view of a column-major matrix: element (i, j) at data[i + j·rows].
// Both counts must fit a 32-bit int, as the solvers take them.
class matrix_view {
 public:
  matrix_view(std::span<const double> data, std::size_t rows, std::size_t cols)
      : data_(data), rows_(rows), cols_(cols) {
    detail::as_count("matrix_view", rows, "row");
    detail::as_count("matrix_view", cols, "column");
    // rows·cols cannot overflow: both are below 2^31.
    detail::require_size("matrix_view", "X", data.size(), rows * cols,
                         "the view has " + detail::count_text(rows, "row") + " x " +
                             detail::count_text(cols, "column"));
  }

  std::size_t rows() const { return rows_; }
  std::size_t cols() const { return cols_; }
  std::span<const double> data() const { return data_; }
  std::span<const double> column(std::size_t j) const { return data_.subspan(j * rows_, rows_); }
  const double &operator()(std::size_t i, std::size_t j) const { return data_[i + j * rows_]; }

 private:
  std::span<const double> data_;
  std::size_t rows_, cols_;
};

// The soft-thresholding operator both solvers apply.
inline double soft(double z, double lambda) { return ::soft(z, lambda); }

namespace detail {

inline void check_fit(const char *function, const matrix_view &X, std::span<const double> r,
                      std::span<const double> beta) {
  require_size(function, "r", r.size(), X.rows(),
               "X has " + count_text(X.rows(), "row"));
  require_size(function, "beta", beta.size(), X.cols(),
               "X has " + count_text(X.cols(), "column"));
  require_disjoint(function, "r", r, "beta", beta);
  require_disjoint(function, "r", r, "X", X.data());
  require_disjoint(function, "beta", beta, "X", X.data());
}

inline void check_weighted_fit(const char *function, const matrix_view &X,
                               std::span<const double> w, std::span<const double> r,
                               std::span<const double> beta, std::span<const double> lambda) {
  check_fit(function, X, r, beta);
  require_size(function, "w", w.size(), X.rows(), "X has " + count_text(X.rows(), "row"));
  require_size(function, "lambda", lambda.size(), X.cols(),
               "X has " + count_text(X.cols(), "column"));
  for (auto [name, written] : {std::pair{"r", r}, std::pair{"beta", beta}}) {
    require_disjoint(function, name, written, "w", w);
    require_disjoint(function, name, written, "lambda", lambda);
  }
}

inline void call_lasso(const matrix_view &X, std::span<double> r, std::span<double> beta,
                       double lambda, int maxit, double tol) {
  const int p = static_cast<int>(X.cols()), n = static_cast<int>(X.rows());
  ::lasso(r.data(), X.data().data(), nullptr, beta.data(), &p, &n, &lambda, &maxit, &tol);
}

inline void call_wlasso(const matrix_view &X, std::span<const double> w, std::span<double> r,
                        std::span<double> beta, std::span<const double> lambda, int maxit,
                        double tol) {
  const int p = static_cast<int>(X.cols()), n = static_cast<int>(X.rows());
  ::Wlasso(w.data(), r.data(), X.data().data(), nullptr, beta.data(), &p, &n, lambda.data(),
           &maxit, &tol);
}

}  // namespace detail

// Unweighted lasso, (1/(2n))·‖y − Xβ‖² + λ·Σ|β_j| on standardised columns.
// r (X.rows()) holds y − Xβ for the starting beta (X.cols()); both are
// overwritten with the fit and its residuals. See lasso in morvane.h.
inline void lasso(matrix_view X, std::span<double> r, std::span<double> beta, double lambda,
                  int maxit = default_maxit, double tol = default_tol) {
  detail::check_fit("lasso", X, r, beta);
  detail::call_lasso(X, r, beta, lambda, maxit, tol);
}

// Weighted lasso, (1/2)·Σ w_i·(y_i − x_iβ)² + Σ λ_j·|β_j|, with w of
// X.rows() weights and lambda of X.cols() penalties. See Wlasso in morvane.h.
inline void wlasso(matrix_view X, std::span<const double> w, std::span<double> r,
                   std::span<double> beta, std::span<const double> lambda,
                   int maxit = default_maxit, double tol = default_tol) {
  detail::check_weighted_fit("wlasso", X, w, r, beta, lambda);
  detail::call_wlasso(X, w, r, beta, lambda, maxit, tol);
}

// What a fit did: the sweeps it ran and the largest absolute coefficient
// change of the last one (the measure the stopping rule compared with tol).
struct sweep_report {
  int sweeps = 0;
  double max_change = 0.0;
};

// Runs a fit one sweep at a time and stops it by the kernels' own rule
// (morvane::sweep_loop of morvane_sweep.hpp), so the result has the bits of a
// single call with the same maxit and tol: `one_sweep()` makes one kernel call
// with maxit = 1 (which does exactly one sweep; calls resume exactly). The
// change of a sweep is measured as the kernels measure it: |new − old| per
// coefficient, NaN changes ignored, from 0 at every sweep. `previous` is
// scratch for the coefficients before the sweep (resized to beta's length).
template <class OneSweep>
sweep_report sweep_by_sweep(std::span<double> beta, int maxit, double tol, OneSweep &&one_sweep,
                            std::vector<double> &previous) {
  sweep_report report;
  report.sweeps = sweep_loop(&maxit, &tol, [&] {
    previous.assign(beta.begin(), beta.end());
    one_sweep();
    double change = 0.0;
    for (std::size_t j = 0; j < beta.size(); ++j)
      change = nan_ignoring_max(std::fabs(beta[j] - previous[j]), change);
    report.max_change = change;
    return change;
  });
  return report;
}

// As above, with scratch of its own (beta.size() doubles).
template <class OneSweep>
sweep_report sweep_by_sweep(std::span<double> beta, int maxit, double tol, OneSweep &&one_sweep) {
  std::vector<double> previous;
  return sweep_by_sweep(beta, maxit, tol, one_sweep, previous);
}

// As lasso, and reports the sweeps run and the final largest change. Keeps one
// copy of the previous coefficients (X.cols() doubles) to measure the change.
inline sweep_report lasso_with_report(matrix_view X, std::span<double> r, std::span<double> beta,
                                      double lambda, int maxit = default_maxit,
                                      double tol = default_tol) {
  detail::check_fit("lasso_with_report", X, r, beta);
  return sweep_by_sweep(beta, maxit, tol, [&] { detail::call_lasso(X, r, beta, lambda, 1, tol); });
}

// As wlasso, and reports the sweeps run and the final largest change.
inline sweep_report wlasso_with_report(matrix_view X, std::span<const double> w,
                                       std::span<double> r, std::span<double> beta,
                                       std::span<const double> lambda,
                                       int maxit = default_maxit, double tol = default_tol) {
  detail::check_weighted_fit("wlasso_with_report", X, w, r, beta, lambda);
  return sweep_by_sweep(beta, maxit, tol,
                        [&] { detail::call_wlasso(X, w, r, beta, lambda, 1, tol); });
}

}  // namespace morvane

#endif  // C++20
#endif  // MORVANE_HPP

// The sweep frame shared by both solvers: the sweep loop with its stopping
// rule (morvane_sweep.hpp) and the plain sweep with its two residual passes. A solver
// plugs in only its candidate rule (see lasso.cpp and wlasso.cpp).
//
// A rule provides
//   struct Acc;                                   accumulators, value-initialised to +0.0
//   void take(Acc&, int64 i, double r_i, double x_ij) const;
//                                                 first-pass step, r_i already updated
//   double candidate(const Acc&, int j, int n) const;
#pragma once

#include "common/exact_math.hpp"

#include <cmath>
#include <cstdint>

#include "morvane_sweep.hpp"

namespace morvane::detail {

// Column j starts j·n elements into X; 64-bit so that n·p may pass 2^31. A
// count n <= 0 visits no row, so its columns all start at X.
inline const double *column(const double *X, int j, int n) {
  return X + static_cast<std::int64_t>(j) * (n > 0 ? n : 0);
}

// Stores coordinate j's new coefficient b and folds its change |b − old| into
// the sweep's largest change, which it returns.
inline double store(double *beta, int j, double old, double b, double max_change) {
  beta[j] = b;
  return nan_ignoring_max(std::fabs(b - old), max_change);
}

// Runs sweeps until the stopping rule (morvane_sweep.hpp) ends the call and
// returns their number. `sweep(p)` performs one sweep over p coordinates and
// returns its largest absolute coefficient change. p and maxit are read once,
// tol at every check.
template <class Sweep>
int run_sweeps(const int *p, const int *maxit, const double *tol, Sweep &&sweep) {
  const int coordinates = *p;
  return sweep_loop(maxit, tol, [&] { return sweep(coordinates); });
}

// One coordinate in the plain order: the first pass (residual restored with
// the old beta_j, statistics accumulated), the candidate, the change, the
// store and the second pass. Returns the sweep's running maximum change.
template <class Rule>
double plain_coordinate(const Rule &rule, int j, int n, double *beta, double *r,
                        const double *X, double max_change) {
  const double *x = column(X, j, n);
  const double old = beta[j];
  typename Rule::Acc acc{};
  for (int i = 0; i < n; ++i) {
    r[i] = old * x[i] + r[i];
    rule.take(acc, i, r[i], x[i]);
  }
  const double b = rule.candidate(acc, j, n);
  max_change = store(beta, j, old, b, max_change);
  for (int i = 0; i < n; ++i) r[i] = r[i] - b * x[i];
  return max_change;
}

// Coordinates first … p−1 in the plain order.
template <class Rule>
double plain_coordinates(const Rule &rule, int first, int p, int n, double *beta, double *r,
                         const double *X, double max_change) {
  for (int j = first; j < p; ++j) max_change = plain_coordinate(rule, j, n, beta, r, X, max_change);
  return max_change;
}

// One sweep in the plain order. n is read once per sweep that visits a
// coordinate.
template <class Rule>
double plain_sweep(const Rule &rule, int p, const int *n_addr, double *beta, double *r,
                   const double *X) {
  if (p <= 0) return 0.0;
  return plain_coordinates(rule, 0, p, *n_addr, beta, r, X, 0.0);
}

// A whole call in the plain order: the sweeps of `rule` until the stopping rule
// ends them. Returns the number of sweeps.
template <class Rule>
int fit_plain(const Rule &rule, double *r, const double *X, double *beta, const int *p,
              const int *n, const int *maxit, const double *tol) {
  return run_sweeps(p, maxit, tol, [&](int coordinates) {
    return plain_sweep(rule, coordinates, n, beta, r, X);
  });
}

}  // namespace morvane::detail

/*
 * Runs lasso sweeps on the caller's own r and beta once the arguments have passed their checks,
 * and reports how the run ended. Both entry points wrap a single kernel call in a lambda, which
 * sweep_by_sweep repeats under the sweep limit and tolerance.
 */
#include "common/exact_math.hpp"

#include "engine/checked_sweeps.hpp"

#include <span>

#include "engine/rules.hpp"
#include "morvane.hpp"

namespace morvane::engine {

namespace {

template <class OneSweep>
morvane_sweep_report reported(double *beta, int p, int maxit, double tol, OneSweep one_sweep) {
  // Convergence is judged from the run's max_change, not from the sweep count, so a run that meets
  // tol on its last permitted sweep still counts as converged.
  const sweep_report run = sweep_by_sweep(std::span<double>(beta, p), maxit, tol, one_sweep);
  return {run.sweeps, run.max_change, tolerance_met(run.max_change, tol) ? 1 : 0};
}

}  // namespace

morvane_sweep_report lasso_sweeps(const double *X, std::int64_t n, std::int64_t p, double *r,
                                  double *beta, double lambda, std::int64_t maxit, double tol,
                                  bool check_scale, const void *report) {
  const SweepShape s = checked_sweeps(X, n, p, r, beta, maxit, report);
  check_lasso_penalty(lambda);
  if (check_scale) check_standardised(X, s.n, s.p);
  // The kernel takes its scalars by address, so even the constant 1 needs a variable.
  const int one = 1;
  return reported(beta, s.p, s.maxit, tol,
                  [&] { ::lasso(r, X, nullptr, beta, &s.p, &s.n, &lambda, &one, &tol); });
}

morvane_sweep_report wlasso_sweeps(const double *X, std::int64_t n, std::int64_t p,
                                   const double *w, double *r, double *beta,
                                   const double *lambda, std::int64_t maxit, double tol,
                                   const void *report) {
  const SweepShape s = checked_sweeps(X, n, p, r, beta, maxit, report);
  check_weighted_sweeps(w, lambda, s.n, s.p);
  const int one = 1;
  return reported(beta, s.p, s.maxit, tol,
                  [&] { ::Wlasso(w, r, X, nullptr, beta, &s.p, &s.n, lambda, &one, &tol); });
}

}  // namespace morvane::engine

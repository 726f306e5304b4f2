// The weighted lasso: observation weights, one penalty per coefficient, the
// column's weighted sum of squares divided out.
#include "common/exact_math.hpp"

#include <bit>
#include <cmath>
#include <cstdint>

#include "kernels/fast_sweep.hpp"
#include "morvane.h"
#include "kernels/soft.hpp"
#include "kernels/solvers.hpp"
#include "kernels/sweep.hpp"

namespace morvane::detail {
namespace {

struct WlassoRule {
  const double *w;
  const double *lambda;  // lambda[j] read at every visit of coordinate j

  struct Acc {
    double s = 0.0;  // sum of (r_i·w_i)·x_ij
    double t = 0.0;  // sum of (w_i·x_ij)·x_ij
  };

  void take(Acc &acc, std::int64_t i, double r_i, double x_ij) const {
    acc.s = acc.s + row_factor(i, r_i) * x_ij;
    acc.t = acc.t + square(i, x_ij);
  }

  // Row i's term of the weighted sum of squares t.
  double square(std::int64_t i, double x_ij) const { return (w[i] * x_ij) * x_ij; }

  double candidate(const Acc &acc, int j, int) const {
    return quotient(soft_threshold(acc.s, lambda[j]), acc.t);
  }

  // A coordinate with t == 0 has no effect on the weighted loss, so +0.0
  // minimises its penalty; dividing would push 0/0 or ±inf into every residual
  // through the second pass.
  static double quotient(double numerator, double t) {
    if (t == 0.0) return +0.0;
    return numerator / t;
  }

  // With every weight finite and not negative, t is +0.0, positive or +inf
  // (never negative or NaN) on a finite column, so a numerator of +0.0 gives
  // +0.0 whatever t is, and t is summed only when the numerator is anything
  // else. The test is on the bits: −0.0/t would be −0.0 for t > 0.
  bool fast_ready(int n) const {
    bool ready = true;
    for (std::int64_t i = 0; i < n; ++i) ready &= std::isfinite(w[i]) && w[i] >= 0.0;
    return ready;
  }
  double row_factor(std::int64_t i, double r_i) const { return r_i * w[i]; }
  double zero_candidate(double s, int j, int n, const double *x) const {
    const double numerator = soft_threshold(s, lambda[j]);
    if (std::bit_cast<std::uint64_t>(numerator) == 0) return +0.0;
    double t = 0.0;
    for (std::int64_t i = 0; i < n; ++i) t = t + square(i, x[i]);
    return quotient(numerator, t);
  }
};

}  // namespace

int wlasso_plain(const double *w, double *r, const double *X, double *beta, const int *p,
                 const int *n, const double *lambda, const int *maxit, const double *tol) {
  return fit_plain(WlassoRule{w, lambda}, r, X, beta, p, n, maxit, tol);
}

int wlasso_fast(const double *w, double *r, const double *X, double *beta, const int *p,
                const int *n, const double *lambda, const int *maxit, const double *tol) {
  return fit_fast(WlassoRule{w, lambda}, r, X, beta, p, n, maxit, tol);
}

}  // namespace morvane::detail

extern "C" void Wlasso(const double *w, double *r, const double *X, const void *, double *beta,
                       const int *p, const int *n, const double *lambda, const int *maxit,
                       const double *tol) {
  morvane::detail::wlasso_fast(w, r, X, beta, p, n, lambda, maxit, tol);
}

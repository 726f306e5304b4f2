// The unweighted lasso: one shared penalty, statistic s/n on standardised columns.
#include "common/exact_math.hpp"

#include <cstdint>

#include "kernels/fast_sweep.hpp"
#include "morvane.h"
#include "kernels/soft.hpp"
#include "kernels/solvers.hpp"
#include "kernels/sweep.hpp"

namespace morvane::detail {
namespace {

// Both drivers take this rule as a template argument: plain_coordinate calls only Acc, take and
// candidate, while fast_ready, row_factor and zero_candidate play no part in the plain order.
struct LassoRule {
  const double *lambda;  // read at every coordinate visit

  struct Acc {
    double s = 0.0;
  };

  void take(Acc &acc, std::int64_t, double r_i, double x_ij) const { acc.s = acc.s + r_i * x_ij; }

  // Divides before thresholding, so lambda is on the scale of s/n: s = 6, n = 3 and a penalty of
  // 0.5 give 2 − 0.5 = 1.5. With n = 0 the quotient is 0/0 and the result is NaN.
  double candidate(const Acc &acc, int, int n) const {
    return soft_threshold(acc.s / static_cast<double>(n), *lambda);
  }

  // The fast path needs nothing beyond its own checks.
  bool fast_ready(int) const { return true; }
  double row_factor(std::int64_t, double r_i) const { return r_i; }
  // Wraps a finished sum in an Acc and reuses candidate, so both routes round alike; the column
  // pointer is ignored because nothing here depends on a column's scale.
  double zero_candidate(double s, int j, int n, const double *) const {
    return candidate(Acc{s}, j, n);
  }
};

}  // namespace

int lasso_plain(double *r, const double *X, double *beta, const int *p, const int *n,
                const double *lambda, const int *maxit, const double *tol) {
  return fit_plain(LassoRule{lambda}, r, X, beta, p, n, maxit, tol);
}

int lasso_fast(double *r, const double *X, double *beta, const int *p, const int *n,
               const double *lambda, const int *maxit, const double *tol) {
  return fit_fast(LassoRule{lambda}, r, X, beta, p, n, maxit, tol);
}

}  // namespace morvane::detail

extern "C" void lasso(double *r, const double *X, const void *, double *beta, const int *p,
                      const int *n, const double *lambda, const int *maxit, const double *tol) {
  morvane::detail::lasso_fast(r, X, beta, p, n, lambda, maxit, tol);
}

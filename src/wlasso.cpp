// The weighted lasso: observation weights, one penalty per coefficient, the
// column's weighted sum of squares divided out.
#include "morvane.h"
#include "soft.hpp"
#include "solvers.hpp"
#include "sweep.hpp"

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
    acc.s = acc.s + (r_i * w[i]) * x_ij;
    acc.t = acc.t + (w[i] * x_ij) * x_ij;
  }

  // A coordinate with t == 0 has no effect on the weighted loss, so +0.0
  // minimises its penalty; dividing would push 0/0 or ±inf into every residual
  // through the second pass.
  double candidate(const Acc &acc, int j, int) const {
    if (acc.t == 0.0) return +0.0;
    return soft_threshold(acc.s, lambda[j]) / acc.t;
  }
};

}  // namespace

int wlasso_plain(const double *w, double *r, const double *X, double *beta, const int *p,
                 const int *n, const double *lambda, const int *maxit, const double *tol) {
  return fit_plain(WlassoRule{w, lambda}, r, X, beta, p, n, maxit, tol);
}

}  // namespace morvane::detail

extern "C" void Wlasso(const double *w, double *r, const double *X, const void *, double *beta,
                       const int *p, const int *n, const double *lambda, const int *maxit,
                       const double *tol) {
  morvane::detail::wlasso_plain(w, r, X, beta, p, n, lambda, maxit, tol);
}

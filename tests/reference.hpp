// The documented order written out as plainly as possible, with no shared code
// from the library: the oracle the solvers must match bit for bit. Returns the
// number of sweeps.
#pragma once

#include <cmath>
#include <cstdint>

namespace morvane::test {

inline double ref_soft(double z, double lambda) {
  double t = std::fabs(z) - lambda;
  if (t < 0) return 0.0;
  return z > 0 ? z - lambda : z + lambda;
}

inline double ref_fmax(double x, double y) {
  if (std::isnan(y)) return x;
  if (std::isnan(x)) return y;
  return x >= y ? x : y;
}

// weighted: Wlasso with weights and lambda[j]; else lasso with the penalty lambda[0].
inline int ref_fit(bool weighted, const double *weights, double *r, const double *X, double *beta, int p, int n,
                   const double *lambda, int maxit, double tol) {
  int sweeps = 0;
  double max_change;
  do {
    max_change = 0.0;
    for (int j = 0; j < p; ++j) {
      const double *x = n > 0 ? X + std::int64_t{j} * n : X;
      double s = 0.0, t = 0.0, b;
      for (int i = 0; i < n; ++i) {
        r[i] = beta[j] * x[i] + r[i];
        if (weighted) {
          s = s + (r[i] * weights[i]) * x[i];
          t = t + (weights[i] * x[i]) * x[i];
        } else {
          s = s + r[i] * x[i];
        }
      }
      if (!weighted)
        b = ref_soft(s / n, lambda[0]);
      else
        b = t == 0 ? 0.0 : ref_soft(s, lambda[j]) / t;
      max_change = ref_fmax(std::fabs(b - beta[j]), max_change);
      beta[j] = b;
      for (int i = 0; i < n; ++i) r[i] = r[i] - beta[j] * x[i];
    }
    sweeps++;
  } while (max_change > tol && sweeps < maxit);
  return sweeps;
}

}  // namespace morvane::test

/* Quickstart: fit a lasso on a small generated problem and print the
 * coefficients. y depends on columns 0 and 3 only; the lasso should find them
 * and set the others to (nearly) zero. */
#include "morvane.h"

#include <math.h>
#include <stdio.h>

enum { N = 200, P = 6 };

/* A small deterministic generator, uniform in [-1, 1). */
static double uniform(unsigned long long *state) {
  *state = *state * 6364136223846793005ull + 1442695040888963407ull;
  return (double)(*state >> 11) * 0x1.0p-52 - 1.0;
}

int main(void) {
  static double X[N * P];
  double y[N], r[N], beta[P] = {0};
  unsigned long long state = 42;

  /* Standardise each column to mean 0 and (1/n)·Σ x² = 1, as lasso expects. */
  for (int j = 0; j < P; j++) {
    double *x = X + j * N, mean = 0, ss = 0;
    for (int i = 0; i < N; i++) mean += x[i] = uniform(&state);
    mean /= N;
    for (int i = 0; i < N; i++) ss += (x[i] - mean) * (x[i] - mean);
    for (int i = 0; i < N; i++) x[i] = (x[i] - mean) / sqrt(ss / N);
  }
  for (int i = 0; i < N; i++) {
    y[i] = 3.0 * X[i + 0 * N] - 2.0 * X[i + 3 * N] + 0.5 * uniform(&state);
    r[i] = y[i]; /* residuals for the starting beta = 0 */
  }

  const int p = P, n = N, maxit = 1000;
  const double lambda = 0.1, tol = 1e-10;
  lasso(r, X, NULL, beta, &p, &n, &lambda, &maxit, &tol);

  printf("lasso, n = %d, p = %d, lambda = %g (truth: beta_0 = 3, beta_3 = -2)\n", N, P, lambda);
  for (int j = 0; j < P; j++) printf("  beta[%d] = % .6f\n", j, beta[j]);
  return 0;
}

/* The public header compiles as C99 and the exports are callable from C. */
#include "morvane.h"

#include <stdio.h>

int main(void) {
  /* Two rows, one standardised column: z = ((3·1) + (1·−1)) / 2 = 1. */
  double X[2] = {1.0, -1.0}, r[2] = {3.0, 1.0}, beta[1] = {0.0}, w[2] = {1.0, 1.0};
  const int p = 1, n = 2, maxit = 1;
  const double lambda = 0.0, tol = 0.0, lambdas[1] = {0.0};
  int failures = 0;

  if (soft(3.0, 1.0) != 2.0) failures++;
  lasso(r, X, NULL, beta, &p, &n, &lambda, &maxit, &tol);
  if (beta[0] != 1.0 || r[0] != 2.0 || r[1] != 2.0) failures++;
  /* The weighted step divides by t = 2 and undoes nothing more: beta stays 1. */
  Wlasso(w, r, X, NULL, beta, &p, &n, lambdas, &maxit, &tol);
  if (beta[0] != 1.0 || r[0] != 2.0 || r[1] != 2.0) failures++;
  printf("%d passed, %d failed\n", 3 - failures, failures);
  return failures != 0;
}

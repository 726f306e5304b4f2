// Internal entry points behind the exports. They take the exports' arguments
// and also return the number of sweeps performed, which the exports drop;
// tests, benchmarks and the fuzz target link them directly. The plain ones
// run the documented order literally and are the oracle for the fast ones.
#pragma once

namespace morvane::detail {

int lasso_plain(double *r, const double *X, double *beta, const int *p, const int *n,
                const double *lambda, const int *maxit, const double *tol);

int wlasso_plain(const double *w, double *r, const double *X, double *beta, const int *p,
                 const int *n, const double *lambda, const int *maxit, const double *tol);

// The same fits on the fast path (which falls back to the plain order where
// its preconditions fail): the exports call these.
int lasso_fast(double *r, const double *X, double *beta, const int *p, const int *n,
               const double *lambda, const int *maxit, const double *tol);

int wlasso_fast(const double *w, double *r, const double *X, double *beta, const int *p,
                const int *n, const double *lambda, const int *maxit, const double *tol);

}  // namespace morvane::detail

/*
 * morvane: exact cyclic coordinate descent for the lasso and the weighted lasso.
 *
 * The library exports exactly three functions, under these unmangled names:
 * soft, lasso and Wlasso. Hosts load libmorvane.so at run time and call them by
 * name; every solver argument is passed by address (counts as 32-bit signed
 * integers, reals as IEEE-754 binary64), so the solvers can be called from
 * Fortran-style foreign-function interfaces such as R's .C or Python's ctypes.
 *
 * Guarantees shared by all three functions:
 *  - Exact order. Every product and every sum is rounded to binary64 on its own,
 *    in the order documented below; sums start at +0.0 and take rows in
 *    ascending order; no fused multiply-add. Results are identical to the last
 *    bit on every compiler, flag set and machine (a NaN result is only
 *    guaranteed to be a NaN, not its sign or payload).
 *  - No allocation, no static, global or thread-local state, nothing printed,
 *    no threads: all work happens on the calling thread, and the only memory
 *    written is beta and r.
 *  - Reentrant: calls may run concurrently on several threads as long as they
 *    share no writable array (beta, r). The scalars are read through their
 *    addresses while the call runs, so they must not change during the call and
 *    must not lie inside beta or r.
 *  - No checking. Null addresses, negative counts, NaN or infinite values and
 *    inconsistent residuals are not detected; non-finite values flow through the
 *    arithmetic. The C++ header morvane.hpp and the Python package check their
 *    input before they call.
 */
#ifndef MORVANE_H
#define MORVANE_H

/* The version lives here only; the build reads it from these three lines. */
#define MORVANE_VERSION_MAJOR 0
#define MORVANE_VERSION_MINOR 2
#define MORVANE_VERSION_PATCH 0
#define MORVANE_VERSION_NUMBER \
  (MORVANE_VERSION_MAJOR * 10000 + MORVANE_VERSION_MINOR * 100 + MORVANE_VERSION_PATCH)

#if defined(MORVANE_BUILDING) && (defined(__GNUC__) || defined(__clang__))
#define MORVANE_API __attribute__((visibility("default")))
#else
#define MORVANE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*! soft: the soft-thresholding operator both solvers apply.
 *
 * With t = fabs(z) - lambda: returns +0.0 when t < 0, otherwise z - lambda when
 * z > 0, otherwise z + lambda. The test is on t as computed, so soft(1, 1) is
 * +0.0 (1 - 1), a NaN z or lambda gives NaN, and a negative lambda moves z away
 * from zero by |lambda|.
 */
MORVANE_API double soft(double z, double lambda);

/*! lasso: coordinate descent for (1/(2n))·‖y − Xβ‖² + λ·Σ_j |β_j|.
 *
 * Arguments, all by address, in this order:
 *  r       n reals, read and written: on entry the residuals y − Xβ for the
 *          starting beta; on return the residuals for the returned beta.
 *  X       n·p reals, read only: the design matrix, column-major (element
 *          (i, j) at X[i + j·n]); offsets are computed in 64 bits.
 *  ignored never read or written; any value, null included.
 *  beta    p reals, read and written: starting coefficients on entry (a
 *          previous call's result resumes that fit), fitted ones on return.
 *  p, n    one count each: columns (coefficients) and rows (observations).
 *  lambda  one real: the penalty λ shared by every coefficient.
 *  maxit   one count: cap on the number of sweeps; at least one sweep is
 *          always done, at most max(1, maxit).
 *  tol     one real: the call stops after the first sweep whose largest
 *          absolute coefficient change is not above tol (a NaN tol stops after
 *          one sweep, a negative tol runs exactly max(1, maxit) sweeps).
 *
 * Each sweep visits j = 0 … p−1 in order. For coordinate j: first pass over
 * the rows in order, r_i ← β_j·x_ij + r_i and s ← s + r_i·x_ij (s from +0.0);
 * then b = soft(s / n, λ); the sweep's change is fmax(|b − β_j|, change), so a
 * NaN change is ignored; β_j ← b; second pass r_i ← r_i − β_j·x_ij.
 * The columns are expected to be standardised ((1/n)·Σ_i x_ij² = 1): the
 * update divides by n, not by the column's sum of squares.
 */
MORVANE_API void lasso(double *r, const double *X, const void *ignored, double *beta,
                       const int *p, const int *n, const double *lambda, const int *maxit,
                       const double *tol);

/*! Wlasso: coordinate descent for
 *  (1/2)·Σ_i w_i·(y_i − x_iβ)² + Σ_j λ_j·|β_j|.
 *
 * Arguments, all by address, in this order:
 *  w       n reals, read only: observation weights (negative ones are used as
 *          given).
 *  r, X, ignored, beta, p, n: as for lasso; r holds unweighted residuals.
 *  lambda  p reals, read only: the penalty of each coefficient (0 leaves that
 *          coefficient unpenalised).
 *  maxit, tol: as for lasso.
 *
 * Coordinate j: first pass over the rows in order, r_i ← β_j·x_ij + r_i,
 * s ← s + (r_i·w_i)·x_ij and t ← t + (w_i·x_ij)·x_ij (both from +0.0); then
 * b = soft(s, λ_j) / t, except that b = +0.0 when t == 0 (an all-zero column,
 * a column whose non-zero entries all carry weight 0, or n ≤ 0): such a
 * coordinate does not affect the weighted loss and 0 minimises its penalty,
 * and r stays equal to y − Xβ instead of filling with NaN. The change, the
 * update of β_j and the second pass are as for lasso. The columns need not be
 * standardised and λ_j is on the scale of the weighted sum of squares.
 */
MORVANE_API void Wlasso(const double *w, double *r, const double *X, const void *ignored,
                        double *beta, const int *p, const int *n, const double *lambda,
                        const int *maxit, const double *tol);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* MORVANE_H */

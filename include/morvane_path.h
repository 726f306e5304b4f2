/*
 * morvane_path: lasso paths and cross-validation on the exact kernels.
 *
 * libmorvane_path.so fits the model glmnet fits for family "gaussian",
 *
 *   (1/(2·Σw))·Σ_i w_i·(y_i − β₀ − x_iβ)² + λ·Σ_j pf_j·|β_j|,
 *
 * along a decreasing grid of penalties λ, and cross-validates the grid. Every
 * coefficient comes out of the kernels' sweeps (Wlasso of libmorvane.so) on a
 * compact, centred and scaled copy of the working set; around them the engine
 * runs warm starts, a sequential strong rule, working sets and a KKT check of
 * every column before a penalty is accepted (a column whose gradient provably
 * cannot have reached its penalty since it was last computed is passed by a
 * safe bound instead of a new pass over it).
 *
 * Guarantees:
 *  - Exact order. All arithmetic outside the kernels (means, scales, λ_max, the
 *    grid, gradients, KKT checks, duality gaps, predictions, CV errors) is done
 *    in a fixed order with every operation rounded on its own and no fused
 *    multiply-add, and the transcendental functions are the library's own, so
 *    a path or a cross-validation has the same bits on every machine, build and
 *    number of threads.
 *  - X is read in place and never copied whole: the engine copies only the
 *    working set's columns (and, in cross-validation, only the training rows).
 *  - Nothing is written to an output unless the call succeeds.
 *  - Errors: every function that can fail returns a morvane_status; on an
 *    error morvane_last_error() gives a message naming the argument. The
 *    message is kept per thread until the next call on that thread.
 *  - Reentrant and thread-safe: calls share no state. The progress callback is
 *    always called on the calling thread, one call at a time.
 *
 * Counts are 64-bit here so that oversized ones can be rejected with a clear
 * message; the kernels take 32-bit counts, so n and p must each be at most
 * 2^31 − 1 (n·p may be larger).
 */
#ifndef MORVANE_PATH_H
#define MORVANE_PATH_H

#include <stddef.h>
#include <stdint.h>

#include "morvane.h"

#if defined(MORVANE_PATH_BUILDING) && (defined(__GNUC__) || defined(__clang__))
#define MORVANE_PATH_API __attribute__((visibility("default")))
#else
#define MORVANE_PATH_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*! Status of a call. */
typedef enum morvane_status {
  MORVANE_OK = 0,
  MORVANE_INVALID_ARGUMENT = 1, /* an argument was rejected; nothing was written */
  MORVANE_CANCELLED = 2,        /* the progress callback or the cancel flag stopped the call */
  MORVANE_OUT_OF_MEMORY = 3,    /* an allocation failed; nothing was written */
  MORVANE_INTERNAL_ERROR = 4    /* a bug: please report the message */
} morvane_status;

/*! The message of the last failed call on this thread ("" when none). The
 *  string belongs to the library and stays valid until the next call of a
 *  morvane_path function on this thread. */
MORVANE_PATH_API const char *morvane_last_error(void);

/*! What the progress callback is told. */
typedef struct morvane_progress {
  int64_t done;  /* units of work finished: penalties fitted, over all folds */
  int64_t total; /* units of work in the whole call (an upper bound when the
                    path may end early) */
  int fold;      /* fold of the unit just finished (0 … K−1), −1 for the full data */
  int lambda;    /* index of the penalty just fitted in that fit */
} morvane_progress;

/*! Progress callback: called on the calling thread after each penalty of the
 *  full-data path and, in cross-validation, as the folds' penalties finish.
 *  Return 0 to go on, anything else to cancel the call. */
typedef int (*morvane_progress_fn)(void *user, const morvane_progress *progress);

/*! Options of a path, glmnet's arguments with glmnet's meaning. Initialise
 *  with morvane_path_options_init(), then set what differs. Every array is
 *  read only and owned by the caller, and may be NULL for its default. */
typedef struct morvane_path_options {
  const double *weights;        /* n observation weights ≥ 0, not all 0; NULL: all 1.
                                   Normalised to sum 1 internally. */
  const double *penalty_factor; /* p factors pf_j ≥ 0 (0: unpenalised), not all 0;
                                   NULL: all 1. Rescaled to sum to p, as glmnet does. */
  const double *lambdas;        /* a user grid of n_lambdas penalties, ≥ 0 and
                                   strictly decreasing; NULL: the generated grid */
  int64_t n_lambdas;            /* grid size (default 100) */
  double lambda_min_ratio;      /* smallest generated λ over λ_max, in (0, 1);
                                   0 (the default) means glmnet's: 1e-2 when
                                   n < p, otherwise 1e-4 */
  int standardize;              /* non-zero (default): penalise the coefficients of
                                   columns scaled by their weighted standard
                                   deviation (centred, as glmnet, also without
                                   intercept); coefficients are always returned
                                   on X's scale */
  int intercept;                /* non-zero (default): fit an unpenalised β₀ */
  double tol;                   /* glmnet's thresh (default 1e-7), whatever the
                                   scale of X and y: the sweeps stop when no
                                   coefficient update changes the weighted loss by
                                   more than tol/4 times the null deviance (four
                                   times stricter than glmnet, so that a path is at
                                   least as accurate as glmnet's at the same tol) */
  int64_t max_sweeps;           /* cap on the kernel sweeps for one penalty
                                   (default 100000); a fit that reaches it is
                                   reported with converged = 0 */
  int64_t max_nonzero;          /* glmnet's dfmax: a generated path ends after the
                                   first fit with more non-zero coefficients
                                   (default −1: no cap) */
  int early_stop;               /* non-zero (default): a generated path ends, after
                                   at least 5 fits, once the deviance ratio
                                   reaches 0.999 or grows by less than 1e-5 of
                                   itself, as glmnet's does. A user grid is
                                   always fitted whole. */
  const double *initial_coef;   /* p starting coefficients on X's scale for the
                                   first penalty (warm start); NULL: zeros */
  morvane_progress_fn progress; /* NULL: none */
  void *progress_user;          /* passed to progress */
  const int *cancel;            /* NULL, or a flag another thread may set to
                                   non-zero to cancel; read atomically after each
                                   penalty */
} morvane_path_options;

/*! Sets every option to its default. */
MORVANE_PATH_API void morvane_path_options_init(morvane_path_options *options);

/*! A fitted path. Allocated by the engine, read only for the caller, released
 *  with morvane_path_free. Fit m (0 ≤ m < n_fits) goes with lambda[m]; its
 *  non-zero coefficients, on X's scale, are coef_value[k] for variables
 *  coef_index[k], k = coef_start[m] … coef_start[m+1]−1, in ascending order. */
typedef struct morvane_path {
  int64_t n_features;    /* p */
  int64_t n_fits;        /* fits returned (≤ the grid size when the path ends early) */
  double *lambda;        /* n_fits penalties, decreasing */
  double *intercept;     /* n_fits intercepts β₀ (0 without intercept) */
  int64_t *coef_start;   /* n_fits + 1 offsets into coef_index and coef_value */
  int32_t *coef_index;   /* variable of each non-zero coefficient */
  double *coef_value;    /* value of each non-zero coefficient, on X's scale */
  int64_t *df;           /* n_fits counts of non-zero coefficients */
  double *dev_ratio;     /* n_fits fractions of the null deviance explained */
  int64_t *sweeps;       /* n_fits kernel sweeps spent on each penalty */
  double *gap;           /* n_fits duality gaps divided by the null objective
                            ½·Σw(y−ȳ)²/Σw: the optimality certificate */
  double *kkt;           /* n_fits largest KKT violations over all columns,
                            divided by λ (0 at an exact solution) */
  int *converged;        /* n_fits flags: 0 where the sweep cap was reached */
  double null_deviance;  /* Σw(y−ȳ)²/Σw (ȳ = 0 without intercept) */
  double lambda_max;     /* smallest penalty that zeroes every penalised coefficient */
} morvane_path;

/*! Fits the lasso path of y on X.
 *
 *  X        n·p reals, column-major (element (i, j) at X[i + j·n]), read in
 *           place: a read-only memory map works; never copied whole.
 *  n, p     rows (≥ 2) and columns (≥ 1), each at most 2^31 − 1.
 *  y        n reals, the response.
 *  options  NULL for the defaults.
 *  out      on success *out is a new path for morvane_path_free; on any
 *           error it is left as it was.
 *
 *  Rejected, with a message naming the argument: NaN or infinity in X, y,
 *  weights, penalty_factor or initial_coef; negative weights or all zero; n
 *  < 2; p < 1; counts over 32 bits; a grid that is empty, negative or not
 *  strictly decreasing; negative penalty factors or all zero; n_lambdas < 1;
 *  lambda_min_ratio outside [0, 1); tol ≤ 0 or not finite; max_sweeps < 1.
 *  Constant columns get coefficient 0; a constant y gives the all-zero path.
 */
MORVANE_PATH_API morvane_status morvane_lasso_path(const double *X, int64_t n, int64_t p,
                                                   const double *y,
                                                   const morvane_path_options *options,
                                                   morvane_path **out);

/*! Releases a path (NULL is allowed). */
MORVANE_PATH_API void morvane_path_free(morvane_path *path);

/*! Coefficients at penalty s, interpolated linearly in λ between the two
 *  neighbouring fits as glmnet's coef(fit, s) does (the first fit above
 *  lambda[0], the last below the last penalty). Writes *intercept and p
 *  coefficients into beta. */
MORVANE_PATH_API morvane_status morvane_path_coef(const morvane_path *path, double s,
                                                  double *intercept, double *beta);

/*! Predictions out[i] = β₀ + Σ_j x_ij·β_j for the n_new rows of X_new (column-
 *  major, n_new × p, p = path->n_features) at each of the n_s penalties s
 *  (interpolated as morvane_path_coef does). out is n_new × n_s, column-major.
 *  The sum is taken over j in ascending order, skipping zero coefficients. */
MORVANE_PATH_API morvane_status morvane_path_predict(const morvane_path *path,
                                                     const double *X_new, int64_t n_new,
                                                     const double *s, int64_t n_s,
                                                     double *out);

/*! Options of a cross-validation. Initialise with morvane_cv_options_init(). */
typedef struct morvane_cv_options {
  int64_t n_folds;         /* K, 3 ≤ K ≤ n (default 10); ignored with fold_ids */
  const int32_t *fold_ids; /* n fold ids in 0 … K−1 (K is the largest id + 1),
                              each used at least once; NULL: drawn from the
                              seed as morvane_assign_folds does */
  uint64_t seed;           /* seed of the fold assignment (default 0) */
  int64_t n_threads;       /* threads fitting the folds; 0 (default): the cores */
} morvane_cv_options;

MORVANE_PATH_API void morvane_cv_options_init(morvane_cv_options *options);

/*! A cross-validation: the full-data path and, for each of its penalties, the
 *  held-out mean squared error as cv.glmnet computes it. Released with
 *  morvane_cv_free (which frees the path too). */
typedef struct morvane_cv {
  morvane_path *path;   /* the full-data path; its grid is every fold's grid */
  int64_t n_folds;      /* K */
  int32_t *fold_ids;    /* n fold ids used */
  double *cv_mean;      /* path->n_fits weighted means of the folds' MSEs */
  double *cv_se;        /* path->n_fits standard errors of cv_mean */
  int64_t index_min;    /* fit with the smallest cv_mean (the largest λ on ties) */
  int64_t index_1se;    /* largest λ with cv_mean ≤ cv_mean + cv_se at index_min */
  double lambda_min;    /* path->lambda[index_min] */
  double lambda_1se;    /* path->lambda[index_1se] */
  double *fold_mse;     /* path->n_fits × n_folds held-out MSEs, column-major:
                           fold k at fit m is fold_mse[m + k·n_fits] */
} morvane_cv;

/*! K-fold cross-validation of the lasso path of y on X, as cv.glmnet does it:
 *  the full data's path gives the grid; each fold's training rows (those whose
 *  id differs) are fitted on that grid with their own means and scales, and
 *  the squared errors of the held-out rows are averaged with the weights. A
 *  fold whose path ends early carries its last fit forward. Fold errors are
 *  combined with the folds' weight sums:
 *    cv_mean = Σ_k W_k·mse_k / Σ_k W_k,
 *    cv_se   = sqrt( Σ_k W_k·(mse_k − cv_mean)² / Σ_k W_k / (K − 1) ).
 *  The folds run on n_threads threads; the result has the same bits for any
 *  number. Arguments and errors as morvane_lasso_path, and also: n_folds
 *  outside 3 … n, fold ids out of range, or a fold with no rows (or whose
 *  training rows all have weight 0).
 */
MORVANE_PATH_API morvane_status morvane_cv_lasso(const double *X, int64_t n, int64_t p,
                                                 const double *y,
                                                 const morvane_path_options *options,
                                                 const morvane_cv_options *cv_options,
                                                 morvane_cv **out);

/*! Releases a cross-validation and its path (NULL is allowed). */
MORVANE_PATH_API void morvane_cv_free(morvane_cv *cv);

/*! The fold ids morvane_cv_lasso draws from a seed: ids[i] = i mod K for
 *  i = 0 … n−1, shuffled by Fisher–Yates (i from n−1 down to 1, swap with a
 *  uniform j in 0 … i) with SplitMix64 seeded by `seed` and j drawn by
 *  rejection (draws x < 2^64 mod (i + 1) are redrawn, then j = x mod (i + 1)).
 *  The same ids on every machine. Writes n ids into fold_ids; 1 ≤ n_folds ≤ n. */
MORVANE_PATH_API morvane_status morvane_assign_folds(int64_t n, int64_t n_folds, uint64_t seed,
                                                     int32_t *fold_ids);

/*! What a run of kernel sweeps did. */
typedef struct morvane_sweep_report {
  int64_t sweeps;    /* sweeps run: 1 … max(1, maxit) */
  double max_change; /* largest |new − old| coefficient change of the last sweep
                        (NaN changes ignored, as the kernels' stopping rule does) */
  int converged;     /* 1 when the stopping rule was met (not max_change > tol),
                        0 when maxit ended the fit first */
} morvane_sweep_report;

/*! The kernel `lasso` of libmorvane.so on checked arguments, with a report.
 *
 *  X is n × p column-major (read only); r (n, on entry y − Xβ) and beta (p)
 *  are updated in place. The sweeps run one kernel call each and the kernels'
 *  stopping rule is applied here, so r and beta get exactly the bits of one
 *  `lasso` call with the same maxit and tol, and the sweeps can be counted.
 *
 *  Rejected with MORVANE_INVALID_ARGUMENT, before anything is written: n or p
 *  below 1 or above 2^31 − 1; lambda negative or not finite; maxit outside a
 *  32-bit int; a NULL pointer; and, when check_scale is non-zero, a column that
 *  is neither all zeros nor standardised, i.e. whose (1/n)·Σ_i x_ij² (summed in
 *  row order) is more than 1e-6 away from 1 — `lasso` takes every column's
 *  scale to be 1. check_scale = 0 skips that O(n·p) pass. Values of r, beta
 *  and (without check_scale) X are not checked: NaN flows into the results.
 *  `report` (required) receives the sweeps, the last change and converged. */
MORVANE_PATH_API morvane_status morvane_lasso_sweeps(const double *X, int64_t n, int64_t p,
                                                     double *r, double *beta, double lambda,
                                                     int64_t maxit, double tol, int check_scale,
                                                     morvane_sweep_report *report);

/*! The kernel `Wlasso` on checked arguments, with a report: as
 *  morvane_lasso_sweeps, with observation weights w (n, finite, ≥ 0) and one
 *  penalty per coefficient in lambda (p, finite, ≥ 0; 0 leaves a coefficient
 *  unpenalised). Columns need no standardising: `Wlasso` divides each one's
 *  weighted sum of squares out. */
MORVANE_PATH_API morvane_status morvane_wlasso_sweeps(const double *X, int64_t n, int64_t p,
                                                      const double *w, double *r, double *beta,
                                                      const double *lambda, int64_t maxit,
                                                      double tol, morvane_sweep_report *report);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* MORVANE_PATH_H */

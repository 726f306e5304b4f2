/*
 * morvane_path: regularisation paths and cross-validation on the exact kernels.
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
 *  - Errors: every function that can fail returns a morvane_status. On an
 *    error, morvane_last_error() gives a message naming the argument, and
 *    morvane_last_error_info() the same in parts (the argument, the element,
 *    what is wrong), so that a host can say it in its own names and index
 *    base. Both are kept per thread until the next call on that thread.
 *  - Reentrant and thread-safe: calls share no state. The progress callback is
 *    always called on the calling thread, one call at a time.
 *
 * ABI. The structs a caller allocates (the options, the error details, the
 * coefficient view) begin with their size, sizeof as the caller was compiled
 * (the _init functions take it and set it), so that a later library writes
 * and reads only the fields an older caller knows and gives the others their
 * defaults; a size larger than the library knows is refused. Fields are only ever added
 * at the end of a struct; the structs the engine allocates (paths, cross-
 * validations) likewise only grow at the end. The ABI version is the
 * SOVERSION of libmorvane_path.so; morvane_path_abi_version() says which one
 * is loaded.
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

/* The ABI this header describes: the SOVERSION of libmorvane_path.so. */
#define MORVANE_PATH_ABI_VERSION 1

#if defined(MORVANE_PATH_BUILDING) && (defined(__GNUC__) || defined(__clang__))
#define MORVANE_PATH_API __attribute__((visibility("default")))
#else
#define MORVANE_PATH_API
#endif

#if defined(__GNUC__) || defined(__clang__)
#define MORVANE_PATH_DEPRECATED(replacement) __attribute__((deprecated("use " replacement)))
#else
#define MORVANE_PATH_DEPRECATED(replacement)
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Version ---- */

/*! MORVANE_VERSION_NUMBER of the loaded library (major·10000 + minor·100 +
 *  patch). A host compares it with the version it was built for to refuse a
 *  stale library. */
MORVANE_PATH_API int morvane_path_version_number(void);

/*! MORVANE_PATH_ABI_VERSION of the loaded library. */
MORVANE_PATH_API int morvane_path_abi_version(void);

/*! The CPUs this process may run on (its affinity mask on Linux), at least
 *  1: what n_threads = 0 means. */
MORVANE_PATH_API int64_t morvane_available_threads(void);

/* ---- Errors ---- */

/*! Status of a call. */
typedef enum morvane_status {
  MORVANE_OK = 0,
  MORVANE_INVALID_ARGUMENT = 1, /* an argument was rejected; nothing was written */
  MORVANE_CANCELLED = 2,        /* the progress callback or the cancel flag stopped the call */
  MORVANE_OUT_OF_MEMORY = 3,    /* an allocation failed; nothing was written */
  MORVANE_INTERNAL_ERROR = 4    /* a bug: please report the message */
} morvane_status;

/*! The enumerator's name ("MORVANE_OK", "MORVANE_INVALID_ARGUMENT", …), or
 *  "MORVANE_UNKNOWN_STATUS" for any other value. A static string. */
MORVANE_PATH_API const char *morvane_status_name(morvane_status status);

/*! The message of the last failed call on this thread ("" when none). The
 *  string belongs to the library and stays valid until the next call of a
 *  morvane_path function on this thread. */
MORVANE_PATH_API const char *morvane_last_error(void);

/*! The last failed call's error in parts. Its message is composed from them,
 *  with 0-based positions, as
 *    argument = "":                    problem
 *    index < 0, column < 0:            "<argument> <problem>"
 *    index ≥ 0, column < 0:            "<argument>[<index>] <problem>"
 *    index ≥ 0, column ≥ 0:            "<argument>[<index>, <column>] <problem>"
 *    index < 0, column ≥ 0:            "column <column> of <argument> <problem>"
 *  with every "{fold}" in problem replaced by the fold number `fold`. A host
 *  composes the same from its own name for the argument and its own index
 *  base. */
typedef struct morvane_error {
  size_t size;            /* set by the caller: sizeof(morvane_error) */
  morvane_status status;  /* of the last failed call; MORVANE_OK when none */
  const char *argument;   /* the argument at fault by its name in this header
                             ("X", "weights", "n_folds", …), "" when none */
  int64_t index;          /* its element (a row of X), −1 when none */
  int64_t column;         /* the column of X, −1 when none */
  int64_t fold;           /* the fold that "{fold}" in problem stands for, −1 when none */
  const char *problem;    /* what is wrong (see above); "" when no error */
  const char *message;    /* as morvane_last_error() */
} morvane_error;

/*! Fills *error with the parts of the last failed call's error on this thread
 *  (status MORVANE_OK and "" when there is none). Only the first error->size
 *  bytes are written; the strings stay valid as morvane_last_error()'s. */
MORVANE_PATH_API void morvane_last_error_info(morvane_error *error);

/* ---- Options ---- */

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
 *  Return 0 to go on, anything else to cancel the call. It must not throw
 *  (or longjmp) through the engine: a host whose callbacks can raise catches
 *  in its own callback and returns non-zero instead (morvane_path.hpp does,
 *  and rethrows after the call). */
typedef int (*morvane_progress_fn)(void *user, const morvane_progress *progress);

/*! The model a path fits, glmnet's family: what y holds, and the loss.
 *  Every loss is half the family's deviance over the weights' sum. */
typedef enum morvane_family {
  MORVANE_GAUSSIAN = 0, /* y real: least squares */
  MORVANE_BINOMIAL = 1, /* y in [0, 1]: 0/1 labels, or proportions whose weights count
                           the trials; logit link */
  MORVANE_POISSON = 2,  /* y ≥ 0 counts, not all 0; log link (an offset is the log
                           exposure) */
  MORVANE_MULTINOMIAL = 3, /* y class ids 0 … K−1 (K ≥ 2, each class on 2 rows or
                              more), as doubles; K linear predictors, softmax;
                              each class's coefficients penalised on their own
                              (glmnet's ungrouped form) */
  MORVANE_COX = 4          /* y survival times > 0, with status (1 event, 0
                              right-censored) and strata; the partial likelihood
                              as glmnet's coxnet, ties by `ties`; no intercept */
} morvane_family;

/*! How the Cox partial likelihood treats tied event times. */
typedef enum morvane_ties {
  MORVANE_TIES_BRESLOW = 0, /* glmnet's */
  MORVANE_TIES_EFRON = 1    /* survival::coxph's default */
} morvane_ties;

/*! How the gaussian's sweeps read the working set W (morvane_path_options.gram).
 *  Either way every fit is certified on X itself, to the same tolerance. */
typedef enum morvane_gram {
  MORVANE_GRAM_AUTO = 0,  /* GRAM_ON for the gaussian with at least twice as many
                             rows of positive weight as included columns, else OFF */
  MORVANE_GRAM_OFF = 1,   /* every sweep reads the n rows of W's columns */
  MORVANE_GRAM_ON = 2     /* the sweeps run on the Cholesky factor of W's Gram
                             matrix, |W| rows in place of n (scikit-learn's
                             precompute, glmnet's type.gaussian = "covariance"),
                             falling back to the rows when a column of W is
                             (nearly) a combination of the others; the gaussian
                             only */
} morvane_gram;

/*! Options of a path, glmnet's arguments with glmnet's meaning. Initialise
 *  with morvane_path_options_init(), then set what differs. Every array is
 *  read only and owned by the caller, and may be NULL for its default. */
typedef struct morvane_path_options {
  size_t size;                  /* sizeof(morvane_path_options), set by _init */
  const double *weights;        /* n observation weights ≥ 0, not all 0; NULL: all 1.
                                   Normalised to sum 1 (over their largest first, so
                                   c·w gives the fit of w); rows of weight 0 take no
                                   part in any statistic. */
  const double *penalty_factor; /* p factors pf_j ≥ 0 (0: unpenalised), not all 0;
                                   NULL: all 1. Rescaled to sum to p, as glmnet does
                                   (over their largest first, so c·pf gives the fit
                                   of pf). A factor too small next to the largest for
                                   binary64 to carry their ratio is refused. */
  const double *lambdas;        /* a user grid of n_lambdas penalties, ≥ 0 and
                                   strictly decreasing; NULL: the generated grid */
  int64_t n_lambdas;            /* grid size, 1 … 2^31 − 1 (default 100) */
  double lambda_min_ratio;      /* smallest generated λ over λ_max, in (0, 1);
                                   0 (the default) means glmnet's: 1e-2 when
                                   n < p, otherwise 1e-4. A ratio whose grid would
                                   hold a penalty below the smallest normal number,
                                   or two equal ones, is refused. */
  int standardize;              /* non-zero (default): penalise the coefficients of
                                   columns scaled by their weighted standard
                                   deviation (centred, as glmnet, also without
                                   intercept); coefficients are always returned
                                   on X's scale */
  int intercept;                /* non-zero (default): fit an unpenalised β₀ */
  double tol;                   /* the accuracy every fit is certified to, finite and
                                   > 0 (default 1e-4): its duality gap is at most tol
                                   times the null objective ½·Σw(y−ȳ)²/Σw, so its
                                   objective is within that of the optimum, on any
                                   data. scikit-learn's Lasso tol is this criterion
                                   at tol/2. At λ = 0, which has no such dual, no
                                   coordinate may lower the loss by more than tol
                                   times the null objective. The sweeps' coefficient
                                   changes only decide when the certificate is
                                   computed. */
  int64_t max_sweeps;           /* cap on the kernel sweeps for one penalty, ≥ 1
                                   (default 100000); a fit that reaches it is
                                   reported with converged = 0 */
  int64_t max_nonzero;          /* glmnet's dfmax: a generated path ends after the
                                   first fit with more non-zero coefficients
                                   (default −1; any negative value: no cap) */
  int early_stop;               /* non-zero (default): a generated path ends, after
                                   at least 5 fits, once the deviance ratio
                                   reaches 0.999 or grows by less than 1e-5 of
                                   itself, as glmnet's does. A user grid is
                                   always fitted whole. */
  const double *initial_coef;   /* p starting coefficients on X's scale for the
                                   first penalty (warm start); NULL: zeros.
                                   Refused when their residual or its square
                                   overflows */
  morvane_progress_fn progress; /* NULL: none */
  void *progress_user;          /* passed to progress */
  const int *cancel;            /* NULL, or a flag another thread (or a signal
                                   handler) may set to non-zero to cancel; read
                                   atomically after every kernel sweep, gradient
                                   pass and penalty */
  int family;                   /* a morvane_family (default MORVANE_GAUSSIAN) */
  double alpha;                 /* glmnet's elastic-net mixing in [0, 1] (default 1, the
                                   lasso): the penalty is
                                   λ·Σ_j pf_j·((1−α)/2·β_j² + α·|β_j|) on the
                                   standardised coefficients */
  const double *offset;         /* n offsets, finite, added to the linear predictor
                                   (the gaussian: subtracted from y); NULL: none */
  const int32_t *exclude;       /* n_exclude columns (0 … p−1) left out of the fit:
                                   their coefficients are 0; NULL: none */
  int64_t n_exclude;
  const double *status;         /* Cox: n event flags, 1 (event) or 0 (censored), at
                                   least one event; NULL: every row an event */
  const int32_t *strata;        /* Cox: n stratum ids ≥ 0, each stratum its own risk
                                   sets; NULL: one stratum */
  int ties;                     /* Cox: a morvane_ties (default BRESLOW) */
  int grouped;                  /* multinomial: non-zero asks glmnet's grouped
                                   penalty, which needs a group penalty the kernels
                                   do not have: refused (default 0) */
  int relax;                    /* non-zero: also each fit's relaxed fit, glmnet's
                                   relax = TRUE: the model refitted on the fit's
                                   active set with the penalty off (default 0) */
  const double *lower_limits;   /* p lower limits ≤ 0 (−inf allowed) on the
                                   coefficients on X's scale; NULL: none.
                                   Refused for the multinomial, whose
                                   class-by-class sweeps do not reach the
                                   constrained optimum */
  const double *upper_limits;   /* p upper limits ≥ 0 (+inf allowed); NULL: none */
  int64_t n_threads;            /* threads for the path's passes over the columns
                                   (standardising, λ_max, the gradients of the
                                   screening and KKT checks), ≥ 0; 0 (the default):
                                   morvane_available_threads(). Passes too small to
                                   pay for threads run on the calling one. The
                                   results are the same, bit for bit, for any
                                   count. Cross-validation runs each fold's path
                                   on one thread: its n_threads share out the
                                   paths. */
  int gram;                     /* a morvane_gram (default MORVANE_GRAM_AUTO); ON for
                                   a family other than the gaussian is refused */
  int64_t working_memory;       /* bytes the working set's copy may take, ≥ 0: the
                                   centred and scaled columns the sweeps read (each
                                   counted twice for the elastic net, whose copies
                                   carry min(n, 32) ridge rows) and the buffer
                                   of the sweeps in parts; the copy is kept in
                                   chunks of up to 64 columns (about 4 MiB) that
                                   grow in place, a growing chunk's old storage
                                   held with its new for that moment. 0 (the
                                   default): the memory the system reports
                                   available (MemAvailable) as the copy grows, a
                                   copy under 64 MiB always allowed. Past it the later
                                   columns are not kept: each sweep copies them
                                   from X a part at a time, with the same bits,
                                   more slowly (an X mapped from a file is then
                                   read from the file every sweep). The
                                   unpenalised columns and one column more must
                                   fit on the fit's rows: a budget that cannot
                                   hold them is refused when the copy first
                                   outgrows it, MORVANE_INVALID_ARGUMENT naming
                                   working_memory (without one,
                                   MORVANE_OUT_OF_MEMORY). The budget is each
                                   path's: the paths of a cross-validation,
                                   morvane_fit_paths and a stability selection
                                   each have their own, so as many budgets as
                                   paths run at once (the call's n_threads) may be
                                   taken together. Not counted: X, the Gram
                                   factors (|W|² values a block) and vectors of
                                   n or p values. */
} morvane_path_options;

/*! Sets every option to its default and options->size to `size`, which must
 *  be sizeof(morvane_path_options) as the caller was compiled: the library
 *  writes only that many bytes, so a caller built against an older header
 *  (a smaller struct) is never written past, and gets the defaults of the
 *  fields it does not know. */
MORVANE_PATH_API void morvane_path_options_init(morvane_path_options *options, size_t size);

/*! What cross-validation measures on the held-out rows, as cv.glmnet's
 *  type.measure. */
typedef enum morvane_measure {
  MORVANE_MEASURE_DEFAULT = 0,  /* the family's own: MSE for the gaussian, DEVIANCE
                                   for the others */
  MORVANE_MEASURE_MSE = 1,      /* weighted mean of (y − μ̂)², μ̂ the fitted mean;
                                   binomial and multinomial: Σ_c (y_c − p̂_c)² over
                                   the classes' indicators, as cv.glmnet */
  MORVANE_MEASURE_MAE = 2,      /* as MSE with |·| */
  MORVANE_MEASURE_DEVIANCE = 3, /* weighted mean deviance of the held-out rows
                                   (binomial and multinomial probabilities held in
                                   [1e-5, 1 − 1e-5], as cv.glmnet); Cox: the fold's
                                   partial-likelihood deviance, full data less
                                   training rows, over its weight */
  MORVANE_MEASURE_CLASS = 4,    /* binomial, multinomial: misclassification rate */
  MORVANE_MEASURE_AUC = 5,      /* binomial: area under the ROC curve (higher is
                                   better) */
  MORVANE_MEASURE_C = 6         /* Cox: Harrell's concordance (higher is better) */
} morvane_measure;

/*! Options of a cross-validation. Initialise with morvane_cv_options_init(). */
typedef struct morvane_cv_options {
  size_t size;             /* sizeof(morvane_cv_options), set by _init */
  int64_t n_folds;         /* K, 3 ≤ K ≤ n (default 10); ignored with fold_ids */
  const int32_t *fold_ids; /* n fold ids in 0 … K−1 (K is the largest id + 1, at
                              least 3 and at most n), each used at least once;
                              NULL: drawn from the seed as morvane_assign_folds
                              does */
  uint64_t seed;           /* seed of the fold assignment (default 0) */
  int64_t n_threads;       /* threads fitting the full data's path and the folds,
                              ≥ 0; 0 (default): all the CPUs the process may use.
                              The full data's standardising and grid take them
                              all; then at most K + 1 fit the paths, one path
                              each, and those beyond K + 1 split the full
                              path's passes. A thread the system cannot start
                              leaves its paths to the others. */
  int measure;             /* a morvane_measure (default MORVANE_MEASURE_DEFAULT) */
} morvane_cv_options;

/*! As morvane_path_options_init: `size` is sizeof(morvane_cv_options). */
MORVANE_PATH_API void morvane_cv_options_init(morvane_cv_options *options, size_t size);

/* ---- Paths ---- */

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
                            ½·Σw(y−ȳ)²/Σw: the optimality certificate, computed
                            from the coefficients as returned (their residual on
                            X anew); ≥ the fit's true suboptimality. NaN at λ = 0,
                            which has no dual to bound it with, with limits, and
                            for Cox with an unpenalised column (kkt, with the
                            intercepts' gradients, certifies those) */
  double *kkt;           /* n_fits largest KKT violations over all columns (exact
                            or bounded from above), divided by λ where λ is a
                            normal number (0 at an exact solution; +inf where
                            the violation exceeds λ by more than binary64's
                            range, or a gradient or its bound is beyond it) */
  int *converged;        /* n_fits flags: 1 where the certificate met tol (or the
                            sweeps reached a fixed point of binary64, when tol
                            asks for more than it can certify), 0 where the
                            sweep cap was reached first, and 0 for a fit driven
                            off the data's scale (a loss or a KKT violation
                            beyond binary64, rounding that covers the null
                            deviance, an objective above the penalty's start) */
  double null_deviance;  /* Σw(y−ȳ)²/Σw (ȳ = 0 without intercept) */
  double lambda_max;     /* smallest penalty that zeroes every penalised coefficient
                            (+inf beyond binary64's range, with a grid of the
                            caller's; a generated grid refuses it) */
  double weight_sum;     /* Σw of the weights given (n without them): glmnet's
                            nulldev is null_deviance·weight_sum */
  int family;            /* the morvane_family fitted */
  int64_t *rounds;       /* n_fits counts of the rounds of sweeps of each fit: one
                            quadratic approximation (a Newton step) each, the
                            gaussian's being the problem itself */
  int64_t *clipped;      /* n_fits counts of rows whose curvature was held at its
                            floor in the fit's last round (the binomial's fitted
                            probabilities within 1e-9 of 0 or 1: the data are
                            separable there, or nearly) */
  int64_t n_classes;     /* K, the linear predictors: the multinomial's classes,
                            1 otherwise. With K > 1, intercept holds K values a fit
                            (class c of fit m at intercept[m·K + c]) and the
                            coefficient of variable j for class c has index
                            c·p + j; df counts the variables non-zero in any
                            class, as glmnet's */
  /* With relax: each fit's relaxed fit, laid out as the fit's own (NULL
     without relax). */
  double *relaxed_intercept;
  int64_t *relaxed_coef_start;
  int32_t *relaxed_coef_index;
  double *relaxed_coef_value;
  double *relaxed_dev_ratio;
} morvane_path;

/*! Fits the path of y on X.
 *
 *  X        n·p reals, column-major (element (i, j) at X[i + j·n]), read in
 *           place: a read-only memory map works; never copied whole. On
 *           Linux, a map some of whose pages are not in memory (a file
 *           larger than it) is advised MADV_RANDOM while the call runs,
 *           and each pass asks for exactly its columns' pages ahead
 *           (MADV_WILLNEED), so that the system's read-ahead does not read
 *           the columns a pass skips; it is advised MADV_NORMAL when the
 *           call returns. The values read, and so the results, are the
 *           same.
 *  n, p     rows (≥ 2) and columns (≥ 1), each at most 2^31 − 1.
 *  y        n reals, the response.
 *  options  NULL for the defaults.
 *  out      on success *out is a new path for morvane_path_free; on any
 *           error it is left as it was.
 *
 *  Rejected, with MORVANE_INVALID_ARGUMENT naming the argument: NaN or
 *  infinity in X, y, weights, penalty_factor or initial_coef; negative weights
 *  or all zero; n < 2; p < 1; counts over 32 bits; a grid that is empty,
 *  negative or not strictly decreasing; negative penalty factors or all zero;
 *  n_lambdas < 1; lambda_min_ratio outside [0, 1); tol ≤ 0 or not finite;
 *  max_sweeps < 1; working_memory < 0, or too small for the working set (see
 *  morvane_path_options); options->size that this library does not know; a column or
 *  y whose weighted sum of squares overflows or underflows binary64; an
 *  initial_coef whose residual or its square overflows binary64; penalty
 *  factors so small beside the largest that lambda_max overflows, for a
 *  generated grid.
 *  Constant columns get coefficient 0; a constant y gives the all-zero path.
 */
MORVANE_PATH_API morvane_status morvane_fit_path(const double *X, int64_t n, int64_t p,
                                                 const double *y,
                                                 const morvane_path_options *options,
                                                 morvane_path **out);

/* ---- Sparse X ---- */

/*! A compressed sparse column matrix, read in place (scipy.sparse's CSC,
 *  R's dgCMatrix): column j's non-zeros are value[k] in rows row_index[k],
 *  k = col_start[j] … col_start[j+1] − 1. The engine checks the structure
 *  before it reads through it: col_start[0] = 0, col_start never decreasing
 *  (a count that overflowed 32 bits shows as a decrease), each column's
 *  rows strictly ascending (sorted, no duplicates) in 0 … n_rows − 1, and
 *  every value finite; the lengths of the arrays themselves (n_cols + 1 and
 *  col_start[n_cols]) are the caller's to get right. Explicit zeros are
 *  allowed and read as zeros.
 *
 *  Every entry point taking one gives the path of the same matrix stored
 *  dense to the tolerance, and bits of its own, the same on every machine,
 *  build and thread count: everything is summed in the dense order (row by
 *  row, zeros included) except, on a column whose non-zeros carry at most a
 *  fifth of the weight, its spread about its mean and its centred gradient,
 *  which are summed over its non-zeros with the zeros' terms folded in
 *  (Σ x_ij·v_i − x̄_j·Σ v_i), as glmnet and scikit-learn do: reproducing the
 *  dense rounding there would read every row (docs/engine.md, "Sparse X").
 *  Predictions equal the dense ones (up to the sign of a zero).
 *  Memory: O(n + p) beyond the matrix, and the working set's dense copy,
 *  n × |W| doubles, held as far as the memory available allows: past it
 *  the sweeps copy the other columns a few at a time (the same bits, at
 *  about twice the sweeps' cost), and only a memory that cannot hold one
 *  column (beside the unpenalised ones) is refused, with
 *  MORVANE_OUT_OF_MEMORY before anything is made. */
typedef struct morvane_csc {
  size_t size;                /* sizeof(morvane_csc) */
  int64_t n_rows;             /* n */
  int64_t n_cols;             /* p */
  const int64_t *col_start;   /* n_cols + 1 offsets into row_index and value */
  const int32_t *row_index;   /* col_start[n_cols] rows, 0-based */
  const double *value;        /* col_start[n_cols] values */
} morvane_csc;

/*! morvane_fit_path on a sparse X (n_rows ≥ 2, n_cols ≥ 1, each at most
 *  2^31 − 1; any number of non-zeros). Rejected as morvane_fit_path, and
 *  with MORVANE_INVALID_ARGUMENT naming the part ("X.col_start",
 *  "X.row_index", or "X" with the row and column of a value that is not
 *  finite) for a structure that breaks the rules above. */
MORVANE_PATH_API morvane_status morvane_fit_path_csc(const morvane_csc *X, const double *y,
                                                     const morvane_path_options *options,
                                                     morvane_path **out);

/* ---- X through the caller's functions ---- */

/*! A column's statistics on a set of rows R with weights ω (Σ_R ω = 1), as
 *  the engine standardises it. */
typedef struct morvane_column_statistics {
  double mean;            /* Σ_R ω·x (summed over R ascending), corrected once by the
                             mean deviation where that is not negligible in the
                             spread (not where constant) */
  double centred_ss;      /* Σ_R ω·(x − mean)²; 0 where constant */
  double raw_ss;          /* Σ_R ω·x² without intercept, 0 with one */
  int constant;           /* 1 when x is the same on every row of R */
  int centres_everywhere; /* 1 when x − its centre (the mean, 0 without intercept) is
                             finite on every row outside R */
  int64_t nonfinite_row;  /* the first row (of all n) whose value is not finite, −1
                             when none; the other fields are then unspecified */
  double nonfinite_value; /* that value */
} morvane_column_statistics;

/*! X read through the caller's functions rather than in place: for storage
 *  the engine cannot address (a file read in blocks, columns held by other
 *  processes or machines). The engine reads whole columns (all n rows) as
 *  it needs them, never X whole (at most about 8 MB of columns at a time,
 *  beyond the working set's copy that any fit holds, and the raw columns of
 *  the working set, kept once read), and computes on them
 *  exactly as on a dense X in memory: a fit gets, bit for bit, what
 *  morvane_fit_path gives on the same values. Every value is checked to be
 *  finite first: read once, or, with a statistics function, scanned by it
 *  in one call over all columns (on all rows, ω = 1/n, with an intercept),
 *  whose statistics a fit on all rows with equal weights and an intercept
 *  then uses instead of asking again.
 *
 *  The functions are called while the engine's call runs, from the calling
 *  thread and, with n_threads > 1, from the engine's own threads at once
 *  (on disjoint columns). Each returns 0, or non-zero for a failure, which
 *  ends the engine's call with MORVANE_INVALID_ARGUMENT naming "X" and the
 *  columns, nothing written. They must not throw or longjmp through the
 *  engine. */
typedef struct morvane_columns {
  size_t size;     /* sizeof(morvane_columns) */
  int64_t n, p;    /* rows (2 … 2^31 − 1) and columns (1 … 2^31 − 1) */
  void *context;   /* handed to the functions as given */
  /* Writes columns columns[0 … count−1] of X (distinct, in the order
     given), all n rows of each, column-major into dst (n·count values). */
  int (*read)(void *context, const int32_t *columns, int64_t count, double *dst);
  /* Optional (NULL: the engine reads the columns and sums them itself): the
     gradient passes' sums, computed where the columns are:
     out[k] = Σ_i (x_{i, columns[k]} − centre[k])·v_i for k = 0 … count−1,
     exactly as morvane_block_products computes them (v holds n values).
     Different sums change the fit's bits, not the engine's checks. */
  int (*products)(void *context, const double *v, const int32_t *columns, int64_t count,
                  const double *centre, double *out);
  /* Optional (NULL: the engine reads the columns and computes them): the
     statistics of columns first … first + count − 1 on the rows `rows`
     (n_rows of them, ascending) with weights omega, computed where the
     columns are, exactly as morvane_block_statistics computes them, into
     out[0 … count−1]. With it and products, X's values never reach the
     engine but for the working set's columns (and what the model reads of
     its active columns). */
  int (*statistics)(void *context, const int32_t *rows, int64_t n_rows, const double *omega,
                    int intercept, int64_t first, int64_t count,
                    morvane_column_statistics *out);
} morvane_columns;

/*! The gradient passes' sums on a dense block of columns, for a column
 *  provider's products function (morvane_columns) to compute where its
 *  columns are: out[k] = Σ_i (x_{i, columns[k]} − centre[k])·v_i, from +0.0
 *  over i = 0 … n−1 ascending, each difference, product and sum rounded on
 *  its own (X n × p column-major, element (i, j) at X[i + j·n]; v n values;
 *  columns and centre count values; out count values). Rejected, nothing
 *  written: n or p outside 1 … 2^31 − 1, count outside 0 … 2^31 − 1, a
 *  column outside 0 … p − 1, a NULL pointer where count > 0. */
MORVANE_PATH_API morvane_status morvane_block_products(const double *X, int64_t n, int64_t p,
                                                      const double *v, const int32_t *columns,
                                                      int64_t count, const double *centre,
                                                      double *out);

/*! The statistics of columns first … first + count − 1 of a dense block
 *  (X n × p column-major) on the rows `rows` (n_rows ascending row ids, each
 *  in 0 … n−1) with weights omega (n_rows values summing to 1), into
 *  out[0 … count−1], as the engine computes them on a dense X: for a column
 *  provider's statistics function (morvane_columns) to compute where its
 *  columns are. Every row of each column is scanned for values that are not
 *  finite. Rejected, nothing written: n or p outside 1 … 2^31 − 1, n_rows
 *  outside 1 … n, a row out of range or not ascending, first and count not
 *  within 0 … p, a NULL pointer. */
MORVANE_PATH_API morvane_status morvane_block_statistics(
    const double *X, int64_t n, int64_t p, const int32_t *rows, int64_t n_rows,
    const double *omega, int intercept, int64_t first, int64_t count,
    morvane_column_statistics *out);

/*! morvane_fit_path on X read through the caller's functions (see
 *  morvane_columns). Rejected as morvane_fit_path, and with
 *  MORVANE_INVALID_ARGUMENT naming "X" for a NULL X or read, a size this
 *  library does not know, n or p out of range, a value that is not finite
 *  (with its row and column) or a function that failed. */
MORVANE_PATH_API morvane_status morvane_fit_path_columns(const morvane_columns *X,
                                                         const double *y,
                                                         const morvane_path_options *options,
                                                         morvane_path **out);

/* ---- Many responses on one X ---- */

/*! One path per column of Y (n × q, column-major: response r is Y + r·n),
 *  on the same X and options: paths[r] is, bit for bit, what
 *  morvane_fit_path(X, n, p, Y + r·n, options) gives (expression QTLs, gene
 *  networks: thousands of responses on one design). The paths run together
 *  on options->n_threads threads (0: the CPUs), each path on one, in any
 *  order; the progress callback sees response r as progress->fold. Every
 *  response is checked before any is fitted, and X once: a response
 *  refused is named "Y" with r as the error's column (and its row as the
 *  index, where one is at fault). q is 1 … 2^31 − 1. On success paths[0 …
 *  q−1] receive new paths, each released with morvane_path_free; on any
 *  error nothing is written to paths. */
MORVANE_PATH_API morvane_status morvane_fit_paths(const double *X, int64_t n, int64_t p,
                                                  const double *Y, int64_t q,
                                                  const morvane_path_options *options,
                                                  morvane_path **paths);

/*! morvane_fit_paths on a sparse X (see morvane_fit_path_csc); Y has
 *  X->n_rows rows. */
MORVANE_PATH_API morvane_status morvane_fit_paths_csc(const morvane_csc *X, const double *Y,
                                                      int64_t q,
                                                      const morvane_path_options *options,
                                                      morvane_path **paths);

/*! Releases a path (NULL is allowed). */
MORVANE_PATH_API void morvane_path_free(morvane_path *path);

/* ---- Coefficients and predictions ---- */

/*! The coefficients of a path, as coef and predict read them: a view of
 *  arrays the caller owns (a path of the engine's, or a host's own copy of
 *  one). The engine checks the view before it reads through it: n_features
 *  and n_fits ≥ 1, penalties finite and strictly decreasing, coef_start
 *  from 0 and non-decreasing, and each fit's variables ascending in
 *  0 … n_features − 1; the lengths of the arrays themselves are the
 *  caller's to get right. */
typedef struct morvane_fits {
  size_t size;                /* sizeof(morvane_fits) */
  int64_t n_features;         /* p */
  int64_t n_fits;             /* k */
  const double *lambda;       /* k penalties */
  const double *intercept;    /* k·K intercepts */
  const int64_t *coef_start;  /* k + 1 offsets */
  const int32_t *coef_index;  /* coef_start[k] variables, below p·K */
  const double *coef_value;   /* coef_start[k] coefficients */
  int family;                 /* the morvane_family, for predict_as's types */
  int64_t n_classes;          /* K ≥ 1 (0 is read as 1, so a zeroed view with size
                                 set is a one-predictor gaussian view) */
  /* The relaxed fits, or NULL; with them, coef and predict blend
     γ·fit + (1 − γ)·relaxed fit, glmnet's gamma. */
  const double *relaxed_intercept;
  const int64_t *relaxed_coef_start;
  const int32_t *relaxed_coef_index;
  const double *relaxed_coef_value;
  double gamma;               /* in [0, 1], read only with relaxed fits (1: the
                                 penalised fits, 0: the relaxed ones) */
} morvane_fits;

/*! The view of an engine path's coefficients. */
static inline morvane_fits morvane_fits_of(const morvane_path *path) {
  morvane_fits fits;
  fits.size = sizeof fits;
  fits.n_features = path->n_features;
  fits.n_fits = path->n_fits;
  fits.lambda = path->lambda;
  fits.intercept = path->intercept;
  fits.coef_start = path->coef_start;
  fits.coef_index = path->coef_index;
  fits.coef_value = path->coef_value;
  fits.family = path->family;
  fits.n_classes = path->n_classes;
  fits.relaxed_intercept = path->relaxed_intercept;
  fits.relaxed_coef_start = path->relaxed_coef_start;
  fits.relaxed_coef_index = path->relaxed_coef_index;
  fits.relaxed_coef_value = path->relaxed_coef_value;
  fits.gamma = 1.0;
  return fits;
}

/*! Intercepts and coefficients at each of the n_s penalties s (finite, ≥ 0),
 *  interpolated linearly in λ between the two neighbouring fits as glmnet's
 *  coef(fit, s) does (the first fit above lambda[0], the last below the last
 *  penalty). Writes n_s·K intercepts and the p × K × n_s coefficients,
 *  column-major (penalty k's class c in intercepts[k·K + c] and
 *  beta[(k·K + c)·p … (k·K + c)·p + p − 1]; K = fits->n_classes). */
MORVANE_PATH_API morvane_status morvane_coef(const morvane_fits *fits, const double *s,
                                             int64_t n_s, double *intercepts, double *beta);

/*! Predictions out[i + k·n_new] = β₀ + Σ_j x_ij·β_j for the n_new rows of
 *  X_new (column-major, n_new × p, p = fits->n_features) at each of the n_s
 *  penalties s (interpolated as morvane_coef does). The sum is taken over j in
 *  ascending order, skipping zero coefficients. With K = fits->n_classes > 1
 *  (a multinomial) out holds n_new × K × n_s values, class c's of penalty k
 *  at out[i + n_new·(c + K·k)], as morvane_predict_as's LINK. */
MORVANE_PATH_API morvane_status morvane_predict(const morvane_fits *fits, const double *X_new,
                                                int64_t n_new, const double *s, int64_t n_s,
                                                double *out);

/*! What morvane_predict_as returns, glmnet's predict types. */
typedef enum morvane_predict_type {
  MORVANE_PREDICT_LINK = 0,     /* the linear predictors η (Cox: Σ x·β, no intercept) */
  MORVANE_PREDICT_RESPONSE = 1, /* the fitted means: η itself for the gaussian, the
                                   probability for the binomial (of y = 1) and the
                                   multinomial (softmax), exp(η) for the Poisson
                                   and Cox (the relative risk) */
  MORVANE_PREDICT_CLASS = 2     /* binomial and multinomial: the most probable class
                                   id (the binomial's 1 when p̂ > 0.5) */
} morvane_predict_type;

/*! Predictions of `type` for the n_new rows of X_new at each of the n_s
 *  penalties s: η = offset + β₀ + Σ_j x_ij·β_j as morvane_predict sums it,
 *  per class, then the family's response or class. offset: n_new offsets
 *  (the linear predictor's, as the fit's), or NULL for none. Writes
 *  out[i + n_new·(c + K·k)] for LINK and RESPONSE (K = fits->n_classes) and
 *  out[i + n_new·k] for CLASS. Refused: CLASS for a family without classes,
 *  a type that is not a morvane_predict_type, a family that is not a
 *  morvane_family, and as morvane_predict. */
MORVANE_PATH_API morvane_status morvane_predict_as(const morvane_fits *fits, const double *X_new,
                                                   int64_t n_new, const double *offset,
                                                   const double *s, int64_t n_s, int type,
                                                   double *out);

/*! morvane_predict for the rows of a sparse X_new (X_new->n_cols =
 *  fits->n_features, any n_rows ≥ 0), laid out as morvane_predict's
 *  (out[i + k·n_rows] for one predictor). Each row's sum is
 *  taken in the same order, skipping the zeros of X_new as well, so it
 *  equals the dense one (up to the sign of a zero). */
MORVANE_PATH_API morvane_status morvane_predict_csc(const morvane_fits *fits,
                                                    const morvane_csc *X_new, const double *s,
                                                    int64_t n_s, double *out);

/*! morvane_predict_as for the rows of a sparse X_new (X_new->n_cols =
 *  fits->n_features): the same types, offsets and layout of out, each row's
 *  linear predictor summed as morvane_predict_csc sums it. */
MORVANE_PATH_API morvane_status morvane_predict_as_csc(const morvane_fits *fits,
                                                       const morvane_csc *X_new,
                                                       const double *offset, const double *s,
                                                       int64_t n_s, int type, double *out);

/* ---- Cross-validation ---- */

/*! A cross-validation: the full-data path and, for each of its penalties, the
 *  held-out error as cv.glmnet computes it. Released with morvane_cv_free
 *  (which frees the path too). */
typedef struct morvane_cv {
  morvane_path *path;   /* the full-data path; its grid is every fold's grid */
  int64_t n_folds;      /* K */
  int32_t *fold_ids;    /* n_rows fold ids used */
  double *cv_mean;      /* path->n_fits weighted means of the folds' errors */
  double *cv_se;        /* path->n_fits standard errors of cv_mean */
  int64_t index_min;    /* fit with the smallest cv_mean (the largest λ on ties) */
  int64_t index_1se;    /* largest λ with cv_mean ≤ cv_mean + cv_se at index_min */
  double lambda_min;    /* path->lambda[index_min] */
  double lambda_1se;    /* path->lambda[index_1se] */
  double *fold_error;   /* path->n_fits × n_folds held-out errors, column-major:
                           fold k at fit m is fold_error[m + k·n_fits]; +inf
                           where a held-out prediction overflows binary64 */
  int64_t n_rows;       /* n, the length of fold_ids */
  int measure;          /* the morvane_measure used (never DEFAULT) */
  int64_t n_threads;    /* threads that fitted the paths */
} morvane_cv;

/*! K-fold cross-validation of the path of y on X, as cv.glmnet does it: the
 *  full data's path gives the grid; each fold's training rows (those whose id
 *  differs) are fitted on that grid with their own means and scales, and the
 *  errors of the held-out rows (squared or absolute, as the measure says) are
 *  averaged with the weights. A fold whose path ends early carries its last
 *  fit forward. Fold errors are combined with the folds' weight sums:
 *    cv_mean = Σ_k W_k·err_k / Σ_k W_k,
 *    cv_se   = sqrt( Σ_k W_k·(err_k − cv_mean)² / Σ_k W_k / (K − 1) ).
 *  The full data's path and the folds run together on n_threads threads
 *  (the grid first, from the full data's λ_max); the result has the same
 *  bits for any number. Arguments and errors as morvane_fit_path, and also: n_folds
 *  outside 3 … n, fold ids out of range, a fold with no rows (or whose
 *  training rows all have weight 0), n_threads < 0, a measure that is not a
 *  morvane_measure, cv_options->size that this library does not know.
 */
MORVANE_PATH_API morvane_status morvane_cv_path(const double *X, int64_t n, int64_t p,
                                                const double *y,
                                                const morvane_path_options *options,
                                                const morvane_cv_options *cv_options,
                                                morvane_cv **out);

/*! morvane_cv_path on a sparse X (see morvane_fit_path_csc): each fold's
 *  training rows are read in place through the same matrix. */
MORVANE_PATH_API morvane_status morvane_cv_path_csc(const morvane_csc *X, const double *y,
                                                    const morvane_path_options *options,
                                                    const morvane_cv_options *cv_options,
                                                    morvane_cv **out);

/*! morvane_cv_path on X read through the caller's functions (see
 *  morvane_fit_path_columns); the folds read the same columns. */
MORVANE_PATH_API morvane_status morvane_cv_path_columns(const morvane_columns *X, const double *y,
                                                        const morvane_path_options *options,
                                                        const morvane_cv_options *cv_options,
                                                        morvane_cv **out);

/*! Releases a cross-validation and its path (NULL is allowed). */
MORVANE_PATH_API void morvane_cv_free(morvane_cv *cv);

/*! The fold ids morvane_cv_path draws from a seed: ids[i] = i mod K for
 *  i = 0 … n−1, shuffled by Fisher–Yates (i from n−1 down to 1, swap with a
 *  uniform j in 0 … i) with SplitMix64 seeded by `seed` and j drawn by
 *  rejection (draws x < 2^64 mod (i + 1) are redrawn, then j = x mod (i + 1)).
 *  The same ids on every machine. Writes n ids into fold_ids; 1 ≤ n_folds ≤ n. */
MORVANE_PATH_API morvane_status morvane_assign_folds(int64_t n, int64_t n_folds, uint64_t seed,
                                                     int32_t *fold_ids);

/* ---- Cross-validation in pieces ---- */

/* morvane_cv_path split into calls that can run apart, on other processes
 * or machines (a cluster's tasks), with the same bits:
 *   1. morvane_cv_prepare checks everything morvane_cv_path checks and gives
 *      the grid every fold is fitted on and the fold ids;
 *   2. morvane_fit_path with the same options (unchanged: not the grid as a
 *      user grid, which is always fitted whole) gives the full data's path,
 *      bit for bit cv->path of morvane_cv_path, its early end included;
 *   3. morvane_cv_fit_fold, once per fold, fits fold k on the grid;
 *   4. morvane_cv_combine takes the full path's number of fits and the K
 *      folds' results and gives cv_mean, cv_se, fold_error, index_min and
 *      index_1se, or the refusal morvane_cv_path would have returned.
 * morvane_cv_path itself runs these same pieces. A fold fits the whole grid
 * (it cannot know where the full path ends); the combination keeps its
 * first path->n_fits errors, and a refusal the fold met only past them
 * does not count, as in morvane_cv_path. */

/*! What a cross-validation's folds are fitted on. Allocated by the engine,
 *  released with morvane_cv_plan_free. */
typedef struct morvane_cv_plan {
  int64_t n_lambdas;  /* the grid's penalties */
  double *lambda;     /* n_lambdas penalties, decreasing: the user grid, or the
                         one generated from the full data's λ_max, before any
                         early end of the full path */
  int64_t n_rows;     /* n */
  int32_t *fold_ids;  /* n fold ids: cv_options->fold_ids, or drawn from its seed */
  int64_t n_folds;    /* K */
  int measure;        /* the morvane_measure used (never DEFAULT) */
} morvane_cv_plan;

/*! The plan of morvane_cv_path(X, n, p, y, options, cv_options): every
 *  argument checked as morvane_cv_path checks it (the same errors, before
 *  any fit), the grid computed from the full data. On success *out is a new
 *  plan for morvane_cv_plan_free; on any error it is left as it was. */
MORVANE_PATH_API morvane_status morvane_cv_prepare(const double *X, int64_t n, int64_t p,
                                                   const double *y,
                                                   const morvane_path_options *options,
                                                   const morvane_cv_options *cv_options,
                                                   morvane_cv_plan **out);

/*! morvane_cv_prepare on a sparse X (see morvane_fit_path_csc). */
MORVANE_PATH_API morvane_status morvane_cv_prepare_csc(const morvane_csc *X, const double *y,
                                                       const morvane_path_options *options,
                                                       const morvane_cv_options *cv_options,
                                                       morvane_cv_plan **out);

/*! Releases a plan (NULL is allowed). */
MORVANE_PATH_API void morvane_cv_plan_free(morvane_cv_plan *plan);

/*! One fold's held-out errors on the grid. Allocated by morvane_cv_fit_fold
 *  and released with morvane_cv_fold_free; or a host's own copy (of one sent
 *  back from another process), which morvane_cv_combine checks before it
 *  reads through it. The refusal_ strings are NULL when status is
 *  MORVANE_OK. */
typedef struct morvane_cv_fold {
  size_t size;               /* sizeof(morvane_cv_fold) */
  int64_t fold;              /* k, 0 … n_folds − 1 */
  int64_t n_folds;           /* K */
  int measure;               /* the morvane_measure used (never DEFAULT) */
  int64_t n_lambdas;         /* the grid's penalties */
  int64_t n_fitted;          /* penalties fitted, from the first: n_lambdas, or
                                refused_at when the fold was refused */
  double *error;             /* n_fitted held-out errors (as morvane_cv's
                                fold_error; NaN where the measure has no value) */
  double weight;             /* the fold's weight W_k in the combination, ≥ 0 */
  morvane_status status;     /* MORVANE_OK, or MORVANE_INVALID_ARGUMENT: the fold's
                                rows could not be fitted at penalty refused_at */
  int64_t refused_at;        /* the penalty of the refusal (0 when its rows were
                                refused before any fit); n_lambdas when none */
  /* The refusal's error as morvane_error gives it in parts. */
  char *refusal_argument;
  int64_t refusal_index;
  int64_t refusal_column;
  int64_t refusal_fold;
  char *refusal_problem;
  char *refusal_message;
} morvane_cv_fold;

/*! Fits fold `fold` of the cross-validation morvane_cv_prepare planned
 *  (the same X, y, options and cv_options) on its grid (lambda, n_lambdas:
 *  the plan's; any strictly decreasing grid of finite penalties ≥ 0 is
 *  taken): the fold's training rows, with their own means and scales, from
 *  zero (initial_coef is not used), every penalty of the grid, each error
 *  bit for bit the one morvane_cv_path computes. The fold's path runs on
 *  options->n_threads threads; the progress callback sees it as
 *  progress->fold. A fold whose rows the engine refuses while fitting
 *  (a refusal morvane_cv_path returns only if the full path keeps that
 *  penalty) is not an error of this call: the result holds the refusal.
 *
 *  Rejected, with MORVANE_INVALID_ARGUMENT: the arguments morvane_cv_prepare
 *  rejects; a grid that is NULL, empty, negative or not strictly
 *  decreasing (named "lambda", "n_lambdas"); fold outside 0 … K − 1. On
 *  success *out is a new result for morvane_cv_fold_free; on any error it
 *  is left as it was. */
MORVANE_PATH_API morvane_status morvane_cv_fit_fold(const double *X, int64_t n, int64_t p,
                                                    const double *y,
                                                    const morvane_path_options *options,
                                                    const morvane_cv_options *cv_options,
                                                    const double *lambda, int64_t n_lambdas,
                                                    int64_t fold, morvane_cv_fold **out);

/*! morvane_cv_fit_fold on a sparse X (see morvane_fit_path_csc). */
MORVANE_PATH_API morvane_status morvane_cv_fit_fold_csc(const morvane_csc *X, const double *y,
                                                        const morvane_path_options *options,
                                                        const morvane_cv_options *cv_options,
                                                        const double *lambda,
                                                        int64_t n_lambdas, int64_t fold,
                                                        morvane_cv_fold **out);

/*! Releases a fold's result of morvane_cv_fit_fold (NULL is allowed). */
MORVANE_PATH_API void morvane_cv_fold_free(morvane_cv_fold *fold);

/*! The combination of a cross-validation's folds, as morvane_cv holds it:
 *  fold_error, cv_mean, cv_se, index_min and index_1se over the n_fits
 *  penalties the full path kept. Released with morvane_cv_combination_free. */
typedef struct morvane_cv_combination {
  int64_t n_fits;       /* the full path's fits */
  int64_t n_folds;      /* K */
  double *cv_mean;      /* n_fits */
  double *cv_se;        /* n_fits */
  int64_t index_min;
  int64_t index_1se;
  double *fold_error;   /* n_fits × n_folds, column-major as morvane_cv's */
  int measure;          /* the morvane_measure of the folds */
} morvane_cv_combination;

/*! Combines the results of folds[0 … n_folds − 1] (fold k at folds[k]) at
 *  the first n_fits penalties of their grid, n_fits being the full path's
 *  fits (path->n_fits of morvane_fit_path), as morvane_cv_path combines its
 *  folds: the same bits. When a fold was refused at a penalty below n_fits,
 *  the call fails with that refusal, the first in fold order, its message
 *  and parts as morvane_cv_path gives them.
 *
 *  The folds are checked before they are read: n_folds ≥ 3; each folds[k]
 *  not NULL, of a size this library knows, its fold k, its n_folds and
 *  measure (a morvane_measure, not DEFAULT) and n_lambdas those of folds[0];
 *  1 ≤ n_fits ≤ n_lambdas; a weight finite and ≥ 0; status MORVANE_OK with
 *  n_fitted = n_lambdas, or MORVANE_INVALID_ARGUMENT with n_fitted =
 *  refused_at < n_lambdas and the refusal's argument and problem; error not
 *  NULL when n_fitted > 0. Rejected with MORVANE_INVALID_ARGUMENT naming
 *  "folds" (with k as the index) or "n_fits", "n_folds". On success *out is
 *  a new combination for morvane_cv_combination_free; on any error it is
 *  left as it was. */
MORVANE_PATH_API morvane_status morvane_cv_combine(int64_t n_fits,
                                                   const morvane_cv_fold *const *folds,
                                                   int64_t n_folds,
                                                   morvane_cv_combination **out);

/*! Releases a combination (NULL is allowed). */
MORVANE_PATH_API void morvane_cv_combination_free(morvane_cv_combination *combination);

/* ---- Stability selection ---- */

/*! Options of a stability selection. Initialise with
 *  morvane_stability_options_init(). */
typedef struct morvane_stability_options {
  size_t size;                /* sizeof(morvane_stability_options), set by _init */
  int64_t n_subsamples;       /* B, 1 … 2^30 (default 100): B subsamples, or with
                                 complementary pairs B pairs of them */
  double fraction;            /* rows of a subsample over n, in (0, 1) (default
                                 0.5): floor(fraction·n) rows, at least 2; not
                                 used by complementary pairs (but still checked
                                 to be in (0, 1)) */
  int complementary_pairs;    /* non-zero (default): Shah and Samworth's pairs, each
                                 a random floor(n/2) rows and floor(n/2) of the
                                 others (the complement; with n odd one row is
                                 left out), 2B fits; 0: Meinshausen and
                                 Bühlmann's B subsamples */
  uint64_t seed;              /* seed of the draw (default 0) */
} morvane_stability_options;

/*! As morvane_path_options_init: `size` is sizeof(morvane_stability_options). */
MORVANE_PATH_API void morvane_stability_options_init(morvane_stability_options *options,
                                                     size_t size);

/*! How often each column was selected along the grid over the subsample
 *  fits. Allocated by the engine, read only for the caller, released with
 *  morvane_stability_free. A column is selected by a fit at penalty m when
 *  its coefficient there is non-zero (for the multinomial: in any class).
 *  The counts are stored sparse: at penalty m, column count_index[k] was
 *  selected by count_value[k] of the n_fits fits, k = count_start[m] …
 *  count_start[m+1] − 1, columns ascending, only those selected at least
 *  once; its selection probability is count_value[k] / n_fits. */
typedef struct morvane_stability {
  int64_t n_features;       /* p */
  int64_t n_lambdas;        /* k, the grid's penalties */
  double *lambda;           /* k penalties, decreasing: the full data's grid */
  int64_t n_fits;           /* subsample fits: B, or 2B with complementary pairs */
  int64_t n_rows;           /* rows of each subsample */
  int64_t *count_start;     /* k + 1 offsets */
  int32_t *count_index;     /* count_start[k] columns */
  int64_t *count_value;     /* count_start[k] counts, 1 … n_fits */
  double *mean_selected;    /* k: q_λ, the mean number of columns a fit selects at λ */
  double *mean_union;       /* k: q_Λ, the mean number of columns a fit selects
                               anywhere on Λ = [λ, λ_max] (the grid down to λ) */
  int64_t n_threads;        /* threads that ran the fits */
} morvane_stability;

/*! Stability selection (Meinshausen and Bühlmann, 2010; with complementary
 *  pairs, Shah and Samworth, 2013): the path of y on the rows of each
 *  subsample, every one on the full data's grid (the user grid, or the one
 *  generated from the full data's λ_max, before any early end) with its own
 *  means and scales, and for each penalty how many fits selected each
 *  column. A subsample is read in place through X, never copied.
 *
 *  The subsamples are drawn as morvane_stability_subsamples gives them. The
 *  fits run together on options->n_threads threads (0: the CPUs), each fit
 *  on one; the progress callback sees fit f as progress->fold. Each fit is,
 *  bit for bit, morvane_fit_path on its rows (in ascending order) with the
 *  grid as a user grid, so the result has the same bits for any thread
 *  count. initial_coef and relax are not used by the fits.
 *
 *  Arguments and errors as morvane_fit_path, and also: n_subsamples outside
 *  1 … 2^30, fraction outside (0, 1) or giving fewer than 2 rows, fewer
 *  than 4 rows with complementary pairs, stability_options->size that this
 *  library does not know, and a subsample on which the family cannot be
 *  fitted (a class on fewer than 2 rows of positive weight, no event, every
 *  weight zero), named with the subsample's fit as the error's fold. On
 *  success *out is a new result for morvane_stability_free; on any error it
 *  is left as it was. */
MORVANE_PATH_API morvane_status morvane_stability_selection(
    const double *X, int64_t n, int64_t p, const double *y, const morvane_path_options *options,
    const morvane_stability_options *stability_options, morvane_stability **out);

/*! morvane_stability_selection on a sparse X (see morvane_fit_path_csc). */
MORVANE_PATH_API morvane_status morvane_stability_selection_csc(
    const morvane_csc *X, const double *y, const morvane_path_options *options,
    const morvane_stability_options *stability_options, morvane_stability **out);

/*! Releases a stability selection (NULL is allowed). */
MORVANE_PATH_API void morvane_stability_free(morvane_stability *result);

/*! The rows of the subsample fits of n rows under `options` (NULL: the
 *  defaults): *n_fits fits of *n_rows rows each, and, unless rows is NULL,
 *  fit f's rows ascending at rows[f·n_rows …] (n_fits·n_rows values). The
 *  draw: SplitMix64 seeded with `seed` gives one seed per subsample (per
 *  pair), s_b for b = 0 … B−1 in turn; subsample b shuffles 0 … n−1 as
 *  morvane_assign_folds shuffles its ids, with SplitMix64 seeded by s_b, and
 *  takes the first floor(fraction·n) rows; pair b takes the first floor(n/2)
 *  as fit 2b and the next floor(n/2) as fit 2b + 1. n is 2 … 2^31 − 1;
 *  refused as morvane_stability_selection refuses the options. */
MORVANE_PATH_API morvane_status morvane_stability_subsamples(
    int64_t n, const morvane_stability_options *options, int64_t *n_fits, int64_t *n_rows,
    int32_t *rows);

/*! Meinshausen and Bühlmann's bound on the expected number of columns
 *  falsely selected by the stable set of threshold τ on Λ = [λ_index, λ_max]:
 *    E(V) ≤ q_Λ² / ((2τ − 1)·p),
 *  q_Λ = result->mean_union[index], p = result->n_features, into *bound. The
 *  bound assumes the noise columns' selections exchangeable and the fitting
 *  no worse than random guessing; with complementary pairs it holds under
 *  Shah and Samworth's weaker conditions as well. Refused: τ outside
 *  (1/2, 1], index outside 0 … n_lambdas − 1, a result that is not an
 *  engine's (see morvane_stability_stable_set). */
MORVANE_PATH_API morvane_status morvane_stability_error_bound(const morvane_stability *result,
                                                              double threshold, int64_t index,
                                                              double *bound);

/*! The default target of morvane_stability_default_index, the per-family
 *  error rate (stabs' PFER): at most 1 column falsely selected in
 *  expectation. */
MORVANE_PATH_API double morvane_stability_default_max_false(void);

/*! The default Λ = [λ_index, λ_max] of a stable set of threshold τ, chosen
 *  by the error bound: into *index the largest grid index m whose bound
 *  q_Λ² / ((2τ − 1)·p) at (τ, m) (see morvane_stability_error_bound) is at
 *  most max_false, a bound equal to max_false included. q_Λ =
 *  mean_union[m] never decreases with m, so the admitted indices are a
 *  prefix 0 … m of the grid, and m is the end of it (on a host's copy whose
 *  mean_union decreases somewhere: the end of the first run of admitted
 *  indices). When even m = 0 exceeds max_false, *index is 0: its Λ =
 *  {λ_max} selects nothing but the unpenalised columns. Refused, with
 *  *index left as it was: τ outside (1/2, 1], max_false not finite or not
 *  > 0 (morvane_stability_default_max_false() gives the default), a result
 *  that is not an engine's (see morvane_stability_stable_set). */
MORVANE_PATH_API morvane_status morvane_stability_default_index(const morvane_stability *result,
                                                                double threshold,
                                                                double max_false, int64_t *index);

/*! The stable set of threshold τ on Λ = [λ_index, λ_max]: the columns whose
 *  largest selection probability (count / n_fits, in binary64) over the
 *  penalties 0 … index is at least τ, ascending, into columns (room for
 *  n_features), their number into *n_selected. The result may be a host's
 *  own copy of an engine result: its counts are checked (n_features,
 *  n_lambdas and n_fits ≥ 1, count_start from 0 and non-decreasing, each
 *  penalty's columns ascending below n_features, counts in 1 … n_fits,
 *  mean_union present). Refused: τ outside (1/2, 1], index outside 0 …
 *  n_lambdas − 1. */
MORVANE_PATH_API morvane_status morvane_stability_stable_set(const morvane_stability *result,
                                                             double threshold, int64_t index,
                                                             int32_t *columns,
                                                             int64_t *n_selected);

/* ---- Stability selection in pieces ---- */

/* morvane_stability_selection split into calls that can run apart, with
 * the same bits: morvane_stability_prepare checks everything
 * morvane_stability_selection checks and gives the grid and the draw's
 * size; morvane_stability_fit_subsample fits one subsample (its rows read
 * in place through X) and gives its selections; morvane_stability_combine
 * counts the fits' selections into the morvane_stability that
 * morvane_stability_selection returns. morvane_stability_selection itself
 * runs these same pieces. */

/*! What every subsample fit is fitted on. Released with
 *  morvane_stability_plan_free. */
typedef struct morvane_stability_plan {
  int64_t n_lambdas;  /* the grid's penalties */
  double *lambda;     /* n_lambdas penalties, decreasing: the user grid, or the one
                         generated from the full data's λ_max */
  int64_t n_fits;     /* subsample fits of the draw: B, or 2B with pairs */
  int64_t n_rows;     /* rows of each subsample */
} morvane_stability_plan;

/*! The plan of morvane_stability_selection(X, n, p, y, options,
 *  stability_options): every argument checked as it checks them (every
 *  subsample able to fit its family), the grid computed. On success *out is
 *  a new plan for morvane_stability_plan_free; on any error it is left as
 *  it was. */
MORVANE_PATH_API morvane_status morvane_stability_prepare(
    const double *X, int64_t n, int64_t p, const double *y, const morvane_path_options *options,
    const morvane_stability_options *stability_options, morvane_stability_plan **out);

/*! morvane_stability_prepare on a sparse X (see morvane_fit_path_csc). */
MORVANE_PATH_API morvane_status morvane_stability_prepare_csc(
    const morvane_csc *X, const double *y, const morvane_path_options *options,
    const morvane_stability_options *stability_options, morvane_stability_plan **out);

/*! Releases a plan (NULL is allowed). */
MORVANE_PATH_API void morvane_stability_plan_free(morvane_stability_plan *plan);

/*! One subsample fit's selections. Allocated by
 *  morvane_stability_fit_subsample and released with
 *  morvane_subsample_fit_free; or a host's own copy, which
 *  morvane_stability_combine checks before it reads through it. At penalty
 *  m the fit selected the columns select_index[k], k = select_start[m] …
 *  select_start[m+1] − 1, ascending; union_size[m] is the number of columns
 *  it selected at any of the penalties 0 … m. */
typedef struct morvane_subsample_fit {
  size_t size;              /* sizeof(morvane_subsample_fit) */
  int64_t fit;              /* f, 0 … n_fits − 1 */
  int64_t n_fits;           /* fits of the draw */
  int64_t n_features;       /* p */
  int64_t n_lambdas;        /* the grid's penalties */
  int64_t *select_start;    /* n_lambdas + 1 offsets */
  int32_t *select_index;    /* select_start[n_lambdas] columns */
  int64_t *union_size;      /* n_lambdas counts */
} morvane_subsample_fit;

/*! Fits subsample `fit` of the draw morvane_stability_prepare planned (the
 *  same X, y, options and stability_options) on its grid (lambda,
 *  n_lambdas: the plan's, checked as morvane_cv_fit_fold checks its grid):
 *  fit_path on the subsample's rows, read in place through X, from zero and
 *  without relaxed fits, on options->n_threads threads; bit for bit the fit
 *  morvane_stability_selection makes. Rejected, with
 *  MORVANE_INVALID_ARGUMENT: what morvane_stability_prepare rejects, a bad
 *  grid, fit outside 0 … n_fits − 1. On success *out is a new result for
 *  morvane_subsample_fit_free; on any error it is left as it was. */
MORVANE_PATH_API morvane_status morvane_stability_fit_subsample(
    const double *X, int64_t n, int64_t p, const double *y, const morvane_path_options *options,
    const morvane_stability_options *stability_options, const double *lambda, int64_t n_lambdas,
    int64_t fit, morvane_subsample_fit **out);

/*! morvane_stability_fit_subsample on a sparse X (see morvane_fit_path_csc). */
MORVANE_PATH_API morvane_status morvane_stability_fit_subsample_csc(
    const morvane_csc *X, const double *y, const morvane_path_options *options,
    const morvane_stability_options *stability_options, const double *lambda, int64_t n_lambdas,
    int64_t fit, morvane_subsample_fit **out);

/*! Releases a subsample fit's result (NULL is allowed). */
MORVANE_PATH_API void morvane_subsample_fit_free(morvane_subsample_fit *fit);

/*! The stability selection of the fits[0 … n_fits − 1] (fit f at fits[f])
 *  on the grid (lambda, n_lambdas) with n_rows rows a subsample: the counts,
 *  q_λ and q_Λ, bit for bit morvane_stability_selection's (its n_threads
 *  is 1). The fits are checked before they are read: n_fits in 1 … 2^31;
 *  each fits[f] not NULL, of a size this library knows, its fit f, its
 *  n_fits, its n_lambdas those given, its n_features that of fits[0] (≥ 1);
 *  select_start from 0 and non-decreasing; each penalty's columns ascending
 *  below n_features; union_size within 0 … n_features and non-decreasing.
 *  The grid is checked as a user grid, n_rows ≥ 2. Rejected with
 *  MORVANE_INVALID_ARGUMENT naming "fits" (with f as the index), "n_fits",
 *  "lambda", "n_lambdas" or "n_rows". On success *out is a new result for
 *  morvane_stability_free; on any error it is left as it was. */
MORVANE_PATH_API morvane_status morvane_stability_combine(const morvane_subsample_fit *const *fits,
                                                          int64_t n_fits, const double *lambda,
                                                          int64_t n_lambdas, int64_t n_rows,
                                                          morvane_stability **out);

/* ---- The kernels on checked arguments ---- */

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
 *  morvane_lasso_sweeps, with observation weights w (n, finite, ≥ 0, not all
 *  0) and one penalty per coefficient in lambda (p, finite, ≥ 0; 0 leaves a
 *  coefficient unpenalised). Columns need no standardising: `Wlasso` divides
 *  each one's weighted sum of squares out. */
MORVANE_PATH_API morvane_status morvane_wlasso_sweeps(const double *X, int64_t n, int64_t p,
                                                      const double *w, double *r, double *beta,
                                                      const double *lambda, int64_t maxit,
                                                      double tol, morvane_sweep_report *report);

/* ---- Names of version 0.1, kept for one release ---- */

MORVANE_PATH_API MORVANE_PATH_DEPRECATED("morvane_fit_path") morvane_status
morvane_lasso_path(const double *X, int64_t n, int64_t p, const double *y,
                   const morvane_path_options *options, morvane_path **out);

MORVANE_PATH_API MORVANE_PATH_DEPRECATED("morvane_cv_path") morvane_status
morvane_cv_lasso(const double *X, int64_t n, int64_t p, const double *y,
                 const morvane_path_options *options, const morvane_cv_options *cv_options,
                 morvane_cv **out);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* MORVANE_PATH_H */

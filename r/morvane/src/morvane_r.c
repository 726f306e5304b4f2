/*
 * R glue: the engine's kernel sweeps, paths, cross-validations, coefficients
 * and predictions for .Call.
 *
 * R's vectors are handed to the engine in place and its results are copied
 * into R objects. The R functions convert and check every argument first,
 * with messages for the user; these routines check again everything the
 * memory the engine touches depends on (the types, the lengths of vectors
 * against the dim of the matrix, the shape of a path list), since they can be
 * reached with any object. Engine memory is released on every exit,
 * including a longjmp out of an R allocation (R_ExecWithCleanup), and an
 * engine error is raised only once nothing of the engine's is left to free.
 */
#include <ctype.h>
#include <math.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>
#include <R_ext/Visibility.h>

#include "morvane_path.h"

/* Errors read as R's own argument errors, without the call of the glue. */
#define fail(...) Rf_errorcall(R_NilValue, __VA_ARGS__)

/* ---- Shapes of what the engine reads and writes ---- */

/* Rows and columns of x: a double matrix whose dim matches its length. */
static void matrix_shape(SEXP x, const char *name, int64_t *n, int64_t *p) {
  SEXP dim = Rf_getAttrib(x, R_DimSymbol);
  if (TYPEOF(x) != REALSXP || TYPEOF(dim) != INTSXP || XLENGTH(dim) != 2)
    fail("%s must be a double matrix", name);
  *n = INTEGER(dim)[0];
  *p = INTEGER(dim)[1];
  if (*n < 0 || *p < 0 || *n * *p != (int64_t)XLENGTH(x))
    fail("%s has dim %lld x %lld but %lld elements", name, (long long)*n, (long long)*p,
         (long long)XLENGTH(x));
}

/* The elements of v, which must be `length` doubles; NULL stands for the
 * default where `optional`. */
static double *doubles(SEXP v, const char *name, int64_t length, int optional) {
  if (optional && Rf_isNull(v)) return NULL;
  if (TYPEOF(v) != REALSXP || (int64_t)XLENGTH(v) != length)
    fail("%s must be %lld doubles", name, (long long)length);
  return REAL(v);
}

/* One number, double or integer. */
static double real_scalar(SEXP v, const char *name) {
  if ((TYPEOF(v) != REALSXP && TYPEOF(v) != INTSXP) || XLENGTH(v) != 1)
    fail("%s must be one number", name);
  return Rf_asReal(v);
}

/* A count held in a double (R's integers stop at 2^31 - 1). */
static int64_t count_scalar(SEXP v, const char *name) {
  const double value = real_scalar(v, name);
  if (!(value >= -4611686018427387904.0 && value <= 4611686018427387904.0)) /* 2^62 */
    fail("%s must be a finite count", name);
  return (int64_t)value;
}

/* ---- Options: the R side passes a named list built by engine_options() ---- */

/* The element `name` of a named list; NULL when there is none. */
static SEXP find_element(SEXP list, const char *name) {
  SEXP names = Rf_getAttrib(list, R_NamesSymbol);
  if (TYPEOF(list) != VECSXP || TYPEOF(names) != STRSXP || XLENGTH(names) != XLENGTH(list))
    fail("'%s' is looked up in something that is not a named list", name);
  for (R_xlen_t i = 0; i < XLENGTH(list); ++i)
    if (strcmp(CHAR(STRING_ELT(names, i)), name) == 0) return VECTOR_ELT(list, i);
  return NULL;
}

static SEXP list_element(SEXP list, const char *name) {
  SEXP value = find_element(list, name);
  if (value == NULL) fail("the list has no element '%s'", name);
  return value;
}

static double real_option(SEXP list, const char *name) {
  return real_scalar(list_element(list, name), name);
}

static int64_t count_option(SEXP list, const char *name) {
  return count_scalar(list_element(list, name), name);
}

/* ---- Interrupts ---- */

/* Progress state: the test hook raises SIGINT once `raise_at` penalties are
 * done, so the tests exercise the same path as a user's Ctrl-C. */
typedef struct progress_state {
  int64_t raise_at; /* −1: never */
} progress_state;

static void check_interrupt(void *unused) {
  (void)unused;
  R_CheckUserInterrupt();
}

/* Called by the engine on this (R's) thread after each penalty. An interrupt
 * longjmps out of R_CheckUserInterrupt; R_ToplevelExec catches it so the
 * engine can unwind and free, and the R caller then signals the interrupt. */
static int on_progress(void *user, const morvane_progress *progress) {
  progress_state *state = (progress_state *)user;
  if (state->raise_at >= 0 && progress->done >= state->raise_at) {
    state->raise_at = -1;
    raise(SIGINT);
  }
  return R_ToplevelExec(check_interrupt, NULL) ? 0 : 1;
}

/* The options of a fit of n rows and p columns. */
static void path_options(SEXP list, int64_t n, int64_t p, progress_state *state,
                         morvane_path_options *options) {
  morvane_path_options_init(options);
  options->weights = doubles(list_element(list, "weights"), "weights", n, 1);
  options->penalty_factor = doubles(list_element(list, "penalty_factor"), "penalty_factor", p, 1);
  SEXP lambda = list_element(list, "lambda");
  if (Rf_isNull(lambda)) {
    options->n_lambdas = count_option(list, "n_lambdas");
  } else {
    options->n_lambdas = XLENGTH(lambda);
    options->lambdas = doubles(lambda, "lambda", options->n_lambdas, 0);
  }
  options->lambda_min_ratio = real_option(list, "lambda_min_ratio");
  options->standardize = Rf_asLogical(list_element(list, "standardize"));
  options->intercept = Rf_asLogical(list_element(list, "intercept"));
  options->tol = real_option(list, "tol");
  options->max_sweeps = count_option(list, "max_sweeps");
  options->max_nonzero = count_option(list, "max_nonzero");
  state->raise_at = count_option(list, "raise_interrupt_at");
  options->progress = on_progress;
  options->progress_user = state;
}

/* The engine counts elements from 0, R from 1: a message that starts with
 * "name[i]" gets i + 1. */
static void r_indexed(const char *message, char *out, size_t size) {
  size_t k = 0;
  while (isalnum((unsigned char)message[k]) || message[k] == '_' || message[k] == '.') ++k;
  if (k > 0 && message[k] == '[' && isdigit((unsigned char)message[k + 1])) {
    char *end;
    const long long i = strtoll(message + k + 1, &end, 10);
    if (*end == ']') {
      snprintf(out, size, "%.*s[%lld]%s", (int)k, message, i + 1, end + 1);
      return;
    }
  }
  snprintf(out, size, "%s", message);
}

/* Raises the engine's error; returns for MORVANE_OK and MORVANE_CANCELLED,
 * which the caller answers with NULL so that R signals the interrupt. The
 * message is copied first: it belongs to the engine and the error does not
 * return. */
static morvane_status raise_status(morvane_status status) {
  char message[2048];
  if (status == MORVANE_OK || status == MORVANE_CANCELLED) return status;
  r_indexed(morvane_last_error(), message, sizeof message);
  fail("%s", message);
  return status;
}

/* ---- Results into R objects ---- */

static SEXP reals(const double *values, int64_t length) {
  SEXP out = Rf_allocVector(REALSXP, (R_xlen_t)length);
  if (length > 0) memcpy(REAL(out), values, (size_t)length * sizeof(double));
  return out;
}

static SEXP counts(const int64_t *values, int64_t length) {
  SEXP out = Rf_allocVector(REALSXP, (R_xlen_t)length);
  for (int64_t i = 0; i < length; ++i) REAL(out)[i] = (double)values[i];
  return out;
}

static SEXP named_list(int length, const char **names) {
  SEXP list = PROTECT(Rf_allocVector(VECSXP, length));
  SEXP list_names = PROTECT(Rf_allocVector(STRSXP, length));
  for (int i = 0; i < length; ++i) SET_STRING_ELT(list_names, i, Rf_mkChar(names[i]));
  Rf_setAttrib(list, R_NamesSymbol, list_names);
  UNPROTECT(2);
  return list;
}

static const char *path_fields[] = {
    "n_features", "lambda", "a0", "coef_start", "coef_index", "coef_value", "df",
    "dev_ratio", "sweeps", "gap", "kkt", "converged", "null_deviance", "lambda_max"};
enum { N_PATH_FIELDS = sizeof path_fields / sizeof path_fields[0] };

/* A path as a list; coefficient indices stay 0-based (a dgCMatrix's @i). */
static SEXP path_to_list(const morvane_path *path) {
  const int64_t k = path->n_fits, nnz = path->coef_start[path->n_fits];
  SEXP list = PROTECT(named_list(N_PATH_FIELDS, path_fields));
  SET_VECTOR_ELT(list, 0, Rf_ScalarReal((double)path->n_features));
  SET_VECTOR_ELT(list, 1, reals(path->lambda, k));
  SET_VECTOR_ELT(list, 2, reals(path->intercept, k));
  SET_VECTOR_ELT(list, 3, counts(path->coef_start, k + 1));
  SEXP index = Rf_allocVector(INTSXP, (R_xlen_t)nnz);
  SET_VECTOR_ELT(list, 4, index);
  for (int64_t i = 0; i < nnz; ++i) INTEGER(index)[i] = path->coef_index[i];
  SET_VECTOR_ELT(list, 5, reals(path->coef_value, nnz));
  SET_VECTOR_ELT(list, 6, counts(path->df, k));
  SET_VECTOR_ELT(list, 7, reals(path->dev_ratio, k));
  SET_VECTOR_ELT(list, 8, counts(path->sweeps, k));
  SET_VECTOR_ELT(list, 9, reals(path->gap, k));
  SET_VECTOR_ELT(list, 10, reals(path->kkt, k));
  SEXP converged = Rf_allocVector(LGLSXP, (R_xlen_t)k);
  SET_VECTOR_ELT(list, 11, converged);
  for (int64_t i = 0; i < k; ++i) LOGICAL(converged)[i] = path->converged[i] != 0;
  SET_VECTOR_ELT(list, 12, Rf_ScalarReal(path->null_deviance));
  SET_VECTOR_ELT(list, 13, Rf_ScalarReal(path->lambda_max));
  UNPROTECT(1);
  return list;
}

static SEXP path_to_list_cb(void *path) { return path_to_list((const morvane_path *)path); }
static void free_path_cb(void *path) { morvane_path_free((morvane_path *)path); }

static const char *cv_fields[] = {"path",      "foldid",    "cvm",        "cvsd",
                                  "index_min", "index_1se", "lambda_min", "lambda_1se"};
enum { N_CV_FIELDS = sizeof cv_fields / sizeof cv_fields[0] };

typedef struct cv_result {
  morvane_cv *cv;
  int64_t n; /* rows: the length of cv->fold_ids */
} cv_result;

/* A cross-validation as a list; fold ids and indices become 1-based. */
static SEXP cv_to_list(void *data) {
  const cv_result *result = (const cv_result *)data;
  const morvane_cv *cv = result->cv;
  const int64_t k = cv->path->n_fits;
  SEXP list = PROTECT(named_list(N_CV_FIELDS, cv_fields));
  SET_VECTOR_ELT(list, 0, path_to_list(cv->path));
  SEXP foldid = Rf_allocVector(INTSXP, (R_xlen_t)result->n);
  SET_VECTOR_ELT(list, 1, foldid);
  for (int64_t i = 0; i < result->n; ++i) INTEGER(foldid)[i] = cv->fold_ids[i] + 1;
  SET_VECTOR_ELT(list, 2, reals(cv->cv_mean, k));
  SET_VECTOR_ELT(list, 3, reals(cv->cv_se, k));
  SET_VECTOR_ELT(list, 4, Rf_ScalarReal((double)cv->index_min + 1));
  SET_VECTOR_ELT(list, 5, Rf_ScalarReal((double)cv->index_1se + 1));
  SET_VECTOR_ELT(list, 6, Rf_ScalarReal(cv->lambda_min));
  SET_VECTOR_ELT(list, 7, Rf_ScalarReal(cv->lambda_1se));
  UNPROTECT(1);
  return list;
}

static void free_cv_cb(void *data) { morvane_cv_free(((cv_result *)data)->cv); }

/* ---- Entry points ---- */

/* morvane_lasso_path on x (a double matrix, read in place) and y; NULL when
 * interrupted. */
static SEXP C_lasso_path(SEXP x, SEXP y, SEXP options_list) {
  morvane_path_options options;
  progress_state state;
  morvane_path *path = NULL;
  int64_t n, p;
  matrix_shape(x, "x", &n, &p);
  const double *response = doubles(y, "y", n, 0);
  path_options(options_list, n, p, &state, &options);
  if (raise_status(morvane_lasso_path(REAL(x), n, p, response, &options, &path)) ==
      MORVANE_CANCELLED)
    return R_NilValue;
  return R_ExecWithCleanup(path_to_list_cb, path, free_path_cb, path);
}

/* morvane_cv_lasso; foldid is NULL or 0-based integer ids; NULL when
 * interrupted. */
static SEXP C_cv_lasso(SEXP x, SEXP y, SEXP options_list, SEXP cv_list) {
  morvane_path_options options;
  morvane_cv_options cv_options;
  progress_state state;
  int64_t n, p;
  matrix_shape(x, "x", &n, &p);
  const double *response = doubles(y, "y", n, 0);
  cv_result result = {NULL, n};
  path_options(options_list, n, p, &state, &options);
  morvane_cv_options_init(&cv_options);
  cv_options.n_folds = count_option(cv_list, "n_folds");
  SEXP foldid = list_element(cv_list, "foldid");
  if (!Rf_isNull(foldid)) {
    if (TYPEOF(foldid) != INTSXP || (int64_t)XLENGTH(foldid) != n)
      fail("foldid must be %lld integers", (long long)n);
    cv_options.fold_ids = (const int32_t *)INTEGER(foldid);
  }
  const int64_t seed = count_option(cv_list, "seed");
  if (seed < 0) fail("seed must not be negative");
  cv_options.seed = (uint64_t)seed;
  cv_options.n_threads = count_option(cv_list, "n_threads");
  if (raise_status(morvane_cv_lasso(REAL(x), n, p, response, &options, &cv_options,
                                    &result.cv)) == MORVANE_CANCELLED)
    return R_NilValue;
  return R_ExecWithCleanup(cv_to_list, &result, free_cv_cb, &result);
}

/* The engine's view of a path list made by path_to_list. The list may come
 * from a saved or edited object, so everything the engine reads through it
 * is checked first: the types and lengths, penalties finite and decreasing,
 * offsets in order and indices in range. The offsets are converted into
 * memory R frees after the call. */
static morvane_path path_from_list(SEXP list) {
  morvane_path path;
  memset(&path, 0, sizeof path);
  SEXP names = Rf_getAttrib(list, R_NamesSymbol);
  if (TYPEOF(list) != VECSXP || TYPEOF(names) != STRSXP || XLENGTH(names) != XLENGTH(list))
    fail("the fit's path is not the list morvane() made");
  for (int i = 0; i < N_PATH_FIELDS; ++i) {
    SEXP value = find_element(list, path_fields[i]);
    int want = i == 4 ? INTSXP : i == 11 ? LGLSXP : REALSXP;
    if (value == NULL) fail("the fit's path has no element '%s'", path_fields[i]);
    if (TYPEOF(value) != want) fail("the fit's path element '%s' has the wrong type", path_fields[i]);
  }
  SEXP lambda = list_element(list, "lambda"), start = list_element(list, "coef_start");
  SEXP index = list_element(list, "coef_index"), value = list_element(list, "coef_value");
  const int64_t p = count_option(list, "n_features"), k = XLENGTH(lambda);
  const int64_t nnz = XLENGTH(index);
  if (p < 1 || p > INT32_MAX || k < 1 || XLENGTH(start) != k + 1 || XLENGTH(value) != nnz ||
      XLENGTH(list_element(list, "a0")) != k)
    fail("the fit's path has inconsistent lengths");
  for (int64_t m = 0; m < k; ++m)
    if (!R_FINITE(REAL(lambda)[m]) || (m > 0 && !(REAL(lambda)[m] < REAL(lambda)[m - 1])))
      fail("the fit's path has penalties that are not finite and decreasing");
  int64_t *offsets = (int64_t *)R_alloc((size_t)(k + 1), sizeof(int64_t));
  for (int64_t m = 0; m <= k; ++m) {
    const double offset = REAL(start)[m];
    if (!(offset >= (m == 0 ? 0.0 : (double)offsets[m - 1]) && offset <= (double)nnz &&
          offset == floor(offset)) || (m == k && offset != (double)nnz))
      fail("the fit's path has invalid coefficient offsets");
    offsets[m] = (int64_t)offset;
  }
  for (int64_t i = 0; i < nnz; ++i)
    if (INTEGER(index)[i] < 0 || INTEGER(index)[i] >= p)
      fail("the fit's path has a coefficient index out of range");
  path.n_features = p;
  path.n_fits = k;
  path.lambda = REAL(lambda);
  path.intercept = REAL(list_element(list, "a0"));
  path.coef_start = offsets;
  path.coef_index = (int32_t *)INTEGER(index);
  path.coef_value = REAL(value);
  path.null_deviance = real_option(list, "null_deviance");
  path.lambda_max = real_option(list, "lambda_max");
  return path;
}

/* The penalties s: doubles, at most a matrix's column count of them. */
static int64_t penalty_count(SEXP s) {
  const int64_t n_s = XLENGTH(s);
  doubles(s, "s", n_s, 0);
  if (n_s > INT32_MAX) fail("s has more than %d penalties", INT32_MAX);
  return n_s;
}

/* Intercepts and coefficients at each penalty in s: list(a0, beta (p × length(s))). */
static SEXP C_path_coef(SEXP path_list, SEXP s) {
  morvane_path path = path_from_list(path_list);
  const int64_t n_s = penalty_count(s);
  SEXP a0 = PROTECT(Rf_allocVector(REALSXP, (R_xlen_t)n_s));
  SEXP beta = PROTECT(Rf_allocMatrix(REALSXP, (int)path.n_features, (int)n_s));
  for (int64_t m = 0; m < n_s; ++m)
    raise_status(morvane_path_coef(&path, REAL(s)[m], REAL(a0) + m,
                                   REAL(beta) + (size_t)m * (size_t)path.n_features));
  const char *names[] = {"a0", "beta"};
  SEXP out = PROTECT(named_list(2, names));
  SET_VECTOR_ELT(out, 0, a0);
  SET_VECTOR_ELT(out, 1, beta);
  UNPROTECT(3);
  return out;
}

/* Predictions for the rows of newx (a double matrix) at each penalty in s. */
static SEXP C_path_predict(SEXP path_list, SEXP newx, SEXP s) {
  morvane_path path = path_from_list(path_list);
  int64_t n_new, p;
  matrix_shape(newx, "newx", &n_new, &p);
  if (p != path.n_features)
    fail("newx has %lld columns, the fit %lld", (long long)p, (long long)path.n_features);
  const int64_t n_s = penalty_count(s);
  SEXP out = PROTECT(Rf_allocMatrix(REALSXP, (int)n_new, (int)n_s));
  raise_status(morvane_path_predict(&path, REAL(newx), n_new, REAL(s), n_s, REAL(out)));
  UNPROTECT(1);
  return out;
}

/* ---- Kernel sweeps ---- */

static const char *sweep_fields[] = {"beta", "r", "sweeps", "max_change", "converged"};

/* morvane_lasso_sweeps when w is NULL (one penalty; check_scale), otherwise
 * morvane_wlasso_sweeps (n weights, p penalties): list(beta, r, sweeps,
 * max_change, converged). The engine updates copies of beta and r, so the
 * caller's vectors are never written. */
static SEXP C_sweeps(SEXP X, SEXP w, SEXP r, SEXP beta, SEXP lambda, SEXP maxit, SEXP tol,
                     SEXP check_scale) {
  int64_t n, p;
  matrix_shape(X, "X", &n, &p);
  SEXP out = PROTECT(named_list(5, sweep_fields));
  SET_VECTOR_ELT(out, 0, reals(doubles(beta, "beta", p, 0), p));
  SET_VECTOR_ELT(out, 1, reals(doubles(r, "r", n, 0), n));
  double *fit_beta = REAL(VECTOR_ELT(out, 0)), *fit_r = REAL(VECTOR_ELT(out, 1));
  const int64_t cap = count_scalar(maxit, "maxit");
  const double stop = real_scalar(tol, "tol");
  morvane_sweep_report report;
  raise_status(Rf_isNull(w)
                   ? morvane_lasso_sweeps(REAL(X), n, p, fit_r, fit_beta,
                                          real_scalar(lambda, "lambda"), cap, stop,
                                          Rf_asLogical(check_scale) != FALSE, &report)
                   : morvane_wlasso_sweeps(REAL(X), n, p, doubles(w, "w", n, 0), fit_r, fit_beta,
                                           doubles(lambda, "lambda", p, 0), cap, stop, &report));
  SET_VECTOR_ELT(out, 2, Rf_ScalarReal((double)report.sweeps));
  SET_VECTOR_ELT(out, 3, Rf_ScalarReal(report.max_change));
  SET_VECTOR_ELT(out, 4, Rf_ScalarLogical(report.converged != 0));
  UNPROTECT(1);
  return out;
}

/* ---- Registration ---- */

static const R_CallMethodDef call_methods[] = {
    {"C_sweeps", (DL_FUNC)&C_sweeps, 8},
    {"C_lasso_path", (DL_FUNC)&C_lasso_path, 3},
    {"C_cv_lasso", (DL_FUNC)&C_cv_lasso, 4},
    {"C_path_coef", (DL_FUNC)&C_path_coef, 2},
    {"C_path_predict", (DL_FUNC)&C_path_predict, 3},
    {NULL, NULL, 0}};

void attribute_visible R_init_morvane(DllInfo *dll) {
  R_registerRoutines(dll, NULL, call_methods, NULL, NULL);
  R_useDynamicSymbols(dll, FALSE);
  R_forceSymbols(dll, TRUE);
}

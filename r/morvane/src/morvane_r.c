/*
 * R glue: registers the kernels for .C and wraps the path engine for .Call.
 *
 * The R functions check every argument before they call in here, so these
 * routines only move data: R's vectors are handed to the engine in place,
 * and the engine's results are copied into R objects. Engine memory is
 * released on every exit, including a longjmp out of an R allocation
 * (R_ExecWithCleanup), and an engine error is raised with Rf_error only once
 * nothing of the engine's is left to free.
 */
#include <signal.h>
#include <stdint.h>
#include <string.h>

#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>
#include <R_ext/Visibility.h>

#include "morvane.h"
#include "morvane_path.h"

/* ---- Options: the R side passes a named list built by engine_options() ---- */

static SEXP list_element(SEXP list, const char *name) {
  SEXP names = Rf_getAttrib(list, R_NamesSymbol);
  for (R_xlen_t i = 0; i < XLENGTH(list); ++i)
    if (strcmp(CHAR(STRING_ELT(names, i)), name) == 0) return VECTOR_ELT(list, i);
  Rf_error("internal error: option '%s' missing", name);
  return R_NilValue;
}

static const double *optional_reals(SEXP list, const char *name) {
  SEXP value = list_element(list, name);
  return Rf_isNull(value) ? NULL : REAL(value);
}

static double real_option(SEXP list, const char *name) {
  return Rf_asReal(list_element(list, name));
}

/* Counts arrive as doubles (R's integers stop at 2^31 − 1); R checked them. */
static int64_t count_option(SEXP list, const char *name) {
  return (int64_t)real_option(list, name);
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

static void path_options(SEXP list, progress_state *state, morvane_path_options *options) {
  morvane_path_options_init(options);
  options->weights = optional_reals(list, "weights");
  options->penalty_factor = optional_reals(list, "penalty_factor");
  options->lambdas = optional_reals(list, "lambda");
  options->n_lambdas = count_option(list, "n_lambdas");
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

/* Raises the engine's error; returns for MORVANE_OK and MORVANE_CANCELLED,
 * which the caller answers with NULL so that R signals the interrupt. The
 * message is copied first: it belongs to the engine and Rf_error does not
 * return. */
static morvane_status raise_status(morvane_status status) {
  char message[2048];
  if (status == MORVANE_OK || status == MORVANE_CANCELLED) return status;
  strncpy(message, morvane_last_error(), sizeof message - 1);
  message[sizeof message - 1] = '\0';
  Rf_error("%s", message);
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
  path_options(options_list, &state, &options);
  if (raise_status(morvane_lasso_path(REAL(x), Rf_nrows(x), Rf_ncols(x), REAL(y), &options,
                                      &path)) == MORVANE_CANCELLED)
    return R_NilValue;
  return R_ExecWithCleanup(path_to_list_cb, path, free_path_cb, path);
}

/* morvane_cv_lasso; foldid is NULL or 0-based integer ids; NULL when
 * interrupted. */
static SEXP C_cv_lasso(SEXP x, SEXP y, SEXP options_list, SEXP cv_list) {
  morvane_path_options options;
  morvane_cv_options cv_options;
  progress_state state;
  cv_result result = {NULL, Rf_nrows(x)};
  path_options(options_list, &state, &options);
  morvane_cv_options_init(&cv_options);
  cv_options.n_folds = count_option(cv_list, "n_folds");
  SEXP foldid = list_element(cv_list, "foldid");
  cv_options.fold_ids = Rf_isNull(foldid) ? NULL : (const int32_t *)INTEGER(foldid);
  cv_options.seed = (uint64_t)real_option(cv_list, "seed");
  cv_options.n_threads = count_option(cv_list, "n_threads");
  if (raise_status(morvane_cv_lasso(REAL(x), Rf_nrows(x), Rf_ncols(x), REAL(y), &options,
                                    &cv_options, &result.cv)) == MORVANE_CANCELLED)
    return R_NilValue;
  return R_ExecWithCleanup(cv_to_list, &result, free_cv_cb, &result);
}

/* The engine's view of a path list made by path_to_list. The list may come
 * from a saved or edited object, so its shape is checked before the engine
 * reads it; the offsets are converted into memory R frees after the call. */
static morvane_path path_from_list(SEXP list) {
  morvane_path path;
  memset(&path, 0, sizeof path);
  for (int i = 0; i < N_PATH_FIELDS; ++i) {
    SEXP value = list_element(list, path_fields[i]);
    int want = i == 4 ? INTSXP : i == 11 ? LGLSXP : REALSXP;
    if (TYPEOF(value) != want) Rf_error("the fit's path element '%s' has the wrong type", path_fields[i]);
  }
  SEXP lambda = list_element(list, "lambda"), start = list_element(list, "coef_start");
  SEXP index = list_element(list, "coef_index"), value = list_element(list, "coef_value");
  const int64_t p = count_option(list, "n_features"), k = XLENGTH(lambda);
  const int64_t nnz = XLENGTH(index);
  if (p < 1 || k < 1 || XLENGTH(start) != k + 1 || XLENGTH(value) != nnz ||
      XLENGTH(list_element(list, "a0")) != k)
    Rf_error("the fit's path has inconsistent lengths");
  int64_t *offsets = (int64_t *)R_alloc((size_t)(k + 1), sizeof(int64_t));
  for (int64_t m = 0; m <= k; ++m) {
    offsets[m] = (int64_t)REAL(start)[m];
    if (!(offsets[m] >= (m == 0 ? 0 : offsets[m - 1]) && offsets[m] <= nnz) ||
        (m == k && offsets[m] != nnz))
      Rf_error("the fit's path has invalid coefficient offsets");
  }
  for (int64_t i = 0; i < nnz; ++i)
    if (INTEGER(index)[i] < 0 || INTEGER(index)[i] >= p)
      Rf_error("the fit's path has a coefficient index out of range");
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

/* Intercepts and coefficients at each penalty in s: list(a0, beta (p × length(s))). */
static SEXP C_path_coef(SEXP path_list, SEXP s) {
  morvane_path path = path_from_list(path_list);
  const R_xlen_t n_s = XLENGTH(s);
  SEXP a0 = PROTECT(Rf_allocVector(REALSXP, n_s));
  SEXP beta = PROTECT(Rf_allocMatrix(REALSXP, (int)path.n_features, (int)n_s));
  for (R_xlen_t m = 0; m < n_s; ++m)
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
  if (Rf_ncols(newx) != path.n_features) Rf_error("newx has the wrong number of columns");
  SEXP out = PROTECT(Rf_allocMatrix(REALSXP, Rf_nrows(newx), (int)XLENGTH(s)));
  raise_status(morvane_path_predict(&path, REAL(newx), Rf_nrows(newx), REAL(s), XLENGTH(s),
                                    REAL(out)));
  UNPROTECT(1);
  return out;
}

/* ---- Registration ---- */

static R_NativePrimitiveArgType lasso_types[] = {REALSXP, REALSXP, REALSXP, REALSXP, INTSXP,
                                                 INTSXP,  REALSXP, INTSXP,  REALSXP};
static R_NativePrimitiveArgType wlasso_types[] = {REALSXP, REALSXP, REALSXP, REALSXP, REALSXP,
                                                  INTSXP,  INTSXP,  REALSXP, INTSXP,  REALSXP};

static const R_CMethodDef c_methods[] = {
    {"lasso", (DL_FUNC)&lasso, 9, lasso_types},
    {"Wlasso", (DL_FUNC)&Wlasso, 10, wlasso_types},
    {NULL, NULL, 0, NULL}};

static const R_CallMethodDef call_methods[] = {
    {"C_lasso_path", (DL_FUNC)&C_lasso_path, 3},
    {"C_cv_lasso", (DL_FUNC)&C_cv_lasso, 4},
    {"C_path_coef", (DL_FUNC)&C_path_coef, 2},
    {"C_path_predict", (DL_FUNC)&C_path_predict, 3},
    {NULL, NULL, 0}};

void attribute_visible R_init_morvane(DllInfo *dll) {
  R_registerRoutines(dll, c_methods, call_methods, NULL, NULL);
  R_useDynamicSymbols(dll, FALSE);
  R_forceSymbols(dll, TRUE);
}

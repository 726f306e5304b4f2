/*
 * R glue: the engine's paths (of one response or many), cross-validations,
 * stability selections, coefficients, predictions and kernel sweeps for
 * .Call.
 *
 * The R functions hand over stored data of the right type (double or integer
 * vectors without class) in lists named with R's argument names. This file
 * checks what the memory the engine touches depends on (types, the lengths of
 * vectors against the dim of the matrix, the fields of a path list), since it
 * can be reached with any object, converts scalars to the engine's types, and
 * leaves every value to the engine. The engine's errors come in parts and are
 * said here with R's names and 1-based positions. R's vectors are read in
 * place; results are copied into R objects. Engine memory is released on
 * every exit, including a longjmp out of an R allocation (R_ExecWithCleanup),
 * and an engine error is raised only once nothing of the engine's is left to
 * free.
 */
#include <math.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>
#include <R_ext/Visibility.h>

#include "morvane_path.h"

/* Errors read as R's own argument errors, without the call of the glue. */
#define fail(...) Rf_errorcall(R_NilValue, __VA_ARGS__)

/* ---- R's names for the engine's ---- */

typedef struct name_pair {
  const char *engine, *r;
} name_pair;

/* morvane(), cv.morvane(), coef() and predict(): the engine's names in
 * morvane_path.h and the R argument (or field of the fit) they stand for. */
static const name_pair fit_names[] = {
    {"X", "x"},
    {"n", "nrow(x)"},
    {"p", "ncol(x)"},
    {"penalty_factor", "penalty.factor"},
    {"lambdas", "lambda"},
    {"n_lambdas", "nlambda"},
    {"lambda_min_ratio", "lambda.min.ratio"},
    {"tol", "thresh"},
    {"max_sweeps", "maxit"},
    {"max_nonzero", "dfmax"},
    {"n_folds", "nfolds"},
    {"fold_ids", "foldid"},
    {"n_threads", "nthreads"},
    {"gram", "type.gaussian"},
    {"working_memory", "working.memory"},
    {"measure", "type.measure"},
    {"X_new", "newx"},
    {"n_new", "nrow(newx)"},
    {"X.col_start", "x@p"},
    {"X.row_index", "x@i"},
    {"X.value", "x@x"},
    {"X.n_rows", "nrow(x)"},
    {"X.n_cols", "ncol(x)"},
    {"X_new.col_start", "newx@p"},
    {"X_new.row_index", "newx@i"},
    {"X_new.value", "newx@x"},
    {"X_new.n_rows", "nrow(newx)"},
    {"X_new.n_cols", "ncol(newx)"},
    {"fits.n_features", "fit$path$n_features"},
    {"fits.n_fits", "length(fit$path$lambda)"},
    {"fits.lambda", "fit$path$lambda"},
    {"fits.intercept", "fit$path$a0"},
    {"fits.coef_start", "fit$path$coef_start"},
    {"fits.coef_index", "fit$path$coef_index"},
    {"fits.coef_value", "fit$path$coef_value"},
    {"fits.n_classes", "fit$path$n_classes"},
    {"fits.relaxed_intercept", "fit$path$relaxed_a0"},
    {"fits.relaxed_coef_start", "fit$path$relaxed_coef_start"},
    {"fits.relaxed_coef_index", "fit$path$relaxed_coef_index"},
    {"fits.gamma", "gamma"},
    {"lower_limits", "lower.limits"},
    {"upper_limits", "upper.limits"},
    {"n_exclude", "exclude"},
    {"grouped", "type.multinomial"},
    {"status", "y's status"},
    {"strata", "attr(y, \"strata\")"},
    {"Y", "y"},
    {"q", "ncol(y)"},
    {NULL, NULL}};

/* stability.morvane() and the reading of its result: the engine's names of
 * the options and of the result's fields; the rest as fit_names. */
static const name_pair stability_names[] = {
    {"n_subsamples", "nsubsamples"},
    {"complementary_pairs", "pairs"},
    {"index", "index - 1"},
    {"max_false", "PFER"},
    {"result.n_features", "object$counts$n_features"},
    {"result.n_lambdas", "length(object$counts$lambda)"},
    {"result.n_fits", "object$counts$nfits"},
    {"result.count_start", "object$counts$start"},
    {"result.count_index", "object$counts$index"},
    {"result.count_value", "object$counts$value"},
    {"result.mean_union", "object$counts$mean_union"},
    {NULL, NULL}};

/* predict(): its offsets are newoffset; the rest as fit_names. */
static const name_pair predict_names[] = {{"offset", "newoffset"}, {NULL, NULL}};

/* morvane_lasso() and morvane_wlasso() use the engine's names but for n and p. */
static const name_pair sweep_names[] = {{"n", "nrow(X)"}, {"p", "ncol(X)"}, {NULL, NULL}};

/* R's name for an engine argument: from `names` (predict_names falling
 * back on fit_names). */
static const char *r_name(const name_pair *names, const char *engine) {
  for (const name_pair *pair = names; pair->engine != NULL; ++pair)
    if (strcmp(pair->engine, engine) == 0) return pair->r;
  return names == predict_names || names == stability_names ? r_name(fit_names, engine) : engine;
}

/* R's names of the engine's enumerations: glmnet's family, cv.glmnet's
 * type.measure, the Cox ties and predict()'s type. */
typedef struct code_name {
  const char *r;
  int code;
} code_name;

static const code_name families[] = {{"gaussian", MORVANE_GAUSSIAN},
                                     {"binomial", MORVANE_BINOMIAL},
                                     {"poisson", MORVANE_POISSON},
                                     {"multinomial", MORVANE_MULTINOMIAL},
                                     {"cox", MORVANE_COX},
                                     {NULL, 0}};

static const code_name measures[] = {{"default", MORVANE_MEASURE_DEFAULT},
                                     {"mse", MORVANE_MEASURE_MSE},
                                     {"mae", MORVANE_MEASURE_MAE},
                                     {"deviance", MORVANE_MEASURE_DEVIANCE},
                                     {"class", MORVANE_MEASURE_CLASS},
                                     {"auc", MORVANE_MEASURE_AUC},
                                     {"C", MORVANE_MEASURE_C},
                                     {NULL, 0}};

/* glmnet's type.gaussian. */
static const code_name gaussian_types[] = {
    {"covariance", MORVANE_GRAM_ON}, {"naive", MORVANE_GRAM_OFF}, {NULL, 0}};

static const code_name ties[] = {
    {"breslow", MORVANE_TIES_BRESLOW}, {"efron", MORVANE_TIES_EFRON}, {NULL, 0}};

static const code_name predict_types[] = {{"link", MORVANE_PREDICT_LINK},
                                          {"response", MORVANE_PREDICT_RESPONSE},
                                          {"class", MORVANE_PREDICT_CLASS},
                                          {NULL, 0}};

static const char *name_of(const code_name *table, int code) {
  for (; table->r != NULL; ++table)
    if (table->code == code) return table->r;
  return "unknown";
}

/* ---- Engine errors in R's words ---- */

/* Appends text to out (of `size` bytes, holding `*used`), cut at the end. */
static void append(char *out, size_t size, size_t *used, const char *text) {
  const int written = snprintf(out + *used, size - *used, "%s", text);
  if (written > 0) *used += (size_t)written < size - *used ? (size_t)written : size - *used - 1;
}

/* The last error as morvane_error composes it, with R's names, 1-based
 * elements, columns and folds. */
static void compose_error(const morvane_error *e, const name_pair *names, char *out,
                          size_t size) {
  char number[64];
  size_t used = 0;
  out[0] = '\0';
  if (e->argument[0] != '\0') {
    const char *argument = r_name(names, e->argument);
    if (e->index < 0 && e->column >= 0) {
      snprintf(number, sizeof number, "column %lld of ", (long long)e->column + 1);
      append(out, size, &used, number);
    }
    append(out, size, &used, argument);
    if (e->index >= 0) {
      if (e->column >= 0)
        snprintf(number, sizeof number, "[%lld, %lld]", (long long)e->index + 1,
                 (long long)e->column + 1);
      else
        snprintf(number, sizeof number, "[%lld]", (long long)e->index + 1);
      append(out, size, &used, number);
    }
    append(out, size, &used, " ");
  }
  const char *mark = "{fold}", *rest = e->problem, *at;
  snprintf(number, sizeof number, "%lld", (long long)e->fold + 1);
  while ((at = strstr(rest, mark)) != NULL) {
    char piece[1024];
    snprintf(piece, sizeof piece, "%.*s", (int)(at - rest), rest);
    append(out, size, &used, piece);
    append(out, size, &used, number);
    rest = at + strlen(mark);
  }
  append(out, size, &used, rest);
}

/* Raises the engine's error for status; returns for MORVANE_OK and
 * MORVANE_CANCELLED, which the caller answers with NULL so that R signals the
 * interrupt. The message is composed into this frame first: the engine's
 * strings do not outlive the next call. */
static morvane_status raise_status(morvane_status status, const name_pair *names) {
  char message[2048];
  if (status == MORVANE_OK || status == MORVANE_CANCELLED) return status;
  morvane_error e;
  e.size = sizeof e;
  morvane_last_error_info(&e);
  if (status == MORVANE_INVALID_ARGUMENT) {
    compose_error(&e, names, message, sizeof message);
    fail("%s", message);
  }
  if (status == MORVANE_OUT_OF_MEMORY) fail("morvane: %s", e.message);
  fail("morvane: internal error (please report it): %s", e.message);
  return status;
}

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

/* A sparse x as the R side hands it over: list(p, i, x), the slots of a
 * dgCMatrix, with its Dim as an attribute. @i and @x are read in place; @p
 * is widened to the engine's 64-bit offsets (in memory R frees after the
 * call). Checked here: the types and that the offsets end inside @i and @x,
 * so that the engine, which checks their order before it reads through
 * them, stays inside the memory; the structure itself is the engine's to
 * check. */
static int is_sparse(SEXP x) { return TYPEOF(x) == VECSXP; }

static morvane_csc sparse_view(SEXP x, const char *name) {
  SEXP dim = Rf_getAttrib(x, Rf_install("Dim"));
  if (XLENGTH(x) != 3 || TYPEOF(dim) != INTSXP || XLENGTH(dim) != 2)
    fail("%s must be a dgCMatrix", name);
  SEXP p = VECTOR_ELT(x, 0), i = VECTOR_ELT(x, 1), values = VECTOR_ELT(x, 2);
  const int64_t n = INTEGER(dim)[0], cols = INTEGER(dim)[1];
  if (TYPEOF(p) != INTSXP || TYPEOF(i) != INTSXP || TYPEOF(values) != REALSXP)
    fail("%s must be a dgCMatrix (integer @p and @i, double @x)", name);
  if (cols < 0 || (int64_t)XLENGTH(p) != cols + 1)
    fail("%s@p must have ncol(%s) + 1 = %lld offsets, got %lld", name, name,
         (long long)cols + 1, (long long)XLENGTH(p));
  const int64_t stored = XLENGTH(i) < XLENGTH(values) ? XLENGTH(i) : XLENGTH(values);
  if (INTEGER(p)[cols] > stored)
    fail("%s@p ends at %d, past the %lld entries of %s@i and %s@x", name, INTEGER(p)[cols],
         (long long)stored, name, name);
  int64_t *start = (int64_t *)R_alloc((size_t)cols + 1, sizeof(int64_t));
  for (int64_t j = 0; j <= cols; ++j) start[j] = INTEGER(p)[j];
  morvane_csc view;
  view.size = sizeof view;
  view.n_rows = n;
  view.n_cols = cols;
  view.col_start = start;
  view.row_index = (const int32_t *)INTEGER(i);
  view.value = REAL(values);
  return view;
}

/* Rows and columns of x, dense or sparse. */
static void design_shape(SEXP x, const char *name, int64_t *n, int64_t *p) {
  if (!is_sparse(x)) {
    matrix_shape(x, name, n, p);
    return;
  }
  SEXP dim = Rf_getAttrib(x, Rf_install("Dim"));
  if (TYPEOF(dim) != INTSXP || XLENGTH(dim) != 2) fail("%s must be a dgCMatrix", name);
  *n = INTEGER(dim)[0];
  *p = INTEGER(dim)[1];
}

/* The elements of v, `length` doubles; `what` names the length in the
 * message ("nrow(x)"). */
static const double *doubles(SEXP v, const char *name, int64_t length, const char *what) {
  if (TYPEOF(v) != REALSXP) fail("%s must be a double vector", name);
  if ((int64_t)XLENGTH(v) != length)
    fail("%s must have length %s = %lld, got %lld", name, what, (long long)length,
         (long long)XLENGTH(v));
  return REAL(v);
}

/* One number, double or integer. */
static double real_scalar(SEXP v, const char *name) {
  if ((TYPEOF(v) != REALSXP && TYPEOF(v) != INTSXP) || XLENGTH(v) != 1)
    fail("%s must be one number", name);
  return Rf_asReal(v);
}

/* A whole number that fits the engine's 64-bit counts (R's doubles hold
 * counts beyond its integers). */
static int64_t count_scalar(SEXP v, const char *name) {
  const double value = real_scalar(v, name);
  if (ISNAN(value)) fail("%s must be a whole number, got NA", name);
  if (!(value == floor(value) && fabs(value) <= 4611686018427387904.0)) /* 2^62 */
    fail("%s must be a whole number, got %g", name, value);
  return (int64_t)value;
}

/* A whole number of MiB as the engine's bytes; a negative one is passed as
 * it is, for the engine to refuse. */
static int64_t mebibytes_scalar(SEXP v, const char *name) {
  const int64_t mib = count_scalar(v, name);
  if (mib > INT64_MAX / 1048576)
    fail("%s = %lld MiB does not fit a 64-bit count of bytes", name, (long long)mib);
  return mib > 0 ? mib * 1048576 : mib;
}

static int flag_scalar(SEXP v, const char *name) {
  if (TYPEOF(v) != LGLSXP || XLENGTH(v) != 1 || LOGICAL(v)[0] == NA_LOGICAL)
    fail("%s must be TRUE or FALSE", name);
  return LOGICAL(v)[0];
}

/* The engine's code of the name `v` (one string) in `table`; the R
 * functions offer only these names (match.arg), so another is a caller's
 * hand-made list. */
static int code_of(const code_name *table, SEXP v, const char *name) {
  if (TYPEOF(v) == STRSXP && XLENGTH(v) == 1 && STRING_ELT(v, 0) != NA_STRING)
    for (const code_name *entry = table; entry->r != NULL; ++entry)
      if (strcmp(CHAR(STRING_ELT(v, 0)), entry->r) == 0) return entry->code;
  fail("%s must be one of the names the R function offers", name);
  return 0;
}

/* The element `name` of a named list; NULL when there is none or it is NULL
 * (the engine's default then stands). */
static SEXP element(SEXP list, const char *name) {
  SEXP names = Rf_getAttrib(list, R_NamesSymbol);
  if (Rf_isNull(list)) return NULL;
  if (TYPEOF(list) != VECSXP || (XLENGTH(list) > 0 && (TYPEOF(names) != STRSXP ||
                                                       XLENGTH(names) != XLENGTH(list))))
    fail("'%s' is looked up in something that is not a named list", name);
  for (R_xlen_t i = 0; i < XLENGTH(list); ++i)
    if (strcmp(CHAR(STRING_ELT(names, i)), name) == 0)
      return Rf_isNull(VECTOR_ELT(list, i)) ? NULL : VECTOR_ELT(list, i);
  return NULL;
}

/* ---- Interrupts ---- */

/* Test builds (-DMORVANE_R_TEST_HOOKS) raise SIGINT once
 * getOption("morvane.raise_interrupt_at") penalties are done, so that the
 * tests take the same path as a user's Ctrl-C; shipped builds have no hook. */
typedef struct progress_state {
  int64_t raise_at; /* −1: never */
} progress_state;

static void check_interrupt(void *unused) {
  (void)unused;
  R_CheckUserInterrupt();
}

/* Called by the engine on this (R's) thread after each penalty. An interrupt
 * longjmps out of R_CheckUserInterrupt; R_ToplevelExec catches it so that the
 * engine can unwind and free, and the R caller then signals the interrupt. */
static int on_progress(void *user, const morvane_progress *progress) {
#ifdef MORVANE_R_TEST_HOOKS
  progress_state *state = (progress_state *)user;
  if (state->raise_at >= 0 && progress->done >= state->raise_at) {
    state->raise_at = -1;
    raise(SIGINT);
  }
#else
  (void)user;
  (void)progress;
#endif
  return R_ToplevelExec(check_interrupt, NULL) ? 0 : 1;
}

static void watch_interrupts(morvane_path_options *options, progress_state *state) {
  state->raise_at = -1;
#ifdef MORVANE_R_TEST_HOOKS
  SEXP at = Rf_GetOption1(Rf_install("morvane.raise_interrupt_at"));
  if (!Rf_isNull(at)) state->raise_at = count_scalar(at, "morvane.raise_interrupt_at");
#endif
  options->progress = on_progress;
  options->progress_user = state;
}

/* ---- Options from R's arguments ---- */

/* The linear predictors a fit of y has: the multinomial's classes, the
 * largest class id + 1 (1 otherwise), as the engine counts them, so that the
 * memory of an n × K offset can be checked before the engine reads it. y's
 * values are the engine's to judge: it refuses a y that is not class ids
 * before it reads the offset. */
static int64_t linear_predictors(int family, const double *y, int64_t n) {
  double top = 0.0;
  if (family != MORVANE_MULTINOMIAL) return 1;
  for (int64_t i = 0; i < n; ++i)
    if (y[i] > top && y[i] <= INT32_MAX && y[i] == floor(y[i])) top = y[i];
  return (int64_t)top + 1;
}

/* n int32 values (R's integers). */
static const int32_t *ints(SEXP v, const char *name, int64_t length, const char *what) {
  if (TYPEOF(v) != INTSXP) fail("%s must be an integer vector", name);
  if (length >= 0 && (int64_t)XLENGTH(v) != length)
    fail("%s must have length %s = %lld, got %lld", name, what, (long long)length,
         (long long)XLENGTH(v));
  return (const int32_t *)INTEGER(v);
}

/* The options of a fit of y (n values, or NULL when there is no y to fit)
 * on n rows and p columns: the engine's defaults, and what the list (R's
 * names) sets. */
static void path_options(SEXP list, int64_t n, int64_t p, const double *y,
                         morvane_path_options *o) {
  SEXP v;
  morvane_path_options_init(o, sizeof *o);
  if ((v = element(list, "family"))) o->family = code_of(families, v, "family");
  if ((v = element(list, "weights"))) o->weights = doubles(v, "weights", n, "nrow(x)");
  if ((v = element(list, "offset"))) {
    const int64_t K = y != NULL ? linear_predictors(o->family, y, n) : 1;
    o->offset = doubles(v, "offset", n * K,
                        K > 1 ? "nrow(x) times the classes of y" : "nrow(x)");
  }
  if ((v = element(list, "alpha"))) o->alpha = real_scalar(v, "alpha");
  if ((v = element(list, "penalty.factor")))
    o->penalty_factor = doubles(v, "penalty.factor", p, "ncol(x)");
  if ((v = element(list, "exclude"))) {
    o->exclude = ints(v, "exclude", -1, NULL);
    o->n_exclude = XLENGTH(v);
  }
  if ((v = element(list, "lower.limits")))
    o->lower_limits = doubles(v, "lower.limits", p, "ncol(x)");
  if ((v = element(list, "upper.limits")))
    o->upper_limits = doubles(v, "upper.limits", p, "ncol(x)");
  if ((v = element(list, "lambda"))) {
    if (TYPEOF(v) != REALSXP || XLENGTH(v) == 0)
      fail("lambda must be NULL or a non-empty double vector");
    o->lambdas = REAL(v);
    o->n_lambdas = XLENGTH(v);
  } else if ((v = element(list, "nlambda"))) {
    o->n_lambdas = count_scalar(v, "nlambda");
  }
  if ((v = element(list, "lambda.min.ratio")))
    o->lambda_min_ratio = real_scalar(v, "lambda.min.ratio");
  if ((v = element(list, "standardize"))) o->standardize = flag_scalar(v, "standardize");
  if ((v = element(list, "intercept"))) o->intercept = flag_scalar(v, "intercept");
  if ((v = element(list, "thresh"))) o->tol = real_scalar(v, "thresh");
  if ((v = element(list, "maxit"))) o->max_sweeps = count_scalar(v, "maxit");
  if ((v = element(list, "dfmax"))) o->max_nonzero = count_scalar(v, "dfmax");
  if ((v = element(list, "grouped"))) o->grouped = flag_scalar(v, "type.multinomial");
  if ((v = element(list, "relax"))) o->relax = flag_scalar(v, "relax");
  if ((v = element(list, "status"))) o->status = doubles(v, "y's status", n, "nrow(x)");
  if ((v = element(list, "strata")))
    o->strata = ints(v, "attr(y, \"strata\")", n, "nrow(x)");
  if ((v = element(list, "ties"))) o->ties = code_of(ties, v, "ties");
  if ((v = element(list, "nthreads"))) o->n_threads = count_scalar(v, "nthreads");
  if ((v = element(list, "type.gaussian")))
    o->gram = code_of(gaussian_types, v, "type.gaussian");
  if ((v = element(list, "working.memory")))
    o->working_memory = mebibytes_scalar(v, "working.memory");
}

/* The options of a cross-validation of n rows; foldid holds 0-based ids. */
static void cv_options(SEXP list, int64_t n, morvane_cv_options *o) {
  SEXP v;
  morvane_cv_options_init(o, sizeof *o);
  if ((v = element(list, "nfolds"))) o->n_folds = count_scalar(v, "nfolds");
  if ((v = element(list, "foldid"))) {
    if (TYPEOF(v) != INTSXP) fail("foldid must be an integer vector");
    if ((int64_t)XLENGTH(v) != n)
      fail("foldid must have length nrow(x) = %lld, got %lld", (long long)n,
           (long long)XLENGTH(v));
    o->fold_ids = (const int32_t *)INTEGER(v);
  }
  if ((v = element(list, "seed"))) {
    const int64_t seed = count_scalar(v, "seed");
    if (seed < 0) fail("seed must be a whole number >= 0, got %lld", (long long)seed);
    o->seed = (uint64_t)seed;
  }
  if ((v = element(list, "nthreads"))) o->n_threads = count_scalar(v, "nthreads");
  if ((v = element(list, "type.measure"))) o->measure = code_of(measures, v, "type.measure");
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
    "dev_ratio", "sweeps", "gap", "kkt", "converged", "null_deviance", "lambda_max",
    "weight_sum", "family", "n_classes", "relaxed_a0", "relaxed_coef_start",
    "relaxed_coef_index", "relaxed_coef_value", "relaxed_dev_ratio"};
enum { N_PATH_FIELDS = sizeof path_fields / sizeof path_fields[0] };

static SEXP indices(const int32_t *values, int64_t length) {
  SEXP out = Rf_allocVector(INTSXP, (R_xlen_t)length);
  if (length > 0) memcpy(INTEGER(out), values, (size_t)length * sizeof(int32_t));
  return out;
}

/* A path as a list; coefficient indices stay 0-based (a dgCMatrix's @i):
 * index c·p + j is variable j of class c. The relaxed fits' fields are NULL
 * without relax. */
static SEXP path_to_list(const morvane_path *path) {
  const int64_t k = path->n_fits, nnz = path->coef_start[path->n_fits];
  const int64_t K = path->n_classes;
  SEXP list = PROTECT(named_list(N_PATH_FIELDS, path_fields));
  SET_VECTOR_ELT(list, 0, Rf_ScalarReal((double)path->n_features));
  SET_VECTOR_ELT(list, 1, reals(path->lambda, k));
  SET_VECTOR_ELT(list, 2, reals(path->intercept, k * K));
  SET_VECTOR_ELT(list, 3, counts(path->coef_start, k + 1));
  SET_VECTOR_ELT(list, 4, indices(path->coef_index, nnz));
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
  SET_VECTOR_ELT(list, 14, Rf_ScalarReal(path->weight_sum));
  SET_VECTOR_ELT(list, 15, Rf_mkString(name_of(families, path->family)));
  SET_VECTOR_ELT(list, 16, Rf_ScalarReal((double)K));
  if (path->relaxed_coef_start != NULL) {
    const int64_t relaxed_nnz = path->relaxed_coef_start[k];
    SET_VECTOR_ELT(list, 17, reals(path->relaxed_intercept, k * K));
    SET_VECTOR_ELT(list, 18, counts(path->relaxed_coef_start, k + 1));
    SET_VECTOR_ELT(list, 19, indices(path->relaxed_coef_index, relaxed_nnz));
    SET_VECTOR_ELT(list, 20, reals(path->relaxed_coef_value, relaxed_nnz));
    SET_VECTOR_ELT(list, 21, reals(path->relaxed_dev_ratio, k));
  }
  UNPROTECT(1);
  return list;
}

static SEXP path_to_list_cb(void *path) { return path_to_list((const morvane_path *)path); }
static void free_path_cb(void *path) { morvane_path_free((morvane_path *)path); }

static const char *cv_fields[] = {"path",      "foldid",     "cvm",        "cvsd",
                                  "index_min", "index_1se",  "lambda_min", "lambda_1se",
                                  "fold_error", "measure"};
enum { N_CV_FIELDS = sizeof cv_fields / sizeof cv_fields[0] };

/* A cross-validation as a list; fold ids and indices become 1-based. */
static SEXP cv_to_list(void *data) {
  const morvane_cv *cv = (const morvane_cv *)data;
  const int64_t k = cv->path->n_fits;
  SEXP list = PROTECT(named_list(N_CV_FIELDS, cv_fields));
  SET_VECTOR_ELT(list, 0, path_to_list(cv->path));
  SEXP foldid = Rf_allocVector(INTSXP, (R_xlen_t)cv->n_rows);
  SET_VECTOR_ELT(list, 1, foldid);
  for (int64_t i = 0; i < cv->n_rows; ++i) INTEGER(foldid)[i] = cv->fold_ids[i] + 1;
  SET_VECTOR_ELT(list, 2, reals(cv->cv_mean, k));
  SET_VECTOR_ELT(list, 3, reals(cv->cv_se, k));
  SET_VECTOR_ELT(list, 4, Rf_ScalarReal((double)cv->index_min + 1));
  SET_VECTOR_ELT(list, 5, Rf_ScalarReal((double)cv->index_1se + 1));
  SET_VECTOR_ELT(list, 6, Rf_ScalarReal(cv->lambda_min));
  SET_VECTOR_ELT(list, 7, Rf_ScalarReal(cv->lambda_1se));
  SEXP fold_error = Rf_allocMatrix(REALSXP, (int)k, (int)cv->n_folds);
  SET_VECTOR_ELT(list, 8, fold_error);
  memcpy(REAL(fold_error), cv->fold_error, (size_t)(k * cv->n_folds) * sizeof(double));
  SET_VECTOR_ELT(list, 9, Rf_mkString(name_of(measures, cv->measure)));
  UNPROTECT(1);
  return list;
}

static void free_cv_cb(void *cv) { morvane_cv_free((morvane_cv *)cv); }

/* ---- Paths and cross-validations ---- */

/* What a fit of one response reads: x's shape and (when sparse) view, y,
 * the options with the interrupt watch set. */
typedef struct fit_input {
  int64_t n, p;
  morvane_csc view;
  const double *y;
  morvane_path_options options;
  progress_state state;
} fit_input;

static void fit_input_of(SEXP x, SEXP y, SEXP options_list, fit_input *in) {
  design_shape(x, "x", &in->n, &in->p);
  in->view = is_sparse(x) ? sparse_view(x, "x") : (morvane_csc){0};
  in->y = doubles(y, "y", in->n, "nrow(x)");
  path_options(options_list, in->n, in->p, in->y, &in->options);
  watch_interrupts(&in->options, &in->state);
}

/* morvane_fit_path on x (a double matrix, read in place) and y; NULL when
 * interrupted. */
static SEXP C_fit_path(SEXP x, SEXP y, SEXP options_list) {
  fit_input in;
  morvane_path *path = NULL;
  fit_input_of(x, y, options_list, &in);
  const morvane_status status =
      is_sparse(x) ? morvane_fit_path_csc(&in.view, in.y, &in.options, &path)
                   : morvane_fit_path(REAL(x), in.n, in.p, in.y, &in.options, &path);
  if (raise_status(status, fit_names) == MORVANE_CANCELLED) return R_NilValue;
  return R_ExecWithCleanup(path_to_list_cb, path, free_path_cb, path);
}

/* The q paths of morvane_fit_paths, released together. */
typedef struct path_set {
  morvane_path **paths;
  int64_t q;
} path_set;

static SEXP paths_to_list(void *data) {
  const path_set *set = (const path_set *)data;
  SEXP list = PROTECT(Rf_allocVector(VECSXP, (R_xlen_t)set->q));
  for (int64_t r = 0; r < set->q; ++r) SET_VECTOR_ELT(list, r, path_to_list(set->paths[r]));
  UNPROTECT(1);
  return list;
}

static void free_paths_cb(void *data) {
  const path_set *set = (const path_set *)data;
  for (int64_t r = 0; r < set->q; ++r) morvane_path_free(set->paths[r]);
}

/* morvane_fit_paths on x and the q responses in y (nrow(x) × q, column-major)
 * as a list of q path lists; NULL when interrupted. A multinomial offset is
 * n × K for every response, so their class counts must agree. */
static SEXP C_fit_paths(SEXP x, SEXP y, SEXP q_value, SEXP options_list) {
  morvane_path_options options;
  progress_state state;
  int64_t n, p;
  design_shape(x, "x", &n, &p);
  const morvane_csc view = is_sparse(x) ? sparse_view(x, "x") : (morvane_csc){0};
  const int64_t q = count_scalar(q_value, "ncol(y)");
  if (q < 0 || (n > 0 && q > INT64_MAX / n)) fail("ncol(y) = %lld is out of range", (long long)q);
  const double *responses = doubles(y, "y", n * q, "nrow(x) times ncol(y)");
  path_options(options_list, n, p, q > 0 ? responses : NULL, &options);
  if (options.offset != NULL)
    for (int64_t r = 1; r < q; ++r)
      if (linear_predictors(options.family, responses + r * n, n) !=
          linear_predictors(options.family, responses, n))
        fail("offset is shaped by the classes: every column of y must have the same number "
             "of them");
  path_set set = {(morvane_path **)R_alloc(q > 0 ? (size_t)q : 1, sizeof(morvane_path *)), q};
  for (int64_t r = 0; r < q; ++r) set.paths[r] = NULL;
  watch_interrupts(&options, &state);
  const morvane_status status =
      is_sparse(x) ? morvane_fit_paths_csc(&view, responses, q, &options, set.paths)
                   : morvane_fit_paths(REAL(x), n, p, responses, q, &options, set.paths);
  if (raise_status(status, fit_names) == MORVANE_CANCELLED) return R_NilValue;
  return R_ExecWithCleanup(paths_to_list, &set, free_paths_cb, &set);
}

/* morvane_cv_path; NULL when interrupted. */
static SEXP C_cv_path(SEXP x, SEXP y, SEXP options_list, SEXP cv_list) {
  fit_input in;
  morvane_cv_options cv_opts;
  morvane_cv *cv = NULL;
  fit_input_of(x, y, options_list, &in);
  cv_options(cv_list, in.n, &cv_opts);
  const morvane_status status =
      is_sparse(x) ? morvane_cv_path_csc(&in.view, in.y, &in.options, &cv_opts, &cv)
                   : morvane_cv_path(REAL(x), in.n, in.p, in.y, &in.options, &cv_opts, &cv);
  if (raise_status(status, fit_names) == MORVANE_CANCELLED) return R_NilValue;
  return R_ExecWithCleanup(cv_to_list, cv, free_cv_cb, cv);
}

/* Offsets into `nnz` entries, stored as doubles, as the engine's int64 (in
 * memory R frees after the call); the engine checks their order. `what`
 * names them and `entries` what they point to in a message. */
static const int64_t *offsets(SEXP start, int64_t nnz, const char *what, const char *entries) {
  const R_xlen_t length = XLENGTH(start);
  int64_t *out = (int64_t *)R_alloc((size_t)length, sizeof(int64_t));
  for (R_xlen_t m = 0; m < length; ++m) {
    const double offset = REAL(start)[m];
    if (!(offset == floor(offset) && fabs(offset) <= 4611686018427387904.0))
      fail("%s holds %g, not a whole number", what, offset);
    out[m] = (int64_t)offset;
  }
  if (out[length - 1] > nnz)
    fail("%s ends at %lld, past its %lld %s", what, (long long)out[length - 1], (long long)nnz,
         entries);
  return out;
}

/* ---- Stability selection ---- */

/* The options of a stability selection from R's names. */
static void stability_options(SEXP list, morvane_stability_options *o) {
  SEXP v;
  morvane_stability_options_init(o, sizeof *o);
  if ((v = element(list, "nsubsamples"))) o->n_subsamples = count_scalar(v, "nsubsamples");
  if ((v = element(list, "fraction"))) o->fraction = real_scalar(v, "fraction");
  if ((v = element(list, "pairs"))) o->complementary_pairs = flag_scalar(v, "pairs");
  if ((v = element(list, "seed"))) {
    const int64_t seed = count_scalar(v, "seed");
    if (seed < 0) fail("seed must be a whole number >= 0, got %lld", (long long)seed);
    o->seed = (uint64_t)seed;
  }
}

static const char *stability_fields[] = {"n_features", "lambda", "nfits", "nrows", "start",
                                         "index", "value", "mean_selected", "mean_union",
                                         "nthreads"};
enum { N_STABILITY_FIELDS = sizeof stability_fields / sizeof stability_fields[0] };

/* A stability selection as a list; column indices stay 0-based, as the
 * engine reads them back. */
static SEXP stability_to_list(void *data) {
  const morvane_stability *s = (const morvane_stability *)data;
  const int64_t k = s->n_lambdas, total = s->count_start[k];
  SEXP list = PROTECT(named_list(N_STABILITY_FIELDS, stability_fields));
  SET_VECTOR_ELT(list, 0, Rf_ScalarReal((double)s->n_features));
  SET_VECTOR_ELT(list, 1, reals(s->lambda, k));
  SET_VECTOR_ELT(list, 2, Rf_ScalarReal((double)s->n_fits));
  SET_VECTOR_ELT(list, 3, Rf_ScalarReal((double)s->n_rows));
  SET_VECTOR_ELT(list, 4, counts(s->count_start, k + 1));
  SET_VECTOR_ELT(list, 5, indices(s->count_index, total));
  SET_VECTOR_ELT(list, 6, counts(s->count_value, total));
  SET_VECTOR_ELT(list, 7, reals(s->mean_selected, k));
  SET_VECTOR_ELT(list, 8, reals(s->mean_union, k));
  SET_VECTOR_ELT(list, 9, Rf_ScalarReal((double)s->n_threads));
  UNPROTECT(1);
  return list;
}

static void free_stability_cb(void *s) { morvane_stability_free((morvane_stability *)s); }

/* morvane_stability_selection; NULL when interrupted. */
static SEXP C_stability(SEXP x, SEXP y, SEXP options_list, SEXP stability_list) {
  fit_input in;
  morvane_stability_options so;
  morvane_stability *result = NULL;
  fit_input_of(x, y, options_list, &in);
  stability_options(stability_list, &so);
  const morvane_status status =
      is_sparse(x)
          ? morvane_stability_selection_csc(&in.view, in.y, &in.options, &so, &result)
          : morvane_stability_selection(REAL(x), in.n, in.p, in.y, &in.options, &so, &result);
  if (raise_status(status, stability_names) == MORVANE_CANCELLED) return R_NilValue;
  return R_ExecWithCleanup(stability_to_list, result, free_stability_cb, result);
}

/* The rows (1-based) of every subsample fit of n rows: an n_rows × n_fits
 * integer matrix. */
static SEXP C_stability_subsamples(SEXP n_value, SEXP stability_list) {
  morvane_stability_options so;
  const int64_t n = count_scalar(n_value, "n");
  stability_options(stability_list, &so);
  int64_t fits = 0, rows = 0;
  raise_status(morvane_stability_subsamples(n, &so, &fits, &rows, NULL), stability_names);
  if (fits > INT32_MAX || rows > INT32_MAX) fail("the subsamples do not fit an R matrix");
  SEXP out = PROTECT(Rf_allocMatrix(INTSXP, (int)rows, (int)fits));
  raise_status(morvane_stability_subsamples(n, &so, &fits, &rows, (int32_t *)INTEGER(out)),
               stability_names);
  for (R_xlen_t i = 0; i < XLENGTH(out); ++i) INTEGER(out)[i] += 1;
  UNPROTECT(1);
  return out;
}

/* The stability options the engine gets from this list (R's names), with
 * the engine's names: the _init values where the list sets nothing. */
static SEXP C_stability_options(SEXP stability_list) {
  morvane_stability_options so;
  stability_options(stability_list, &so);
  const char *names[] = {"n_subsamples", "fraction", "complementary_pairs", "seed"};
  SEXP out = PROTECT(named_list(4, names));
  SET_VECTOR_ELT(out, 0, Rf_ScalarReal((double)so.n_subsamples));
  SET_VECTOR_ELT(out, 1, Rf_ScalarReal(so.fraction));
  SET_VECTOR_ELT(out, 2, Rf_ScalarLogical(so.complementary_pairs != 0));
  SET_VECTOR_ELT(out, 3, Rf_ScalarReal((double)so.seed));
  UNPROTECT(1);
  return out;
}

/* The field `name` of a stability list, of R type `type` and `length`
 * (unless negative). */
static SEXP stability_field(SEXP list, const char *name, SEXPTYPE type, R_xlen_t length) {
  SEXP value = element(list, name);
  if (value == NULL || TYPEOF(value) != type || (length >= 0 && XLENGTH(value) != length))
    fail("object$counts$%s is not what stability.morvane() made", name);
  return value;
}

/* The stable set (1-based columns), the error bound and the 1-based index of
 * a stability list at threshold and the 0-based penalty index, or with index
 * NULL at the engine's default index for the target max_false (NULL: the
 * engine's default), all from the engine; the target is returned as PFER
 * (NULL with an index). The memory of the view is checked here, its values
 * by the engine. */
static SEXP C_stability_read(SEXP list, SEXP threshold, SEXP index_value, SEXP max_false) {
  morvane_stability view;
  memset(&view, 0, sizeof view);
  SEXP lambda = stability_field(list, "lambda", REALSXP, -1);
  const R_xlen_t k = XLENGTH(lambda);
  SEXP index = stability_field(list, "index", INTSXP, -1);
  const R_xlen_t total = XLENGTH(index);
  view.n_features = count_scalar(stability_field(list, "n_features", REALSXP, 1),
                                 "object$counts$n_features");
  view.n_lambdas = k;
  view.lambda = REAL(lambda);
  view.n_fits = count_scalar(stability_field(list, "nfits", REALSXP, 1), "object$counts$nfits");
  view.count_start =
      offsets(stability_field(list, "start", REALSXP, k + 1), total, "object$counts$start", "counts");
  view.count_index = (const int32_t *)INTEGER(index);
  SEXP value = stability_field(list, "value", REALSXP, total);
  int64_t *values = (int64_t *)R_alloc(total > 0 ? (size_t)total : 1, sizeof(int64_t));
  for (R_xlen_t t = 0; t < total; ++t) {
    const double count = REAL(value)[t];
    values[t] = count == floor(count) && fabs(count) <= 4611686018427387904.0 ? (int64_t)count : -1;
  }
  view.count_value = values;
  view.mean_selected = REAL(stability_field(list, "mean_selected", REALSXP, k));
  view.mean_union = REAL(stability_field(list, "mean_union", REALSXP, k));
  const double tau = real_scalar(threshold, "threshold");
  const int chosen = index_value == R_NilValue;
  int64_t at = 0;
  double target = 0.0;
  if (chosen) {
    target = max_false == R_NilValue ? morvane_stability_default_max_false()
                                     : real_scalar(max_false, "PFER");
    raise_status(morvane_stability_default_index(&view, tau, target, &at), stability_names);
  } else {
    at = count_scalar(index_value, "index");
  }
  double bound = 0.0;
  raise_status(morvane_stability_error_bound(&view, tau, at, &bound), stability_names);
  if (view.n_features > INT32_MAX) fail("object$counts$n_features is out of range");
  int32_t *columns = (int32_t *)R_alloc((size_t)view.n_features, sizeof(int32_t));
  int64_t selected = 0;
  raise_status(morvane_stability_stable_set(&view, tau, at, columns, &selected), stability_names);
  const char *names[] = {"selected", "bound", "index", "PFER"};
  SEXP out = PROTECT(named_list(4, names));
  SEXP stable = Rf_allocVector(INTSXP, (R_xlen_t)selected);
  SET_VECTOR_ELT(out, 0, stable);
  for (int64_t j = 0; j < selected; ++j) INTEGER(stable)[j] = columns[j] + 1;
  SET_VECTOR_ELT(out, 1, Rf_ScalarReal(bound));
  SET_VECTOR_ELT(out, 2, Rf_ScalarReal((double)at + 1.0));
  if (chosen) SET_VECTOR_ELT(out, 3, Rf_ScalarReal(target));
  UNPROTECT(1);
  return out;
}

/* The options the engine gets from these lists, with the engine's names: the
 * _init values where the lists set nothing (the path's n_threads as
 * path_n_threads). n and p are taken large enough
 * for any vector the lists hold. */
static SEXP C_options(SEXP options_list, SEXP cv_list) {
  morvane_path_options o;
  morvane_cv_options c;
  SEXP v;
  const int64_t n = (v = element(options_list, "weights")) ? XLENGTH(v) : 0;
  const int64_t p = (v = element(options_list, "penalty.factor")) ? XLENGTH(v) : 0;
  path_options(options_list, n, p, NULL, &o);
  const int64_t n_ids = (v = element(cv_list, "foldid")) ? XLENGTH(v) : 0;
  cv_options(cv_list, n_ids, &c);
  const char *names[] = {"weights", "penalty_factor", "lambdas", "n_lambdas",
                         "lambda_min_ratio", "standardize", "intercept", "tol",
                         "max_sweeps", "max_nonzero", "early_stop", "initial_coef",
                         "n_folds", "fold_ids", "seed", "n_threads", "measure",
                         "family", "alpha", "offset", "n_exclude", "lower_limits",
                         "upper_limits", "grouped", "relax", "ties", "path_n_threads",
                         "gram", "working_memory"};
  SEXP out = PROTECT(named_list(29, names));
  SET_VECTOR_ELT(out, 0, o.weights ? reals(o.weights, n) : R_NilValue);
  SET_VECTOR_ELT(out, 1, o.penalty_factor ? reals(o.penalty_factor, p) : R_NilValue);
  SET_VECTOR_ELT(out, 2, o.lambdas ? reals(o.lambdas, o.n_lambdas) : R_NilValue);
  SET_VECTOR_ELT(out, 3, Rf_ScalarReal((double)o.n_lambdas));
  SET_VECTOR_ELT(out, 4, Rf_ScalarReal(o.lambda_min_ratio));
  SET_VECTOR_ELT(out, 5, Rf_ScalarLogical(o.standardize != 0));
  SET_VECTOR_ELT(out, 6, Rf_ScalarLogical(o.intercept != 0));
  SET_VECTOR_ELT(out, 7, Rf_ScalarReal(o.tol));
  SET_VECTOR_ELT(out, 8, Rf_ScalarReal((double)o.max_sweeps));
  SET_VECTOR_ELT(out, 9, Rf_ScalarReal((double)o.max_nonzero));
  SET_VECTOR_ELT(out, 10, Rf_ScalarLogical(o.early_stop != 0));
  SET_VECTOR_ELT(out, 11, o.initial_coef ? reals(o.initial_coef, p) : R_NilValue);
  SET_VECTOR_ELT(out, 12, Rf_ScalarReal((double)c.n_folds));
  if (c.fold_ids) {
    SET_VECTOR_ELT(out, 13, Rf_allocVector(INTSXP, (R_xlen_t)n_ids));
    memcpy(INTEGER(VECTOR_ELT(out, 13)), c.fold_ids, (size_t)n_ids * sizeof(int32_t));
  }
  SET_VECTOR_ELT(out, 14, Rf_ScalarReal((double)c.seed));
  SET_VECTOR_ELT(out, 15, Rf_ScalarReal((double)c.n_threads));
  SET_VECTOR_ELT(out, 16, Rf_mkString(name_of(measures, c.measure)));
  SET_VECTOR_ELT(out, 17, Rf_mkString(name_of(families, o.family)));
  SET_VECTOR_ELT(out, 18, Rf_ScalarReal(o.alpha));
  SET_VECTOR_ELT(out, 19, o.offset ? reals(o.offset, n) : R_NilValue);
  SET_VECTOR_ELT(out, 20, Rf_ScalarReal((double)o.n_exclude));
  SET_VECTOR_ELT(out, 21, o.lower_limits ? reals(o.lower_limits, p) : R_NilValue);
  SET_VECTOR_ELT(out, 22, o.upper_limits ? reals(o.upper_limits, p) : R_NilValue);
  SET_VECTOR_ELT(out, 23, Rf_ScalarLogical(o.grouped != 0));
  SET_VECTOR_ELT(out, 24, Rf_ScalarLogical(o.relax != 0));
  SET_VECTOR_ELT(out, 25, Rf_mkString(name_of(ties, o.ties)));
  SET_VECTOR_ELT(out, 26, Rf_ScalarReal((double)o.n_threads));
  SET_VECTOR_ELT(out, 27, Rf_ScalarInteger(o.gram));
  SET_VECTOR_ELT(out, 28, Rf_ScalarReal((double)o.working_memory));
  UNPROTECT(1);
  return out;
}

/* ---- Coefficients and predictions ---- */

/* The field `name` of a path list made by path_to_list, of R type `type`
 * (and `length`, unless it is negative). */
static SEXP path_field(SEXP list, const char *name, SEXPTYPE type, R_xlen_t length) {
  SEXP names = Rf_getAttrib(list, R_NamesSymbol);
  if (TYPEOF(list) != VECSXP || TYPEOF(names) != STRSXP || XLENGTH(names) != XLENGTH(list))
    fail("the fit's path is not the list morvane() made");
  for (R_xlen_t i = 0; i < XLENGTH(list); ++i)
    if (strcmp(CHAR(STRING_ELT(names, i)), name) == 0) {
      SEXP value = VECTOR_ELT(list, i);
      if (TYPEOF(value) != type) fail("the fit's path element '%s' has the wrong type", name);
      if (length >= 0 && XLENGTH(value) != length)
        fail("the fit's path element '%s' has length %lld, not %lld", name,
             (long long)XLENGTH(value), (long long)length);
      return value;
    }
  fail("the fit's path has no element '%s'", name);
  return R_NilValue;
}

/* The relaxed fits of a path list, when it has them (relaxed_coef_start
 * not NULL), into the view: types and lengths as the fits' own. */
static void relaxed_of(SEXP list, R_xlen_t k, R_xlen_t K, morvane_fits *fits) {
  if (element(list, "relaxed_coef_start") == NULL) return;
  SEXP index = path_field(list, "relaxed_coef_index", INTSXP, -1);
  const R_xlen_t nnz = XLENGTH(index);
  fits->relaxed_intercept = REAL(path_field(list, "relaxed_a0", REALSXP, k * K));
  fits->relaxed_coef_start =
      offsets(path_field(list, "relaxed_coef_start", REALSXP, k + 1), nnz,
              "the fit's path element 'relaxed_coef_start'", "coefficients");
  fits->relaxed_coef_index = (const int32_t *)INTEGER(index);
  fits->relaxed_coef_value = REAL(path_field(list, "relaxed_coef_value", REALSXP, nnz));
}

/* The engine's view of a path list, blended at gamma when it has relaxed
 * fits: the memory handed over is checked here (types and lengths), the
 * view itself by the engine (a call for no penalties), before anything is
 * allocated for the results. */
static morvane_fits fits_of(SEXP list, SEXP gamma) {
  morvane_fits fits;
  memset(&fits, 0, sizeof fits);
  fits.size = sizeof fits;
  SEXP lambda = path_field(list, "lambda", REALSXP, -1);
  const R_xlen_t k = XLENGTH(lambda);
  SEXP index = path_field(list, "coef_index", INTSXP, -1);
  const R_xlen_t nnz = XLENGTH(index);
  fits.n_features = count_scalar(path_field(list, "n_features", REALSXP, 1), "fit$path$n_features");
  fits.n_classes = count_scalar(path_field(list, "n_classes", REALSXP, 1), "fit$path$n_classes");
  if (fits.n_classes < 1 || fits.n_classes > INT32_MAX)
    fail("the fit's path element 'n_classes' holds %lld, not a count of classes",
         (long long)fits.n_classes);
  fits.family = code_of(families, path_field(list, "family", STRSXP, 1), "fit$path$family");
  fits.n_fits = k;
  fits.lambda = REAL(lambda);
  fits.intercept = REAL(path_field(list, "a0", REALSXP, k * fits.n_classes));
  fits.coef_start = offsets(path_field(list, "coef_start", REALSXP, k + 1), nnz,
                            "the fit's path element 'coef_start'", "coefficients");
  fits.coef_index = (const int32_t *)INTEGER(index);
  fits.coef_value = REAL(path_field(list, "coef_value", REALSXP, nnz));
  relaxed_of(list, k, (R_xlen_t)fits.n_classes, &fits);
  fits.gamma = real_scalar(gamma, "gamma");
  raise_status(morvane_coef(&fits, NULL, 0, NULL, NULL), fit_names);
  return fits;
}

/* Penalties s: doubles, no more than a matrix has columns in any class. */
static int64_t penalty_count(SEXP s, int64_t classes) {
  if (TYPEOF(s) != REALSXP) fail("s must be a double vector");
  if (XLENGTH(s) > INT32_MAX / classes)
    fail("s has more than %lld penalties", (long long)(INT32_MAX / classes));
  return XLENGTH(s);
}

/* Intercepts and coefficients at each penalty in s: list(a0, beta), a0 the
 * K × length(s) intercepts and beta the p × K × length(s) coefficients, as
 * vectors. */
static SEXP C_coef(SEXP path_list, SEXP s, SEXP gamma) {
  const morvane_fits fits = fits_of(path_list, gamma);
  const int64_t n_s = penalty_count(s, fits.n_classes), K = fits.n_classes;
  SEXP a0 = PROTECT(Rf_allocVector(REALSXP, (R_xlen_t)(n_s * K)));
  SEXP beta = PROTECT(Rf_allocVector(REALSXP, (R_xlen_t)(fits.n_features * K * n_s)));
  raise_status(morvane_coef(&fits, REAL(s), n_s, REAL(a0), REAL(beta)), fit_names);
  const char *names[] = {"a0", "beta"};
  SEXP out = PROTECT(named_list(2, names));
  SET_VECTOR_ELT(out, 0, a0);
  SET_VECTOR_ELT(out, 1, beta);
  UNPROTECT(3);
  return out;
}

/* Predictions of `type` for the rows of newx (a double matrix, or a sparse
 * one) at each penalty in s, with the offsets newoffset (NULL, or nrow(newx)
 * values per class): nrow(newx) × K × length(s) values for the link and the
 * response, nrow(newx) × length(s) class ids for the class, as a vector. */
static SEXP C_predict(SEXP path_list, SEXP newx, SEXP s, SEXP newoffset, SEXP type,
                      SEXP gamma) {
  const morvane_fits fits = fits_of(path_list, gamma);
  int64_t n_new, p;
  design_shape(newx, "newx", &n_new, &p);
  if (p != fits.n_features)
    fail("newx must have %lld columns (as x had), got %lld", (long long)fits.n_features,
         (long long)p);
  const int64_t K = fits.n_classes, n_s = penalty_count(s, K);
  const int kind = code_of(predict_types, type, "type");
  const double *offset =
      Rf_isNull(newoffset)
          ? NULL
          : doubles(newoffset, "newoffset", n_new * K,
                    K > 1 ? "nrow(newx) times the classes" : "nrow(newx)");
  const int64_t per_row = kind == MORVANE_PREDICT_CLASS ? 1 : K;
  SEXP out = PROTECT(Rf_allocVector(REALSXP, (R_xlen_t)(n_new * per_row * n_s)));
  if (is_sparse(newx)) {
    const morvane_csc view = sparse_view(newx, "newx");
    raise_status(morvane_predict_as_csc(&fits, &view, offset, REAL(s), n_s, kind, REAL(out)),
                 predict_names);
  } else {
    raise_status(
        morvane_predict_as(&fits, REAL(newx), n_new, offset, REAL(s), n_s, kind, REAL(out)),
        predict_names);
  }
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
  SET_VECTOR_ELT(out, 0, reals(doubles(beta, "beta", p, "ncol(X)"), p));
  SET_VECTOR_ELT(out, 1, reals(doubles(r, "r", n, "nrow(X)"), n));
  double *fit_beta = REAL(VECTOR_ELT(out, 0)), *fit_r = REAL(VECTOR_ELT(out, 1));
  const int64_t cap = count_scalar(maxit, "maxit");
  const double stop = real_scalar(tol, "tol");
  morvane_sweep_report report;
  raise_status(Rf_isNull(w)
                   ? morvane_lasso_sweeps(REAL(X), n, p, fit_r, fit_beta,
                                          real_scalar(lambda, "lambda"), cap, stop,
                                          flag_scalar(check_scale, "check.scale"), &report)
                   : morvane_wlasso_sweeps(REAL(X), n, p, doubles(w, "w", n, "nrow(X)"), fit_r,
                                           fit_beta, doubles(lambda, "lambda", p, "ncol(X)"),
                                           cap, stop, &report),
               sweep_names);
  SET_VECTOR_ELT(out, 2, Rf_ScalarReal((double)report.sweeps));
  SET_VECTOR_ELT(out, 3, Rf_ScalarReal(report.max_change));
  SET_VECTOR_ELT(out, 4, Rf_ScalarLogical(report.converged != 0));
  UNPROTECT(1);
  return out;
}

/* ---- The build ---- */

/* MORVANE_VERSION_NUMBER of the compiled engine, and whether this is a test
 * build with the interrupt hook. */
static SEXP C_build(void) {
  const char *names[] = {"version_number", "abi_version", "test_hooks"};
  SEXP out = PROTECT(named_list(3, names));
  SET_VECTOR_ELT(out, 0, Rf_ScalarInteger(morvane_path_version_number()));
  SET_VECTOR_ELT(out, 1, Rf_ScalarInteger(morvane_path_abi_version()));
#ifdef MORVANE_R_TEST_HOOKS
  SET_VECTOR_ELT(out, 2, Rf_ScalarLogical(TRUE));
#else
  SET_VECTOR_ELT(out, 2, Rf_ScalarLogical(FALSE));
#endif
  UNPROTECT(1);
  return out;
}

/* ---- Registration ---- */

static const R_CallMethodDef call_methods[] = {
    {"C_fit_path", (DL_FUNC)&C_fit_path, 3},
    {"C_fit_paths", (DL_FUNC)&C_fit_paths, 4},
    {"C_cv_path", (DL_FUNC)&C_cv_path, 4},
    {"C_stability", (DL_FUNC)&C_stability, 4},
    {"C_stability_subsamples", (DL_FUNC)&C_stability_subsamples, 2},
    {"C_stability_read", (DL_FUNC)&C_stability_read, 4},
    {"C_stability_options", (DL_FUNC)&C_stability_options, 1},
    {"C_options", (DL_FUNC)&C_options, 2},
    {"C_coef", (DL_FUNC)&C_coef, 3},
    {"C_predict", (DL_FUNC)&C_predict, 6},
    {"C_sweeps", (DL_FUNC)&C_sweeps, 8},
    {"C_build", (DL_FUNC)&C_build, 0},
    {NULL, NULL, 0}};

void attribute_visible R_init_morvane(DllInfo *dll) {
  R_registerRoutines(dll, NULL, call_methods, NULL, NULL);
  R_useDynamicSymbols(dll, FALSE);
  R_forceSymbols(dll, TRUE);
}

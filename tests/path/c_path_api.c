/* The engine's public header compiles as C99 and its functions are callable
 * from C: a path and a cross-validation, coefficients and predictions through
 * a view, the same on a sparse X, the version and status functions, and an
 * error in parts. */
#include "morvane_path.h"

#include <stdio.h>
#include <string.h>

/* Counted by expect over the whole run and turned into the exit status at the end of main. */
static int failures = 0;

/* Reports and carries on, so one run can list several failures; code after a failed check still
   executes. */
static void expect(int ok, const char *what) {
  if (!ok) {
    printf("FAILED: %s\n", what);
    failures++;
  }
}

int main(void) {
  /* y = x on eight rows. */
  double X[8], y[8], s[1], b0[1], beta[1], out[8];
  int32_t ids[8];
  morvane_path_options options;
  morvane_cv_options cv_options;
  morvane_path *path = NULL;
  morvane_cv *cv = NULL;
  morvane_fits fits;
  morvane_error error;
  morvane_csc sparse;
  morvane_path *sparse_path = NULL;
  morvane_cv *sparse_cv = NULL;
  int64_t col_start[2] = {0, 8};
  int32_t rows[8];
  double sparse_out[8];
  int i;
  /* X and y run from -3.5 to 3.5 in steps of 1, all exact in binary, with mean 0. */
  for (i = 0; i < 8; i++) X[i] = y[i] = (double)i - 3.5;

  expect(morvane_path_abi_version() == MORVANE_PATH_ABI_VERSION, "ABI version");
  expect(morvane_path_version_number() == MORVANE_VERSION_NUMBER, "version number");
  expect(strcmp(morvane_status_name(MORVANE_CANCELLED), "MORVANE_CANCELLED") == 0, "status name");

  morvane_path_options_init(&options, sizeof options);
  expect(options.size == sizeof options, "options size");
  options.n_lambdas = 5;
  expect(morvane_fit_path(X, 8, 1, y, &options, &path) == MORVANE_OK, "fit_path");
  fits = morvane_fits_of(path);
  /* Indexed by the fits actually made, not by the five lambdas asked for. */
  s[0] = path->lambda[path->n_fits - 1];
  expect(morvane_coef(&fits, s, 1, b0, beta) == MORVANE_OK && beta[0] > 0.0, "coef");
  /* With a positive slope, row 7 (x = 3.5) must be predicted above row 0 (x = -3.5). */
  expect(morvane_predict(&fits, X, 8, s, 1, out) == MORVANE_OK && out[7] > out[0], "predict");

  morvane_cv_options_init(&cv_options, sizeof cv_options);
  for (i = 0; i < 8; i++) ids[i] = i % 4;
  /* The options keep a pointer to ids, so later writes to ids reach the next call. */
  cv_options.fold_ids = ids;
  expect(morvane_cv_path(X, 8, 1, y, &options, &cv_options, &cv) == MORVANE_OK, "cv_path");
  /* expect does not stop after a failed call, so cv is tested before its fields are read. */
  expect(cv != NULL && cv->n_rows == 8 && cv->n_folds == 4 && cv->measure == MORVANE_MEASURE_MSE,
         "cv result");

  /* The same column stored sparse (every row is a non-zero but one). */
  for (i = 0; i < 8; i++) rows[i] = i;
  sparse.size = sizeof sparse;
  sparse.n_rows = 8;
  sparse.n_cols = 1;
  sparse.col_start = col_start;
  sparse.row_index = rows;
  sparse.value = X;
  expect(morvane_fit_path_csc(&sparse, y, &options, &sparse_path) == MORVANE_OK &&
             sparse_path->n_fits == path->n_fits,
         "fit_path_csc");
  /* Compares all 64 bytes: the sparse predictions must equal the dense ones bit for bit, not
     within a tolerance. */
  expect(morvane_predict_csc(&fits, &sparse, s, 1, sparse_out) == MORVANE_OK &&
             memcmp(sparse_out, out, sizeof out) == 0,
         "predict_csc");
  expect(morvane_cv_path_csc(&sparse, y, &options, &cv_options, &sparse_cv) == MORVANE_OK &&
             sparse_cv->n_folds == 4,
         "cv_path_csc");
  /* The rows become 0, 1, 2, 2, 4, 5, 6, 7; the repeat sits at entry 3, the index expected below. */
  rows[3] = rows[2];
  expect(morvane_fit_path_csc(&sparse, y, &options, &sparse_path) == MORVANE_INVALID_ARGUMENT,
         "duplicate row rejected");
  error.size = sizeof error;
  morvane_last_error_info(&error);
  expect(strcmp(error.argument, "X.row_index") == 0 && error.index == 3, "sparse error info");

  /* An error in parts: fold 2 has no rows. */
  ids[2] = ids[6] = 3;
  /* The folds are now 0, 1, 3, 3, 0, 1, 3, 3: id 3 still occurs, so fold 2 is a gap. */
  expect(morvane_cv_path(X, 8, 1, y, &options, &cv_options, &cv) == MORVANE_INVALID_ARGUMENT,
         "empty fold rejected");
  error.size = sizeof error;
  morvane_last_error_info(&error);
  /* No single row is to blame, hence index -1. problem keeps the {fold} placeholder, while message
     has the number filled in. */
  expect(error.status == MORVANE_INVALID_ARGUMENT && strcmp(error.argument, "fold_ids") == 0 &&
             error.fold == 2 && error.index == -1 && strstr(error.problem, "{fold}") != NULL &&
             strstr(error.message, "fold 2") != NULL,
         "error info");

  morvane_cv_free(cv);
  morvane_cv_free(sparse_cv);
  /* Freed only after the last use of fits, which was made from path. */
  morvane_path_free(path);
  morvane_path_free(sparse_path);
  printf("%s\n", failures == 0 ? "ok" : "FAILED");
  /* Yields 0 or 1, not the count, which could wrap to 0 in an 8-bit exit status. */
  return failures != 0;
}

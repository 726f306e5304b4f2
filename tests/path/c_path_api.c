/* The engine's public header compiles as C99 and its functions are callable
 * from C: a path and a cross-validation, coefficients and predictions through
 * a view, the version and status functions, and an error in parts. */
#include "morvane_path.h"

#include <stdio.h>
#include <string.h>

static int failures = 0;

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
  int i;
  for (i = 0; i < 8; i++) X[i] = y[i] = (double)i - 3.5;

  expect(morvane_path_abi_version() == MORVANE_PATH_ABI_VERSION, "ABI version");
  expect(morvane_path_version_number() == MORVANE_VERSION_NUMBER, "version number");
  expect(strcmp(morvane_status_name(MORVANE_CANCELLED), "MORVANE_CANCELLED") == 0, "status name");

  morvane_path_options_init(&options, sizeof options);
  expect(options.size == sizeof options, "options size");
  options.n_lambdas = 5;
  expect(morvane_fit_path(X, 8, 1, y, &options, &path) == MORVANE_OK, "fit_path");
  fits = morvane_fits_of(path);
  s[0] = path->lambda[path->n_fits - 1];
  expect(morvane_coef(&fits, s, 1, b0, beta) == MORVANE_OK && beta[0] > 0.0, "coef");
  expect(morvane_predict(&fits, X, 8, s, 1, out) == MORVANE_OK && out[7] > out[0], "predict");

  morvane_cv_options_init(&cv_options, sizeof cv_options);
  for (i = 0; i < 8; i++) ids[i] = i % 4;
  cv_options.fold_ids = ids;
  expect(morvane_cv_path(X, 8, 1, y, &options, &cv_options, &cv) == MORVANE_OK, "cv_path");
  expect(cv != NULL && cv->n_rows == 8 && cv->n_folds == 4 && cv->measure == MORVANE_MEASURE_MSE,
         "cv result");

  /* An error in parts: fold 2 has no rows. */
  ids[2] = ids[6] = 3;
  expect(morvane_cv_path(X, 8, 1, y, &options, &cv_options, &cv) == MORVANE_INVALID_ARGUMENT,
         "empty fold rejected");
  error.size = sizeof error;
  morvane_last_error_info(&error);
  expect(error.status == MORVANE_INVALID_ARGUMENT && strcmp(error.argument, "fold_ids") == 0 &&
             error.fold == 2 && error.index == -1 && strstr(error.problem, "{fold}") != NULL &&
             strstr(error.message, "fold 2") != NULL,
         "error info");

  morvane_cv_free(cv);
  morvane_path_free(path);
  printf("%s\n", failures == 0 ? "ok" : "FAILED");
  return failures != 0;
}

# The kernels, one engine call per fit: the engine runs the sweeps, checks the
# values of the penalties, the weights and (for morvane_lasso) the scale of
# X's columns, and reports how the fit ended. The caller's vectors are never
# modified; the fit comes back as list(beta, r, sweeps, max_change, converged).

check_sweep_arguments <- function(X, r, beta, maxit, tol, finite_X) {
  X <- check_matrix(X, "X", least_rows = 1L)
  if (finite_X) check_finite(X, "X")
  shape <- dim(X)
  list(X = X,
       r = check_vector(r, "r", shape[1], "nrow(X)", column = FALSE),
       beta = check_vector(beta, "beta", shape[2], "ncol(X)", column = FALSE),
       maxit = check_count(maxit, "maxit", 1, .Machine$integer.max),
       tol = check_real(tol, "tol"))
}

# The fit, with a warning when maxit stopped it.
sweep_report <- function(fit, fun, a) {
  if (!fit$converged)
    warning(sprintf(paste("%s: maxit = %.0f sweeps ended the fit before the tolerance was met",
                          "(the last sweep changed a coefficient by %g, tol = %g)"),
                    fun, a$maxit, fit$max_change, a$tol), call. = FALSE)
  fit
}

morvane_lasso <- function(X, r, beta, lambda, maxit = 1000L, tol = 1e-7, check.scale = TRUE) {
  check.scale <- check_flag(check.scale, "check.scale")
  a <- check_sweep_arguments(X, r, beta, maxit, tol, finite_X = check.scale)
  lambda <- numeric_vector(lambda, "lambda")
  if (length(lambda) != 1L) fail("lambda", "must be one number, got", describe(lambda))
  fit <- .Call(C_sweeps, a$X, NULL, a$r, a$beta, lambda, a$maxit, a$tol, check.scale)
  sweep_report(fit, "morvane_lasso", a)
}

morvane_wlasso <- function(X, w, r, beta, lambda, maxit = 1000L, tol = 1e-7) {
  a <- check_sweep_arguments(X, r, beta, maxit, tol, finite_X = TRUE)
  shape <- dim(a$X)
  w <- sized_vector(w, "w", shape[1], "nrow(X)")
  lambda <- sized_vector(lambda, "lambda", shape[2], "ncol(X)")
  fit <- .Call(C_sweeps, a$X, w, a$r, a$beta, lambda, a$maxit, a$tol, FALSE)
  sweep_report(fit, "morvane_wlasso", a)
}

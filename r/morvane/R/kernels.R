# The kernels, one engine call per fit: the engine runs the sweeps, checks the
# values of the penalties, the weights and (for morvane_lasso) the scale of
# X's columns, and reports how the fit ended. The caller's vectors are never
# modified; the fit comes back as list(beta, r, sweeps, max_change, converged).

# The fit, with a warning when maxit stopped it.
sweep_report <- function(fit, fun, maxit, tol) {
  if (!fit$converged)
    warning(sprintf(paste("%s: maxit = %.0f sweeps ended the fit before the tolerance was met",
                          "(the last sweep changed a coefficient by %g, tol = %g)"),
                    fun, as.double(maxit), fit$max_change, as.double(tol)), call. = FALSE)
  fit
}

sweep_call <- function(X, w, r, beta, lambda, maxit, tol, check.scale) {
  .Call(C_sweeps, design_matrix(X, "X"), numeric_vector(w, "w"), numeric_vector(r, "r"),
        numeric_vector(beta, "beta"), numeric_vector(lambda, "lambda"),
        scalar(maxit, "maxit"), scalar(tol, "tol"), scalar(check.scale, "check.scale"))
}

morvane_lasso <- function(X, r, beta, lambda, maxit = 1000L, tol = 1e-7, check.scale = TRUE) {
  fit <- sweep_call(X, NULL, r, beta, lambda, maxit, tol, check.scale)
  sweep_report(fit, "morvane_lasso", maxit, tol)
}

morvane_wlasso <- function(X, w, r, beta, lambda, maxit = 1000L, tol = 1e-7) {
  if (is.null(w)) fail("w", "must be a numeric vector, got NULL")
  fit <- sweep_call(X, w, r, beta, lambda, maxit, tol, FALSE)
  sweep_report(fit, "morvane_wlasso", maxit, tol)
}

# The kernels through .C: every argument by address, reals as double, counts
# as integer. .C hands the kernel copies, so the caller's vectors are never
# modified; the fit comes back as list(beta, r).

check_sweep_arguments <- function(X, r, beta, maxit, tol) {
  if (!is.matrix(X) || !is.numeric(X))
    fail("X", "must be a numeric matrix, got", describe(X))
  if (length(X) == 0L) fail("X", "must have at least one row and one column")
  check_finite(X, "X")
  list(r = check_vector(r, "r", nrow(X), "nrow(X)"),
       beta = check_vector(beta, "beta", ncol(X), "ncol(X)"),
       maxit = as.integer(check_count(maxit, "maxit", 1, .Machine$integer.max)),
       tol = check_real(tol, "tol"))
}

morvane_lasso <- function(X, r, beta, lambda, maxit = 1000L, tol = 1e-7) {
  a <- check_sweep_arguments(X, r, beta, maxit, tol)
  lambda <- check_real(lambda, "lambda", 0, Inf, closed = TRUE)
  out <- .C(lasso, r = a$r, X = as.double(X), ignored = double(1), beta = a$beta,
            p = ncol(X), n = nrow(X), lambda = lambda, maxit = a$maxit, tol = a$tol)
  list(beta = out$beta, r = out$r)
}

morvane_wlasso <- function(X, w, r, beta, lambda, maxit = 1000L, tol = 1e-7) {
  a <- check_sweep_arguments(X, r, beta, maxit, tol)
  w <- check_vector(w, "w", nrow(X), "nrow(X)")
  if (any(w < 0)) fail("w", "must not be negative")
  lambda <- check_vector(lambda, "lambda", ncol(X), "ncol(X)")
  if (any(lambda < 0)) fail("lambda", "must not be negative")
  out <- .C(Wlasso, w = w, r = a$r, X = as.double(X), ignored = double(1), beta = a$beta,
            p = ncol(X), n = nrow(X), lambda = lambda, maxit = a$maxit, tol = a$tol)
  list(beta = out$beta, r = out$r)
}

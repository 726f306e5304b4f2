# morvane from R: load libmorvane with dyn.load and call lasso and Wlasso
# through .C, every argument by address (reals as double, counts as integer).
# .C hands the library copies of its arguments and returns them in a list, so
# the fitted coefficients and residuals come back as out$beta and out$r and
# the caller's vectors are never modified.
#
#   Rscript r/morvane.R      fits a small generated problem and prints it
#   source("r/morvane.R")    defines morvane_load, morvane_lasso, morvane_wlasso
#
# The library is the path given to morvane_load, by default $MORVANE_LIBRARY
# (dyn.load takes a file path: it does not search the loader path).

morvane_load <- function(path = Sys.getenv("MORVANE_LIBRARY")) {
  if (!nzchar(path))
    stop("set MORVANE_LIBRARY to the full path of libmorvane.so, or pass the path", call. = FALSE)
  dll <- dyn.load(path)
  # Symbols taken from this DLL, so a same-named routine of another loaded
  # package can never be called instead.
  list(lasso = getNativeSymbolInfo("lasso", dll), Wlasso = getNativeSymbolInfo("Wlasso", dll))
}

# The kernels check nothing: every argument is checked here, before the call.
check_length <- function(name, value, length, what) {
  if (!is.numeric(value) || length(value) != length)
    stop(sprintf("%s must be numeric of length %s = %d, got %s of length %d",
                 name, what, length, class(value)[1], length(value)), call. = FALSE)
}

check_fit <- function(X, r, beta, maxit, tol) {
  if (!is.matrix(X) || !is.numeric(X))
    stop(sprintf("X must be a numeric matrix, got %s", class(X)[1]), call. = FALSE)
  check_length("r", r, nrow(X), "n (rows of X)")
  check_length("beta", beta, ncol(X), "p (columns of X)")
  check_real("tol", tol)
  if (!is.numeric(maxit) || length(maxit) != 1 || is.na(maxit) || maxit != round(maxit) ||
      abs(maxit) > .Machine$integer.max)
    stop("maxit must be one whole number that fits a 32-bit int", call. = FALSE)
}

check_real <- function(name, value) {
  if (!is.numeric(value) || length(value) != 1)
    stop(sprintf("%s must be one real number, got %s of length %d",
                 name, class(value)[1], length(value)), call. = FALSE)
}

# Coordinate descent for (1/(2n))*||y - X beta||^2 + lambda*sum|beta_j| on columns
# standardised to (1/n)*sum x^2 = 1. r holds y - X beta for the starting beta.
# Returns list(beta, r): the fit and its residuals.
morvane_lasso <- function(lib, X, r, beta, lambda, maxit = 1000L, tol = 1e-7) {
  check_fit(X, r, beta, maxit, tol)
  check_real("lambda", lambda)
  out <- .C(lib$lasso, r = as.double(r), X = as.double(X), ignored = double(1),
            beta = as.double(beta), p = as.integer(ncol(X)), n = as.integer(nrow(X)),
            lambda = as.double(lambda), maxit = as.integer(maxit), tol = as.double(tol),
            NAOK = TRUE)
  list(beta = out$beta, r = out$r)
}

# Coordinate descent for (1/2)*sum w_i*(y_i - x_i beta)^2 + sum lambda_j*|beta_j|;
# lambda holds one penalty per column (0: unpenalised). Returns list(beta, r).
morvane_wlasso <- function(lib, X, w, r, beta, lambda, maxit = 1000L, tol = 1e-7) {
  check_fit(X, r, beta, maxit, tol)
  check_length("w", w, nrow(X), "n (rows of X)")
  check_length("lambda", lambda, ncol(X), "p (columns of X)")
  out <- .C(lib$Wlasso, w = as.double(w), r = as.double(r), X = as.double(X),
            ignored = double(1), beta = as.double(beta), p = as.integer(ncol(X)),
            n = as.integer(nrow(X)), lambda = as.double(lambda), maxit = as.integer(maxit),
            tol = as.double(tol), NAOK = TRUE)
  list(beta = out$beta, r = out$r)
}

# Centres the columns and scales them to (1/n)*sum x^2 = 1 (scale() would
# divide by the n - 1 standard deviation instead).
morvane_standardise <- function(X) {
  centred <- sweep(X, 2, colMeans(X))
  sweep(centred, 2, sqrt(colMeans(centred^2)), "/")
}

if (sys.nframe() == 0L) {
  set.seed(1)
  n <- 200
  X <- morvane_standardise(matrix(rnorm(n * 6), n, 6))
  y <- 3 * X[, 1] - 2 * X[, 4] + rnorm(n, sd = 0.5)
  lib <- morvane_load()
  fit <- morvane_lasso(lib, X, r = y - mean(y), beta = rep(0, 6), lambda = 0.1,
                       maxit = 1000L, tol = 1e-10)
  cat("lasso, n = 200, p = 6, lambda = 0.1 (truth: beta_1 = 3, beta_4 = -2)\n")
  print(round(fit$beta, 6))
  unpenalised_first <- c(0, rep(0.1 * n, 5))
  wfit <- morvane_wlasso(lib, X, w = rep(1, n), r = y - mean(y), beta = rep(0, 6),
                         lambda = unpenalised_first, maxit = 1000L, tol = 1e-10)
  cat("Wlasso, unit weights, beta_1 unpenalised, the others at 0.1 * n\n")
  print(round(wfit$beta, 6))
}

# Checks the R host against glmnet on the same objectives, and its argument
# checks. Run as: Rscript test-glmnet.R path/to/morvane.R (MORVANE_LIBRARY set).
suppressPackageStartupMessages(library(glmnet))
source(commandArgs(trailingOnly = TRUE)[1])

agree <- function(what, ours, theirs, tolerance = 1e-6) {
  gap <- max(abs(ours - theirs))
  if (!(gap <= tolerance)) stop(sprintf("%s: differs from glmnet by %g", what, gap), call. = FALSE)
  cat(sprintf("ok  %s (largest difference %.1e)\n", what, gap))
}

# glmnet with these settings fits exactly the objective it is given.
same_objective <- function(X, y, lambda, ...) {
  glmnet(X, y, lambda = lambda, standardize = FALSE, intercept = FALSE, thresh = 1e-14,
         maxit = 1e6, ...)
}

set.seed(4)
n <- 120
p <- 8
X <- matrix(rnorm(n * p), n, p) %*% diag(runif(p, 0.5, 3))
y <- drop(X[, 1:3] %*% c(2, -1.5, 1)) + rnorm(n, sd = 0.3)
lib <- morvane_load()

# lasso: glmnet's Gaussian objective (1/(2n))*RSS + lambda*|beta|_1 on
# standardised, centred data, along a path with warm starts.
Xs <- morvane_standardise(X)
yc <- y - mean(y)
lambdas <- c(0.5, 0.2, 0.05, 0.01)
reference <- same_objective(Xs, yc, lambdas)
fit <- list(beta = rep(0, p), r = yc)
for (k in seq_along(lambdas)) {
  fit <- morvane_lasso(lib, Xs, fit$r, fit$beta, lambdas[k], maxit = 100000L, tol = 1e-13)
  agree(sprintf("lasso at lambda = %g", lambdas[k]), fit$beta, reference$beta[, k])
}

# Wlasso on raw columns: glmnet rescales the weights to sum to n and the
# penalty factors to sum to p, so its objective is ours divided by sum(w) when
# lambda_j = sum(w) * lambda * factor_j * p / sum(factor).
w <- runif(n, 0.2, 2)
factor <- c(0, 1, 2, 1, 0.5, 1, 3, 1)   # the first coefficient unpenalised
for (lambda in c(0.2, 0.02)) {
  reference <- same_objective(X, y, lambda, weights = w, penalty.factor = factor)
  fit <- morvane_wlasso(lib, X, w, y, rep(0, p), sum(w) * lambda * factor * p / sum(factor),
                        maxit = 100000L, tol = 1e-13)
  agree(sprintf("Wlasso at lambda = %g", lambda), fit$beta, reference$beta[, 1])
}

# Bad input is refused before the call, naming the argument and the sizes.
refuses <- function(call, words) {
  message <- tryCatch({ call; "" }, error = conditionMessage)
  if (!all(vapply(words, grepl, logical(1), x = message, fixed = TRUE)))
    stop(sprintf("expected an error naming %s, got '%s'", paste(words, collapse = ", "), message),
         call. = FALSE)
  cat(sprintf("ok  refused: %s\n", message))
}
refuses(morvane_lasso(lib, Xs, yc[-1], rep(0, p), 0.1), c("r", "n", "120", "119"))
refuses(morvane_lasso(lib, Xs, yc, rep(0, p + 1), 0.1), c("beta", "p", "8", "9"))
refuses(morvane_lasso(lib, as.data.frame(Xs), yc, rep(0, p), 0.1), c("X", "matrix"))
refuses(morvane_wlasso(lib, X, w, y, rep(0, p), rep(1, p - 1)), c("lambda", "p", "8", "7"))
refuses(morvane_wlasso(lib, X, w[-1], y, rep(0, p), rep(1, p)), c("w", "n", "120"))
refuses(morvane_lasso(lib, Xs, yc, rep(0, p), 0.1, maxit = 2^31), c("maxit", "32-bit"))

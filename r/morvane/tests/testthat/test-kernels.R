# The .C wrappers of the kernels: one check of each against its objective's
# solution, and that the caller's vectors stay as they were.

standardised <- function(x) {
  centred <- sweep(x, 2, colMeans(x))
  sweep(centred, 2, sqrt(colMeans(centred^2)), "/")
}

problem <- make_problem()
xs <- standardised(problem$x)
yc <- problem$y - mean(problem$y)

test_that("morvane_lasso solves (1/(2n))|y - Xb|^2 + lambda |b|_1", {
  skip_if_not_installed("glmnet")
  r <- yc
  beta <- rep(0, ncol(xs))
  fit <- morvane_lasso(xs, r, beta, lambda = 0.2, maxit = 100000L, tol = 1e-13)
  expect_identical(r, yc)
  expect_identical(beta, rep(0, ncol(xs)))
  expect_equal(fit$r, drop(yc - xs %*% fit$beta), tolerance = 1e-12)
  reference <- glmnet::glmnet(xs, yc, lambda = 0.2, standardize = FALSE, intercept = FALSE,
                              thresh = 1e-14)
  expect_close(fit$beta, reference$beta)
})

test_that("morvane_wlasso solves (1/2) sum w (y - xb)^2 + sum lambda_j |b_j|", {
  skip_if_not_installed("glmnet")
  w <- problem$w
  factor <- c(0, 1, 2, 1, 0.5, 1, 3, 1)
  lambda <- 0.1
  # glmnet scales the weights to sum to n and the factors to sum to p.
  penalties <- sum(w) * lambda * factor * length(factor) / sum(factor)
  fit <- morvane_wlasso(problem$x, w, problem$y, rep(0, 8), penalties,
                        maxit = 100000L, tol = 1e-13)
  reference <- glmnet::glmnet(problem$x, problem$y, weights = w, penalty.factor = factor,
                              lambda = lambda, standardize = FALSE, intercept = FALSE,
                              thresh = 1e-14, maxit = 1e7)
  expect_close(fit$beta, reference$beta)
})

test_that("a fit resumed from its result is the longer fit, bit for bit", {
  once <- morvane_lasso(xs, yc, rep(0, 8), 0.05, maxit = 6L, tol = -1)
  half <- morvane_lasso(xs, yc, rep(0, 8), 0.05, maxit = 3L, tol = -1)
  twice <- morvane_lasso(xs, half$r, half$beta, 0.05, maxit = 3L, tol = -1)
  expect_identical(twice, once)
})

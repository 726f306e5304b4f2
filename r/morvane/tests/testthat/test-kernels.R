# The kernel wrappers: one check of each against its objective's solution,
# that the caller's vectors stay as they were, and what a fit reports.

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
  sweeps <- function(start, k) {
    suppressWarnings(morvane_lasso(xs, start$r, start$beta, 0.05, maxit = k, tol = -1))
  }
  once <- sweeps(list(r = yc, beta = rep(0, 8)), 6L)
  twice <- sweeps(sweeps(list(r = yc, beta = rep(0, 8)), 3L), 3L)
  expect_identical(twice[c("beta", "r")], once[c("beta", "r")])
})

# A fit that converges at sweep k: capped at k - 1 sweeps it warns and says
# so; given k it is the same fit.
test_that("a fit reports its sweeps, its last change and whether tol was met", {
  for (fit in list(lasso = function(maxit) morvane_lasso(xs, yc, rep(0, 8), 0.02, maxit, 1e-10),
                   wlasso = function(maxit) morvane_wlasso(problem$x, problem$w, problem$y,
                                                           rep(0, 8), seq(0, 7), maxit, 1e-10))) {
    done <- fit(100000L)
    expect_true(done$converged)
    expect_lte(done$max_change, 1e-10)
    k <- done$sweeps
    expect_gt(k, 2)
    expect_warning(capped <- fit(k - 1), sprintf("maxit = %d sweeps ended the fit", k - 1))
    expect_false(capped$converged)
    expect_equal(capped$sweeps, k - 1)
    expect_identical(fit(k), done)
    before <- suppressWarnings(fit(k - 2))
    expect_identical(capped$max_change, max(abs(capped$beta - before$beta)))
  }
})

test_that("check.scale = FALSE skips the check of X's columns", {
  expect_error(morvane_lasso(xs * 1.01, yc, rep(0, 8), 0.1), "column 1 of X is not standardised")
  expect_true(morvane_lasso(xs * 1.01, yc, rep(0, 8), 0.1, check.scale = FALSE)$converged)
})

test_that("an all-zero column (a constant one, centred) passes the scale check and stays at 0", {
  with_zero <- morvane_lasso(cbind(xs, 0), yc, rep(0, 9), 0.05, maxit = 100000L, tol = 1e-12)
  without <- morvane_lasso(xs, yc, rep(0, 8), 0.05, maxit = 100000L, tol = 1e-12)
  expect_identical(with_zero$beta[9], 0)
  expect_equal(with_zero$beta[1:8], without$beta, tolerance = 1e-12)
})

# The same call gives the same path as glmnet's, at tight tolerances on both
# sides, for each of glmnet's options.

problem <- make_problem()
p <- ncol(problem$x)
grid <- c(2, 1, 0.5, 0.2, 0.1, 0.05, 0.01)
cases <- list(
  defaults = list(),
  weights = list(weights = problem$w),
  penalty_factors = list(penalty.factor = c(0, 1, 2, 1, 0.5, 1, 3, 1)),
  no_intercept = list(intercept = FALSE),
  no_intercept_raw_columns = list(intercept = FALSE, standardize = FALSE),
  not_standardised = list(standardize = FALSE),
  user_grid = list(lambda = grid),
  short_grid = list(nlambda = 20, lambda.min.ratio = 0.01),
  dfmax = list(dfmax = 3),
  everything = list(weights = problem$w, penalty.factor = c(0, 1, 2, 1, 0.5, 1, 3, 1),
                    intercept = FALSE, standardize = FALSE, lambda = grid))

for (case in names(cases)) {
  test_that(paste("the path agrees with glmnet:", case), {
    skip_if_not_installed("glmnet")
    args <- c(list(x = problem$x, y = problem$y, thresh = 1e-14), cases[[case]])
    ours <- do.call(morvane, args)
    theirs <- do.call(glmnet::glmnet, c(args, list(maxit = 1e7)))
    expect_equal(length(ours$lambda), length(theirs$lambda))
    expect_equal(ours$lambda, theirs$lambda, tolerance = 1e-12)
    expect_close(coef(ours), coef(theirs))
    expect_equal(ours$df, theirs$df)
    expect_equal(ours$dev.ratio, theirs$dev.ratio, tolerance = 1e-6)
    expect_equal(ours$nulldev, theirs$nulldev, tolerance = 1e-12)
    expect_equal(deviance(ours), deviance(theirs), tolerance = 1e-6)
    expect_true(all(ours$converged))
  })
}

test_that("coef and predict at penalties between fits agree with glmnet", {
  skip_if_not_installed("glmnet")
  ours <- morvane(problem$x, problem$y, thresh = 1e-14)
  theirs <- glmnet::glmnet(problem$x, problem$y, thresh = 1e-14)
  s <- c(ours$lambda[1] * 2, 0.37, 0.05, ours$lambda[length(ours$lambda)] / 2)
  expect_close(coef(ours, s = s), coef(theirs, s = s))
  newx <- problem$x[1:5, ]
  expect_close(predict(ours, newx, s = s), predict(theirs, newx, s = s))
})

# exact = TRUE refits at s (with the fit's penalties), as glmnet's does;
# exact = FALSE interpolates. On a coarse grid the two differ by far more
# than the tolerance.
test_that("coef and predict with exact = TRUE refit at s, as glmnet's do", {
  skip_if_not_installed("glmnet")
  coarse <- c(2, 1, 0.5, 0.1, 0.01)
  s <- c(0.7, 0.05)
  newx <- problem$x[1:5, ]
  for (case in list(list(), list(weights = problem$w, penalty.factor = c(0, rep(1, 7))))) {
    args <- c(list(x = problem$x, y = problem$y, lambda = coarse, thresh = 1e-14), case)
    ours <- do.call(morvane, args)
    theirs <- do.call(glmnet::glmnet, args)
    data <- c(list(x = problem$x, y = problem$y), case)
    exact <- do.call(coef, c(list(ours, s = s, exact = TRUE), data))
    expect_close(exact, do.call(coef, c(list(theirs, s = s, exact = TRUE), data)))
    expect_gt(relative_gap(exact, coef(ours, s = s)), 1e-3)
    expect_close(do.call(predict, c(list(ours, newx, s = s, exact = TRUE), data)),
                 do.call(predict, c(list(theirs, newx, s = s, exact = TRUE), data)))
    expect_identical(coef(ours, s = s, exact = FALSE), coef(ours, s = s))
  }
})

# With more columns than rows the last fits are ill-conditioned: both solvers
# stop at thresh with coefficients that differ by about 1e-5, so the test
# compares what they minimise: ours must be no worse than glmnet's.
test_that("wide data: glmnet's grid, and an objective no worse than glmnet's", {
  skip_if_not_installed("glmnet")
  set.seed(3)
  x <- matrix(rnorm(40 * 100), 40, 100)
  y <- drop(x[, 1:5] %*% c(3, -2, 2, 1, 1)) + rnorm(40)
  ours <- morvane(x, y, thresh = 1e-14)
  theirs <- glmnet::glmnet(x, y, thresh = 1e-14)
  expect_equal(ours$lambda, theirs$lambda, tolerance = 1e-12)
  scale <- sqrt(colMeans(sweep(x, 2, colMeans(x))^2))
  objective <- function(fit, m) {
    b <- as.matrix(fit$beta)[, m]
    mean((y - fit$a0[m] - x %*% b)^2) / 2 + fit$lambda[m] * sum(scale * abs(b))
  }
  for (m in seq_along(ours$lambda))
    expect_lte(objective(ours, m), objective(theirs, m) * (1 + 1e-9))
  expect_close(coef(ours), coef(theirs), tolerance = 1e-4)
})

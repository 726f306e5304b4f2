problem <- make_problem(n = 90)
foldid <- rep_len(1:5, 90)

# cv.glmnet fits every fold on the grid it is given; without one (glmnet 4)
# each fold makes its own grid and is interpolated onto the full data's.
# cv.morvane always fits the folds on the full data's grid, so cv.glmnet is
# given that grid.
test_that("cv.morvane with given folds agrees with cv.glmnet on the same grid", {
  skip_if_not_installed("glmnet")
  cases <- list(generated_grid = list(), weights = list(weights = problem$w),
                user_grid = list(lambda = exp(seq(log(2), log(0.005), length.out = 30))))
  for (case in cases) {
    ours <- do.call(cv.morvane, c(list(problem$x, problem$y, foldid = foldid, thresh = 1e-14,
                                       nthreads = 2), case))
    case$lambda <- ours$lambda
    theirs <- do.call(glmnet::cv.glmnet, c(list(problem$x, problem$y, foldid = foldid,
                                                thresh = 1e-14), case))
    expect_equal(ours$lambda, theirs$lambda, tolerance = 1e-12)
    expect_equal(ours$cvm, theirs$cvm, tolerance = 1e-6)
    expect_equal(ours$cvsd, theirs$cvsd, tolerance = 1e-6)
    expect_equal(ours$lambda.min, theirs$lambda.min)
    expect_equal(ours$lambda.1se, theirs$lambda.1se)
    expect_equal(ours$foldid, foldid)
    expect_equal(unname(ours$nzero), unname(theirs$nzero))
  }
})

test_that("type.measure: the engine's errors under cv.glmnet's names", {
  skip_if_not_installed("glmnet")
  for (measure in c("default", "mse", "deviance", "mae")) {
    ours <- cv.morvane(problem$x, problem$y, foldid = foldid, type.measure = measure,
                       weights = problem$w, thresh = 1e-14, nthreads = 2)
    theirs <- glmnet::cv.glmnet(problem$x, problem$y, foldid = foldid, type.measure = measure,
                                weights = problem$w, lambda = ours$lambda, thresh = 1e-14)
    expect_identical(ours$name, theirs$name, label = measure)
    expect_equal(ours$cvm, theirs$cvm, tolerance = 1e-6, label = measure)
    expect_equal(ours$cvsd, theirs$cvsd, tolerance = 1e-6, label = measure)
  }
  mae <- cv.morvane(problem$x, problem$y, foldid = foldid, type.measure = "mae", nthreads = 2)
  mse <- cv.morvane(problem$x, problem$y, foldid = foldid, nthreads = 2)
  expect_false(isTRUE(all.equal(mae$cvm, mse$cvm)))
  expect_equal(dim(mae$fold.error), c(length(mae$lambda), 5L))
  expect_equal(cv.morvane(problem$x, problem$y, foldid = foldid, parallel = FALSE,
                          nthreads = 2)$cvm, mse$cvm)
})

# Ported cv.glmnet code reads these fields: the result carries every one
# cv.glmnet's does, and its glmnet.fit every one of glmnet's fit, with the
# same meaning.
test_that("a cross-validation carries cv.glmnet's fields", {
  skip_if_not_installed("glmnet")
  ours <- cv.morvane(problem$x, problem$y, foldid = foldid, thresh = 1e-14, nthreads = 2)
  theirs <- glmnet::cv.glmnet(problem$x, problem$y, foldid = foldid, lambda = ours$lambda,
                              thresh = 1e-14)
  expect_true(all(names(theirs) %in% names(ours)))
  expect_true(all(names(theirs$glmnet.fit) %in% names(ours$glmnet.fit)))
  expect_identical(ours$glmnet.fit, ours$morvane.fit)
  for (field in c("cvup", "cvlo"))
    expect_equal(ours[[field]], theirs[[field]], tolerance = 1e-6, label = field)
  expect_equal(ours$nzero, theirs$nzero)
  expect_equal(ours$index, theirs$index)
  fit <- ours$glmnet.fit
  for (field in c("nobs", "jerr", "offset", "dim"))
    expect_equal(fit[[field]], theirs$glmnet.fit[[field]], label = field)
  expect_equal(fit$nulldev, theirs$glmnet.fit$nulldev, tolerance = 1e-12)
  expect_equal(deviance(fit), deviance(theirs$glmnet.fit), tolerance = 1e-6)
})

test_that("the folds come from the seed, and any thread count gives the same bits", {
  one <- cv.morvane(problem$x, problem$y, nfolds = 4, seed = 7, nthreads = 1)
  three <- cv.morvane(problem$x, problem$y, nfolds = 4, seed = 7, nthreads = 3)
  expect_identical(one[c("cvm", "cvsd", "foldid")], three[c("cvm", "cvsd", "foldid")])
  expect_equal(sort(unique(one$foldid)), 1:4)
  other <- cv.morvane(problem$x, problem$y, nfolds = 4, seed = 8, nthreads = 1)
  expect_false(identical(one$foldid, other$foldid))
})

test_that("past working.memory the fits keep their bits; too little is refused by name", {
  # Columns of 40,000 rows take 320 kB: 1 MiB holds three of them, and the
  # rows' sweeps copy the others in parts.
  set.seed(21)
  x <- matrix(rnorm(40000 * 12), 40000, 12)
  y <- drop(x %*% rnorm(12)) + rnorm(40000)
  whole <- cv.morvane(x, y, nfolds = 3, nlambda = 20, type.gaussian = "naive")
  capped <- cv.morvane(x, y, nfolds = 3, nlambda = 20, type.gaussian = "naive",
                       working.memory = 1)
  expect_gt(max(whole$nzero), 3)
  expect_identical(capped[c("cvm", "cvsd")], whole[c("cvm", "cvsd")])
  without_call <- function(fit) unclass(fit)[names(fit) != "call"]
  expect_identical(without_call(capped$glmnet.fit), without_call(whole$glmnet.fit))
  # One column of 140,000 rows is more than 1 MiB.
  expect_error(morvane(x[rep_len(1:40000, 140000), 1:2], y[rep_len(1:40000, 140000)],
                       type.gaussian = "naive", working.memory = 1),
               "working.memory = 1048576 bytes \\(1 MiB\\) cannot hold the working set's copy \\(140000 rows x 1 columns")
})

test_that("the chosen penalties drive coef, predict and print", {
  cv <- cv.morvane(problem$x, problem$y, foldid = foldid, nthreads = 2)
  expect_equal(cv$lambda[cv$index[, 1]], c(cv$lambda.min, cv$lambda.1se))
  expect_equal(as.matrix(coef(cv)), as.matrix(coef(cv$glmnet.fit, s = cv$lambda.1se)))
  expect_equal(predict(cv, problem$x[1:3, ], s = "lambda.min"),
               predict(cv$glmnet.fit, problem$x[1:3, ], s = cv$lambda.min))
  expect_equal(as.matrix(coef(cv, s = 0.3)), as.matrix(coef(cv$glmnet.fit, s = 0.3)))
  exact <- coef(cv, s = 0.3, exact = TRUE, x = problem$x, y = problem$y)
  expect_equal(as.matrix(exact),
               as.matrix(coef(morvane(problem$x, problem$y,
                                      lambda = sort(c(0.3, cv$lambda), decreasing = TRUE)),
                              s = 0.3)))
  expect_error(coef(cv, s = "lambda.max"), "should be one of")
  expect_output(print(cv), "Mean-Squared Error")
})

# Every family's measures as cv.glmnet computes them, on the same folds and
# grid, with weights; the measure's name is cv.glmnet's. Cox is compared
# without weights: cv.glmnet's Cox deviance changes with their scale (w and
# 3·w give other errors), the engine's does not.
test_that("each family's type.measure agrees with cv.glmnet's on fixed folds", {
  skip_if_not_installed("glmnet")
  set.seed(11)
  n <- 150
  x <- matrix(rnorm(n * 5), n, 5)
  eta <- drop(x[, 1:3] %*% c(1, -0.8, 0.5))
  w <- runif(n, 0.5, 1.5)
  folds <- rep_len(1:5, n)
  responses <- list(
    binomial = factor(ifelse(runif(n) < plogis(eta), "b", "a")),
    poisson = rpois(n, exp(0.4 * eta)),
    multinomial = factor(apply(cbind(0, eta, -eta) + matrix(rnorm(3 * n), n), 1, which.max)),
    cox = survival::Surv(rexp(n, exp(0.5 * eta)), rbinom(n, 1, 0.8)))
  measures <- list(binomial = c("default", "deviance", "mse", "mae", "class", "auc"),
                   poisson = c("default", "deviance", "mse", "mae"),
                   multinomial = c("default", "deviance", "mse", "mae", "class"),
                   cox = c("default", "deviance", "C"))
  for (family in names(responses)) {
    for (measure in measures[[family]]) {
      label <- paste(family, measure)
      weights <- if (family != "cox") w
      ours <- cv.morvane(x, responses[[family]], family = family, weights = weights, foldid = folds,
                         type.measure = measure, thresh = 1e-14, nlambda = 30, nthreads = 2)
      theirs <- glmnet::cv.glmnet(x, responses[[family]], family = family, weights = weights,
                                  foldid = folds, type.measure = measure, thresh = 1e-14,
                                  lambda = ours$lambda)
      expect_identical(ours$name, theirs$name, label = label)
      expect_equal(ours$cvm, theirs$cvm, tolerance = 1e-5, label = label)
      expect_equal(ours$cvsd, theirs$cvsd, tolerance = 1e-5, label = label)
      expect_equal(ours$index, theirs$index, label = label)
    }
  }
})

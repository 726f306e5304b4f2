# A sparse x (Matrix's dgCMatrix, and what sparseMatrix() makes) in morvane(),
# cv.morvane() and predict(): the fits of the same matrix stored dense, read
# in place, other sparse classes converted once with a warning, and the same
# path as glmnet given the dgCMatrix.

sparse_problem <- function(n = 90, p = 30, seed = 7) {
  set.seed(seed)
  x <- matrix(rnorm(n * p), n, p) * (runif(n * p) < 0.12)
  x <- sweep(x, 2, seq(0.5, 4, length.out = p), "*")
  x[, 1] <- 0                       # an empty column
  x[, 2] <- 0
  x[5, 2] <- 2.5                    # one non-zero
  x[, 3] <- as.numeric(runif(n) < 0.3)   # non-zeros all equal, a third of the rows
  colnames(x) <- paste0("v", seq_len(p))
  y <- 1 + 1.5 * x[, 3] - x[, 4] + 0.7 * x[, 7] + rnorm(n, sd = 0.2)
  w <- runif(n, 0.3, 1.5)
  w[seq(1, n, by = 9)] <- 0         # rows of weight 0
  list(x = x, xs = Matrix::Matrix(x, sparse = TRUE), y = y, w = w)
}

problem <- sparse_problem()
p <- ncol(problem$x)
cases <- list(
  defaults = list(),
  weights = list(weights = problem$w),
  no_intercept = list(intercept = FALSE),
  not_standardised = list(standardize = FALSE),
  penalty_factors = list(penalty.factor = c(0, seq(0.5, 2, length.out = p - 1))),
  user_grid = list(lambda = exp(seq(log(0.5), log(0.005), length.out = 12))))

for (case in names(cases)) {
  test_that(paste("a dgCMatrix gives the dense fit and glmnet's sparse one:", case), {
    expect_s4_class(problem$xs, "dgCMatrix")
    args <- c(list(y = problem$y, thresh = 1e-13), cases[[case]])
    ours <- expect_silent(do.call(morvane, c(list(x = problem$xs), args)))
    dense <- do.call(morvane, c(list(x = problem$x), args))
    expect_equal(ours$lambda, dense$lambda, tolerance = 1e-13)
    expect_close(coef(ours), coef(dense), 1e-5)
    expect_equal(rownames(coef(ours)), c("(Intercept)", colnames(problem$x)))
    expect_true(all(ours$beta[1, ] == 0))
    s <- dense$lambda[length(dense$lambda) %/% 2]
    expect_identical(predict(dense, problem$xs, s = s), predict(dense, problem$x, s = s))

    skip_if_not_installed("glmnet")
    theirs <- do.call(glmnet::glmnet, c(list(x = problem$xs, maxit = 1e7), args))
    k <- min(length(ours$lambda), length(theirs$lambda))
    expect_equal(ours$lambda[seq_len(k)], theirs$lambda[seq_len(k)], tolerance = 1e-12)
    expect_close(coef(ours)[, seq_len(k)], coef(theirs)[, seq_len(k)], 1e-5)
  })
}

test_that("cv.morvane on a dgCMatrix is the dense cross-validation, and agrees with cv.glmnet", {
  folds <- rep_len(1:5, nrow(problem$x))
  ours <- cv.morvane(problem$xs, problem$y, foldid = folds, thresh = 1e-13)
  dense <- cv.morvane(problem$x, problem$y, foldid = folds, thresh = 1e-13)
  expect_equal(ours$cvm, dense$cvm, tolerance = 1e-5)
  expect_equal(ours$lambda.min, dense$lambda.min, tolerance = 1e-12)
  expect_equal(predict(ours, problem$xs[1:7, ]), predict(dense, problem$x[1:7, , drop = FALSE]),
               tolerance = 1e-6)
  skip_if_not_installed("glmnet")
  theirs <- glmnet::cv.glmnet(problem$xs, problem$y, foldid = folds, lambda = ours$lambda,
                              thresh = 1e-14, maxit = 1e7)
  expect_equal(ours$cvm, theirs$cvm, tolerance = 1e-5)
})

test_that("other sparse classes are converted once to a dgCMatrix, saying so", {
  reference <- morvane(problem$xs, problem$y, nlambda = 10)
  i <- problem$xs@i + 1L
  j <- rep(seq_len(p), diff(problem$xs@p))
  triplets <- Matrix::sparseMatrix(i = i, j = j, x = problem$xs@x, dims = dim(problem$x),
                                   dimnames = dimnames(problem$x),
                                   repr = "T")
  column_compressed <- Matrix::sparseMatrix(i = i, j = j, x = problem$xs@x,
                                            dims = dim(problem$x), dimnames = dimnames(problem$x))
  expect_s4_class(column_compressed, "dgCMatrix")
  expect_equal(coef(expect_silent(morvane(column_compressed, problem$y, nlambda = 10))),
               coef(reference))
  for (x in list(triplets, methods::as(problem$xs, "RsparseMatrix"))) {
    expect_warning(fit <- morvane(x, problem$y, nlambda = 10),
                   "x was converted once from d[gT].*Matrix to a dgCMatrix")
    expect_equal(coef(fit), coef(reference))
  }
  pattern <- Matrix::sparseMatrix(i = i, j = j, dims = dim(problem$x))   # an ngCMatrix
  expect_warning(fit <- morvane(pattern, problem$y, nlambda = 10), "from ngCMatrix")
  expect_equal(coef(fit), coef(morvane(as.matrix(pattern) * 1, problem$y, nlambda = 10)),
               tolerance = 1e-8)
})

# Every family and option on a sparse x fits as on the dense x, and
# predictions of every family on a sparse newx are the dense newx's.
test_that("a sparse x fits every family and option as dense; a sparse newx predicts every family", {
  set.seed(8)
  eta <- drop(problem$x[, c(3, 4, 7)] %*% c(1.5, -1, 0.7))
  responses <- list(
    binomial = as.numeric(runif(90) < plogis(eta)),
    poisson = rpois(90, exp(0.5 * eta)),
    multinomial = factor(apply(cbind(0, eta, -eta) + matrix(rnorm(270), 90), 1, which.max)),
    cox = survival::Surv(rexp(90, exp(eta)), rbinom(90, 1, 0.8)))
  grid <- exp(seq(log(0.2), log(0.02), length.out = 6))
  cases <- list(list(family = "poisson", y = responses$poisson), list(offset = rep(1, 90)),
                list(relax = TRUE), list(lower.limits = -1), list(upper.limits = 1),
                list(family = "multinomial", y = responses$multinomial),
                list(family = "cox", y = responses$cox))
  for (case in cases) {
    args <- utils::modifyList(list(y = problem$y, lambda = grid, thresh = 1e-12), case)
    sparse <- do.call(morvane, c(list(x = problem$xs), args))
    dense <- do.call(morvane, c(list(x = problem$x), args))
    expect_equal(coef(sparse), coef(dense), tolerance = 1e-6, label = names(case)[1])
  }
  newx <- problem$x[1:6, ]
  for (family in names(responses)) {
    fit <- morvane(problem$x, responses[[family]], family = family, weights = problem$w,
                   lambda = exp(seq(log(0.2), log(0.01), length.out = 8)), relax = TRUE)
    types <- c("link", "response", if (family %in% c("binomial", "multinomial")) "class")
    for (type in types)
      expect_identical(predict(fit, Matrix::Matrix(newx, sparse = TRUE), type = type, gamma = 0.5),
                       predict(fit, newx, type = type, gamma = 0.5), label = paste(family, type))
  }
})

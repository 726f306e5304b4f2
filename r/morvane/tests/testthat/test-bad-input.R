# Bad input: each case is refused before any native call, with an error that
# names the argument; R goes on afterwards.

problem <- make_problem(n = 30, p = 4)
x <- problem$x
y <- problem$y
with_na <- function(v, i = 2) { v[i] <- NA; v }
with_value <- function(v, value, i = 2) { v[i] <- value; v }

path_cases <- list(
  # argument, the call's arguments, a pattern of the message
  list("x", list(x = letters[1:30], y = y), "x must be a numeric matrix"),
  list("x", list(x = x > 0, y = y), "x must be a numeric matrix"),
  list("x", list(x = with_na(x), y = y), "x must not contain NA"),
  list("x", list(x = with_value(x, NaN), y = y), "x must not contain NA"),
  list("x", list(x = with_value(x, Inf), y = y), "x must not contain NA"),
  list("x", list(x = x[1, , drop = FALSE], y = y[1]), "x must have at least 2 rows"),
  list("x", list(x = x[0, ], y = y[0]), "x must have at least 2 rows"),
  list("x", list(x = x[, 0], y = y), "x must have at least one column"),
  list("x", list(x = data.frame(a = y, b = letters[1:30]), y = y), "non-numeric columns \\(b\\)"),
  list("y", list(x = x, y = y[-1]), "y must have length nrow\\(x\\) = 30, got 29"),
  list("y", list(x = x, y = as.character(y)), "y must be a numeric vector"),
  list("y", list(x = x, y = with_na(y)), "y must not contain NA"),
  list("y", list(x = x, y = with_value(y, -Inf)), "y must not contain NA"),
  list("weights", list(x = x, y = y, weights = rep(1, 29)), "weights must have length"),
  list("weights", list(x = x, y = y, weights = with_value(rep(1, 30), -1)), "weights must not be negative"),
  list("weights", list(x = x, y = y, weights = rep(0, 30)), "weights must not all be zero"),
  list("weights", list(x = x, y = y, weights = with_na(rep(1, 30))), "weights must not contain NA"),
  list("penalty.factor", list(x = x, y = y, penalty.factor = c(1, 1, 1)), "penalty.factor must have length ncol\\(x\\) = 4"),
  list("penalty.factor", list(x = x, y = y, penalty.factor = c(1, -1, 1, 1)), "penalty.factor must not be negative"),
  list("penalty.factor", list(x = x, y = y, penalty.factor = rep(0, 4)), "penalty.factor must not all be zero"),
  list("penalty.factor", list(x = x, y = y, penalty.factor = c(1, Inf, 1, 1)), "penalty.factor must not contain"),
  list("lambda", list(x = x, y = y, lambda = c(0.1, 0.2)), "lambda must be strictly decreasing"),
  list("lambda", list(x = x, y = y, lambda = c(0.2, 0.2)), "lambda must be strictly decreasing"),
  list("lambda", list(x = x, y = y, lambda = c(0.2, -0.1)), "lambda must not be negative"),
  list("lambda", list(x = x, y = y, lambda = c(0.2, NaN)), "lambda must not contain"),
  list("lambda", list(x = x, y = y, lambda = numeric(0)), "lambda must be NULL or a non-empty"),
  list("lambda", list(x = x, y = y, lambda = "0.1"), "lambda must be NULL or a non-empty"),
  list("nlambda", list(x = x, y = y, nlambda = 0), "nlambda must be a whole number"),
  list("nlambda", list(x = x, y = y, nlambda = 2.5), "nlambda must be a whole number"),
  list("nlambda", list(x = x, y = y, nlambda = c(10, 20)), "nlambda must be one number"),
  list("lambda.min.ratio", list(x = x, y = y, lambda.min.ratio = 1), "lambda.min.ratio must be a finite number in \\(0, 1\\)"),
  list("lambda.min.ratio", list(x = x, y = y, lambda.min.ratio = 0), "lambda.min.ratio must be"),
  list("standardize", list(x = x, y = y, standardize = NA), "standardize must be TRUE or FALSE"),
  list("intercept", list(x = x, y = y, intercept = "yes"), "intercept must be TRUE or FALSE"),
  list("thresh", list(x = x, y = y, thresh = 0), "thresh must be a finite number"),
  list("thresh", list(x = x, y = y, thresh = NA_real_), "thresh must be one number"),
  list("maxit", list(x = x, y = y, maxit = 0), "maxit must be a whole number"),
  list("dfmax", list(x = x, y = y, dfmax = -1), "dfmax must be a whole number"),
  list("alpha", list(x = x, y = y, alpha = 0.5), "alpha is only supported as 1"),
  list("family", list(x = x, y = y, family = "binomial"), "family is only supported as \"gaussian\""),
  list("exclude", list(x = x, y = y, exclude = 1), "exclude is not an argument of morvane"))

if (requireNamespace("Matrix", quietly = TRUE))
  path_cases <- c(path_cases, list(
    list("x", list(x = Matrix::Matrix(x, sparse = TRUE), y = y), "x is a sparse or Matrix-package object")))

for (case in path_cases) {
  test_that(sprintf("morvane refuses bad %s: %s", case[[1]], case[[3]]), {
    expect_error(do.call(morvane, case[[2]]), case[[3]])
    expect_error(do.call(cv.morvane, c(case[[2]], list(nfolds = 3))), case[[3]])
  })
}

cv_cases <- list(
  list(list(nfolds = 2), "nfolds must be a whole number in \\[3, 30\\]"),
  list(list(nfolds = 31), "nfolds must be a whole number in \\[3, 30\\]"),
  list(list(nfolds = NA), "nfolds must be one number"),
  list(list(foldid = rep(1:2, 15)), "foldid must use 3 to nrow\\(x\\) = 30 folds, got 2"),
  list(list(foldid = rep(1:3, 9)), "foldid must be a numeric vector of length nrow\\(x\\) = 30"),
  list(list(foldid = rep(c(1, 2, 4), 10)), "foldid must use every fold from 1 to 4; missing: 3"),
  list(list(foldid = rep(c(0, 1, 2), 10)), "foldid must hold whole numbers"),
  list(list(foldid = rep(c(1.5, 2, 3), 10)), "foldid must hold whole numbers"),
  list(list(foldid = with_na(rep(1:3, 10))), "foldid must not contain NA"),
  list(list(seed = -1), "seed must be a whole number"),
  list(list(seed = "a"), "seed must be one number"),
  list(list(nthreads = 0), "nthreads must be a whole number"),
  list(list(foldid = rep(1:3, 10), weights = rep(c(1, 0, 0), 10)),
       "weights are zero on every training row of fold 1"))

for (case in cv_cases) {
  test_that(sprintf("cv.morvane refuses %s", case[[2]]), {
    expect_error(do.call(cv.morvane, c(list(x = x, y = y), case[[1]])), case[[2]])
  })
}

fit <- morvane(x, y, nlambda = 10)
method_cases <- list(
  list(function() coef(fit, s = -1), "s must not be negative"),
  list(function() coef(fit, s = NA), "s must be a numeric vector|s must not contain"),
  list(function() coef(fit, s = "min"), "s must be a numeric vector"),
  list(function() predict(fit, x[, 1:3]), "newx must have 4 columns"),
  list(function() predict(fit, with_na(x)), "newx must not contain NA"),
  list(function() predict(fit, x, type = "class"), "should be one of"),
  list(function() plot(fit, xvar = "norm1"), "should be one of"))

for (case in method_cases) {
  test_that(sprintf("the methods refuse: %s", case[[2]]), {
    expect_error(case[[1]](), case[[2]])
  })
}

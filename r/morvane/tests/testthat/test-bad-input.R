# Bad input: each case stops with an error that names the argument as R
# knows it (1-based positions), whether R's conversion or the engine's value
# checks refused it; R goes on afterwards.

problem <- make_problem(n = 30, p = 4)
x <- problem$x
y <- problem$y
with_na <- function(v, i = 2) { v[i] <- NA; v }
with_value <- function(v, value, i = 2) { v[i] <- value; v }

path_cases <- list(
  # the call's arguments, a pattern of the message
  list(list(x = letters[1:30], y = y), "x must be a numeric matrix"),
  list(list(x = x > 0, y = y), "x must be a numeric matrix"),
  list(list(x = with_na(x), y = y), "x\\[2, 1\\] = -?nan is not finite"),
  list(list(x = with_value(x, Inf, 35), y = y), "x\\[5, 2\\] = inf is not finite"),
  list(list(x = x[1, , drop = FALSE], y = y[1]), "nrow\\(x\\) = 1: need at least 2 rows"),
  list(list(x = x[0, ], y = y[0]), "nrow\\(x\\) = 0: need at least 2 rows"),
  list(list(x = x[, 0], y = y), "ncol\\(x\\) = 0: need at least 1 column"),
  list(list(x = data.frame(a = y, b = letters[1:30]), y = y), "non-numeric columns \\(b\\)"),
  list(list(x = x, y = y[-1]), "y must have length nrow\\(x\\) = 30, got 29"),
  list(list(x = x, y = cbind(y, y)), "y must be a numeric vector"),
  list(list(x = x, y = as.character(y)), "y must be a numeric vector"),
  list(list(x = x, y = with_na(y)), "y\\[2\\] = -?nan is not finite"),
  list(list(x = x, y = with_value(y, -Inf)), "y\\[2\\] = -inf is not finite"),
  list(list(x = x, y = y, weights = rep(1, 29)), "weights must have length nrow\\(x\\) = 30, got 29"),
  list(list(x = x, y = y, weights = with_value(rep(1, 30), -1)), "weights\\[2\\] = -1 is negative"),
  list(list(x = x, y = y, weights = rep(0, 30)), "weights are all zero"),
  list(list(x = x, y = y, weights = with_na(rep(1, 30))), "weights\\[2\\] = -?nan is not finite"),
  list(list(x = x, y = y, penalty.factor = c(1, 1, 1)), "penalty.factor must have length ncol\\(x\\) = 4, got 3"),
  list(list(x = x, y = y, penalty.factor = c(1, -1, 1, 1)), "penalty.factor\\[2\\] = -1 is negative"),
  list(list(x = x, y = y, penalty.factor = rep(0, 4)), "penalty.factor are all zero"),
  list(list(x = x, y = y, penalty.factor = c(1, Inf, 1, 1)), "penalty.factor\\[2\\] = inf is not finite"),
  list(list(x = x, y = y, lambda = c(0.1, 0.2)), "lambda\\[2\\] = 0.2[0-9]* does not decrease from the penalty before it"),
  list(list(x = x, y = y, lambda = c(0.2, 0.2)), "lambda\\[2\\] = 0.2[0-9]* does not decrease"),
  list(list(x = x, y = y, lambda = c(0.2, -0.1)), "lambda\\[2\\] = -0.1[0-9]* is negative"),
  list(list(x = x, y = y, lambda = c(0.2, NaN)), "lambda\\[2\\] = -?nan is not finite"),
  list(list(x = x, y = y, lambda = numeric(0)), "lambda must be NULL or a non-empty"),
  list(list(x = x, y = y, lambda = "0.1"), "lambda must be NULL or a numeric vector"),
  list(list(x = x, y = y, nlambda = 0), "nlambda = 0: need a grid of 1"),
  list(list(x = x, y = y, nlambda = 2.5), "nlambda must be a whole number, got 2.5"),
  list(list(x = x, y = y, nlambda = c(10, 20)), "nlambda must be one number"),
  list(list(x = x, y = y, lambda.min.ratio = 1), "lambda.min.ratio = 1: need 0 \\(glmnet's choice"),
  list(list(x = x, y = y, lambda.min.ratio = -0.5), "lambda.min.ratio = -0.5: need"),
  list(list(x = x, y = y, standardize = NA), "standardize must be TRUE or FALSE"),
  list(list(x = x, y = y, intercept = "yes"), "intercept must be TRUE or FALSE"),
  list(list(x = x, y = y, thresh = 0), "thresh = 0: need a finite tolerance > 0"),
  list(list(x = x, y = y, thresh = NA_real_), "thresh = -?nan: need a finite tolerance"),
  list(list(x = x, y = y, maxit = 0), "maxit = 0: need at least 1 sweep"),
  list(list(x = x, y = y, maxit = NA), "maxit must be one number"),
  list(list(x = x, y = y, alpha = 1.5), "alpha = 1.5"),
  list(list(x = x, y = y, family = "mgaussian"), "should be one of"),
  list(list(x = x, y = y, family = stats::quasipoisson()), "family = quasipoisson\\(link = \"log\"\\) is not available"),
  list(list(x = x, y = y, family = stats::binomial(link = "probit")), "family = binomial\\(link = \"probit\"\\) is not available"),
  list(list(x = x, y = y, family = "binomial"), "y\\[1\\] = [0-9.]+: the binomial family needs y in \\[0, 1\\]"),
  list(list(x = x, y = rep(c("a", "b", "c"), 10), family = "binomial"), "y has 3 classes \\(a, b, c\\): the binomial family needs 2"),
  list(list(x = x, y = cbind(1:30, 1), family = "binomial", weights = rep(1, 29)), "weights must have length nrow\\(y\\) = 30, got 29"),
  list(list(x = x, y = -y, family = "poisson"), "y\\[1\\] = -[0-9.]+: the poisson family needs counts y >= 0"),
  list(list(x = x, y = rep(1:3, 10), family = "multinomial", type.multinomial = "grouped"), "type.multinomial asks the multinomial's grouped penalty"),
  list(list(x = x, y = c(rep(1:2, 14), 3, 3)[-30], family = "multinomial"), "y must have length nrow\\(x\\) = 30, got 29"),
  list(list(x = x, y = c(rep(1:2, 14), 3, 4), family = "multinomial"), "y has class [23] on 1 rows of positive weight: every class needs at least 2"),
  list(list(x = x, y = cbind(y, y), family = "multinomial"), "y must be a factor or a vector of classes for the multinomial family"),
  list(list(x = x, y = abs(y), family = "cox"), "y must be a Surv\\(time, status\\)"),
  list(list(x = x, y = survival::Surv(rep(0, 30), abs(y) + 1, rep(1, 30)), family = "cox"), "y is a Surv of type \"counting\": only right-censored times"),
  list(list(x = x, y = survival::Surv(abs(y) + 1, rep(0, 30)), family = "cox"), "y's status has no event on a row of positive weight"),
  list(list(x = x, y = survival::Surv(c(0, abs(y[-1])), rep(1, 30)), family = "cox"), "y\\[1\\] = 0: the cox family needs survival times > 0"),
  list(list(x = x, y = y, offset = rep(0, 29)), "offset must have length nrow\\(x\\) = 30, got 29"),
  list(list(x = x, y = y, offset = with_value(rep(0, 30), Inf)), "offset\\[2\\] = inf is not finite"),
  list(list(x = x, y = y, exclude = 5), "exclude\\[1\\] = 4: need a column below p = 4"),
  list(list(x = x, y = y, exclude = 1.5), "exclude must hold whole column numbers"),
  list(list(x = x, y = y, lower.limits = 0.5), "lower.limits\\[1\\] = 0.5: need a limit <= 0"),
  list(list(x = x, y = y, upper.limits = c(1, -1, 1, 1)), "upper.limits\\[2\\] = -1: need a limit >= 0"),
  list(list(x = x, y = y, lower.limits = c(-1, -1)), "lower.limits must have length ncol\\(x\\) = 4, got 2"),
  list(list(x = x, y = y, ties = "exact"), "should be one of"),
  list(list(x = x, y = y, relax = NA), "relax must be TRUE or FALSE"),
  list(list(x = x, y = y, working.memory = -1), "working.memory = -1: need 0 \\(the memory available\\)"),
  list(list(x = x, y = y, working.memory = 0.5), "working.memory must be a whole number, got 0.5"),
  list(list(x = x, y = y, working.memory = 2^50), "working.memory = 1125899906842624 MiB does not fit a 64-bit count of bytes"),
  list(list(x = Matrix::Matrix(x, sparse = FALSE), y = y), "x is a dense Matrix-package object"))

for (case in path_cases) {
  test_that(sprintf("morvane and cv.morvane refuse: %s", case[[2]]), {
    expect_error(do.call(morvane, case[[1]]), case[[2]])
    expect_error(do.call(cv.morvane, c(case[[1]], list(nfolds = 3))), case[[2]])
  })
}

test_that("an argument neither function has names the function it went to", {
  expect_error(morvane(x, y, pmax = 3), "pmax is not an argument of morvane\\(\\)")
  expect_error(cv.morvane(x, y, type.logistic = "modified.Newton"),
               "type.logistic is not an argument of cv.morvane\\(\\) or morvane\\(\\)")
})

cv_cases <- list(
  list(list(nfolds = 2), "nfolds = 2: need 3 … n folds \\(n = 30\\)"),
  list(list(nfolds = 31), "nfolds = 31: need 3 … n folds \\(n = 30\\)"),
  list(list(nfolds = NA_real_), "nfolds must be a whole number, got NA"),
  list(list(foldid = rep(1:2, 15)), "foldid use 2 folds: need at least 3"),
  list(list(foldid = rep(1:3, 9)), "foldid must have length nrow\\(x\\) = 30, got 27"),
  list(list(foldid = rep(c(1, 2, 4), 10)), "foldid leave fold 3 without rows"),
  list(list(foldid = rep(c(1.5, 2, 3), 10)), "foldid must hold whole fold numbers .*foldid\\[1\\] is 1.5"),
  list(list(foldid = with_na(rep(1:3, 10))), "foldid must hold whole fold numbers .*foldid\\[2\\] is NA"),
  list(list(foldid = factor(rep(1:3, 10))), "foldid must be a numeric vector of fold numbers.*got factor"),
  list(list(foldid = as.Date("2024-01-01") + rep(0:2, 10)), "foldid must be a numeric vector of fold numbers.*got Date"),
  list(list(seed = -1), "seed must be a whole number >= 0"),
  list(list(seed = "a"), "seed must be one number"),
  list(list(nthreads = -1), "nthreads = -1: need 0 \\(all CPUs\\) or a count >= 1"),
  list(list(foldid = rep(1:3, 10), weights = rep(c(1, 0, 0), 10)),
       "weights are zero on every training row of fold 1"),
  list(list(type.measure = "auc"), "type.measure = 5 \\(AUC\\) is not a measure of this family"),
  list(list(type.measure = "class"), "type.measure = 4 \\(CLASS\\) is not a measure of this family"),
  list(list(type.measure = "C"), "type.measure = 6 \\(C\\) is not a measure of this family"),
  list(list(relax = TRUE), "relax = TRUE is not available in cv.morvane\\(\\)"),
  list(list(type.measure = "rmse"), "should be one of"),
  list(list(parallel = TRUE), "parallel = TRUE is not needed: the folds already run on all cores; nthreads"),
  list(list(parallel = NA), "parallel must be TRUE or FALSE"))

for (case in cv_cases) {
  test_that(sprintf("cv.morvane refuses: %s", case[[2]]), {
    expect_error(do.call(cv.morvane, c(list(x = x, y = y), case[[1]])), case[[2]])
  })
}

fit <- morvane(x, y, nlambda = 10)
method_cases <- list(
  list(function() coef(fit, s = -1), "s\\[1\\] = -1: need a finite penalty >= 0"),
  list(function() coef(fit, s = c(0.1, NA_real_)), "s\\[2\\] = -?nan: need a finite penalty"),
  list(function() coef(fit, s = "min"), "s must be a numeric vector of penalties"),
  list(function() coef(fit, s = 0.1234, exact = TRUE),
       "exact = TRUE refits the model at s, so the data of the fit must be passed again: supply x and y"),
  list(function() coef(morvane(x, y, weights = problem$w, nlambda = 10), s = 0.1234, exact = TRUE, x = x, y = y),
       "supply weights as in the call"),
  list(function() coef(fit, s = 0.1234, exact = NA), "exact must be TRUE or FALSE"),
  list(function() predict(fit, x[, 1:3]), "newx must have 4 columns \\(as x had\\), got 3"),
  list(function() predict(fit, letters), "newx must be a numeric matrix"),
  list(function() predict(fit, x, type = "class"), "type = MORVANE_PREDICT_CLASS: only the binomial and multinomial"),
  list(function() predict(fit, x, type = "probability"), "should be one of"),
  list(function() predict(fit, x, gamma = 0.5), "gamma blends relaxed fits: fit with relax = TRUE"),
  list(function() predict(morvane(x, y, relax = TRUE, nlambda = 5), x, gamma = 2), "gamma = 2: need a blend in \\[0, 1\\]"),
  list(function() predict(morvane(x, y, offset = rep(1, 30), nlambda = 5), x), "newoffset is needed: the fit was made with an offset"),
  list(function() predict(morvane(x, y, offset = rep(1, 30), nlambda = 5), x, newoffset = 1), "newoffset must have length nrow\\(newx\\) = 30, got 1"),
  list(function() plot(fit, xvar = "norm1"), "should be one of"))

for (case in method_cases) {
  test_that(sprintf("the methods refuse: %s", case[[2]]), {
    expect_error(case[[1]](), case[[2]])
  })
}

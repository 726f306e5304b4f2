# cv.morvane(): K-fold cross-validation of a morvane() path by the engine, as
# cv.glmnet does it, and the methods of its result.

# The names cv.glmnet gives its measures; the deviance's is the family's.
measure_name <- function(measure, family) {
  if (measure == "deviance")
    return(c(gaussian = "Mean-squared Error", binomial = "Binomial Deviance",
             poisson = "Poisson Deviance", multinomial = "Multinomial Deviance",
             cox = "Partial Likelihood Deviance")[[family]])
  c(mse = "Mean-Squared Error", mae = "Mean Absolute Error", class = "Misclassification Error",
    auc = "AUC", C = "C-index")[[measure]]
}

cv.morvane <- function(x, y, weights = NULL,
                       type.measure = c("default", "mse", "deviance", "class", "auc", "mae", "C"),
                       nfolds = 10, foldid = NULL, parallel = FALSE, seed = 0, nthreads = NULL,
                       ...) {
  type.measure <- match.arg(type.measure)
  if (flag(parallel, "parallel"))
    fail("parallel", paste("= TRUE is not needed: the folds already run on all cores;",
                           "nthreads sets how many threads fit them"))
  if (isTRUE(list(...)$relax))
    fail("relax", paste("= TRUE is not available in cv.morvane(): the engine cross-validates",
                        "the penalised fits only; fit the relaxed path with morvane(relax = TRUE)"))
  problem <- path_problem(x, y, weights = weights, ..., caller = "cv.morvane() or morvane()")
  cv_options <- list(nfolds = scalar(nfolds, "nfolds"), foldid = fold_ids(foldid),
                     seed = scalar(seed, "seed"), nthreads = scalar(nthreads, "nthreads"),
                     type.measure = type.measure)
  result <- engine_cv(problem, cv_options)
  measure <- if (type.measure == "default") result$measure else type.measure
  fit <- new_morvane(result$path, problem, match.call())
  structure(list(
    lambda = fit$lambda,
    cvm = result$cvm,
    cvsd = result$cvsd,
    cvup = result$cvm + result$cvsd,
    cvlo = result$cvm - result$cvsd,
    nzero = stats::setNames(fit$df, fit_names(length(fit$lambda))),
    call = fit$call,
    name = stats::setNames(measure_name(measure, problem$family), measure),
    glmnet.fit = fit,
    morvane.fit = fit,
    lambda.min = result$lambda_min,
    lambda.1se = result$lambda_1se,
    index = matrix(c(result$index_min, result$index_1se), 2L, 1L,
                   dimnames = list(c("min", "1se"), "Lambda")),
    foldid = result$foldid,
    fold.error = result$fold_error), class = "cv.morvane")
}

# s = "lambda.1se" (the default), "lambda.min" or numeric penalties.
cv_penalty <- function(object, s) {
  if (is.character(s)) {
    s <- match.arg(s, c("lambda.1se", "lambda.min"))
    return(object[[s]])
  }
  s
}

coef.cv.morvane <- function(object, s = c("lambda.1se", "lambda.min"), ...) {
  coef(object$glmnet.fit, s = cv_penalty(object, s), ...)
}

predict.cv.morvane <- function(object, newx, s = c("lambda.1se", "lambda.min"), ...) {
  predict(object$glmnet.fit, newx, s = cv_penalty(object, s), ...)
}

print.cv.morvane <- function(x, digits = max(3, getOption("digits") - 3), ...) {
  cat("\nCall: ", deparse(x$call), "\n\n")
  cat("Measure:", x$name, "\n\n")
  i <- x$index[, 1]
  table <- data.frame(Lambda = signif(x$lambda[i], digits), Index = i,
                      Measure = signif(x$cvm[i], digits), SE = signif(x$cvsd[i], digits),
                      Nonzero = x$nzero[i], row.names = c("min", "1se"))
  print(table, ...)
  invisible(x)
}

# The cross-validation curve as plot.cv.glmnet draws it: red dots at the mean
# held-out error, grey bars of one standard error, dotted lines at lambda.min
# and lambda.1se, and the number of non-zero coefficients on the top axis.
plot.cv.morvane <- function(x, sign.lambda = 1, ...) {
  index <- sign.lambda * log(x$lambda)
  xlab <- if (sign.lambda < 0) expression(-Log(lambda)) else expression(Log(lambda))
  plot(index, x$cvm, ylim = range(x$cvup, x$cvlo), type = "n", xlab = xlab,
       ylab = x$name, ...)
  segments(index, x$cvlo, index, x$cvup, col = "darkgrey")
  bar <- 0.01 * diff(range(index))
  segments(index - bar, x$cvup, index + bar, x$cvup, col = "darkgrey")
  segments(index - bar, x$cvlo, index + bar, x$cvlo, col = "darkgrey")
  points(index, x$cvm, pch = 20, col = "red")
  axis(3, at = index, labels = x$nzero, tick = FALSE, line = 0)
  abline(v = sign.lambda * log(c(x$lambda.min, x$lambda.1se)), lty = 3)
  invisible(x)
}

# cv.morvane(): K-fold cross-validation of a morvane() path by the engine, as
# cv.glmnet does it, and the methods of its result.

cv.morvane <- function(x, y, weights = NULL, nfolds = 10, foldid = NULL, seed = 0,
                       nthreads = NULL, ...) {
  problem <- forward_problem(environment(), c("x", "y", "weights"))
  n <- nrow(problem$x)
  if (is.null(foldid)) {
    nfolds <- check_count(nfolds, "nfolds", 3, n)
  } else {
    foldid <- check_foldid(foldid, n)
    nfolds <- max(foldid)
    check_fold_weights(problem$options$weights, foldid)
  }
  cv_options <- list(
    n_folds = nfolds,
    foldid = if (is.null(foldid)) NULL else foldid - 1L,
    seed = check_count(seed, "seed", 0, 2^53),
    n_threads = if (is.null(nthreads)) 0 else check_count(nthreads, "nthreads", 1, 1024))
  result <- engine_cv(problem$x, problem$y, problem$options, cv_options)
  new_cv_morvane(result, new_morvane(result$path, problem$names, match.call()))
}

# Every fold needs training rows of positive weight.
check_fold_weights <- function(weights, foldid) {
  if (is.null(weights)) return(invisible())
  for (k in seq_len(max(foldid)))
    if (all(weights[foldid != k] == 0))
      fail("weights", sprintf("are zero on every training row of fold %d (foldid != %d)", k, k))
}

new_cv_morvane <- function(result, fit) {
  structure(list(
    lambda = fit$lambda,
    cvm = result$cvm,
    cvsd = result$cvsd,
    cvup = result$cvm + result$cvsd,
    cvlo = result$cvm - result$cvsd,
    nzero = stats::setNames(fit$df, names(fit$a0)),
    call = fit$call,
    name = c(mse = "Mean-Squared Error"),
    morvane.fit = fit,
    lambda.min = result$lambda_min,
    lambda.1se = result$lambda_1se,
    index = matrix(c(result$index_min, result$index_1se), 2L, 1L,
                   dimnames = list(c("min", "1se"), "Lambda")),
    foldid = result$foldid), class = "cv.morvane")
}

# s = "lambda.1se" (the default), "lambda.min" or numeric penalties.
cv_penalty <- function(object, s) {
  if (is.character(s)) {
    s <- match.arg(s, c("lambda.1se", "lambda.min"))
    return(object[[s]])
  }
  check_s(s)
}

coef.cv.morvane <- function(object, s = c("lambda.1se", "lambda.min"), ...) {
  coef(object$morvane.fit, s = cv_penalty(object, s), ...)
}

predict.cv.morvane <- function(object, newx, s = c("lambda.1se", "lambda.min"), ...) {
  predict(object$morvane.fit, newx, s = cv_penalty(object, s), ...)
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
  xlab <- if (sign.lambda < 0) "-Log(\u03bb)" else "Log(\u03bb)"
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

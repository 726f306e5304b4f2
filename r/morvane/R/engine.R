# Calls into the path engine. The arguments arrive checked; this file only
# names them as the engine's options and turns a cancelled call into R's
# interrupt.

engine_options <- function(weights, penalty.factor, lambda, nlambda, lambda.min.ratio,
                           standardize, intercept, thresh, maxit, dfmax) {
  list(weights = weights, penalty_factor = penalty.factor, lambda = lambda,
       n_lambdas = nlambda,
       lambda_min_ratio = lambda.min.ratio, standardize = standardize,
       intercept = intercept, tol = thresh, max_sweeps = maxit, max_nonzero = dfmax,
       raise_interrupt_at = interrupt_test_hook())
}

# The tests set options(morvane.raise_interrupt_at = k) to have the progress
# callback raise SIGINT after k penalties, as a Ctrl-C would.
interrupt_test_hook <- function() {
  as.double(getOption("morvane.raise_interrupt_at", -1))
}

# The engine stopped at an interrupt and freed everything: hand it to R.
signal_interrupt <- function() {
  stop(structure(class = c("interrupt", "condition"),
                 list(message = "morvane: interrupted", call = NULL)))
}

engine_path <- function(x, y, options) {
  result <- .Call(C_lasso_path, x, y, options)
  if (is.null(result)) signal_interrupt()
  result
}

engine_cv <- function(x, y, options, cv_options) {
  result <- .Call(C_cv_lasso, x, y, options, cv_options)
  if (is.null(result)) signal_interrupt()
  result
}

engine_coef <- function(path, s) .Call(C_path_coef, path, as.double(s))

engine_predict <- function(path, newx, s) .Call(C_path_predict, path, newx, as.double(s))

# morvane(): glmnet's gaussian lasso through the path engine, and the methods
# of its fits.

variable_names <- function(x) {
  if (is.null(colnames(x))) paste0("V", seq_len(ncol(x))) else colnames(x)
}

# Calls morvane_problem() from the frame `env` of morvane() or cv.morvane()
# with the arguments named in `formal_names` that the caller supplied and
# the frame's `...`: the caller's promises are passed on as they are, so each
# argument is evaluated once, where the caller wrote it.
forward_problem <- function(env, formal_names) {
  supplied <- Filter(function(name) !eval(call("missing", as.name(name)), env), formal_names)
  args <- c(lapply(stats::setNames(nm = supplied), as.name), as.name("..."))
  eval(as.call(c(morvane_problem, args)), env)
}

# The documented interface; morvane_problem() checks its arguments.
morvane <- function(x, y, weights = NULL, penalty.factor = rep(1, ncol(x)), lambda = NULL,
                    nlambda = 100, lambda.min.ratio = ifelse(nobs < nvars, 1e-2, 1e-4),
                    standardize = TRUE, intercept = TRUE, thresh = 1e-7, maxit = 1e5,
                    dfmax = nvars + 1, ...) {
  problem <- forward_problem(environment(), setdiff(names(formals(morvane)), "..."))
  new_morvane(engine_path(problem$x, problem$y, problem$options), problem$names, match.call())
}

# The checked problem of a morvane() call: x as a double matrix, y, and the
# engine's options. morvane() and cv.morvane() hand their arguments to this
# function, whose defaults are morvane()'s (set below): nobs and nvars in
# them are bound here once x is checked.
morvane_problem <- function() {
  x <- check_design(x)
  nobs <- nrow(x)
  nvars <- ncol(x)
  y <- check_vector(y, "y", nobs, "nrow(x)")
  options <- engine_options(
    weights = check_weights(weights, nobs),
    penalty.factor = check_penalty_factor(penalty.factor, nvars),
    lambda = check_lambda(lambda),
    nlambda = check_count(nlambda, "nlambda", 1, .Machine$integer.max),
    lambda.min.ratio = check_real(lambda.min.ratio, "lambda.min.ratio", 0, 1),
    standardize = check_flag(standardize, "standardize"),
    intercept = check_flag(intercept, "intercept"),
    thresh = check_real(thresh, "thresh", 0, Inf),
    maxit = check_count(maxit, "maxit"),
    dfmax = check_count(dfmax, "dfmax", 0))
  check_extra_arguments(list(...))
  list(x = x, y = y, options = options, names = variable_names(x))
}

formals(morvane_problem) <- formals(morvane)

# morvane()'s defaults name nobs and nvars, which exist only inside
# morvane_problem().
utils::globalVariables(c("nobs", "nvars"))

fit_names <- function(k) paste0("s", seq_len(k) - 1L)

# A "morvane" object from the engine's path list.
new_morvane <- function(path, names, call) {
  k <- length(path$lambda)
  snames <- fit_names(k)
  structure(list(
    a0 = stats::setNames(path$a0, snames),
    beta = coefficient_matrix(path, names, snames),
    df = as.integer(path$df),
    dim = c(length(names), k),
    lambda = path$lambda,
    dev.ratio = path$dev_ratio,
    nulldev = path$null_deviance,
    npasses = sum(path$sweeps),
    sweeps = path$sweeps,
    gap = path$gap,
    kkt = path$kkt,
    converged = path$converged,
    lambda.max = path$lambda_max,
    offset = FALSE,
    call = call,
    path = path), class = "morvane")
}

has_matrix_package <- function() requireNamespace("Matrix", quietly = TRUE)

# The path's coefficients (stored column by column, as a dgCMatrix stores
# them) as a dgCMatrix when the Matrix package is there, else dense.
coefficient_matrix <- function(path, names, snames) {
  dims <- c(length(names), length(snames))
  if (has_matrix_package())
    return(Matrix::sparseMatrix(i = path$coef_index, p = as.integer(path$coef_start),
                                x = path$coef_value, dims = dims, index1 = FALSE,
                                dimnames = list(names, snames)))
  beta <- matrix(0, dims[1], dims[2], dimnames = list(names, snames))
  fit_of_value <- rep(seq_len(dims[2]), diff(path$coef_start))
  beta[cbind(path$coef_index + 1L, fit_of_value)] <- path$coef_value
  beta
}

# Intercept row over the coefficients, sparse when Matrix is there.
with_intercept <- function(a0, beta, names, snames) {
  out <- rbind(a0, as.matrix(beta))
  dimnames(out) <- list(c("(Intercept)", names), snames)
  if (has_matrix_package()) Matrix::Matrix(out, sparse = TRUE) else out
}

# Coefficients at the fitted penalties (s = NULL) or, interpolated by the
# engine as glmnet does, at the penalties s.
coef.morvane <- function(object, s = NULL, ...) {
  names <- rownames(object$beta)
  if (is.null(s)) return(with_intercept(object$a0, object$beta, names, colnames(object$beta)))
  s <- check_s(s)
  at <- engine_coef(object$path, s)
  with_intercept(at$a0, at$beta, names, paste0("s", seq_along(s)))
}

predict.morvane <- function(object, newx, s = NULL,
                            type = c("link", "response", "coefficients", "nonzero"), ...) {
  type <- match.arg(type)
  if (type == "coefficients") return(coef(object, s = s))
  if (type == "nonzero") return(nonzero_coefficients(coef(object, s = s)))
  if (missing(newx)) fail("newx", sprintf("is needed for type = \"%s\"", type))
  newx <- check_design(newx, "newx", least_rows = 1L)
  if (ncol(newx) != object$dim[1])
    fail("newx", sprintf("must have %d columns (as x had), got %d", object$dim[1], ncol(newx)))
  if (is.null(s)) {
    s <- object$lambda
    snames <- colnames(object$beta)
  } else {
    s <- check_s(s)
    snames <- paste0("s", seq_along(s))
  }
  out <- engine_predict(object$path, newx, s)
  dimnames(out) <- list(rownames(newx), snames)
  out
}

# The variables with a non-zero coefficient, one vector per penalty.
nonzero_coefficients <- function(coefficients) {
  beta <- as.matrix(coefficients)[-1L, , drop = FALSE]
  lapply(stats::setNames(seq_len(ncol(beta)), colnames(beta)),
         function(j) which(beta[, j] != 0))
}

print.morvane <- function(x, digits = max(3, getOption("digits") - 3), ...) {
  cat("\nCall: ", deparse(x$call), "\n\n")
  table <- data.frame(Df = x$df, `%Dev` = round(x$dev.ratio * 100, 2),
                      Lambda = signif(x$lambda, digits), check.names = FALSE)
  print(table, ...)
  not_converged <- sum(!x$converged)
  if (not_converged)
    cat(sprintf("\n%d fit(s) reached maxit sweeps before converging\n", not_converged))
  invisible(x)
}

# Coefficient paths against log(lambda), the L1 norm or the deviance ratio,
# with the number of non-zero coefficients on the top axis, as plot.glmnet.
plot.morvane <- function(x, xvar = c("lambda", "norm", "dev"), label = FALSE, ...) {
  xvar <- match.arg(xvar)
  beta <- as.matrix(x$beta)
  index <- switch(xvar, lambda = log(x$lambda), norm = colSums(abs(beta)), dev = x$dev.ratio)
  xlab <- switch(xvar, lambda = "Log Lambda", norm = "L1 Norm", dev = "Fraction Deviance Explained")
  active <- which(rowSums(beta != 0) > 0)
  colours <- grDevices::hcl.colors(max(length(active), 1L), "Dark 3")
  matplot(index, t(beta[active, , drop = FALSE]), type = "l", lty = 1, col = colours,
          xlab = xlab, ylab = "Coefficients", ...)
  axis(3, at = index, labels = x$df, tick = FALSE, line = 0)
  if (label && length(active)) {
    at_left <- xvar == "lambda"   # the smallest penalty is on the left of a log-lambda axis
    cex <- 0.7
    heights <- graphics::strheight(rownames(beta)[active], cex = cex)
    text(if (at_left) min(index) else max(index),
         spread_labels(beta[active, ncol(beta)], 1.2 * max(heights)),
         rownames(beta)[active], pos = if (at_left) 2 else 4, cex = cex, col = colours,
         xpd = TRUE)
  }
  invisible(x)
}

# Label heights moved apart to at least `gap`, in the order of the values,
# as little as possible: each cluster of labels too close together is laid
# out evenly around its centre.
spread_labels <- function(at, gap) {
  order_at <- order(at)
  sorted <- at[order_at]
  repeat {
    clusters <- cumsum(c(TRUE, diff(sorted) >= gap * (1 - 1e-9)))
    if (max(clusters) == length(sorted)) break
    before <- sorted
    for (cluster in unique(clusters)) {
      members <- which(clusters == cluster)
      offsets <- (seq_along(members) - (length(members) + 1) / 2) * gap
      sorted[members] <- mean(before[members]) + offsets
    }
    if (identical(sorted, before)) break
  }
  at[order_at] <- sorted
  at
}

# morvane(): glmnet's gaussian lasso through the path engine, and the methods
# of its fits.

variable_names <- function(x) {
  names <- design_dimnames(x)[[2]]
  if (is.null(names)) paste0("V", seq_len(design_dim(x)[2])) else names
}

# The documented interface. Each default shown is the engine's (a test holds
# them to morvane_path_options_init); NULL leaves the engine's default or rule.
morvane <- function(x, y, weights = NULL, penalty.factor = NULL, lambda = NULL,
                    nlambda = 100, lambda.min.ratio = NULL, standardize = TRUE,
                    intercept = TRUE, thresh = 1e-4, maxit = 1e5, dfmax = NULL, ...) {
  problem <- path_problem(x, y, weights, penalty.factor, lambda, nlambda, lambda.min.ratio,
                          standardize, intercept, thresh, maxit, dfmax, ...)
  new_morvane(engine_path(problem), problem, match.call())
}

# The problem of a morvane() call, or of the arguments cv.morvane() passes on
# in its dots: x as a double matrix, y, the options for the glue (R's names;
# NULL, or an argument not given, leaves the engine's default) and the
# variables' names.
path_problem <- function(x, y, weights = NULL, penalty.factor = NULL, lambda = NULL,
                         nlambda = NULL, lambda.min.ratio = NULL, standardize = NULL,
                         intercept = NULL, thresh = NULL, maxit = NULL, dfmax = NULL, ...,
                         caller = "morvane()") {
  x <- design_matrix(x)
  check_extra_arguments(list(...), caller)
  options <- list(
    weights = numeric_vector(weights, "weights", column = TRUE),
    penalty.factor = numeric_vector(penalty.factor, "penalty.factor", column = TRUE),
    lambda = numeric_vector(lambda, "lambda", "NULL or a numeric vector,"),
    nlambda = scalar(nlambda, "nlambda"),
    lambda.min.ratio = scalar(lambda.min.ratio, "lambda.min.ratio"),
    standardize = scalar(standardize, "standardize"),
    intercept = scalar(intercept, "intercept"),
    thresh = scalar(thresh, "thresh"),
    maxit = scalar(maxit, "maxit"),
    dfmax = scalar(dfmax, "dfmax"))
  list(x = x, y = numeric_vector(y, "y", column = TRUE), options = options,
       names = variable_names(x))
}

fit_names <- function(k) paste0("s", seq_len(k) - 1L)

# A "morvane" object from the engine's path list, with glmnet's fields and
# meaning (nulldev is the weighted sum of squares about the mean, as glmnet
# reports it: the engine's per unit of weight times the weights' sum).
new_morvane <- function(path, problem, call) {
  k <- length(path$lambda)
  snames <- fit_names(k)
  names <- problem$names
  unconverged <- which(!path$converged)
  structure(list(
    a0 = stats::setNames(path$a0, snames),
    beta = Matrix::sparseMatrix(i = path$coef_index, p = as.integer(path$coef_start),
                                x = path$coef_value, dims = c(length(names), k),
                                index1 = FALSE, dimnames = list(names, snames)),
    df = as.integer(path$df),
    dim = c(length(names), k),
    lambda = path$lambda,
    dev.ratio = path$dev_ratio,
    nulldev = path$null_deviance * path$weight_sum,
    npasses = sum(path$sweeps),
    jerr = if (length(unconverged)) -unconverged[1] else 0L,
    offset = FALSE,
    call = call,
    nobs = design_dim(problem$x)[1],
    sweeps = path$sweeps,
    gap = path$gap,
    kkt = path$kkt,
    converged = path$converged,
    lambda.max = path$lambda_max,
    path = path), class = "morvane")
}

# Intercept row over the coefficients, sparse.
with_intercept <- function(a0, beta, names, snames) {
  out <- rbind(Matrix::Matrix(a0, 1L, sparse = TRUE), methods::as(beta, "CsparseMatrix"))
  dimnames(out) <- list(c("(Intercept)", names), snames)
  out
}

penalties <- function(s) numeric_vector(s, "s", "a numeric vector of penalties,")

# With exact = TRUE, the fit again on the union of its penalties and s, as
# glmnet's exact = TRUE does through update(): the fit keeps no copy of its
# data, so x and y (and weights and penalty.factor, when the fit's call had
# them) must come in `supplied`; the call's other arguments are evaluated
# again in `env`, the caller's frame. Without exact, or when every s is a
# fitted penalty, the fit itself.
exact_fit <- function(object, s, exact, supplied, env) {
  if (!flag(exact, "exact") || is.null(s) || all(s %in% object$lambda)) return(object)
  arguments <- as.list(object$call)[-1]
  needed <- c("x", "y", intersect(c("weights", "penalty.factor"), names(arguments)))
  missing <- setdiff(needed, names(supplied))
  if (length(missing))
    fail("exact", sprintf(paste("= TRUE refits the model at s, so the data of the fit must be",
                                "passed again: supply %s as in the call that made it"),
                          paste(missing, collapse = " and ")))
  kept <- setdiff(intersect(names(arguments), setdiff(names(formals(morvane)), "...")),
                  c(names(supplied), "lambda"))
  again <- c(lapply(arguments[kept], eval, envir = env), supplied,
             list(lambda = sort(unique(c(s, object$lambda)), decreasing = TRUE)))
  do.call(morvane, again)
}

# Coefficients at the fitted penalties (s = NULL) or, interpolated by the
# engine as glmnet does, at the penalties s (refitted there with exact = TRUE).
coef.morvane <- function(object, s = NULL, exact = FALSE, ...) {
  coefficients_at(exact_fit(object, penalties(s), exact, list(...), parent.frame()), s)
}

coefficients_at <- function(object, s) {
  names <- rownames(object$beta)
  if (is.null(s)) return(with_intercept(object$a0, object$beta, names, colnames(object$beta)))
  s <- penalties(s)
  at <- engine_coef(object$path, s)
  with_intercept(at$a0, at$beta, names, paste0("s", seq_along(s)))
}

predict.morvane <- function(object, newx, s = NULL,
                            type = c("link", "response", "coefficients", "nonzero"),
                            exact = FALSE, ...) {
  type <- match.arg(type)
  object <- exact_fit(object, penalties(s), exact, list(...), parent.frame())
  if (type == "coefficients") return(coefficients_at(object, s))
  if (type == "nonzero") return(nonzero_coefficients(coefficients_at(object, s)))
  if (missing(newx)) fail("newx", sprintf("is needed for type = \"%s\"", type))
  newx <- design_matrix(newx, "newx")
  if (is.null(s)) {
    s <- object$lambda
    snames <- colnames(object$beta)
  } else {
    s <- penalties(s)
    snames <- paste0("s", seq_along(s))
  }
  out <- engine_predict(object$path, newx, s)
  dimnames(out) <- list(design_dimnames(newx)[[1]], snames)
  out
}

# glmnet's deviance.glmnet: the weighted residual sum of squares of each fit.
deviance.morvane <- function(object, ...) (1 - object$dev.ratio) * object$nulldev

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
# as plot.glmnet draws them, with the number of non-zero coefficients on the
# top axis (df_axis()).
plot.morvane <- function(x, xvar = c("lambda", "norm", "dev"), label = FALSE, ...) {
  xvar <- match.arg(xvar)
  beta <- as.matrix(x$beta)
  index <- switch(xvar, lambda = log(x$lambda), norm = colSums(abs(beta)), dev = x$dev.ratio)
  xlab <- switch(xvar, lambda = expression(Log(lambda)), norm = "L1 Norm",
                 dev = "Fraction Deviance Explained")
  active <- which(rowSums(beta != 0) > 0)
  colours <- grDevices::hcl.colors(max(length(active), 1L), "Dark 3")
  matplot(index, t(beta[active, , drop = FALSE]), type = "l", lty = 1, col = colours,
          xlab = xlab, ylab = "Coefficients", ...)
  top <- df_axis(index, x$df, xvar)
  axis(3, at = top$at, labels = top$labels, tcl = NA)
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

# The top axis of a path plot, as plot.glmnet labels it: pretty positions
# within the plotted range, each labelled with the number of non-zero
# coefficients of the first fit along the path that has reached it (its
# penalty at or below the position, or its norm or deviance ratio at or
# above it).
df_axis <- function(index, df, xvar) {
  at <- pretty(index)
  at <- at[at >= min(index) & at <= max(index)]
  list(at = at, labels = stats::approx(index, df, xout = at, method = "constant", rule = 2,
                                       f = if (xvar == "lambda") 0 else 1, ties = max)$y)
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

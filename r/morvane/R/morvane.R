# morvane(): glmnet's models through the path engine, and the methods of
# their fits.

variable_names <- function(x) {
  names <- design_dimnames(x)[[2]]
  if (is.null(names)) paste0("V", seq_len(design_dim(x)[2])) else names
}

# The documented interface, glmnet's arguments in glmnet's order. Each
# default shown is the engine's (a test holds them to
# morvane_path_options_init); NULL leaves the engine's default or rule.
morvane <- function(x, y, family = c("gaussian", "binomial", "poisson", "multinomial", "cox"),
                    weights = NULL, offset = NULL, alpha = 1, nlambda = 100,
                    lambda.min.ratio = NULL, lambda = NULL, standardize = TRUE,
                    intercept = TRUE, thresh = 1e-4, dfmax = NULL, exclude = NULL,
                    penalty.factor = NULL, lower.limits = -Inf, upper.limits = Inf,
                    maxit = 1e5, type.gaussian = NULL,
                    type.multinomial = c("ungrouped", "grouped"), relax = FALSE,
                    ties = c("breslow", "efron"), nthreads = NULL,
                    working.memory = NULL, ...) {
  problem <- path_problem(x, y, family = family, weights = weights, offset = offset,
                          alpha = alpha, nlambda = nlambda, lambda.min.ratio = lambda.min.ratio,
                          lambda = lambda, standardize = standardize, intercept = intercept,
                          thresh = thresh, dfmax = dfmax, exclude = exclude,
                          penalty.factor = penalty.factor, lower.limits = lower.limits,
                          upper.limits = upper.limits, maxit = maxit,
                          type.gaussian = if (!is.null(type.gaussian))
      match.arg(type.gaussian, c("covariance", "naive")),
                          type.multinomial = type.multinomial, relax = relax, ties = ties,
                          nthreads = nthreads, working.memory = working.memory, ...)
  new_morvane(engine_path(problem), problem, match.call())
}

# Many responses on one x: morvane(x, y[, r], ...) for each column r, the
# paths fitted together by the engine. Each fit's call is that morvane()
# call, so that coef(exact = TRUE) and update() treat it as one.
morvane_many <- function(x, y, family = "gaussian", ..., nthreads = NULL) {
  family <- family_name(family)
  if (family == "cox")
    fail("family", "= \"cox\" is not taken by morvane_many(), whose responses are columns:",
         "call morvane() for each Surv response")
  columns <- response_columns(y)
  problem <- path_problem(x, columns[[1]], family = family, ..., nthreads = nthreads,
                          caller = "morvane_many()")
  responses <- lapply(columns, response_of, family = family, weights = NULL)
  problem$y <- unlist(lapply(responses, `[[`, "y"), use.names = FALSE)
  paths <- engine_paths(problem, length(columns))
  call <- match.call()
  call[[1]] <- quote(morvane)
  lapply(seq_along(paths), function(r) {
    problem$classnames <- responses[[r]]$classnames
    call$y <- bquote(.(call$y)[, .(r)])
    new_morvane(paths[[r]], problem, call)
  })
}

# The responses of morvane_many(): the columns of a matrix or a data frame
# (a vector is one response), each as y[, r] gives it; each must have
# nrow(x) values, which the glue checks.
response_columns <- function(y) {
  data <- stored(y)
  if (is.data.frame(y)) return(lapply(seq_along(y), function(r) y[, r]))
  if (is.null(dim(data))) return(list(y))
  if (length(dim(data)) != 2L || dim(data)[2] < 1L)
    fail("y", "must be a matrix or a data frame of one response per column, got", describe(y))
  lapply(seq_len(dim(data)[2]), function(r) y[, r])
}

# The problem of a morvane() call, or of the arguments cv.morvane() passes on
# in its dots: x as a double matrix, y as the family's numbers, the options
# for the glue (R's names; NULL, or an argument not given, leaves the
# engine's default), the variables' and the classes' names.
path_problem <- function(x, y, family = NULL, weights = NULL, offset = NULL, alpha = NULL,
                         nlambda = NULL, lambda.min.ratio = NULL, lambda = NULL,
                         standardize = NULL, intercept = NULL, thresh = NULL, dfmax = NULL,
                         exclude = NULL, penalty.factor = NULL, lower.limits = NULL,
                         upper.limits = NULL, maxit = NULL, type.gaussian = NULL,
                         type.multinomial = NULL,
                         relax = NULL, ties = NULL, nthreads = NULL,
                         working.memory = NULL, ...,
                         caller = "morvane()") {
  x <- design_matrix(x)
  check_extra_arguments(list(...), caller)
  family <- family_name(family)
  response <- response_of(y, family, weights)
  p <- design_dim(x)[2]
  options <- list(
    family = family,
    weights = response$weights,
    offset = offset_values(offset),
    alpha = scalar(alpha, "alpha"),
    penalty.factor = numeric_vector(penalty.factor, "penalty.factor", column = TRUE),
    exclude = zero_based(exclude, "exclude", "column numbers 1, 2, ..., ncol(x)"),
    lower.limits = limits(lower.limits, p, "lower.limits", -Inf),
    upper.limits = limits(upper.limits, p, "upper.limits", Inf),
    lambda = numeric_vector(lambda, "lambda", "NULL or a numeric vector,"),
    nlambda = scalar(nlambda, "nlambda"),
    lambda.min.ratio = scalar(lambda.min.ratio, "lambda.min.ratio"),
    standardize = scalar(standardize, "standardize"),
    intercept = scalar(intercept, "intercept"),
    thresh = scalar(thresh, "thresh"),
    maxit = scalar(maxit, "maxit"),
    dfmax = scalar(dfmax, "dfmax"),
    type.gaussian = if (!is.null(type.gaussian))
      match.arg(type.gaussian, c("covariance", "naive")),
    grouped = if (!is.null(type.multinomial))
      match.arg(type.multinomial, c("ungrouped", "grouped")) == "grouped",
    relax = scalar(relax, "relax"),
    status = response$status,
    strata = response$strata,
    ties = if (!is.null(ties)) match.arg(ties, c("breslow", "efron")),
    nthreads = scalar(nthreads, "nthreads"),
    working.memory = scalar(working.memory, "working.memory"))
  list(x = x, y = response$y, options = options, names = variable_names(x), family = family,
       classnames = response$classnames)
}

fit_names <- function(k) paste0("s", seq_len(k) - 1L)

# The coefficients of each class (index c·p + j for variable j of class c)
# as one p × k dgCMatrix per class.
class_matrices <- function(start, index, value, names, snames, K) {
  p <- length(names)
  all <- Matrix::sparseMatrix(i = index, p = as.integer(start), x = value,
                              dims = c(p * K, length(snames)), index1 = FALSE)
  lapply(seq_len(K), function(c) {
    beta <- all[(c - 1L) * p + seq_len(p), , drop = FALSE]
    dimnames(beta) <- list(names, snames)
    beta
  })
}

# A "morvane" object from the engine's path list, with glmnet's fields and
# meaning for the family: a0 (a classes × fits matrix for the multinomial,
# none for Cox), beta (a list of one matrix per class for the multinomial),
# classnames, nulldev (the engine's null deviance per unit of weight times
# the weights' sum), and with relax = TRUE the relaxed fits in `relaxed`, a
# fit of their own.
new_morvane <- function(path, problem, call) {
  k <- length(path$lambda)
  snames <- fit_names(k)
  K <- path$n_classes
  classes <- problem$classnames
  beta <- class_matrices(path$coef_start, path$coef_index, path$coef_value, problem$names,
                         snames, K)
  a0 <- if (K > 1) matrix(path$a0, K, k, dimnames = list(classes, snames))
        else stats::setNames(path$a0, snames)
  unconverged <- which(!path$converged)
  fit <- list(
    a0 = if (problem$family != "cox") a0,
    beta = if (K > 1) stats::setNames(beta, classes) else beta[[1]],
    dfmat = if (K > 1) do.call(rbind, lapply(beta, function(b) Matrix::colSums(b != 0))),
    df = as.integer(path$df),
    dim = c(length(problem$names), k),
    lambda = path$lambda,
    dev.ratio = path$dev_ratio,
    nulldev = path$null_deviance * path$weight_sum,
    npasses = sum(path$sweeps),
    jerr = if (length(unconverged)) -unconverged[1] else 0L,
    offset = !is.null(problem$options$offset),
    classnames = classes,
    grouped = if (K > 1) FALSE,
    call = call,
    nobs = design_dim(problem$x)[1],
    family = problem$family,
    sweeps = path$sweeps,
    gap = path$gap,
    kkt = path$kkt,
    converged = path$converged,
    lambda.max = path$lambda_max,
    path = path)
  if (K > 1) dimnames(fit$dfmat) <- list(classes, snames)
  if (!is.null(path$relaxed_coef_start)) fit$relaxed <- relaxed_fit(path, problem, call)
  structure(fit[!vapply(fit, is.null, logical(1))], class = "morvane")
}

# The relaxed fits as a fit of their own (glmnet's fit$relaxed), with the
# fits' active sets and so their df.
relaxed_fit <- function(path, problem, call) {
  relaxed <- path
  relaxed[c("a0", "coef_start", "coef_index", "coef_value", "dev_ratio")] <-
    path[c("relaxed_a0", "relaxed_coef_start", "relaxed_coef_index", "relaxed_coef_value",
           "relaxed_dev_ratio")]
  relaxed[grep("^relaxed_", names(relaxed))] <- NULL
  new_morvane(relaxed, problem, call)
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
# data, so x and y (and weights, offset and penalty.factor, when the fit's
# call had them) must come in `supplied`; the call's other arguments are
# evaluated again in `env`, the caller's frame. Without exact, or when every
# s is a fitted penalty, the fit itself.
exact_fit <- function(object, s, exact, supplied, env) {
  if (!flag(exact, "exact") || is.null(s) || all(s %in% object$lambda)) return(object)
  arguments <- as.list(object$call)[-1]
  needed <- c("x", "y", intersect(c("weights", "offset", "penalty.factor"), names(arguments)))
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

# gamma, glmnet's blend of a relaxed fit with its penalised one (1: the
# penalised fits); a fit without relaxed fits has only gamma = 1.
blend <- function(object, gamma) {
  gamma <- scalar(gamma, "gamma")
  if (is.null(object$relaxed) && !identical(as.double(gamma), 1))
    fail("gamma", "blends relaxed fits: fit with relax = TRUE to use it")
  gamma
}

# Coefficients at the fitted penalties (s = NULL) or, interpolated by the
# engine as glmnet does, at the penalties s (refitted there with exact =
# TRUE), blended at gamma for a relaxed fit.
coef.morvane <- function(object, s = NULL, exact = FALSE, gamma = 1, ...) {
  coefficients_at(exact_fit(object, penalties(s), exact, list(...), parent.frame()), s,
                  blend(object, gamma))
}

# glmnet's layout: (Intercept) over the variables, one column per penalty;
# Cox without the intercept; the multinomial a list of one matrix per class.
coefficients_at <- function(object, s, gamma = 1) {
  names <- rownames(if (is.list(object$beta)) object$beta[[1]] else object$beta)
  K <- object$path$n_classes
  if (is.null(s) && (is.null(object$relaxed) || identical(as.double(gamma), 1))) {
    snames <- fit_names(length(object$lambda))
    a0 <- matrix(object$path$a0, K)
    beta <- if (K > 1) object$beta else list(object$beta)
  } else {
    at <- penalties(if (is.null(s)) object$lambda else s)
    snames <- if (is.null(s)) fit_names(length(at)) else paste0("s", seq_along(at))
    values <- engine_coef(object$path, at, gamma)
    a0 <- matrix(values$a0, K)
    cube <- array(values$beta, c(length(names), K, length(at)))
    beta <- lapply(seq_len(K), function(c) matrix(cube[, c, ], length(names), length(at)))
  }
  if (object$family == "cox") {
    out <- Matrix::Matrix(beta[[1]], sparse = TRUE)
    dimnames(out) <- list(names, snames)
    return(methods::as(out, "CsparseMatrix"))
  }
  out <- lapply(seq_len(K), function(c) with_intercept(a0[c, ], beta[[c]], names, snames))
  if (K > 1) stats::setNames(out, object$classnames) else out[[1]]
}

predict.morvane <- function(object, newx, s = NULL,
                            type = c("link", "response", "coefficients", "nonzero", "class"),
                            exact = FALSE, newoffset = NULL, gamma = 1, ...) {
  type <- match.arg(type)
  gamma <- blend(object, gamma)
  object <- exact_fit(object, penalties(s), exact, list(...), parent.frame())
  if (type == "coefficients") return(coefficients_at(object, s, gamma))
  if (type == "nonzero") {
    coefficients <- coefficients_at(object, s, gamma)
    intercept <- object$family != "cox"
    if (is.list(coefficients)) return(lapply(coefficients, nonzero_coefficients, intercept))
    return(nonzero_coefficients(coefficients, intercept))
  }
  if (missing(newx)) fail("newx", sprintf("is needed for type = \"%s\"", type))
  if (object$offset && is.null(newoffset))
    fail("newoffset", "is needed: the fit was made with an offset")
  newx <- design_matrix(newx, "newx")
  if (is.null(s)) {
    s <- object$lambda
    snames <- fit_names(length(s))
  } else {
    s <- penalties(s)
    snames <- paste0("s", seq_along(s))
  }
  out <- engine_predict(object$path, newx, s, offset_values(newoffset, "newoffset"), type, gamma)
  rows <- design_dimnames(newx)[[1]]
  n <- design_dim(newx)[1]
  if (type == "class") {
    return(matrix(object$classnames[out + 1], n, length(s), dimnames = list(rows, snames)))
  }
  K <- object$path$n_classes
  if (K > 1) return(array(out, c(n, K, length(s)), dimnames = list(rows, object$classnames, snames)))
  matrix(out, n, length(s), dimnames = list(rows, snames))
}

# glmnet's deviance.glmnet: the weighted residual sum of squares of each fit.
deviance.morvane <- function(object, ...) (1 - object$dev.ratio) * object$nulldev

# The variables with a non-zero coefficient, one vector per penalty.
nonzero_coefficients <- function(coefficients, intercept = TRUE) {
  beta <- as.matrix(coefficients)
  if (intercept) beta <- beta[-1L, , drop = FALSE]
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
# top axis (df_axis()); the multinomial's classes one panel each, with their
# own counts and the L1 norm summed over the classes, as glmnet's.
plot.morvane <- function(x, xvar = c("lambda", "norm", "dev"), label = FALSE, ...) {
  xvar <- match.arg(xvar)
  classes <- if (is.list(x$beta)) lapply(x$beta, as.matrix) else list(as.matrix(x$beta))
  index <- switch(xvar, lambda = log(x$lambda),
                  norm = Reduce(`+`, lapply(classes, function(beta) colSums(abs(beta)))),
                  dev = x$dev.ratio)
  xlab <- switch(xvar, lambda = expression(Log(lambda)), norm = "L1 Norm",
                 dev = "Fraction Deviance Explained")
  if (length(classes) > 1) {
    old <- graphics::par(mfrow = grDevices::n2mfrow(length(classes)))
    on.exit(graphics::par(old))
  }
  for (c in seq_along(classes)) {
    ylab <- if (length(classes) > 1) paste("Coefficients:", names(classes)[c]) else "Coefficients"
    df <- if (length(classes) > 1) x$dfmat[c, ] else x$df
    path_panel(classes[[c]], index, df, xvar, xlab, ylab, label, ...)
  }
  invisible(x)
}

path_panel <- function(beta, index, df, xvar, xlab, ylab, label, ...) {
  active <- which(rowSums(beta != 0) > 0)
  colours <- grDevices::hcl.colors(max(length(active), 1L), "Dark 3")
  matplot(index, t(beta[active, , drop = FALSE]), type = "l", lty = 1, col = colours,
          xlab = xlab, ylab = ylab, ...)
  top <- df_axis(index, df, xvar)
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

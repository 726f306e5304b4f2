# Hostile input for every function that hands memory to native code: objects
# whose dim(), length() or as.double() methods lie about their size, vectors
# posing as matrices, damaged fits, the glue called with mismatched memory,
# and the values only the engine checks. A native call that reads or writes
# out of bounds would take R down, so the cases run in another R process; a
# case passes when that process survives it, the call stops with the case's
# error (or, where the stored data is sound, returns what the same call on the
# plain data returns), and the arguments are as they were before the call.

fixtures <- quote({
  set.seed(1)
  n <- 40
  x <- matrix(rnorm(n * 4), n, 4)
  y <- rnorm(n)
  centred <- sweep(x, 2, colMeans(x))
  xs <- sweep(centred, 2, sqrt(colMeans(centred^2)), "/")   # (1/n) sum x^2 = 1
  fit <- morvane(x, y, nlambda = 10)
  options <- list(nlambda = 10)

  # dim() and length() report the size in attribute "claims".
  claims <- function(value, size) structure(value, class = "claims", size = size)
  dim.claims <- function(x) if (length(attr(x, "size")) == 2L) attr(x, "size")
  length.claims <- function(x) as.integer(prod(attr(x, "size")))
  # as.double() and as.integer() return one element, whatever is stored.
  short <- function(value) structure(value, class = "short")
  as.double.short <- function(x, ...) 0
  as.integer.short <- function(x, ...) 1L
  # is.numeric() says yes to anything.
  numeric_posing <- function(value) structure(value, class = "numeric_posing")
  is.numeric.numeric_posing <- function(x) TRUE
  # An S4 matrix whose dim() and length() methods lie.
  methods::setClass("LyingMatrix", contains = "matrix")
  methods::setMethod("dim", "LyingMatrix", function(x) c(5000000L, 4L))
  methods::setMethod("length", "LyingMatrix", function(x) 20000000L)
  # A fit whose path, or one element of it, is replaced.
  with_path <- function(fit, path) { fit$path <- path; fit }
  damaged <- function(fit, field, value) { fit$path[[field]] <- value; fit }
  # A sparse x, and copies with one slot replaced past the class's checks.
  xsp <- Matrix::Matrix(x * (abs(x) > 0.7), sparse = TRUE)
  with_slot <- function(m, name, value) { methods::slot(m, name, check = FALSE) <- value; m }
  first_column <- function(m, values) replace(m@i, seq_along(values), values)
})

# call: the call, evaluated after the fixtures; error: a pattern of its
# message, or NULL when it must return what `plain` (the same call on the
# stored data) returns.
cases <- list(
  # Sizes from lying methods: the native call would read or write past a buffer.
  list(call = quote(morvane_lasso(claims(xs, c(5000000L, 4L)), rep(1, 5e6), rep(0, 4), 0.1)),
       error = "r must have length nrow\\(X\\) = 40, got 5000000"),
  list(call = quote(morvane_wlasso(claims(x, c(5000000L, 4L)), rep(1, 5e6), rep(1, 5e6),
                                   rep(0, 4), rep(1, 4))),
       error = "r must have length nrow\\(X\\) = 40, got 5000000"),
  list(call = quote(morvane_lasso(new("LyingMatrix", xs), rep(1, 5e6), rep(0, 4), 0.1)),
       error = "r must have length nrow\\(X\\) = 40, got 5000000"),
  list(call = quote(morvane_lasso(xs, claims(1, 40L), rep(0, 4), 0.1)),
       error = "r must have length nrow\\(X\\) = 40, got 1"),
  list(call = quote(morvane_lasso(xs, y, short(rep(0, 4)), 0.1)),
       plain = quote(morvane_lasso(xs, y, rep(0, 4), 0.1))),
  list(call = quote(morvane_lasso(short(xs), y, rep(0, 4), 0.1)),
       plain = quote(morvane_lasso(xs, y, rep(0, 4), 0.1))),
  list(call = quote(morvane_wlasso(x, claims(c(1, 1), 40L), y, rep(0, 4), rep(1, 4))),
       error = "w must have length nrow\\(X\\) = 40, got 2"),
  list(call = quote(morvane_wlasso(x, rep(1, 40), y, rep(0, 4), claims(1, 4L))),
       error = "lambda must have length ncol\\(X\\) = 4, got 1"),
  list(call = quote(morvane(claims(matrix(1, 1e6, 2), c(2L, 2L)), c(1, 2))),
       error = "y must have length nrow\\(x\\) = 1000000, got 2"),
  list(call = quote(morvane(x, claims(y[1:3], 40L))),
       error = "y must have length nrow\\(x\\) = 40, got 3"),
  list(call = quote(morvane(x, y, weights = claims(c(1, 1), 40L))),
       error = "weights must have length nrow\\(x\\) = 40, got 2"),
  list(call = quote(morvane(x, y, penalty.factor = claims(1, 4L))),
       error = "penalty.factor must have length ncol\\(x\\) = 4, got 1"),
  list(call = quote(morvane(x, y, lambda = claims(0.5, 3L))),
       plain = quote(morvane(x, y, lambda = 0.5))),
  list(call = quote(cv.morvane(x, y, foldid = claims(1:3, 40L))),
       error = "foldid must have length nrow\\(x\\) = 40, got 3"),
  list(call = quote(cv.morvane(x, y, foldid = short(rep_len(1:4, 40)), nthreads = 1)),
       plain = quote(cv.morvane(x, y, foldid = rep_len(1:4, 40), nthreads = 1))),
  list(call = quote(predict(fit, claims(x[, 1:2], c(40L, 4L)))),
       error = "newx must have 4 columns \\(as x had\\), got 2"),
  list(call = quote(coef(fit, s = claims(0.1, 1000000L))),
       plain = quote(coef(fit, s = 0.1))),
  list(call = quote(morvane_lasso(numeric_posing(matrix(letters[1:8], 4)), y[1:4], rep(0, 2), 0.1)),
       error = "X must be a numeric matrix, got numeric_posing"),
  # r and beta are vectors, not matrices.
  list(call = quote(morvane_lasso(xs, matrix(y), rep(0, 4), 0.1)),
       error = "r must be a numeric vector, got matrix"),
  list(call = quote(morvane_wlasso(x, rep(1, 40), y, matrix(0, 4, 1), rep(1, 4))),
       error = "beta must be a numeric vector, got matrix"),
  # Damaged fits: the glue reads nothing the path list does not hold.
  list(call = quote(coef(damaged(fit, "lambda", NULL), s = 0.1)),
       error = "the fit's path has no element 'lambda'"),
  list(call = quote(coef(damaged(fit, "coef_index", as.double(fit$path$coef_index)), s = 0.1)),
       error = "the fit's path element 'coef_index' has the wrong type"),
  list(call = quote(coef(with_path(fit, list(1, 2)), s = 0.1)),
       error = "the fit's path is not the list morvane\\(\\) made"),
  list(call = quote(predict(with_path(fit, "path"), x)),
       error = "the fit's path is not the list morvane\\(\\) made"),
  list(call = quote(coef(damaged(fit, "a0", fit$a0[-1]), s = 0.1)),
       error = "the fit's path element 'a0' has length [0-9]+, not [0-9]+"),
  list(call = quote(predict(damaged(fit, "coef_start", fit$path$coef_start[-1]), x, s = 0.1)),
       error = "the fit's path element 'coef_start' has length [0-9]+, not [0-9]+"),
  list(call = quote(predict(damaged(fit, "coef_start", replace(fit$path$coef_start, 2, NaN)), x)),
       error = "the fit's path element 'coef_start' holds -?nan, not a whole number"),
  list(call = quote(coef(damaged(fit, "coef_start", replace(fit$path$coef_start, length(fit$path$coef_start), 1e6)), s = 0.1)),
       error = "the fit's path element 'coef_start' ends at 1000000, past its [0-9]+ coefficients"),
  # What the view holds is the engine's to judge.
  list(call = quote(coef(damaged(fit, "lambda", replace(fit$lambda, 1, NaN)), s = 0.1)),
       error = "fit\\$path\\$lambda\\[1\\] = -?nan is not finite"),
  list(call = quote(coef(damaged(fit, "n_features", 1e12), s = 0.1)),
       error = "fit\\$path\\$n_features = 1000000000000 does not fit a 32-bit count"),
  list(call = quote(coef(damaged(fit, "coef_start", replace(fit$path$coef_start, length(fit$path$coef_start), 0)), s = 0.1)),
       error = "fit\\$path\\$coef_start\\[[0-9]+\\] = 0 is below the offset before it"),
  list(call = quote(coef(damaged(fit, "coef_index", fit$path$coef_index + 100L), s = 0.1)),
       error = "fit\\$path\\$coef_index\\[1\\] = 10[0-9]: need each fit.s variables"),
  # The glue called directly with memory that does not fit.
  list(call = quote(.Call(morvane:::C_sweeps, xs, NULL, y[1:3], rep(0, 4), 0.1, 10, 1e-7, TRUE)),
       error = "r must have length nrow\\(X\\) = 40, got 3"),
  list(call = quote(.Call(morvane:::C_sweeps, x, rep(1, 3), y, rep(0, 4), rep(1, 4), 10, 1e-7, FALSE)),
       error = "w must have length nrow\\(X\\) = 40, got 3"),
  list(call = quote(.Call(morvane:::C_sweeps, x, rep(1, 40), y, rep(0, 4), 1, 10, 1e-7, FALSE)),
       error = "lambda must have length ncol\\(X\\) = 4, got 1"),
  list(call = quote(.Call(morvane:::C_sweeps, matrix(1L, 2, 2), NULL, c(1, 1), c(0, 0), 0.1, 10, 1e-7, TRUE)),
       error = "X must be a double matrix"),
  list(call = quote(.Call(morvane:::C_fit_path, x, y[1:3], options)),
       error = "y must have length nrow\\(x\\) = 40, got 3"),
  list(call = quote(.Call(morvane:::C_fit_path, x, y, list(1, 2))),
       error = "not a named list"),
  list(call = quote(.Call(morvane:::C_fit_path, x, y, list(weights = rep(1L, 40)))),
       error = "weights must be a double vector"),
  list(call = quote(.Call(morvane:::C_fit_path, x, y, list(nlambda = 1e300))),
       error = "nlambda must be a whole number"),
  list(call = quote(.Call(morvane:::C_cv_path, x, y, options, list(nfolds = 3, foldid = 1:3))),
       error = "foldid must have length nrow\\(x\\) = 40, got 3"),
  list(call = quote(.Call(morvane:::C_cv_path, x, y, options, list(foldid = as.double(1:40)))),
       error = "foldid must be an integer vector"),
  list(call = quote(.Call(morvane:::C_predict, fit$path, x[, 1:2], 0.1, NULL, "link", 1)),
       error = "newx must have 4 columns \\(as x had\\), got 2"),
  list(call = quote(.Call(morvane:::C_predict, fit$path, x, 0.1, rep(0, 39), "link", 1)),
       error = "newoffset must have length nrow\\(newx\\) = 40, got 39"),
  list(call = quote(.Call(morvane:::C_predict, fit$path, x, 0.1, NULL, "probability", 1)),
       error = "type must be one of the names the R function offers"),
  list(call = quote(.Call(morvane:::C_coef, fit$path, 1:2, 1)),
       error = "s must be a double vector"),
  # A multinomial offset holds nrow(x) values per class of y; the classes'
  # fits carry theirs in a0 and n_classes.
  list(call = quote(.Call(morvane:::C_fit_path, x, as.double(rep(0:2, length.out = 40)),
                          list(family = "multinomial", offset = rep(0, 40)))),
       error = "offset must have length nrow\\(x\\) times the classes of y = 120, got 40"),
  list(call = quote(coef(damaged(fit, "n_classes", 3), s = 0.1)),
       error = "the fit's path element 'a0' has length [0-9]+, not [0-9]+"),
  list(call = quote(coef(damaged(fit, "family", "logistic"), s = 0.1)),
       error = "fit\\$path\\$family must be one of the names"),
  list(call = quote(.Call(morvane:::C_fit_path, x, y, list(family = 1))),
       error = "family must be one of the names"),
  list(call = quote(.Call(morvane:::C_fit_path, x, y, list(exclude = 1.5))),
       error = "exclude must be an integer vector"),
  list(call = quote(.Call(morvane:::C_fit_path, x, y, list(lower.limits = -1))),
       error = "lower.limits must have length ncol\\(x\\) = 4, got 1"),
  list(call = quote(.Call(morvane:::C_fit_path, x, abs(y) + 1, list(family = "cox", status = 1))),
       error = "y's status must have length nrow\\(x\\) = 40, got 1"),
  list(call = quote(.Call(morvane:::C_fit_path, x, abs(y) + 1, list(family = "cox", strata = rep(0, 40)))),
       error = "attr\\(y, \"strata\"\\) must be an integer vector"),
  # The kernels' arguments: types in R, shapes in the glue, values by the engine.
  list(call = quote(morvane_lasso(xs[0, ], double(0), rep(0, 4), 0.1)),
       error = "nrow\\(X\\) = 0: need at least 1 row"),
  list(call = quote(morvane_wlasso(x[0, ], double(0), double(0), rep(0, 4), rep(1, 4))),
       error = "nrow\\(X\\) = 0: need at least 1 row"),
  list(call = quote(morvane_lasso(xs[, 0], y, double(0), 0.1)),
       error = "ncol\\(X\\) = 0: need at least 1 column"),
  list(call = quote(morvane_lasso(as.data.frame(xs), y, rep(0, 4), 0.1)),
       plain = quote(morvane_lasso(xs, y, rep(0, 4), 0.1))),
  list(call = quote(morvane_lasso(xs, y[-1], rep(0, 4), 0.1)),
       error = "r must have length nrow\\(X\\) = 40, got 39"),
  list(call = quote(morvane_lasso(xs, y, rep(0, 5), 0.1)),
       error = "beta must have length ncol\\(X\\) = 4, got 5"),
  list(call = quote(morvane_lasso(replace(xs, 2, NA), y, rep(0, 4), 0.1)),
       error = "column 1 of X is not standardised: \\(1/n\\).* = -?nan"),
  list(call = quote(morvane_lasso(xs, y, rep(0, 4), 0.1, maxit = 2^31)),
       error = "maxit = 2147483648 does not fit a 32-bit int"),
  list(call = quote(morvane_lasso(xs, y, rep(0, 4), 0.1, maxit = 2.5)),
       error = "maxit must be a whole number, got 2.5"),
  list(call = quote(morvane_lasso(xs, y, rep(0, 4), 0.1, tol = "a")),
       error = "tol must be one number"),
  list(call = quote(morvane_lasso(xs, y, rep(0, 4), 0.1, check.scale = NA)),
       error = "check.scale must be TRUE or FALSE"),
  list(call = quote(morvane_lasso(xs, y, rep(0, 4), c(0.1, 0.2))),
       error = "lambda must be one number"),
  list(call = quote(morvane_lasso(xs, y, rep(0, 4), -0.1)),
       error = "lambda = -0.1[0-9]*: the penalty must be finite and non-negative"),
  list(call = quote(morvane_lasso(xs, y, rep(0, 4), Inf)),
       error = "lambda = inf: the penalty must be finite and non-negative"),
  list(call = quote(morvane_lasso(xs, y, rep(0, 4), NaN)),
       error = "lambda = -?nan: the penalty must be finite and non-negative"),
  list(call = quote(morvane_lasso(x, y, rep(0, 4), 0.1)),
       error = "column 1 of X is not standardised"),
  list(call = quote(morvane_lasso(cbind(xs, 3), y, rep(0, 5), 0.1)),
       error = "column 5 of X is not standardised: \\(1/n\\).* = 9"),
  list(call = quote(morvane_wlasso(x, rep(1, 39), y, rep(0, 4), rep(1, 4))),
       error = "w must have length nrow\\(X\\) = 40"),
  list(call = quote(morvane_wlasso(x, replace(rep(1, 40), 1, -1), y, rep(0, 4), rep(1, 4))),
       error = "w\\[1\\] = -1 is negative"),
  list(call = quote(morvane_wlasso(x, replace(rep(1, 40), 3, NA), y, rep(0, 4), rep(1, 4))),
       error = "w\\[3\\] = nan is not finite"),
  list(call = quote(morvane_wlasso(x, rep(0, 40), y, rep(0, 4), rep(1, 4))),
       error = "w are all zero"),
  list(call = quote(morvane_wlasso(x, rep(1, 40), y, rep(0, 4), rep(1, 3))),
       error = "lambda must have length ncol\\(X\\) = 4"),
  list(call = quote(morvane_wlasso(x, rep(1, 40), y, rep(0, 4), c(1, -1, 1, 1))),
       error = "lambda\\[2\\] = -1 is negative"),
  list(call = quote(morvane_wlasso(x, rep(1, 40), y, rep(0, 4), c(1, 1, Inf, 1))),
       error = "lambda\\[3\\] = inf is not finite"),
  # A damaged dgCMatrix: its structure is the engine's to check, the memory
  # its slots span the glue's.
  list(call = quote(morvane(with_slot(xsp, "i", first_column(xsp, xsp@i[2:1])), y)),
       error = "x@i\\[2\\] = [0-9]+ falls below the row before it in its column"),
  list(call = quote(morvane(with_slot(xsp, "i", first_column(xsp, xsp@i[c(1, 1)])), y)),
       error = "x@i\\[2\\] = [0-9]+ repeats the row before it"),
  list(call = quote(morvane(with_slot(xsp, "i", replace(xsp@i, 3, 40L)), y)),
       error = "x@i\\[3\\] = 40 is not a row: need 0 … 39"),
  list(call = quote(cv.morvane(with_slot(xsp, "i", replace(xsp@i, 3, -1L)), y, nfolds = 3)),
       error = "x@i\\[3\\] = -1 is not a row"),
  list(call = quote(morvane(with_slot(xsp, "p", replace(xsp@p, 3, xsp@p[2] - 1L)), y)),
       error = "x@p\\[3\\] = [0-9]+ is below the offset before it"),
  list(call = quote(morvane(with_slot(xsp, "p", replace(xsp@p, 3, -2147483647L)), y)),
       error = "x@p\\[3\\] = -2147483647 is below the offset before it.*overflowed 32 bits"),
  list(call = quote(morvane(with_slot(xsp, "p", replace(xsp@p, 5, 1e6L)), y)),
       error = "x@p ends at 1000000, past the [0-9]+ entries of x@i and x@x"),
  list(call = quote(morvane(with_slot(xsp, "p", xsp@p[-5]), y)),
       error = "x@p must have ncol\\(x\\) \\+ 1 = 5 offsets, got 4"),
  list(call = quote(morvane(with_slot(xsp, "x", xsp@x[-1]), y)),
       error = "x@p ends at [0-9]+, past the [0-9]+ entries"),
  list(call = quote(morvane(with_slot(xsp, "x", replace(xsp@x, 2, NaN)), y)),
       error = "x\\[[0-9]+, 1\\] = nan is not finite"),
  list(call = quote(morvane(with_slot(xsp, "x", replace(xsp@x, 2, -Inf)), y)),
       error = "x\\[[0-9]+, 1\\] = -inf is not finite"),
  list(call = quote(predict(fit, with_slot(xsp, "i", replace(xsp@i, 3, 40L)))),
       error = "newx@i\\[3\\] = 40 is not a row"),
  list(call = quote(morvane(with_slot(xsp, "Dim", c(40L, 5L)), y)),
       error = "x@p must have ncol\\(x\\) \\+ 1 = 6 offsets, got 5"))

# Runs cases[first], cases[first + 1], ... of the list saved in `cases_file`
# in this process, after the fixtures saved there, and appends a line per
# case to `report`: "start <k>" before it, then
# "done <k>\t<error message, or the empty string>\t<as plain>\t<untouched>".
run_cases <- function(cases_file, first, report) {
  saved <- readRDS(cases_file)
  eval(saved$fixtures, globalenv())
  note <- function(...) cat(..., "\n", sep = "", file = report, append = TRUE)
  # Results compared without the calls they record, which hold the arguments.
  without_call <- function(value) {
    if (!is.list(value)) return(value)
    value <- unclass(value)
    if (!is.null(names(value))) value <- value[names(value) != "call"]
    lapply(value, without_call)
  }
  for (k in seq(first, length(saved$cases))) {
    note("start ", k)
    case <- saved$cases[[k]]
    args <- lapply(as.list(case$call)[-1], eval, envir = globalenv())
    before <- serialize(args, NULL)
    result <- tryCatch(suppressWarnings(do.call(as.character(case$call[[1]]), args,
                                                envir = globalenv())),
                       error = function(e) e)
    message <- if (inherits(result, "error")) gsub("[\t\n]", " ", conditionMessage(result)) else ""
    as_plain <- !is.null(case$plain) && !inherits(result, "error") &&
      identical(without_call(result), without_call(eval(case$plain, globalenv())))
    note("done ", k, "\t", message, "\t", as_plain, "\t", identical(serialize(args, NULL), before))
  }
}

# Runs every case in another R process, and again in a fresh one after a
# crash: the case with a "start" line and no "done" line crashed, and the
# cases after it go on in a new process.
run_in_subprocess <- function(cases) {
  files <- c(script = tempfile(fileext = ".R"), cases = tempfile(fileext = ".rds"),
             report = tempfile())
  on.exit(unlink(files))
  saveRDS(list(fixtures = fixtures, cases = cases), files[["cases"]])
  writeLines(c(sprintf("library(morvane, lib.loc = %s)", deparse(dirname(find.package("morvane")))),
               paste("run_cases <-", paste(deparse(run_cases), collapse = "\n")),
               "args <- commandArgs(trailingOnly = TRUE)",
               "run_cases(args[1], as.integer(args[2]), args[3])"), files[["script"]])
  outcomes <- vector("list", length(cases))
  first <- 1L
  while (first <= length(cases)) {
    unlink(files[["report"]])
    output <- suppressWarnings(system2(R.home("bin/Rscript"),
                                       c(files[["script"]], files[["cases"]], first, files[["report"]]),
                                       stdout = TRUE, stderr = TRUE))
    lines <- if (file.exists(files[["report"]])) readLines(files[["report"]]) else character(0)
    for (line in grep("^done ", lines, value = TRUE)) {
      fields <- strsplit(sub("^done ", "", line), "\t", fixed = TRUE)[[1]]
      outcomes[[as.integer(fields[1])]] <- list(error = fields[2], as_plain = fields[3] == "TRUE",
                                                untouched = fields[4] == "TRUE")
    }
    started <- as.integer(sub("^start ", "", grep("^start ", lines, value = TRUE)))
    crashed <- setdiff(started, which(!vapply(outcomes, is.null, logical(1))))
    if (!length(crashed)) {
      if (length(started) < length(cases) - first + 1L)
        stop("the process running the cases ended early:\n", paste(output, collapse = "\n"))
      break
    }
    signal <- grep("caught|irrecoverable|Aborted|Segmentation", output, value = TRUE)
    outcomes[[crashed[1]]] <- list(crash = paste(c(signal, utils::tail(output, 3)), collapse = "\n"))
    first <- crashed[1] + 1L
  }
  outcomes
}

outcomes <- run_in_subprocess(cases)

for (k in seq_along(cases)) {
  case <- cases[[k]]
  label <- paste(deparse(case$call, width.cutoff = 500L), collapse = " ")
  test_that(paste("hostile input is refused or read as stored:", label), {
    outcome <- outcomes[[k]]
    expect(is.null(outcome$crash), paste("R crashed:", outcome$crash))
    if (!is.null(outcome$crash)) return()
    if (is.null(case$error)) {
      expect(outcome$error == "", paste("unexpected error:", outcome$error))
      expect(outcome$as_plain, "the result differs from the same call on the plain data")
    } else {
      expect_match(outcome$error, case$error)
    }
    expect(outcome$untouched, "an argument was modified")
  })
}

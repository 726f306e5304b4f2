# Every argument's type, shape and storage, converted on the R side. A value
# is converted to what R stores for it and measured on that (see stored()),
# so the glue gets the memory it reads whatever the methods of the caller's
# class say. Values (signs, ranges, NaN, orders, counts) are the engine's to
# judge: its messages, said by the glue with R's names, are what users see.
# Each error here names the argument whose conversion failed.

fail <- function(name, ...) stop(paste(name, ...), call. = FALSE)

describe <- function(value) {
  if (is.null(value)) return("NULL")
  sprintf("%s of length %.0f", class(value)[1], as.double(length(stored(value))))
}

# What R stores for a value, its class dropped. Every size and element the
# native code gets is read from this: dim(), length(), as.double() and the
# other methods of the caller's class are never asked, since they may
# report another size than the memory holds. NULL when the value cannot be
# unclassed (an environment, say). A value without a class is returned as
# it is, not copied.
stored <- function(value) {
  if (!is.object(value)) return(value)
  tryCatch(unclass(value), error = function(e) NULL)
}

# The stored numbers of a numeric value as doubles, with its dim. is.numeric()
# decides what counts as numeric (factors and dates do not), but only double
# and integer storage is taken; double storage is not copied.
stored_numbers <- function(value, name, what) {
  data <- stored(value)
  if (!isTRUE(is.numeric(value)) || !typeof(data) %in% c("double", "integer"))
    fail(name, "must be", what, "got", describe(value))
  if (is.integer(data)) storage.mode(data) <- "double"
  data
}

# A numeric design matrix as a double matrix, or a sparse one as the slots of
# a dgCMatrix (sparse_design). Numeric data frames are converted with
# as.matrix(); the Matrix package's dense classes are refused rather than
# converted behind the caller's back.
design_matrix <- function(x, name = "x") {
  if (inherits(x, "sparseMatrix")) return(sparse_design(x, name))
  if (inherits(x, "Matrix"))
    fail(name, sprintf("is a dense Matrix-package object (%s): convert it with %s",
                       class(x)[1], "as.matrix(), or to a sparse matrix"))
  if (is.data.frame(x)) {
    numeric_columns <- vapply(x, is.numeric, logical(1))
    if (!all(numeric_columns))
      fail(name, sprintf("is a data frame with non-numeric columns (%s): %s",
                         paste(names(x)[!numeric_columns], collapse = ", "),
                         "use model.matrix() to encode factors"))
    x <- as.matrix(x)
  }
  data <- stored_numbers(x, name, "a numeric matrix,")
  if (length(dim(data)) != 2L) fail(name, "must be a numeric matrix, got", describe(x))
  data
}

# A sparse x (a dgCMatrix, or any sparse Matrix such as sparseMatrix()
# makes, converted once to one, with a warning) as list(p, i, x): its slots,
# which the glue reads in place, with its Dim and Dimnames as attributes.
sparse_design <- function(x, name) {
  if (!methods::is(x, "dgCMatrix")) {
    from <- class(x)[1]
    x <- tryCatch(
      methods::as(methods::as(methods::as(x, "CsparseMatrix"), "generalMatrix"), "dMatrix"),
      error = function(e) fail(name, sprintf("is a %s that does not convert to a %s: %s",
                                             from, "dgCMatrix", conditionMessage(e))))
    warning(sprintf("%s was converted once from %s to a dgCMatrix (a copy of its %s",
                    name, from, "non-zeros); pass a dgCMatrix to have it read in place"),
            call. = FALSE)
  }
  structure(list(p = x@p, i = x@i, x = x@x), Dim = x@Dim, Dimnames = x@Dimnames)
}

# The dim and dimnames of a design as design_matrix() returns it.
design_dim <- function(x) if (is.list(x)) attr(x, "Dim") else dim(x)
design_dimnames <- function(x) if (is.list(x)) attr(x, "Dimnames") else dimnames(x)

# A numeric vector as doubles (its length is checked by the glue); a
# one-column matrix too where `column` allows it (glmnet takes y as one).
numeric_vector <- function(value, name, what = "a numeric vector,", column = FALSE) {
  if (is.null(value)) return(NULL)
  data <- stored_numbers(value, name, what)
  shape <- dim(data)
  if (!is.null(shape) && !(column && length(shape) == 2L && shape[2] == 1L))
    fail(name, "must be", what, "got", describe(value))
  data
}

# A scalar option as stored, for the glue to convert (a number, a whole
# number or TRUE/FALSE); NULL leaves the engine's default.
scalar <- function(value, name) {
  if (is.null(value)) return(NULL)
  data <- stored(value)
  if (is.null(data)) fail(name, "must be one value, got", describe(value))
  data
}

# Whole numbers 1, 2, ... (R's positions) as the engine's 0-based int32
# values. Whole numbers that an integer holds convert; which of them are
# valid is the engine's to say.
zero_based <- function(value, name, what) {
  if (is.null(value)) return(NULL)
  numbers <- numeric_vector(value, name, sprintf("a numeric vector of %s,", what))
  convertible <- numbers == trunc(numbers) & numbers > -.Machine$integer.max &
    numbers <= .Machine$integer.max
  if (!all(convertible %in% TRUE)) {
    i <- which(!convertible %in% TRUE)[1]
    fail(name, sprintf("must hold whole %s; %s[%d] is %s", what, name, i, format(numbers[i])))
  }
  as.integer(numbers - 1)
}

# R's fold numbers 1 ... K as the engine's fold ids.
fold_ids <- function(foldid) zero_based(foldid, "foldid", "fold numbers 1, 2, ..., K")

# glmnet's family: one of its names, or a family object of a canonical link
# (binomial() is "binomial"); glmnet's other family objects are refused.
families <- c("gaussian", "binomial", "poisson", "multinomial", "cox")

family_name <- function(family) {
  if (is.null(family)) return("gaussian")
  if (inherits(family, "family")) {
    canonical <- c(gaussian = "identity", binomial = "logit", poisson = "log")
    if (!isTRUE(canonical[family$family] == family$link))
      fail("family", sprintf("= %s(link = \"%s\") is not available: use one of %s %s",
                             family$family, family$link, paste0('"', families, '"', collapse = ", "),
                             "(canonical links only)"))
    return(family$family)
  }
  if (!is.character(family)) fail("family", "must be a name or a family object, got", describe(family))
  match.arg(family, families)
}

# y for the engine, by family: its numbers (binomial 0/1 or proportions,
# multinomial class ids 0, 1, ..., Cox times), the weights (the binomial's
# counts scale them), the Cox status and strata, and the class names that
# class predictions report.
response_of <- function(y, family, weights) {
  out <- switch(family,
                binomial = binomial_response(y, weights),
                multinomial = classes_response(y),
                cox = survival_response(y),
                list(y = numeric_vector(y, "y", column = TRUE)))
  if (!"weights" %in% names(out)) out$weights <- numeric_vector(weights, "weights", column = TRUE)
  out
}

# A factor (or what factor() makes one of: characters, logicals, numbers)
# as 0-based ids of its levels.
class_ids <- function(y) {
  classes <- if (is.factor(y)) y else factor(stored(y))
  list(y = as.double(as.integer(classes) - 1L), classnames = levels(classes))
}

is_classes <- function(y) {
  data <- stored(y)
  is.factor(y) || (is.null(dim(data)) && (is.character(data) || is.logical(data)))
}

# The binomial's y as glmnet takes it: 0/1 numbers, a two-level factor (its
# second level is 1), characters or logicals, or a two-column matrix of
# counts (failures, successes), which becomes the proportions of successes
# with the weights times the rows' totals.
binomial_response <- function(y, weights) {
  data <- stored(y)
  if (is_classes(y)) {
    out <- class_ids(y)
    if (length(out$classnames) != 2L)
      fail("y", sprintf("has %d classes (%s): the binomial family needs 2; use family = %s",
                        length(out$classnames), paste(out$classnames, collapse = ", "),
                        '"multinomial" for more'))
    return(out)
  }
  if (length(dim(data)) == 2L && dim(data)[2] == 2L) {
    counts <- stored_numbers(y, "y", "0/1 numbers, a factor or a two-column matrix of counts,")
    total <- counts[, 1] + counts[, 2]
    w <- numeric_vector(weights, "weights", column = TRUE)
    if (!is.null(w) && length(w) != length(total))
      fail("weights", sprintf("must have length nrow(y) = %d, got %d", length(total), length(w)))
    names <- colnames(data)
    return(list(y = ifelse(total > 0, counts[, 2] / total, 0),
                weights = if (is.null(w)) total else w * total,
                classnames = if (is.null(names)) c("0", "1") else names))
  }
  list(y = numeric_vector(y, "y", "0/1 numbers, a factor or a two-column matrix of counts,",
                          column = TRUE),
       classnames = c("0", "1"))
}

# The multinomial's y: a factor, or characters, logicals or numbers taken
# as one; its levels are the classes.
classes_response <- function(y) {
  data <- stored(y)
  if (!is.null(dim(data)) && !(length(dim(data)) == 2L && dim(data)[2] == 1L))
    fail("y", "must be a factor or a vector of classes for the multinomial family, got",
         describe(y))
  if (!is_classes(y)) stored_numbers(y, "y", "a factor or a vector of classes,")
  out <- class_ids(if (is.factor(y)) y else as.vector(data))
  # The engine counts the classes up to the largest id present, so a last
  # level without rows would not be a class of the fit.
  last <- length(out$classnames)
  if (last > 0 && !any(out$y == last - 1, na.rm = TRUE))
    fail("y", sprintf("has no rows of its last level, \"%s\": drop it with droplevels(y)",
                      out$classnames[last]))
  out
}

# The Cox y: a survival::Surv of right-censored times, or a two-column
# matrix with columns "time" and "status", as glmnet takes it; strata as
# glmnet::stratifySurv() sets them, in attr(y, "strata").
survival_response <- function(y) {
  what <- "a Surv(time, status) or a matrix with columns time and status,"
  type <- attr(y, "type")
  if (inherits(y, "Surv") && !identical(type, "right"))
    fail("y", sprintf("is a Surv of type \"%s\": only right-censored times, %s", type,
                      "Surv(time, status), are supported"))
  data <- stored_numbers(y, "y", what)
  if (length(dim(data)) != 2L || dim(data)[2] != 2L ||
      (!inherits(y, "Surv") && !identical(colnames(data), c("time", "status"))))
    fail("y", "must be", what, "got", describe(y))
  strata <- attr(y, "strata")
  list(y = data[, 1], status = data[, 2],
       strata = if (!is.null(strata)) as.integer(factor(strata)) - 1L)
}

# glmnet's coefficient limits: one value for every column, or one per
# column; glmnet's default (no limit) is the engine's NULL.
limits <- function(value, p, name, none) {
  data <- numeric_vector(value, name)
  if (length(data) == 1L) {
    if (identical(data, none)) return(NULL)
    data <- rep(data, p)
  }
  data
}

# An offset: a vector, or the multinomial's matrix of one column per class
# (the engine's class-major layout is R's column-major one).
offset_values <- function(offset, name = "offset") {
  if (is.null(offset)) return(NULL)
  data <- stored_numbers(offset, name, "a numeric vector or matrix,")
  dim(data) <- NULL
  data
}

# glmnet's arguments that morvane does not have are refused, not silently
# ignored.
check_extra_arguments <- function(extra, caller) {
  if (!length(extra)) return(invisible())
  if (is.null(names(extra)) || any(names(extra) == ""))
    fail("...", "takes only named arguments")
  fail(names(extra)[1], "is not an argument of", caller)
}

# A TRUE/FALSE switch of the R functions themselves.
flag <- function(value, name) {
  data <- stored(value)
  if (!is.logical(data) || length(data) != 1L || is.na(data))
    fail(name, "must be TRUE or FALSE, got", describe(value))
  data
}

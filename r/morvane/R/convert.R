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

# R's fold numbers 1 ... K as the engine's 0-based int32 ids. Whole numbers
# that an integer holds convert; which of them make valid folds is the
# engine's to say.
fold_ids <- function(foldid) {
  if (is.null(foldid)) return(NULL)
  ids <- numeric_vector(foldid, "foldid", "a numeric vector of fold numbers 1, 2, ..., K,")
  convertible <- ids == trunc(ids) & ids > -.Machine$integer.max & ids <= .Machine$integer.max
  if (!all(convertible %in% TRUE)) {
    i <- which(!convertible %in% TRUE)[1]
    fail("foldid", sprintf("must hold whole fold numbers 1, 2, ..., K; foldid[%d] is %s",
                           i, format(ids[i])))
  }
  as.integer(ids - 1)
}

# glmnet's arguments that take other values are refused, not silently ignored.
check_extra_arguments <- function(extra, caller) {
  if (!length(extra)) return(invisible())
  if (is.null(names(extra)) || any(names(extra) == ""))
    fail("...", "takes only named arguments")
  supported <- list(family = "gaussian", alpha = 1)
  for (name in names(extra)) {
    if (!name %in% names(supported))
      fail(name, "is not an argument of", caller)
    if (!identical(extra[[name]], supported[[name]]))
      fail(name, "is only supported as", deparse(supported[[name]]), "(the lasso for a",
           "continuous response)")
  }
}

# A TRUE/FALSE switch of the R functions themselves.
flag <- function(value, name) {
  data <- stored(value)
  if (!is.logical(data) || length(data) != 1L || is.na(data))
    fail(name, "must be TRUE or FALSE, got", describe(value))
  data
}

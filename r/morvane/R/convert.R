# Argument checks, shared by every function that hands memory to native
# code. Each stops with a message that names the argument, before any native
# call. A value is converted to what R stores for it first and measured
# afterwards (see stored()), so the sizes given to native code are those of
# the memory it reads, whatever the methods of the caller's class say.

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

# The stored numbers of a numeric value as doubles, with its dim, dimnames
# and names. is.numeric() still decides what counts as numeric (factors and
# dates do not), but only double and integer storage is taken.
stored_numbers <- function(value, name, what) {
  data <- stored(value)
  if (!isTRUE(is.numeric(value)) || !typeof(data) %in% c("double", "integer"))
    fail(name, "must be", what, "got", describe(value))
  if (!is.double(data)) storage.mode(data) <- "double"
  data
}

# A numeric matrix as a double matrix without class; its size is its own
# dim attribute.
check_matrix <- function(x, name, least_rows) {
  x <- stored_numbers(x, name, "a numeric matrix,")
  shape <- dim(x)
  if (length(shape) != 2L) fail(name, "must be a numeric matrix, got", describe(x))
  if (shape[1] < least_rows)
    fail(name, sprintf("must have at least %d row%s, got %d", least_rows,
                       if (least_rows == 1L) "" else "s", shape[1]))
  if (shape[2] < 1L) fail(name, "must have at least one column, got 0")
  x
}

# A numeric design matrix as a double matrix. Numeric data frames are
# converted with as.matrix(); sparse Matrix objects are refused rather than
# densified behind the caller's back.
check_design <- function(x, name = "x", least_rows = 2L) {
  if (inherits(x, "Matrix") || inherits(x, "sparseMatrix"))
    fail(name, sprintf("is a sparse or Matrix-package object (%s): morvane fits dense %s",
                       class(x)[1], "matrices; convert it with as.matrix()"))
  if (is.data.frame(x)) {
    numeric_columns <- vapply(x, is.numeric, logical(1))
    if (!all(numeric_columns))
      fail(name, sprintf("is a data frame with non-numeric columns (%s): %s",
                         paste(names(x)[!numeric_columns], collapse = ", "),
                         "use model.matrix() to encode factors"))
    x <- as.matrix(x)
  }
  x <- check_matrix(x, name, least_rows)
  check_finite(x, name)
  x
}

# range() reads the data once without allocating; it is NA or infinite
# exactly when some element is. `value` is stored data, without class.
check_finite <- function(value, name) {
  if (length(value) && !all(is.finite(range(value))))
    fail(name, "must not contain NA, NaN or infinite values")
}

# A numeric vector as a plain double vector; a one-column matrix too where
# `column` allows it (glmnet takes y as one).
numeric_vector <- function(value, name, column = FALSE, what = "a numeric vector,") {
  data <- stored_numbers(value, name, what)
  shape <- dim(data)
  if (!is.null(shape) && !(column && length(shape) == 2L && shape[2] == 1L))
    fail(name, "must be", what, "got", describe(value))
  as.double(data)
}

# A numeric vector of the given length (`what` says where it comes from).
sized_vector <- function(value, name, length, what, column = TRUE) {
  value <- numeric_vector(value, name, column)
  if (length(value) != length)
    fail(name, sprintf("must have length %s = %d, got %d", what, length, length(value)))
  value
}

check_vector <- function(value, name, length, what, column = TRUE) {
  value <- sized_vector(value, name, length, what, column)
  check_finite(value, name)
  value
}

check_weights <- function(weights, n) {
  if (is.null(weights)) return(NULL)
  weights <- check_vector(weights, "weights", n, "nrow(x)")
  if (any(weights < 0)) fail("weights", "must not be negative")
  if (all(weights == 0)) fail("weights", "must not all be zero")
  weights
}

check_penalty_factor <- function(penalty.factor, p) {
  penalty.factor <- check_vector(penalty.factor, "penalty.factor", p, "ncol(x)")
  if (any(penalty.factor < 0)) fail("penalty.factor", "must not be negative")
  if (all(penalty.factor == 0)) fail("penalty.factor", "must not all be zero")
  penalty.factor
}

check_lambda <- function(lambda) {
  if (is.null(lambda)) return(NULL)
  what <- "NULL or a non-empty numeric vector,"
  lambda <- numeric_vector(lambda, "lambda", what = what)
  if (length(lambda) < 1L) fail("lambda", "must be", what, "got an empty vector")
  check_finite(lambda, "lambda")
  if (any(lambda < 0)) fail("lambda", "must not be negative")
  if (length(lambda) > 1L && any(diff(lambda) >= 0))
    fail("lambda", "must be strictly decreasing (use sort(unique(lambda), decreasing = TRUE))")
  lambda
}

# Penalties at which a fit is read off: one or more numbers >= 0.
check_s <- function(s) {
  s <- numeric_vector(s, "s", what = "a numeric vector of penalties,")
  if (length(s) < 1L) fail("s", "must be a numeric vector of penalties, got an empty vector")
  check_finite(s, "s")
  if (any(s < 0)) fail("s", "must not be negative")
  s
}

# One number (not NA), as a double.
check_scalar <- function(value, name) {
  data <- stored(value)
  if (!isTRUE(is.numeric(value)) || !typeof(data) %in% c("double", "integer") ||
      length(data) != 1L || is.na(data))
    fail(name, "must be one number, got", describe(value))
  as.double(data)
}

# A real number in (lower, upper), or [lower, upper] where closed.
check_real <- function(value, name, lower = -Inf, upper = Inf, closed = FALSE) {
  value <- check_scalar(value, name)
  inside <- if (closed) value >= lower && value <= upper else value > lower && value < upper
  if (!is.finite(value) || !inside)
    fail(name, sprintf("must be a finite number in %s%s, %s%s, got %s",
                       if (closed) "[" else "(", format(lower), format(upper),
                       if (closed) "]" else ")", format(value)))
  value
}

# A whole number in [lower, upper], returned as a double (counts may exceed
# R's integers).
check_count <- function(value, name, lower = 1, upper = 2^53) {
  value <- check_scalar(value, name)
  if (!is.finite(value) || value != round(value) || value < lower || value > upper)
    fail(name, sprintf("must be a whole number in [%s, %s], got %s",
                       format(lower), format(upper, scientific = FALSE), format(value)))
  value
}

check_flag <- function(value, name) {
  data <- stored(value)
  if (!is.logical(data) || length(data) != 1L || is.na(data))
    fail(name, "must be TRUE or FALSE, got", describe(value))
  as.logical(data)
}

# glmnet's arguments that take other values are refused, not silently ignored.
check_extra_arguments <- function(extra) {
  if (!length(extra)) return(invisible())
  if (is.null(names(extra)) || any(names(extra) == ""))
    fail("...", "takes only named arguments")
  supported <- list(family = "gaussian", alpha = 1)
  for (name in names(extra)) {
    if (!name %in% names(supported))
      fail(name, "is not an argument of morvane()")
    if (!identical(extra[[name]], supported[[name]]))
      fail(name, "is only supported as", deparse(supported[[name]]), "(the lasso for a",
           "continuous response)")
  }
}

# Fold ids 1..K with every fold used; K (= max(foldid)) must be in 3..n.
check_foldid <- function(foldid, n) {
  what <- sprintf("a numeric vector of length nrow(x) = %d,", n)
  foldid <- numeric_vector(foldid, "foldid", what = what)
  if (length(foldid) != n) fail("foldid", "must be", what, "got", describe(foldid))
  check_finite(foldid, "foldid")
  if (any(foldid != round(foldid)) || any(foldid < 1))
    fail("foldid", "must hold whole numbers from 1 to the number of folds")
  k <- max(foldid)
  if (k < 3 || k > n) fail("foldid", sprintf("must use 3 to nrow(x) = %d folds, got %d", n, k))
  missing <- setdiff(seq_len(k), foldid)
  if (length(missing))
    fail("foldid", sprintf("must use every fold from 1 to %d; missing: %s", k,
                           paste(utils::head(missing, 5), collapse = ", ")))
  as.integer(foldid)
}

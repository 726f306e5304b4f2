# Argument checks. Each stops with a message that names the argument, before
# any native call, so the kernels and the engine only ever see valid input.

fail <- function(name, ...) stop(paste(name, ...), call. = FALSE)

describe <- function(value) {
  if (is.null(value)) "NULL" else sprintf("%s of length %d", class(value)[1], length(value))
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
  if (!is.matrix(x) || !is.numeric(x))
    fail(name, "must be a numeric matrix, got", describe(x))
  if (nrow(x) < least_rows)
    fail(name, sprintf("must have at least %d rows, got %d", least_rows, nrow(x)))
  if (ncol(x) < 1L) fail(name, "must have at least one column, got 0")
  check_finite(x, name)
  if (!is.double(x)) storage.mode(x) <- "double"
  x
}

# range() reads the data once without allocating; it is NA or infinite
# exactly when some element is.
check_finite <- function(value, name) {
  if (length(value) && !all(is.finite(range(value))))
    fail(name, "must not contain NA, NaN or infinite values")
}

check_vector <- function(value, name, length, what) {
  if (is.matrix(value) && ncol(value) == 1L) value <- drop(value)
  if (!is.numeric(value) || !is.null(dim(value)))
    fail(name, "must be a numeric vector, got", describe(value))
  if (length(value) != length)
    fail(name, sprintf("must have length %s = %d, got %d", what, length, length(value)))
  check_finite(value, name)
  as.double(value)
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
  if (!is.numeric(lambda) || !is.null(dim(lambda)) || length(lambda) < 1L)
    fail("lambda", "must be NULL or a non-empty numeric vector, got", describe(lambda))
  check_finite(lambda, "lambda")
  if (any(lambda < 0)) fail("lambda", "must not be negative")
  if (length(lambda) > 1L && any(diff(lambda) >= 0))
    fail("lambda", "must be strictly decreasing (use sort(unique(lambda), decreasing = TRUE))")
  as.double(lambda)
}

check_scalar <- function(value, name) {
  if (!is.numeric(value) || length(value) != 1L || is.na(value))
    fail(name, "must be one number, got", describe(value))
}

# A real number in (lower, upper), or [lower, upper] where closed.
check_real <- function(value, name, lower = -Inf, upper = Inf, closed = FALSE) {
  check_scalar(value, name)
  inside <- if (closed) value >= lower && value <= upper else value > lower && value < upper
  if (!is.finite(value) || !inside)
    fail(name, sprintf("must be a finite number in %s%s, %s%s, got %s",
                       if (closed) "[" else "(", format(lower), format(upper),
                       if (closed) "]" else ")", format(value)))
  as.double(value)
}

# A whole number in [lower, upper], returned as a double (counts may exceed
# R's integers).
check_count <- function(value, name, lower = 1, upper = 2^53) {
  check_scalar(value, name)
  if (!is.finite(value) || value != round(value) || value < lower || value > upper)
    fail(name, sprintf("must be a whole number in [%s, %s], got %s",
                       format(lower), format(upper, scientific = FALSE), format(value)))
  as.double(value)
}

check_flag <- function(value, name) {
  if (!is.logical(value) || length(value) != 1L || is.na(value))
    fail(name, "must be TRUE or FALSE, got", describe(value))
  value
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
  if (!is.numeric(foldid) || !is.null(dim(foldid)) || length(foldid) != n)
    fail("foldid", sprintf("must be a numeric vector of length nrow(x) = %d, got %s", n,
                           describe(foldid)))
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

# Shared fixtures: a small correlated design on unequal scales, not centred,
# and the diabetes data when the package runs inside the repository.

make_problem <- function(n = 80, p = 8, seed = 4) {
  set.seed(seed)
  z <- matrix(rnorm(n * p), n, p)
  x <- z
  for (j in 2:p) x[, j] <- 0.6 * x[, j - 1] + 0.8 * z[, j]   # AR(1) columns
  x <- sweep(x %*% diag(seq(0.5, 4, length.out = p)), 2, seq_len(p) / 4, "+")
  colnames(x) <- paste0("x", seq_len(p))
  y <- drop(x[, 1:3] %*% c(2, -1.5, 1)) + rnorm(n, sd = 0.5) + 10
  list(x = x, y = y, w = runif(n, 0.2, 2))
}

# Largest difference relative to the largest magnitude of the reference.
relative_gap <- function(ours, theirs) {
  max(abs(as.matrix(ours) - as.matrix(theirs))) / max(1, abs(as.matrix(theirs)))
}

expect_close <- function(ours, theirs, tolerance = 1e-6) {
  gap <- relative_gap(ours, theirs)
  expect(gap <= tolerance, sprintf("relative difference %.3g above %.3g", gap, tolerance))
}

# Coefficients as one list of matrices, whatever the family.
as_classes <- function(coefficients) {
  if (is.list(coefficients)) lapply(coefficients, as.matrix) else list(as.matrix(coefficients))
}

# The ends of binary64 through morvane() and cv.morvane(): factors and
# weights at the largest and smallest doubles, rows of weight 0 holding huge
# values, huge responses, grids down to subnormal penalties, a huge fold id
# and more threads than CPUs and folds. Each gives the answer of the
# ordinary case, or a refusal naming the argument as R calls it, 1-based.
# (morvane() takes no warm start, so a start off the data's scale has no
# R counterpart.)

set.seed(7)
n <- 30
p <- 4
x <- matrix(rnorm(n * p), n, p)
y <- drop(x %*% c(1, -0.5, 0.3, 0)) + rnorm(n, sd = 0.3)
foldid <- rep_len(1:3, n)

# x and y with row `at` holding huge values, which its weight 0 keeps out.
huge_row <- function(at) {
  x[at, ] <- c(1e300, -1e300, 1e300, -1e300)
  y[at] <- 1e300
  list(x = x, y = y, weights = replace(rep(1, n), at, 0))
}

# Each call gives what its plain counterpart gives in the fields named, bit
# for bit, and nothing in it is NaN or infinite.
same_as <- function(call, plain, fields) list(call = call, plain = plain, fields = fields)
fit_fields <- c("lambda", "a0", "beta", "dev.ratio")
cv_fields <- c("lambda", "cvm", "cvsd", "index")
set.seed(1)
loo_x <- matrix(rnorm(200 * 5), 200, 5)
loo_y <- drop(loo_x[, 1:2] %*% c(1, -1)) + rnorm(200)
same_cases <- list(
  "penalty.factor all 1e308" = same_as(
    quote(morvane(x, y, penalty.factor = rep(1e308, p))), quote(morvane(x, y)), fit_fields),
  "penalty.factor all 5e-324" = same_as(
    quote(morvane(x, y, penalty.factor = rep(5e-324, p))), quote(morvane(x, y)), fit_fields),
  "weights all 1e308" = same_as(
    quote(morvane(x, y, weights = rep(1e308, n))), quote(morvane(x, y)), fit_fields),
  "weights all 5e-324" = same_as(
    quote(morvane(x, y, weights = rep(5e-324, n))), quote(morvane(x, y)), fit_fields),
  "cv.morvane weights all 1e308" = same_as(
    quote(cv.morvane(x, y, weights = rep(1e308, n), foldid = foldid)),
    quote(cv.morvane(x, y, foldid = foldid)), cv_fields),
  "nthreads = 1000 on n folds of n = 200" = same_as(
    quote(cv.morvane(loo_x, loo_y, nfolds = 200, nlambda = 20, nthreads = 1000)),
    quote(cv.morvane(loo_x, loo_y, nfolds = 200, nlambda = 20, nthreads = 1)),
    c(cv_fields, "foldid")))
for (at in c(1, n %/% 2, n)) {
  same_cases[[sprintf("a row of weight 0 at %d", at)]] <- same_as(
    bquote(do.call(morvane, huge_row(.(at)))), bquote(morvane(x[-.(at), ], y[-.(at)])),
    fit_fields)
  same_cases[[sprintf("cv.morvane with a row of weight 0 at %d", at)]] <- same_as(
    bquote(do.call(cv.morvane, c(huge_row(.(at)), list(foldid = foldid)))),
    bquote(cv.morvane(x[-.(at), ], y[-.(at)], foldid = foldid[-.(at)])), cv_fields)
}

for (label in names(same_cases)) {
  test_that(paste("at the ends of binary64, the ordinary answer:", label), {
    case <- same_cases[[label]]
    ours <- eval(case$call)
    plain <- eval(case$plain)
    for (field in case$fields) expect_identical(ours[[field]], plain[[field]], label = field)
    fit <- if (inherits(ours, "cv.morvane")) ours$glmnet.fit else ours
    expect_true(all(is.finite(c(fit$dev.ratio, fit$gap, ours$cvm, ours$cvsd))))
  })
}

test_that("a huge response gives a finite cross-validation with the same choices", {
  # Certified tightly, so that no choice hangs on a fit's tolerance.
  reference <- cv.morvane(x, y, foldid = foldid, nlambda = 10, thresh = 1e-10)
  for (scale in c(1e76, 1e100, 1e150)) {
    cv <- cv.morvane(x, y * scale, foldid = foldid, nlambda = 10, thresh = 1e-10)
    expect_true(all(is.finite(c(cv$cvm, cv$cvsd))), label = scale)
    expect_identical(cv$index, reference$index, label = scale)
    expect_equal(cv$cvm / scale^2, reference$cvm, tolerance = 1e-4, label = scale)
    expect_equal(cv$cvsd / scale^2, reference$cvsd, tolerance = 1e-4, label = scale)
  }
})

test_that("a grid down to a subnormal penalty and 0 is certified", {
  fit <- morvane(x, y, lambda = c(1, 1e-310, 0))
  expect_identical(fit$lambda, c(1, 1e-310, 0))
  expect_true(all(fit$converged) && all(is.finite(fit$kkt)))
  expect_true(all(is.finite(fit$gap[1:2])) && is.nan(fit$gap[3]))   # no dual at 0
})

# The call, and the start of its message.
refused_cases <- list(
  "a penalty factor's share that underflows" = list(
    quote(morvane(x, y, penalty.factor = c(1, 1, 1e-310, 1))),
    "^penalty.factor\\[3\\] = 1e-310 is too small next to the largest"),
  "a weight's share that underflows" = list(
    quote(morvane(x, y, weights = replace(rep(1, n), 2, 1e-310))),
    "^weights\\[2\\] = 1e-310 is too small next to the largest"),
  "a grid that underflows" = list(
    quote(morvane(x, y, lambda.min.ratio = 1e-320)),
    "^lambda.min.ratio = 1e-320 with 100 penalties"),
  "a grid that underflows, in cv.morvane" = list(
    quote(cv.morvane(x, y, lambda.min.ratio = 1e-320)),
    "^lambda.min.ratio = 1e-320 with 100 penalties"))

for (label in names(refused_cases)) {
  test_that(paste("what binary64 cannot carry is refused by name:", label), {
    expect_error(eval(refused_cases[[label]][[1]]), refused_cases[[label]][[2]])
  })
}

# In another R process whose address space is capped, so that a call sized
# by the id would fail there rather than take the machine's memory.
test_that("a huge fold id is refused before anything is sized by it", {
  skip_on_os("windows")
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(c(
    sprintf("library(morvane, lib.loc = %s)", deparse(dirname(find.package("morvane")))),
    "set.seed(1)",
    "x <- matrix(rnorm(60), 20, 3)",
    "foldid <- replace(rep_len(1:4, 20), 8, .Machine$integer.max)",
    "seconds <- system.time(outcome <- tryCatch({",
    "  cv.morvane(x, rnorm(20), foldid = foldid); 'accepted'",
    "}, error = conditionMessage))[['elapsed']]",
    "cat(outcome, seconds, sep = '\\n')"), script)
  command <- sprintf("ulimit -v %d && exec %s %s", 2048L * 1024L,
                     shQuote(R.home("bin/Rscript")), shQuote(script))
  output <- suppressWarnings(system2("bash", c("-c", shQuote(command)), stdout = TRUE,
                                     stderr = TRUE))
  expect(length(output) == 2L, paste(c("the capped process said:", output), collapse = "\n"))
  expect_match(output[1], "^foldid\\[8\\] names fold 2147483647, but 20 rows make at most")
  expect_lt(as.numeric(output[2]), 5)   # a generous guard: the refusal comes before any work
})

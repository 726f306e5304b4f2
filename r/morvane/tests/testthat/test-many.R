# morvane_many(): each response's fit is its own morvane() call's.

without_call <- function(fit) unclass(fit)[names(fit) != "call"]

test_that("morvane_many gives each column of y its own morvane() fit", {
  set.seed(11)
  n <- 60
  x <- matrix(rnorm(n * 7), n, 7)
  signal <- x[, 1] - x[, 2]
  cases <- list(
    list(family = "gaussian", y = cbind(a = signal + rnorm(n), b = rnorm(n), c = -signal),
         args = list(weights = runif(n, 0.5, 2))),
    list(family = "binomial",
         y = data.frame(u = signal + rnorm(n) > 0,
                        v = factor(ifelse(x[, 3] + rnorm(n) > 0, "yes", "no"))),
         args = list(alpha = 0.5)),
    list(family = "multinomial",
         y = data.frame(k = cut(signal, 3, labels = c("lo", "mid", "hi")),
                        m = letters[1 + (x[, 2] > 0) + (x[, 4] > 0)]),
         args = list(nlambda = 12)),
    list(family = "poisson", y = cbind(rpois(n, exp(signal / 2)), rpois(n, 2)),
         args = list(x = Matrix::Matrix(x * (abs(x) > 0.7), sparse = TRUE))))
  for (case in cases) {
    design <- if (is.null(case$args$x)) x else case$args$x
    args <- case$args[names(case$args) != "x"]
    fits <- do.call(morvane_many, c(list(design, case$y, family = case$family, nthreads = 2),
                                    args))
    expect_length(fits, ncol(case$y))
    for (r in seq_along(fits)) {
      one <- do.call(morvane, c(list(design, case$y[, r], family = case$family), args))
      expect_s3_class(fits[[r]], "morvane")
      expect_identical(without_call(fits[[r]]), without_call(one), info = case$family)
      expect_identical(predict(fits[[r]], design[1:5, ], type = "response"),
                       predict(one, design[1:5, ], type = "response"))
    }
  }
  y <- cbind(signal + rnorm(n), rnorm(n))
  fits <- morvane_many(x, y, nthreads = 1)
  expect_identical(lapply(fits, without_call),
                   lapply(morvane_many(x, y), without_call))
  expect_identical(fits[[2]]$call, quote(morvane(x = x, y = y[, 2L], nthreads = 1)))
  lambda <- mean(fits[[2]]$lambda[2:3])
  expect_identical(coef(fits[[2]], s = lambda, exact = TRUE, x = x, y = y[, 2]),
                   coef(morvane(x, y[, 2]), s = lambda, exact = TRUE, x = x, y = y[, 2]))
  expect_identical(without_call(update(fits[[2]])), without_call(fits[[2]]))
})

test_that("morvane_many names the response at fault and fits nothing", {
  set.seed(12)
  x <- matrix(rnorm(40 * 4), 40, 4)
  y <- matrix(rnorm(40 * 3), 40, 3)
  y[7, 2] <- NaN
  expect_error(morvane_many(x, y), "^y\\[7, 2\\] ")
  expect_error(morvane_many(x, y[-1, ]), "y")
  expect_error(morvane_many(x, array(0, c(40, 2, 2))), "one response per column")
  expect_error(morvane_many(x, y[, -2], family = "cox"), "family")
  expect_error(morvane_many(x, y[, -2], nthreads = -1), "nthreads")
})

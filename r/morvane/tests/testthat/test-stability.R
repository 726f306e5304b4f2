# stability.morvane(): the counts are a loop of morvane() over the
# subsamples' rows, the same on any threads; errors by name.

# The counts (p × k), q_lambda and q_Lambda from morvane() on each
# subsample's rows with the result's grid.
loop_of_morvane <- function(x, y, rows, lambda, ...) {
  p <- ncol(x)
  k <- length(lambda)
  counts <- matrix(0, p, k)
  selected <- united <- numeric(k)
  for (f in seq_len(ncol(rows))) {
    r <- rows[, f]
    beta <- coef(morvane(x[r, , drop = FALSE], y[r], lambda = lambda, ...))
    chosen <- if (is.list(beta)) Reduce(`|`, lapply(beta, function(b) as.matrix(b[-1, ]) != 0))
              else as.matrix(beta[-1, ]) != 0
    counts <- counts + chosen
    selected <- selected + colSums(chosen)
    united <- united + colSums(t(apply(chosen, 1, cummax)))  # selected anywhere down to lambda
  }
  list(counts = counts, qlambda = unname(selected) / ncol(rows),
       qLambda = unname(united) / ncol(rows))
}

test_that("stability.morvane counts are a loop of morvane() over the subsample rows", {
  d <- make_problem(n = 60, p = 8)
  cases <- list(
    list(family = "gaussian", y = d$y, pairs = TRUE, x = d$x),
    list(family = "binomial", y = as.numeric(d$y > median(d$y)), pairs = FALSE, x = d$x),
    list(family = "multinomial", y = cut(d$y, quantile(d$y, 0:3 / 3), include.lowest = TRUE,
                                         labels = c("a", "b", "c")), pairs = TRUE, x = d$x),
    list(family = "gaussian", y = d$y, pairs = TRUE,
         x = Matrix::Matrix(d$x * (abs(d$x - 1) > 0.8), sparse = TRUE)))
  for (case in cases) {
    s <- stability.morvane(case$x, case$y, family = case$family, nsubsamples = 4,
                           fraction = 0.7, pairs = case$pairs, seed = 5, nlambda = 12,
                           lambda.min.ratio = 0.02)
    rows <- stability_subsamples(60, nsubsamples = 4, fraction = 0.7, pairs = case$pairs,
                                 seed = 5)
    expect_equal(dim(rows), if (case$pairs) c(30L, 8L) else c(42L, 4L))
    expect_equal(c(s$nfits, s$nrows), rev(dim(rows)))
    expected <- loop_of_morvane(case$x, case$y, rows, s$lambda, family = case$family)
    probabilities <- as.matrix(morvane:::stability_probabilities(s))
    expect_equal(unname(probabilities * s$nfits), unname(expected$counts), info = case$family)
    expect_identical(s$qlambda, expected$qlambda, info = case$family)
    expect_identical(s$qLambda, expected$qLambda, info = case$family)
  }
})

test_that("the counts have the same bits on one and several threads", {
  d <- make_problem(n = 80, p = 10)
  one <- stability.morvane(d$x, d$y, nsubsamples = 5, nlambda = 15, nthreads = 1)
  three <- stability.morvane(d$x, d$y, nsubsamples = 5, nlambda = 15, nthreads = 3)
  expect_identical(one$counts[names(one$counts) != "nthreads"],
                   three$counts[names(three$counts) != "nthreads"])
})

test_that("a planted signal is the stable set under the bound, printed and plotted", {
  set.seed(3)
  x <- matrix(rnorm(200 * 20), 200, 20, dimnames = list(NULL, paste0("g", 1:20)))
  y <- 2 * x[, 1] - 2 * x[, 4] + 1.5 * x[, 8] + rnorm(200, sd = 0.5)
  s <- stability.morvane(x, y, nsubsamples = 25, nlambda = 40)
  index <- max(which(vapply(seq_along(s$lambda), function(m)
    attr(stable.morvane(s, 0.9, m), "bound"), 0) <= 1))
  stable <- stable.morvane(s, 0.9, index)
  expect_equal(as.vector(stable), c(1L, 4L, 8L))
  expect_named(stable, c("g1", "g4", "g8"))
  expect_equal(attr(stable, "bound"), s$qLambda[index]^2 / (0.8 * 20))
  expect_output(print(s, 0.9, index), "Stable set at threshold 0.9 .*: 3 of 20 columns")
  # With n > p the whole grid selects every column; by default Lambda is the
  # one whose bound is at most the engine's PFER, 1.
  expect_length(stable.morvane(s, 0.9, length(s$lambda)), 20)
  chosen <- stable.morvane(s)
  expect_identical(chosen, structure(stable, index = as.numeric(index), PFER = 1))
  bound <- attr(stable.morvane(s, 0.75, index), "bound")
  expect_gte(attr(stable.morvane(s, 0.75, PFER = bound), "index"), index)
  expect_lt(attr(stable.morvane(s, 0.75, PFER = bound * (1 - 1e-12)), "index"), index)
  expect_output(print(s), "on lambda >= .* \\(chosen for PFER 1\\): 3 of 20 columns")
  file <- tempfile(fileext = ".png")
  grDevices::png(file)
  expect_invisible(plot(s, 0.9, index))
  expect_invisible(plot(s))
  grDevices::dev.off()
  expect_gt(file.size(file), 0)
})

test_that("bad input is named in R's words", {
  d <- make_problem(n = 40, p = 5)
  expect_error(stability.morvane(d$x, d$y, nsubsamples = 0), "^nsubsamples = 0: need 1")
  expect_error(stability.morvane(d$x, d$y, fraction = 1, pairs = FALSE), "^fraction = 1: need")
  expect_error(stability.morvane(d$x, d$y, pairs = NA), "pairs must be TRUE or FALSE")
  expect_error(stability.morvane(d$x, d$y, seed = -1), "seed must be a whole number >= 0")
  expect_error(stability.morvane(d$x, d$y, bogus = 1), "bogus is not an argument")
  rare <- c(1, 1, rep(0, 38))
  expect_error(stability.morvane(d$x, rare, family = "binomial", nsubsamples = 40),
               "^y has class 1 on [0-9] rows of positive weight among the rows of subsample fit [0-9]+")
  s <- stability.morvane(d$x, d$y, nsubsamples = 2, nlambda = 10)
  expect_error(stable.morvane(s, 0.5), "^threshold = 0.5: need a selection probability")
  expect_error(stable.morvane(s, 0.9, 11), "^index - 1 = 10: need a penalty 0 … 9")
  expect_error(stable.morvane(s, PFER = 0), "^PFER = 0: need a finite expected number")
  expect_error(stable.morvane(s, PFER = Inf), "^PFER = inf: need")
  expect_error(stable.morvane(s, PFER = "1"), "PFER must be one number")
  expect_error(stable.morvane(s, 0.9, 3, PFER = 1), "^PFER chooses index: give index or PFER")
  damaged <- s
  damaged$counts$value[1] <- 99
  expect_error(stable.morvane(damaged), "^object\\$counts\\$value\\[1\\] = 99")
  damaged$counts$index <- damaged$counts$index[-1]
  expect_error(stable.morvane(damaged), "^object\\$counts\\$start ends at [0-9]+, past its")
  expect_error(stable.morvane(list()), "object must be a stability.morvane")
})

test_that("the shown defaults are the engine's", {
  engine <- .Call(morvane:::C_stability_options, list())
  for (fun in list(stability.morvane, stability_subsamples)) {
    shown <- formals(fun)[c("nsubsamples", "fraction", "pairs", "seed")]
    resolved <- .Call(morvane:::C_stability_options,
                      do.call(morvane:::stability_sampling, lapply(shown, eval)))
    expect_identical(resolved, engine)
  }
})

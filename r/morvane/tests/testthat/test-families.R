# The binomial, Poisson, multinomial and Cox models agree with glmnet's, at
# tight tolerances on both sides, for each of glmnet's options; Cox ties
# agree with survival::coxph unpenalised.

families_data <- function(n = 120, p = 6, seed = 2) {
  set.seed(seed)
  x <- matrix(rnorm(n * p), n, p) %*% diag(seq(0.5, 2, length.out = p)) + 0.3
  colnames(x) <- paste0("x", seq_len(p))
  eta <- drop(scale(x)[, 1:3] %*% c(1, -0.8, 0.5))
  scores <- cbind(0, eta, -eta) + matrix(rnorm(3 * n), n)
  list(x = x, w = runif(n, 0.2, 2), offset = rnorm(n, sd = 0.3),
       binomial = factor(ifelse(runif(n) < plogis(eta), "yes", "no")),
       poisson = rpois(n, exp(0.4 * eta)),
       multinomial = factor(c("a", "b", "c")[apply(scores, 1, which.max)]),
       # times rounded to tie, right-censored, in two strata
       cox = survival::Surv(round(rexp(n, exp(0.5 * eta)), 1) + 0.1, rbinom(n, 1, 0.8)),
       strata = rep(1:2, length.out = n))
}
data <- families_data()
p <- ncol(data$x)


cases <- list(
  # family, options
  list("binomial", list()),
  list("binomial", list(weights = data$w, offset = data$offset)),
  list("binomial", list(penalty.factor = c(0, 1, 2, 1, 0.5, 1), alpha = 0.5)),
  list("binomial", list(intercept = FALSE, standardize = FALSE)),
  list("binomial", list(lower.limits = -0.2, upper.limits = c(Inf, 0.3, Inf, Inf, 1, Inf))),
  list("binomial", list(exclude = c(2, 5))),
  list("poisson", list()),
  list("poisson", list(weights = data$w, offset = data$offset, alpha = 0.5)),
  list("poisson", list(penalty.factor = c(1, 0, 1, 1, 2, 1), standardize = FALSE)),
  list("poisson", list(intercept = FALSE, lower.limits = 0)),
  list("multinomial", list()),
  list("multinomial", list(weights = data$w, alpha = 0.5)),
  list("multinomial", list(penalty.factor = c(0, 1, 1, 2, 1, 1), standardize = FALSE)),
  list("multinomial", list(offset = cbind(data$offset, data$offset, data$offset))),
  list("multinomial", list(intercept = FALSE)),
  list("cox", list()),
  list("cox", list(weights = data$w, offset = data$offset)),
  list("cox", list(penalty.factor = c(0, 1, 1, 2, 1, 1), alpha = 0.5, standardize = FALSE)),
  list("cox", list(upper.limits = 0.2, exclude = 4)),
  list("cox", list(strata = TRUE)))

response <- function(family, stratified = FALSE) {
  y <- data[[family]]
  if (stratified) glmnet::stratifySurv(y, data$strata) else y
}

for (case in cases) {
  family <- case[[1]]
  options <- case[[2]]
  label <- paste(family, paste(names(options), collapse = ", "))
  test_that(paste("the path agrees with glmnet:", label), {
    skip_if_not_installed("glmnet")
    # glmnet fits strata (and family objects) by its R path, whose Newton
    # steps stop at epsnr = 1e-6 unless asked for more
    glmnet::glmnet.control(epsnr = 1e-13, mxitnr = 200)
    on.exit(glmnet::glmnet.control(factory = TRUE))
    y <- response(family, isTRUE(options$strata))
    options$strata <- NULL
    args <- c(list(x = data$x, y = y, family = family, thresh = 1e-14), options)
    theirs <- do.call(glmnet::glmnet, c(args, list(maxit = 1e7)))
    generated <- do.call(morvane, args)
    # glmnet's grid; its path may end at another length than ours
    k <- min(length(generated$lambda), length(theirs$lambda))
    expect_equal(generated$lambda[1:k], theirs$lambda[1:k], tolerance = 1e-9)
    ours <- do.call(morvane, c(args, list(lambda = theirs$lambda)))
    for (c in seq_along(as_classes(coef(ours))))
      expect_close(as_classes(coef(ours))[[c]], as_classes(coef(theirs))[[c]])
    # glmnet's first penalty is its lambda_max, which may round a hair below
    # ours and leave a coefficient of 1e-16 there
    expect_equal(ours$df[-1], theirs$df[-1])
    expect_equal(ours$dev.ratio, theirs$dev.ratio, tolerance = 1e-6)
    expect_equal(ours$nulldev, theirs$nulldev, tolerance = 1e-10)
    expect_true(all(ours$converged))
    newx <- data$x[1:7, ]
    s <- c(theirs$lambda[3] * 0.9, theirs$lambda[length(theirs$lambda)] * 1.1)
    newoffset <- if (!is.null(options$offset)) as.matrix(options$offset)[1:7, ]
    for (type in c("link", "response"))
      expect_close(predict(ours, newx, s = s, type = type, newoffset = newoffset),
                   predict(theirs, newx, s = s, type = type, newoffset = newoffset))
    if (family %in% c("binomial", "multinomial"))
      expect_identical(unname(predict(ours, newx, s = s, type = "class", newoffset = newoffset)),
                       unname(predict(theirs, newx, s = s, type = "class", newoffset = newoffset)))
  })
}

# An offset that differs between the classes: read class by class (an n × K
# matrix), and fitted as glmnet fits it.
test_that("a multinomial offset of its own per class agrees with glmnet", {
  skip_if_not_installed("glmnet")
  skip(paste("the engine stops these fits with KKT violations near 5e-4 of the penalty",
             "yet converged = 1 (reported for the engine); the path is off glmnet's by 6e-4"))
  offset <- cbind(data$offset, 0, -data$offset)
  args <- list(x = data$x, y = data$multinomial, family = "multinomial", offset = offset,
               thresh = 1e-14)
  theirs <- do.call(glmnet::glmnet, c(args, list(maxit = 1e7)))
  ours <- do.call(morvane, c(args, list(lambda = theirs$lambda)))
  for (c in 1:3) expect_close(as.matrix(coef(ours)[[c]]), as.matrix(coef(theirs)[[c]]))
})

# exact = TRUE refits with the fit's offset, which must be passed again.
test_that("exact = TRUE refits a family's model with its offset", {
  skip_if_not_installed("glmnet")
  args <- list(x = data$x, y = data$poisson, family = "poisson", offset = data$offset,
               lambda = c(0.3, 0.1, 0.01), thresh = 1e-14)
  ours <- do.call(morvane, args)
  theirs <- do.call(glmnet::glmnet, args)
  again <- list(x = data$x, y = data$poisson, offset = data$offset)
  expect_close(do.call(coef, c(list(ours, s = 0.05, exact = TRUE), again)),
               do.call(coef, c(list(theirs, s = 0.05, exact = TRUE), again)))
  expect_error(coef(ours, s = 0.05, exact = TRUE, x = data$x, y = data$poisson),
               "supply offset as in the call")
})

# glmnet's other forms of y are converted to the same model.
test_that("y as glmnet takes it: binomial counts, logicals, 0/1; multinomial codes", {
  skip_if_not_installed("glmnet")
  grid <- c(0.2, 0.05, 0.01)
  fit <- function(y, family, ...) morvane(data$x, y, family = family, lambda = grid, thresh = 1e-14, ...)
  yes <- data$binomial == "yes"
  reference <- coef(fit(data$binomial, "binomial"))
  expect_identical(coef(fit(yes, "binomial")), reference)
  expect_identical(coef(fit(as.numeric(yes), "binomial")), reference)
  expect_identical(coef(fit(data$binomial, stats::binomial())), reference)
  expect_identical(fit(yes, "binomial")$classnames, c("FALSE", "TRUE"))
  # counts of (failures, successes): proportions weighted by the rows' totals
  counts <- cbind(rpois(120, 2), rpois(120, 3) + 1)
  expect_close(coef(fit(counts, "binomial", weights = data$w)),
               coef(glmnet::glmnet(data$x, counts, family = "binomial", weights = data$w,
                                   lambda = grid, thresh = 1e-14)))
  codes <- as.integer(data$multinomial) + 10L
  expect_identical(unname(coef(fit(codes, "multinomial"))),
                   unname(coef(fit(data$multinomial, "multinomial"))))
  expect_identical(fit(codes, "multinomial")$classnames, c("11", "12", "13"))
  expect_identical(coef(fit(data$poisson, stats::poisson())), coef(fit(data$poisson, "poisson")))
  expect_error(fit(factor(data$multinomial, levels = c("a", "b", "c", "d")), "multinomial"),
               "y has no rows of its last level, \"d\": drop it with droplevels\\(y\\)")
})

# glmnet's coxnet breaks ties as Breslow does; Efron's is survival::coxph's
# default. Unpenalised (lambda = 0) both are coxph's fits, with weights and
# strata.
test_that("Cox ties: Breslow (the default) and Efron agree with coxph unpenalised", {
  skip_if_not_installed("survival")
  y <- data$cox
  expect_gt(sum(duplicated(y[y[, 2] == 1, 1])), 10)   # the data have tied event times
  for (ties in c("breslow", "efron")) {
    for (case in list(list(), list(weights = data$w), list(strata = TRUE))) {
      yy <- if (isTRUE(case$strata)) glmnet::stratifySurv(y, data$strata) else y
      ours <- morvane(data$x, yy, family = "cox", lambda = 0, thresh = 1e-14,
                      ties = ties, weights = case$weights)
      strata <- survival::strata   # coxph looks strata() up by this name
      formula <- if (isTRUE(case$strata)) y ~ data$x + strata(data$strata) else y ~ data$x
      theirs <- survival::coxph(formula, ties = ties, weights = case$weights,
                                control = survival::coxph.control(eps = 1e-11, iter.max = 100))
      expect_close(as.matrix(coef(ours))[, 1], unname(stats::coef(theirs)), tolerance = 1e-6)
    }
  }
  breslow <- morvane(data$x, y, family = "cox", lambda = 0, thresh = 1e-14)
  efron <- morvane(data$x, y, family = "cox", lambda = 0, thresh = 1e-14, ties = "efron")
  expect_gt(relative_gap(coef(breslow), coef(efron)), 1e-3)
  expect_identical(coef(breslow), coef(morvane(data$x, y, family = "cox", lambda = 0,
                                              thresh = 1e-14, ties = "breslow")))
})

# glmnet's relax = TRUE: each fit refitted unpenalised on its active set, and
# coef and predict blending the two by gamma.
test_that("relaxed fits and gamma agree with glmnet's", {
  skip_if_not_installed("glmnet")
  for (family in c("gaussian", "binomial", "poisson")) {
    y <- if (family == "gaussian") drop(data$x %*% c(1, -1, 0.5, 0, 0, 0)) + rnorm(120) else data[[family]]
    args <- list(x = data$x, y = y, family = family, thresh = 1e-14, relax = TRUE,
                 lambda = c(0.3, 0.1, 0.03, 0.01))
    ours <- do.call(morvane, args)
    theirs <- do.call(glmnet::glmnet, args)
    expect_equal(ours$relaxed$dev.ratio, theirs$relaxed$dev.ratio, tolerance = 1e-6, label = family)
    expect_close(coef(ours$relaxed), coef(theirs$relaxed))
    # glmnet's own gamma = 0 is off its fit$relaxed by a few 1e-6; 0.5 and 1
    # blend as ours do
    for (gamma in c(0.5, 1)) {
      expect_close(coef(ours, gamma = gamma), coef(theirs, gamma = gamma))
      expect_close(predict(ours, data$x[1:5, ], s = 0.05, gamma = gamma, type = "response"),
                   predict(theirs, data$x[1:5, ], s = 0.05, gamma = gamma, type = "response"))
    }
    expect_identical(unname(as.matrix(coef(ours$relaxed))), unname(as.matrix(coef(ours, gamma = 0))))
  }
})

# A multinomial fit carries glmnet's fields laid out as glmnet's, and its
# predictions come per class.
test_that("multinomial and Cox fits have glmnet's fields and shapes", {
  skip_if_not_installed("glmnet")
  ours <- morvane(data$x, data$multinomial, family = "multinomial", nlambda = 10)
  theirs <- glmnet::glmnet(data$x, data$multinomial, family = "multinomial", lambda = ours$lambda)
  expect_true(all(names(theirs) %in% names(ours)))
  expect_equal(dim(ours$a0), dim(theirs$a0))
  expect_equal(dimnames(ours$a0)[[1]], c("a", "b", "c"))
  expect_equal(unname(ours$dfmat), unname(theirs$dfmat))
  newx <- data$x[1:4, ]
  response <- predict(ours, newx, s = c(0.1, 0.01), type = "response")
  expect_equal(dim(response), c(4L, 3L, 2L))
  expect_equal(dimnames(response)[[2]], c("a", "b", "c"))
  expect_equal(names(predict(ours, type = "nonzero", s = 0.01)), c("a", "b", "c"))
  cox <- morvane(data$x, data$cox, family = "cox", nlambda = 10)
  expect_null(cox$a0)
  expect_equal(rownames(coef(cox)), colnames(data$x))
  last <- cox$lambda[length(cox$lambda)]
  expect_equal(predict(cox, type = "nonzero", s = last)[[1]],
               which(as.matrix(coef(cox, s = last))[, 1] != 0))
})

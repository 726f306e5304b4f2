problem <- make_problem()
fit <- morvane(problem$x, problem$y, nlambda = 30)

test_that("a fit carries glmnet's fields with the variables' names", {
  k <- length(fit$lambda)
  expect_s3_class(fit, "morvane")
  expect_equal(dim(fit$beta), c(ncol(problem$x), k))
  expect_equal(rownames(fit$beta), colnames(problem$x))
  expect_equal(fit$dim, dim(fit$beta))
  expect_equal(fit$df, unname(colSums(as.matrix(fit$beta) != 0)))
  expect_true(all(diff(fit$lambda) < 0))
  expect_equal(fit$npasses, sum(fit$sweeps))
  for (field in c("a0", "dev.ratio", "sweeps", "gap", "kkt", "converged"))
    expect_length(fit[[field]], k)
  expect_equal(unname(fit$df[1]), 0L)
  expect_s4_class(fit$beta, "dgCMatrix")
  expect_equal(fit$nobs, nrow(problem$x))
  expect_identical(fit$jerr, 0L)
  expect_false(fit$offset)
  expect_equal(deviance(fit), (1 - fit$dev.ratio) * fit$nulldev)
})

test_that("jerr names the first fit that reached maxit, as glmnet's does", {
  capped <- morvane(problem$x, problem$y, nlambda = 30, maxit = 2)
  expect_lt(capped$jerr, 0L)
  expect_equal(-capped$jerr, which(!capped$converged)[1])
})

test_that("the package is the version of the engine it compiled", {
  build <- morvane:::engine_build()
  version <- unlist(utils::packageVersion("morvane"))
  expect_equal(build$version_number, sum(version * c(10000, 100, 1)))
  expect_equal(build$abi_version, 1L)
})

# Each default that maps to an engine option is the engine's own: morvane()'s
# shown defaults and cv.morvane()'s, converted as the functions convert them,
# resolve to exactly the options morvane_path_options_init and
# morvane_cv_options_init give. NULL (and an argument cv.morvane() does not
# pass on) leaves the engine's default, or its rule (lambda.min.ratio: 1e-2
# when n < p, otherwise 1e-4).
test_that("the R functions' defaults are the engine's", {
  engine <- .Call(morvane:::C_options, list(), list())
  shown <- function(fun, name) eval(formals(fun)[[name]])[1]
  table <- list(
    # R function, R argument, engine option
    list(morvane, "weights", "weights"),
    list(morvane, "penalty.factor", "penalty_factor"),
    list(morvane, "lambda", "lambdas"),
    list(morvane, "nlambda", "n_lambdas"),
    list(morvane, "lambda.min.ratio", "lambda_min_ratio"),
    list(morvane, "standardize", "standardize"),
    list(morvane, "intercept", "intercept"),
    list(morvane, "thresh", "tol"),
    list(morvane, "maxit", "max_sweeps"),
    list(morvane, "dfmax", "max_nonzero"),
    list(morvane, "family", "family"),
    list(morvane, "offset", "offset"),
    list(morvane, "alpha", "alpha"),
    list(morvane, "exclude", "n_exclude"),
    list(morvane, "lower.limits", "lower_limits"),
    list(morvane, "upper.limits", "upper_limits"),
    list(morvane, "type.multinomial", "grouped"),
    list(morvane, "relax", "relax"),
    list(morvane, "ties", "ties"),
    list(morvane, "nthreads", "path_n_threads"),
    list(morvane, "type.gaussian", "gram"),
    list(morvane, "working.memory", "working_memory"),
    list(cv.morvane, "nfolds", "n_folds"),
    list(cv.morvane, "foldid", "fold_ids"),
    list(cv.morvane, "seed", "seed"),
    list(cv.morvane, "nthreads", "n_threads"),
    list(cv.morvane, "type.measure", "measure"))
  for (row in table) {
    argument <- row[[2]]
    value <- shown(row[[1]], argument)
    given <- stats::setNames(list(value), argument)
    resolved <- if (identical(row[[1]], morvane))
                  .Call(morvane:::C_options,
                        do.call(morvane:::path_problem, c(list(problem$x, problem$y), given))$options,
                        list())
                else .Call(morvane:::C_options, list(), given)
    expect_identical(resolved[[row[[3]]]], engine[[row[[3]]]], label = argument)
  }
  expect_setequal(vapply(table[1:22], `[[`, "", 2),
                  intersect(names(formals(morvane)), setdiff(names(formals(morvane:::path_problem)), c("x", "y", "..."))))
})

test_that("coef at the fitted penalties is the path itself", {
  at_grid <- coef(fit, s = fit$lambda)
  expect_identical(unname(as.matrix(at_grid)), unname(as.matrix(coef(fit))))
  expect_equal(rownames(at_grid), c("(Intercept)", colnames(problem$x)))
  expect_identical(unname(predict(fit, problem$x)),
                   unname(predict(fit, problem$x, s = fit$lambda)))
})

test_that("predict's types", {
  s <- c(1, 0.1)
  link <- predict(fit, problem$x[1:4, ], s = s)
  expect_equal(dim(link), c(4L, 2L))
  expect_identical(predict(fit, problem$x[1:4, ], s = s, type = "response"), link)
  expect_identical(predict(fit, s = s, type = "coefficients"), coef(fit, s = s))
  beta <- as.matrix(coef(fit, s = s))[-1, ]
  expect_equal(predict(fit, s = s, type = "nonzero"),
               list(s1 = which(beta[, 1] != 0), s2 = which(beta[, 2] != 0)))
  expect_error(predict(fit, s = s), "newx is needed")
  expect_error(predict(fit, problem$x[, -1], s = s), "newx must have 8 columns")
})

test_that("a data frame of numbers fits as its matrix", {
  from_frame <- morvane(as.data.frame(problem$x), problem$y, nlambda = 30)
  expect_identical(from_frame$beta, fit$beta)
})

test_that("without column names the variables are V1, V2, ...", {
  unnamed <- morvane(unname(problem$x), problem$y, nlambda = 5)
  expect_equal(rownames(unnamed$beta), paste0("V", 1:8))
})

test_that("print shows Df, %Dev and Lambda per fit", {
  out <- capture.output(print(fit))
  expect_match(out[grep("Df", out)], "Df +%Dev +Lambda")
  expect_equal(length(out), 4 + length(fit$lambda))
})

test_that("the plots draw without warnings, on any device", {
  cv <- cv.morvane(problem$x, problem$y, nfolds = 4, nthreads = 2)
  groups <- cut(problem$y, quantile(problem$y, 0:3 / 3), include.lowest = TRUE, labels = c("low", "mid", "high"))
  classes <- morvane(problem$x, groups, family = "multinomial", nlambda = 30)
  auc <- cv.morvane(problem$x, groups != "low", family = "binomial", type.measure = "auc",
                    nfolds = 4, nthreads = 2)
  expect_identical(auc$name, c(auc = "AUC"))
  for (device in list(grDevices::png, grDevices::pdf)) {
    file <- tempfile()
    device(file)
    for (xvar in c("lambda", "norm", "dev"))
      expect_warning(expect_invisible(plot(fit, xvar = xvar, label = TRUE)), NA)
    expect_warning(expect_invisible(plot(cv)), NA)
    expect_warning(plot(cv, sign.lambda = -1), NA)
    for (xvar in c("lambda", "norm", "dev"))
      expect_warning(expect_invisible(plot(classes, xvar = xvar, label = TRUE)), NA)
    expect_warning(plot(auc), NA)
    grDevices::dev.off()
    expect_gt(file.size(file), 0)
  }
})

# The top axis of plot(fit) reads the number of non-zero coefficients at
# pretty positions, as glmnet's does, instead of one label per fit that the
# device drops where they overlap (the last one read 7 on a fit with 10).
test_that("the top axis of a path plot shows the counts at its positions", {
  wide <- morvane(problem$x, problem$y, nlambda = 60)
  index <- list(lambda = log(wide$lambda), norm = colSums(abs(as.matrix(wide$beta))),
                dev = wide$dev.ratio)
  for (xvar in names(index)) {
    top <- morvane:::df_axis(index[[xvar]], wide$df, xvar)
    inside <- top$at >= min(index[[xvar]]) & top$at <= max(index[[xvar]])
    expect_true(all(inside) && length(top$at) >= 3, label = xvar)
    # the first fit along the path that has reached each position
    reached <- if (xvar == "lambda") outer(index[[xvar]], top$at, "<=")
               else outer(index[[xvar]], top$at, ">=")
    expect_equal(top$labels, wide$df[apply(reached, 2, which.max)], label = xvar)
  }
})

test_that("an interrupt stops a fit, nothing is returned, and R goes on", {
  skip_if_not(morvane:::engine_build()$test_hooks,
              "the interrupt hook is compiled only into test builds (r/check.sh install)")
  on.exit(options(morvane.raise_interrupt_at = NULL))
  runs <- list(
    morvane = function() morvane(problem$x, problem$y),
    cv.morvane = function() cv.morvane(problem$x, problem$y, nfolds = 4, nthreads = 2),
    morvane = function() morvane_many(problem$x, cbind(problem$y, -problem$y),
                                      nthreads = 2)[[2]])
  for (i in seq_along(runs)) {
    class <- names(runs)[i]
    options(morvane.raise_interrupt_at = 3)   # SIGINT after three penalties
    result <- NULL
    caught <- tryCatch(result <- runs[[i]](), interrupt = identity)
    expect_s3_class(caught, "interrupt")
    expect_match(conditionMessage(caught), "interrupted")
    expect_null(result)
    options(morvane.raise_interrupt_at = NULL)
    expect_s3_class(runs[[i]](), class)
  }
})

test_that("path labels are moved apart only as far as needed, in order", {
  spread <- morvane:::spread_labels
  expect_equal(spread(c(10, 0, 5), 1), c(10, 0, 5))
  at <- c(0.2, -22.8, 5.6, 0, 67.98, 0.1)
  out <- spread(at, 2.5)
  expect_equal(order(out), order(at))
  expect_true(all(diff(sort(out)) >= 2.5 - 1e-9))
  expect_equal(out[c(2, 5)], at[c(2, 5)])
  expect_equal(mean(out[c(1, 3, 4, 6)]), mean(at[c(1, 3, 4, 6)]))
})

test_that("arguments passed through a wrapper's dots are evaluated where they were written", {
  wrapper <- function(...) morvane(...)
  cv_wrapper <- function(...) cv.morvane(...)
  caller <- function() {
    local_x <- problem$x
    local_pf <- c(0, rep(1, 7))
    list(wrapper(local_x, problem$y, penalty.factor = local_pf, nlambda = 30),
         cv_wrapper(local_x, problem$y, nfolds = 4, nthreads = 2, nlambda = 30))
  }
  fits <- caller()
  expect_identical(fits[[1]]$beta,
                   morvane(problem$x, problem$y, penalty.factor = c(0, rep(1, 7)), nlambda = 30)$beta)
  expect_s3_class(fits[[2]], "cv.morvane")
})

test_that("a constant column gets coefficient 0 and a constant y the all-zero path", {
  with_constant <- cbind(problem$x, constant = 3)
  fit <- morvane(with_constant, problem$y, nlambda = 30)
  expect_true(all(as.matrix(fit$beta)["constant", ] == 0))
  expect_equal(as.matrix(fit$beta)[1:8, ], as.matrix(morvane(problem$x, problem$y, nlambda = 30)$beta))
  flat <- morvane(problem$x, rep(2.5, nrow(problem$x)))
  expect_true(all(flat$df == 0))
  expect_equal(unname(flat$a0), rep(2.5, length(flat$a0)))
})

test_that("type.gaussian: the Gram and the rows' sweeps give the same fits", {
  covariance <- morvane(problem$x, problem$y, nlambda = 30, thresh = 1e-10,
                        type.gaussian = "covariance")
  naive <- morvane(problem$x, problem$y, lambda = covariance$lambda, thresh = 1e-10,
                   type.gaussian = "naive")
  expect_true(all(covariance$converged) && all(naive$converged))
  expect_equal(as.matrix(covariance$beta), as.matrix(naive$beta),
               tolerance = 1e-4 * max(abs(naive$beta)))
  expect_error(morvane(problem$x, problem$y, type.gaussian = "fast"), "covariance")
  expect_error(morvane(problem$x, problem$y > mean(problem$y), family = "binomial",
                       type.gaussian = "covariance"), "type.gaussian")
})

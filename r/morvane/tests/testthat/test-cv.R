problem <- make_problem(n = 90)
foldid <- rep_len(1:5, 90)

# cv.glmnet fits every fold on the grid it is given; without one (glmnet 4)
# each fold makes its own grid and is interpolated onto the full data's.
# cv.morvane always fits the folds on the full data's grid, so cv.glmnet is
# given that grid.
test_that("cv.morvane with given folds agrees with cv.glmnet on the same grid", {
  skip_if_not_installed("glmnet")
  cases <- list(generated_grid = list(), weights = list(weights = problem$w),
                user_grid = list(lambda = exp(seq(log(2), log(0.005), length.out = 30))))
  for (case in cases) {
    ours <- do.call(cv.morvane, c(list(problem$x, problem$y, foldid = foldid, thresh = 1e-14,
                                       nthreads = 2), case))
    case$lambda <- ours$lambda
    theirs <- do.call(glmnet::cv.glmnet, c(list(problem$x, problem$y, foldid = foldid,
                                                thresh = 1e-14), case))
    expect_equal(ours$lambda, theirs$lambda, tolerance = 1e-12)
    expect_equal(ours$cvm, theirs$cvm, tolerance = 1e-6)
    expect_equal(ours$cvsd, theirs$cvsd, tolerance = 1e-6)
    expect_equal(ours$lambda.min, theirs$lambda.min)
    expect_equal(ours$lambda.1se, theirs$lambda.1se)
    expect_equal(ours$foldid, foldid)
    expect_equal(unname(ours$nzero), unname(theirs$nzero))
  }
})

test_that("the folds come from the seed, and any thread count gives the same bits", {
  one <- cv.morvane(problem$x, problem$y, nfolds = 4, seed = 7, nthreads = 1)
  three <- cv.morvane(problem$x, problem$y, nfolds = 4, seed = 7, nthreads = 3)
  expect_identical(one[c("cvm", "cvsd", "foldid")], three[c("cvm", "cvsd", "foldid")])
  expect_equal(sort(unique(one$foldid)), 1:4)
  other <- cv.morvane(problem$x, problem$y, nfolds = 4, seed = 8, nthreads = 1)
  expect_false(identical(one$foldid, other$foldid))
})

test_that("the chosen penalties drive coef, predict and print", {
  cv <- cv.morvane(problem$x, problem$y, foldid = foldid, nthreads = 2)
  expect_equal(cv$lambda[cv$index[, 1]], c(cv$lambda.min, cv$lambda.1se))
  expect_equal(as.matrix(coef(cv)), as.matrix(coef(cv$morvane.fit, s = cv$lambda.1se)))
  expect_equal(predict(cv, problem$x[1:3, ], s = "lambda.min"),
               predict(cv$morvane.fit, problem$x[1:3, ], s = cv$lambda.min))
  expect_equal(as.matrix(coef(cv, s = 0.3)), as.matrix(coef(cv$morvane.fit, s = 0.3)))
  expect_error(coef(cv, s = "lambda.max"), "should be one of")
  expect_output(print(cv), "Mean-Squared Error")
})

# The R package computes the C library's bits. Run by r/check.sh same-bits:
#
#   Rscript same-bits.R kernels          the package's lasso and Wlasso against
#                                        $MORVANE_LIBRARY (the CMake build)
#   Rscript same-bits.R save FILE        paths and cross-validations of fixed
#                                        problems, saved for compare
#   Rscript same-bits.R compare A B      the saved results are identical
args <- commandArgs(trailingOnly = TRUE)
if (!identical(args[1], "compare")) library(morvane)

problems <- function() {
  set.seed(11)
  shapes <- list(c(50, 7), c(30, 60), c(200, 12))
  lapply(shapes, function(shape) {
    n <- shape[1]
    p <- shape[2]
    x <- matrix(rnorm(n * p), n, p) %*% diag(runif(p, 0.1, 10)) + 3
    list(x = x, y = drop(x[, 1:3] %*% c(1, -2, 0.5)) + rnorm(n), w = runif(n, 0, 2),
         pf = c(0, runif(p - 1, 0.5, 2)))
  })
}

standardised <- function(x) {
  centred <- sweep(x, 2, colMeans(x))
  sweep(centred, 2, sqrt(colMeans(centred^2)), "/")
}

# The same call of the package's kernel and of the library's export.
same_kernel_bits <- function(library_path) {
  dll <- dyn.load(library_path)
  on.exit(dyn.unload(library_path))
  lasso <- getNativeSymbolInfo("lasso", dll)
  wlasso <- getNativeSymbolInfo("Wlasso", dll)
  for (pr in problems()) {
    xs <- standardised(pr$x)
    n <- nrow(xs)
    p <- ncol(xs)
    r <- pr$y - mean(pr$y)
    # tol = 0 runs all 50 sweeps, which warns that maxit ended the fit.
    ours <- suppressWarnings(morvane_lasso(xs, r, rep(0, p), 0.05, maxit = 50L, tol = 0))
    theirs <- .C(lasso, r = r, X = as.double(xs), ignored = double(1), beta = double(p),
                 p = p, n = n, lambda = 0.05, maxit = 50L, tol = 0)
    stopifnot(identical(ours$beta, theirs$beta), identical(ours$r, theirs$r))
    penalties <- pr$pf * 0.1 * n
    ours <- suppressWarnings(morvane_wlasso(pr$x, pr$w, pr$y, rep(0, p), penalties,
                                            maxit = 50L, tol = 0))
    theirs <- .C(wlasso, w = pr$w, r = pr$y, X = as.double(pr$x), ignored = double(1),
                 beta = double(p), p = p, n = n, lambda = penalties, maxit = 50L, tol = 0)
    stopifnot(identical(ours$beta, theirs$beta), identical(ours$r, theirs$r))
  }
  cat("the package's kernels give the bits of", library_path, "\n")
}

fits <- function() {
  lapply(problems(), function(pr) {
    fit <- morvane(pr$x, pr$y, weights = pr$w, penalty.factor = pr$pf, thresh = 1e-10)
    cv <- cv.morvane(pr$x, pr$y, nfolds = 5, nthreads = 2)
    list(fit = unclass(fit)[c("a0", "lambda", "dev.ratio", "gap", "kkt")],
         beta = as.matrix(fit$beta), coef = as.matrix(coef(fit, s = 0.01)),
         cv = unclass(cv)[c("cvm", "cvsd", "lambda.min", "lambda.1se", "foldid")])
  })
}

switch(args[1],
  kernels = same_kernel_bits(Sys.getenv("MORVANE_LIBRARY")),
  save = saveRDS(fits(), args[2]),
  compare = {
    stopifnot(identical(readRDS(args[2]), readRDS(args[3])))
    cat("identical:", args[2], args[3], "\n")
  },
  stop("usage: same-bits.R kernels | save FILE | compare A B"))

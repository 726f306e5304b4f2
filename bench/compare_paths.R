# glmnet's side of bench/compare_paths.py: one case, one R process.
#
#   Rscript compare_paths.R DIR REPEATS BUDGET_SECONDS CV [MODE [THRESH]]
#
# Reads DIR/meta.txt ("n p"), X.f64 (column-major), y.f64, lambdas.f64 and
# folds.i32 (ids 0 … K−1). MODE "path" (the default), the lasso, writes into
# DIR/glmnet/:
#   coef.f64, intercept.f64      the default fit (thresh 1e-7), p × k and k
#   ref_coef.f64, ref_intercept.f64   the tight fit (thresh 1e-14)
#   cv_mean.f64, cv_se.f64       cv.glmnet's cvm and cvsd (when CV is 1)
#   result.json                  times, fits and memory
# Times are elapsed seconds around the glmnet or cv.glmnet call only, the
# least of up to REPEATS runs (fewer once their sum passes BUDGET_SECONDS).
# Memory: the peak resident set during the first glmnet call (VmHWM, reset
# through /proc/self/clear_refs) over the resident set before it, and R's own
# gc() "max used" over what was in use before.
#
# MODE "time" and "reference" fit the family and alpha of DIR/family.txt
# ("binomial 1", say; Cox status from status.f64) with standardize = FALSE:
# "time" one default fit (and cv.glmnet when CV is 1), "reference" one at
# thresh THRESH (maxit 1e6), each timed once, so that the caller can
# interleave the runs of the solvers (glmnet's type.gaussian from
# DIR/type_gaussian.txt when there is one). They write coef.f64 (p·K × k, class c's rows from c·p),
# intercept.f64 (K × k) and result.json into DIR/glmnet_MODE/ (with
# cv_mean.f64 after a cross-validation); a "time" run also its memory figures.
# MODE "grid" writes glmnet's own default grid for the model into
# lambdas.f64 (ended where glmnet's path stops early), for the others to use;
# a third field of family.txt, when there is one, is its lambda.min.ratio.
suppressPackageStartupMessages(library(glmnet))

args <- commandArgs(trailingOnly = TRUE)
dir <- args[[1]]
repeats <- as.integer(args[[2]])
budget <- as.numeric(args[[3]])
with_cv <- args[[4]] == "1"
mode <- if (length(args) >= 5) args[[5]] else "path"

read_doubles <- function(name, count) readBin(file.path(dir, name), "double", count)
meta <- scan(file.path(dir, "meta.txt"), quiet = TRUE)
n <- meta[[1]]
p <- meta[[2]]
x <- matrix(read_doubles("X.f64", n * p), n, p)
y <- read_doubles("y.f64", n)
lambda <- if (mode == "grid") NULL else read_doubles("lambdas.f64", 10000)
foldid <- readBin(file.path(dir, "folds.i32"), "integer", n, size = 4) + 1L

status_kib <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
  as.numeric(strsplit(trimws(sub(paste0(field, ":"), "", line)), " +")[[1]][[1]])
}

if (mode != "path") {
  model <- strsplit(readLines(file.path(dir, "family.txt"))[[1]], " ")[[1]]
  family <- model[[1]]
  alpha <- as.numeric(model[[2]])
  response <- switch(family,
    multinomial = factor(y),
    cox = cbind(time = y, status = read_doubles("status.f64", n)),
    y)
  if (mode == "grid") {
    ratio <- if (length(model) >= 3) as.numeric(model[[3]]) else ifelse(n < p, 0.01, 1e-4)
    writeBin(glmnet(x, response, family = family, alpha = alpha, standardize = FALSE,
                    lambda.min.ratio = ratio)$lambda, file.path(dir, "lambdas.f64"))
    quit(save = "no")
  }
  thresh <- if (mode == "reference") as.numeric(args[[6]]) else 1e-7
  # DIR/type_gaussian.txt, when there is one, names glmnet's type.gaussian.
  types <- file.path(dir, "type_gaussian.txt")
  type <- if (file.exists(types)) list(type.gaussian = readLines(types)[[1]]) else list()
  fit_once <- function() do.call(glmnet, c(list(x, response, family = family, alpha = alpha,
                                                lambda = lambda, standardize = FALSE,
                                                thresh = thresh,
                                                maxit = if (mode == "reference") 1e6 else 1e5),
                                           type))
  out <- file.path(dir, paste0("glmnet_", mode))
  dir.create(out, showWarnings = FALSE)
  invisible(gc())
  gc_before <- sum(gc(reset = TRUE)[, 2])
  writeLines("5", "/proc/self/clear_refs")
  rss_before <- status_kib("VmRSS")
  start <- proc.time()[["elapsed"]]
  fit <- fit_once()
  seconds <- proc.time()[["elapsed"]] - start
  rss_peak <- status_kib("VmHWM")
  gc_peak <- sum(gc()[, 6])
  betas <- if (is.list(fit$beta)) fit$beta else list(fit$beta)
  k <- length(fit$lambda)
  coef <- do.call(rbind, lapply(betas, as.matrix))  # p·K × k
  a0 <- if (is.null(fit$a0)) matrix(0, 1, k) else matrix(fit$a0, ncol = k)  # K × k
  writeBin(as.vector(coef), file.path(out, "coef.f64"))
  writeBin(as.vector(a0), file.path(out, "intercept.f64"))
  result <- list(version = as.character(packageVersion("glmnet")), seconds = seconds,
                 fits = k, npasses = fit$npasses,
                 rss_bytes = (rss_peak - rss_before) * 1024,
                 gc_bytes = (gc_peak - gc_before) * 2^20)
  if (with_cv && mode == "time") {
    start <- proc.time()[["elapsed"]]
    cv <- cv.glmnet(x, response, family = family, alpha = alpha, lambda = lambda,
                    foldid = foldid, standardize = FALSE, parallel = FALSE)
    result$cv_seconds <- proc.time()[["elapsed"]] - start
    result$lambda_min <- cv$lambda.min
    writeBin(cv$cvm, file.path(out, "cv_mean.f64"))
  }
  jsonlite::write_json(result, file.path(out, "result.json"), auto_unbox = TRUE, digits = NA)
  quit(save = "no")
}

out <- file.path(dir, "glmnet")
dir.create(out, showWarnings = FALSE)

# Runs call() up to `repeats` times; the least elapsed time and the first result.
best_of <- function(call) {
  times <- numeric(0)
  result <- NULL
  repeat {
    start <- proc.time()[["elapsed"]]
    value <- call()
    times <- c(times, proc.time()[["elapsed"]] - start)
    if (is.null(result)) result <- value
    if (length(times) >= repeats || sum(times) > budget) break
  }
  list(seconds = min(times), runs = length(times), result = result)
}

fit_default <- function() glmnet(x, y, lambda = lambda, standardize = FALSE)

peak_memory <- function() {
  invisible(gc())
  gc_before <- sum(gc(reset = TRUE)[, 2])  # Mb in use
  writeLines("5", "/proc/self/clear_refs")
  rss_before <- status_kib("VmRSS")
  fit <- fit_default()
  rss_peak <- status_kib("VmHWM")
  gc_peak <- sum(gc()[, 6])  # Mb max used since the reset
  rm(fit)
  list(rss_bytes = (rss_peak - rss_before) * 1024, gc_bytes = (gc_peak - gc_before) * 2^20)
}

write_path <- function(fit, prefix) {
  beta <- as.matrix(fit$beta)
  writeBin(as.vector(beta), file.path(out, paste0(prefix, "coef.f64")))
  writeBin(as.vector(fit$a0), file.path(out, paste0(prefix, "intercept.f64")))
}

memory <- peak_memory()
path <- best_of(fit_default)
write_path(path$result, "")

ref_start <- proc.time()[["elapsed"]]
reference <- glmnet(x, y, lambda = lambda, standardize = FALSE, thresh = 1e-14, maxit = 1e8)
ref_seconds <- proc.time()[["elapsed"]] - ref_start
write_path(reference, "ref_")

result <- list(
  version = as.character(packageVersion("glmnet")),
  path_seconds = path$seconds, path_runs = path$runs, fits = length(path$result$lambda),
  ref_seconds = ref_seconds, ref_fits = length(reference$lambda),
  rss_bytes = memory$rss_bytes, gc_bytes = memory$gc_bytes)

if (with_cv) {
  cv <- best_of(function() cv.glmnet(x, y, lambda = lambda, foldid = foldid,
                                     standardize = FALSE, parallel = FALSE))
  writeBin(cv$result$cvm, file.path(out, "cv_mean.f64"))
  writeBin(cv$result$cvsd, file.path(out, "cv_se.f64"))
  result$cv_seconds <- cv$seconds
  result$cv_runs <- cv$runs
  result$lambda_min <- cv$result$lambda.min
}

jsonlite::write_json(result, file.path(out, "result.json"), auto_unbox = TRUE, digits = NA)

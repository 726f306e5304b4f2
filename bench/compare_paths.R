# glmnet's side of bench/compare_paths.py: one case, one R process.
#
#   Rscript compare_paths.R DIR REPEATS BUDGET_SECONDS CV
#
# Reads DIR/meta.txt ("n p"), X.f64 (column-major), y.f64, lambdas.f64 and
# folds.i32 (ids 0 … K−1), then writes into DIR/glmnet/:
#   coef.f64, intercept.f64      the default fit (thresh 1e-7), p × k and k
#   ref_coef.f64, ref_intercept.f64   the tight fit (thresh 1e-14)
#   cv_mean.f64, cv_se.f64       cv.glmnet's cvm and cvsd (when CV is 1)
#   result.json                  times, fits and memory
# Times are elapsed seconds around the glmnet or cv.glmnet call only, the
# least of up to REPEATS runs (fewer once their sum passes BUDGET_SECONDS).
# Memory: the peak resident set during the first glmnet call (VmHWM, reset
# through /proc/self/clear_refs) over the resident set before it, and R's own
# gc() "max used" over what was in use before.
suppressPackageStartupMessages(library(glmnet))

args <- commandArgs(trailingOnly = TRUE)
dir <- args[[1]]
repeats <- as.integer(args[[2]])
budget <- as.numeric(args[[3]])
with_cv <- args[[4]] == "1"

read_doubles <- function(name, count) readBin(file.path(dir, name), "double", count)
meta <- scan(file.path(dir, "meta.txt"), quiet = TRUE)
n <- meta[[1]]
p <- meta[[2]]
x <- matrix(read_doubles("X.f64", n * p), n, p)
y <- read_doubles("y.f64", n)
lambda <- read_doubles("lambdas.f64", 10000)
foldid <- readBin(file.path(dir, "folds.i32"), "integer", n, size = 4) + 1L
out <- file.path(dir, "glmnet")
dir.create(out, showWarnings = FALSE)

status_kib <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
  as.numeric(strsplit(trimws(sub(paste0(field, ":"), "", line)), " +")[[1]][[1]])
}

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

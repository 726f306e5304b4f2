# The R side of bench/compare_hosts.py: the same three calls through the R
# package, in one R process.
#
#   Rscript compare_hosts.R DIR REPEATS THREADS PENALTY
#
# Reads DIR/meta.txt ("n p"), X.f64 (column-major), y.f64 and folds.i32
# (0 … K−1), and writes the least elapsed seconds of each call over REPEATS
# runs (after one untimed warm-up) to DIR/r.json.
suppressPackageStartupMessages(library(morvane))

args <- commandArgs(trailingOnly = TRUE)
dir <- args[[1]]
repeats <- as.integer(args[[2]])
threads <- as.integer(args[[3]])
penalty <- as.numeric(args[[4]])

meta <- scan(file.path(dir, "meta.txt"), quiet = TRUE)
n <- meta[[1]]
p <- meta[[2]]
x <- matrix(readBin(file.path(dir, "X.f64"), "double", n * p), n, p)
y <- readBin(file.path(dir, "y.f64"), "double", n)
foldid <- readBin(file.path(dir, "folds.i32"), "integer", n, size = 4) + 1L

calls <- list(
  "one penalty" = function() morvane(x, y, lambda = penalty),
  "path" = function() morvane(x, y),
  "cv" = function() cv.morvane(x, y, foldid = foldid, nthreads = threads))

least <- vapply(calls, function(call) {
  invisible(call())
  min(vapply(seq_len(repeats), function(i) {
    start <- proc.time()[["elapsed"]]
    invisible(call())
    proc.time()[["elapsed"]] - start
  }, numeric(1)))
}, numeric(1))

writeLines(sprintf("{%s}", paste(sprintf("\"%s\": %.6f", names(least), least), collapse = ", ")),
           file.path(dir, "r.json"))

# glmnet on a sparse X (a dgCMatrix) for bench/compare_sparse.py: the path on
# the case's grid, timed around the fitting call, with the peak resident set
# it added; the coefficients written as triplets for the objective.
#
#   Rscript bench/compare_sparse.R FOLDER THRESH OUT
#
# FOLDER holds meta.txt ("n p nnz"), col_start.i64, row_index.i32, value.f64,
# y.f64 and lambdas.f64 (what compare_sparse.py writes).
suppressPackageStartupMessages({
  library(Matrix)
  library(glmnet)
})
args <- commandArgs(trailingOnly = TRUE)
folder <- args[1]
thresh <- as.numeric(args[2])
out <- args[3]
meta <- scan(file.path(folder, "meta.txt"), quiet = TRUE)
n <- meta[1]; p <- meta[2]; nnz <- meta[3]
read_binary <- function(name, what, count, size)
  readBin(file.path(folder, name), what = what, n = count, size = size)
# R reads no 64-bit integers: the offsets are read as 32-bit halves and the
# low (little-endian) ones kept, which a dgCMatrix's offsets (below 2^31) are.
starts <- read_binary("col_start.i64", "integer", 2 * (p + 1), 4)[c(TRUE, FALSE)]
x <- new("dgCMatrix", i = read_binary("row_index.i32", "integer", nnz, 4), p = starts,
         x = read_binary("value.f64", "double", nnz, 8), Dim = c(as.integer(n), as.integer(p)))
y <- read_binary("y.f64", "double", n, 8)
lambdas <- read_binary("lambdas.f64", "double", 1e6, 8)

rss_kib <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line))
}
invisible(gc())
before <- rss_kib("VmRSS")
reset <- tryCatch({ writeLines("5", "/proc/self/clear_refs"); TRUE }, error = function(e) FALSE)
seconds <- system.time(fit <- glmnet(x, y, lambda = lambdas, standardize = FALSE,
                                     thresh = thresh, maxit = 1e7))[["elapsed"]]
peak <- if (reset) (rss_kib("VmHWM") - before) * 1024 else NA
beta <- summary(fit$beta)
writeBin(as.integer(beta$i - 1L), file.path(out, "glmnet_rows.i32"), size = 4)
writeBin(as.integer(beta$j - 1L), file.path(out, "glmnet_cols.i32"), size = 4)
writeBin(as.double(beta$x), file.path(out, "glmnet_values.f64"), size = 8)
writeBin(as.double(fit$a0), file.path(out, "glmnet_a0.f64"), size = 8)
cat(sprintf('{"seconds": %.6g, "rss_bytes": %s, "fits": %d}\n', seconds,
            if (is.na(peak)) "null" else sprintf("%.0f", peak), length(fit$lambda)))

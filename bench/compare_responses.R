# glmnet's side of bench/compare_responses.py: a loop of glmnet() over the
# first M responses, on one thread.
#
#   Rscript compare_responses.R DIR M
#
# Reads DIR/meta.txt ("n p q"), X.f64 and Y.f64 (column-major doubles) and
# prints "seconds S cpu C fits F": the elapsed and the CPU (user and system)
# time of the loop (glmnet's defaults: 100 penalties, its own grid and early
# stop, thresh 1e-7) and the fits it returned in all. After the timing it
# writes the M paths into DIR for the accuracy check, response after
# response: glmnet_lambda.f64 and glmnet_a0.f64 (the fits in order),
# glmnet_nfits.i32 (fits per response) and the non-zero coefficients as
# triplets, glmnet_fit.i32 (the fit's index among all), glmnet_var.i32
# (0-based variable) and glmnet_value.f64.
suppressPackageStartupMessages(library(glmnet))

args <- commandArgs(trailingOnly = TRUE)
dir <- args[[1]]
m <- as.integer(args[[2]])
meta <- scan(file.path(dir, "meta.txt"), quiet = TRUE)
n <- meta[[1]]
p <- meta[[2]]
x <- matrix(readBin(file.path(dir, "X.f64"), "double", n * p), n, p)
Y <- matrix(readBin(file.path(dir, "Y.f64"), "double", n * m), n, m)

paths <- vector("list", m)
fits <- 0
start <- proc.time()
for (r in seq_len(m)) {
  paths[[r]] <- glmnet(x, Y[, r])
  fits <- fits + length(paths[[r]]$lambda)
}
spent <- proc.time() - start

# Untimed: the paths, fit by fit, numbered across responses.
offset <- 0L
triplets <- lapply(paths, function(fit) {
  beta <- summary(fit$beta)
  out <- list(fit = as.integer(beta$j - 1L + offset), var = as.integer(beta$i - 1L),
              value = as.double(beta$x))
  offset <<- offset + length(fit$lambda)
  out
})
write_all <- function(values, name, size) writeBin(values, file.path(dir, name), size = size)
write_all(unlist(lapply(paths, function(fit) fit$lambda)), "glmnet_lambda.f64", 8)
write_all(unlist(lapply(paths, function(fit) as.double(fit$a0))), "glmnet_a0.f64", 8)
write_all(vapply(paths, function(fit) length(fit$lambda), integer(1)), "glmnet_nfits.i32", 4)
write_all(unlist(lapply(triplets, `[[`, "fit")), "glmnet_fit.i32", 4)
write_all(unlist(lapply(triplets, `[[`, "var")), "glmnet_var.i32", 4)
write_all(unlist(lapply(triplets, `[[`, "value")), "glmnet_value.f64", 8)
cat(sprintf("version %s\n", as.character(packageVersion("glmnet"))))
cat(sprintf("seconds %.6f cpu %.6f fits %d\n", spent[["elapsed"]],
            spent[["user.self"]] + spent[["sys.self"]], fits))

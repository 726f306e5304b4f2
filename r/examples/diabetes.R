# The diabetes lasso path and its 10-fold cross-validation from R, with the
# two plots as PNG files.
#
#   Rscript r/examples/diabetes.R [data.csv] [output directory]
#
# Defaults: data/diabetes.csv of the repository and the current directory.
# Needs the package installed (R CMD INSTALL r/morvane).
library(morvane)

args <- commandArgs(trailingOnly = TRUE)
script_dir <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)))
data_file <- if (length(args) >= 1) args[1] else file.path(script_dir, "..", "..", "data", "diabetes.csv")
out_dir <- if (length(args) >= 2) args[2] else "."
dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)

diabetes <- read.csv(data_file)
x <- as.matrix(diabetes[, -ncol(diabetes)])
y <- diabetes[, ncol(diabetes)]

fit <- morvane(x, y)
cv <- cv.morvane(x, y, nfolds = 10, seed = 0)
print(cv)
print(coef(cv, s = "lambda.min"))

save_png <- function(name, draw) {
  file <- file.path(out_dir, name)
  grDevices::png(file, width = 1600, height = 1100, res = 200)
  on.exit(grDevices::dev.off())
  graphics::par(mar = c(4.5, 4.5, 4, 2.5))
  draw()
  cat("wrote", file, "\n")
}

save_png("morvane_path_r.png", function() {
  plot(fit, xvar = "lambda", label = TRUE)
  graphics::title("Lasso paths, diabetes data", line = 2.5)
})
save_png("morvane_cv_r.png", function() {
  plot(cv)
  graphics::title("10-fold cross-validation, diabetes data", line = 2.5)
})

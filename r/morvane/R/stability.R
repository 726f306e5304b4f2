# stability.morvane(): stability selection by the engine (Meinshausen and
# Buhlmann; complementary pairs of Shah and Samworth), and the methods of its
# result. The stable set and the error bound are the engine's.

stability.morvane <- function(x, y, family = "gaussian", ..., nsubsamples = 100,
                              fraction = 0.5, pairs = TRUE, seed = 0, nthreads = NULL) {
  problem <- path_problem(x, y, family = family, ..., nthreads = nthreads,
                          caller = "stability.morvane() or morvane()")
  sampling <- stability_sampling(nsubsamples, fraction, pairs, seed)
  counts <- engine_stability(problem, sampling)
  names <- problem$names
  if (is.null(names)) names <- paste0("V", seq_len(counts$n_features))
  structure(list(
    lambda = counts$lambda,
    nfits = counts$nfits,
    nrows = counts$nrows,
    qlambda = counts$mean_selected,
    qLambda = counts$mean_union,
    names = names,
    counts = counts,
    call = match.call()), class = "stability.morvane")
}

stability_sampling <- function(nsubsamples, fraction, pairs, seed) {
  list(nsubsamples = scalar(nsubsamples, "nsubsamples"), fraction = scalar(fraction, "fraction"),
       pairs = flag(pairs, "pairs"), seed = scalar(seed, "seed"))
}

# The rows of each subsample fit stability.morvane() draws for n rows: an
# integer matrix, fit f's rows (ascending) in column f.
stability_subsamples <- function(n, nsubsamples = 100, fraction = 0.5, pairs = TRUE, seed = 0) {
  .Call(C_stability_subsamples, scalar(n, "n"),
        stability_sampling(nsubsamples, fraction, pairs, seed))
}

# The selection probabilities, a p × k dgCMatrix (the counts over the fits).
stability_probabilities <- function(object) {
  counts <- object$counts
  Matrix::sparseMatrix(i = counts$index, p = as.integer(counts$start),
                       x = counts$value / counts$nfits,
                       dims = c(length(object$names), length(object$lambda)),
                       dimnames = list(object$names, fit_names(length(object$lambda))),
                       index1 = FALSE)
}

# The stable set of threshold on the grid down to penalty `index` and its
# error bound, from the engine: the columns' numbers named, with the bound as
# attribute "bound" and Lambda's last penalty as "index". index NULL: the
# engine's default index, the largest whose bound is at most PFER (NULL: the
# engine's default), kept as attribute "PFER".
stable.morvane <- function(object, threshold = 0.9, index = NULL, PFER = NULL) {
  if (!inherits(object, "stability.morvane"))
    fail("object", "must be a stability.morvane() result, got", describe(object))
  if (!is.null(index) && !is.null(PFER))
    fail("PFER", "chooses index: give index or PFER, not both")
  read <- engine_stability_read(object$counts, scalar(threshold, "threshold"),
                                scalar(index, "index"), scalar(PFER, "PFER"))
  structure(stats::setNames(read$selected, object$names[read$selected]), bound = read$bound,
            index = read$index, PFER = read$PFER)
}

print.stability.morvane <- function(x, threshold = 0.9, index = NULL, PFER = NULL,
                                    digits = max(3, getOption("digits") - 3), ...) {
  stable <- stable.morvane(x, threshold, index, PFER)
  last <- attr(stable, "index")
  cat("\nCall: ", deparse(x$call), "\n\n")
  cat(sprintf("%g fits of %g rows on %d penalties\n", x$nfits, x$nrows, length(x$lambda)))
  cat(sprintf("Stable set at threshold %g on lambda >= %s%s: %d of %d columns\n", threshold,
              format(signif(x$lambda[last], digits)),
              if (is.null(attr(stable, "PFER"))) ""
              else sprintf(" (chosen for PFER %g)", attr(stable, "PFER")),
              length(stable), length(x$names)))
  if (length(stable)) cat(" ", names(stable), "\n")
  cat(sprintf("Expected false selections at most %s (q_Lambda = %s)\n",
              format(signif(attr(stable, "bound"), digits)),
              format(signif(x$qLambda[last], digits))))
  invisible(x)
}

# Each column's selection probability against log(lambda) (increasing to the
# right, as plot.glmnet), the stable set in colour and named in the legend
# (the first 12 of them), the threshold dashed and the end of the penalties
# it is read on dotted, named in the legend (with PFER when it chose them);
# the top axis gives the mean number of columns a fit selects.
plot.stability.morvane <- function(x, threshold = 0.9, index = NULL, PFER = NULL, ...) {
  stable <- stable.morvane(x, threshold, index, PFER)
  last <- attr(stable, "index")
  probabilities <- as.matrix(stability_probabilities(x))
  at <- log(x$lambda)
  colours <- rep("grey70", nrow(probabilities))
  colours[stable] <- hcl.colors(max(length(stable), 1), "Dark 3")[seq_along(stable)]
  width <- ifelse(seq_len(nrow(probabilities)) %in% stable, 2, 0.8)
  drawn <- which(rowSums(probabilities) > 0)
  order <- c(setdiff(drawn, stable), stable)  # the stable ones on top
  matplot(at, t(probabilities[order, , drop = FALSE]), type = "l", lty = 1,
          col = colours[order], lwd = width[order], ylim = c(0, 1),
          xlab = expression(Log(lambda)), ylab = "Selection probability", ...)
  ticks <- pretty_ticks(length(at))
  axis(3, at = at[ticks], labels = round(x$qlambda[ticks], 1), tick = FALSE, line = -0.5)
  graphics::mtext("mean columns selected per fit", side = 3, line = 1.6, cex = 0.8)
  abline(h = threshold, lty = 2)
  abline(v = at[last], lty = 3)
  end <- sprintf("Lambda: lambda >= %.3g", x$lambda[last])
  if (!is.null(attr(stable, "PFER"))) end <- sprintf("%s, chosen for PFER %g", end, attr(stable, "PFER"))
  # The fits select every column at the smallest penalties, on the left, and
  # none at the largest: the lower left is free.
  shown <- stable[seq_len(min(12, length(stable)))]
  legend("bottomleft", bty = "n", cex = 0.8,
         title = sprintf("%d stable of %d; E(V) <= %.3g", length(stable), nrow(probabilities),
                         attr(stable, "bound")),
         legend = c(sprintf("threshold %g", threshold), end, names(shown),
                    if (length(stable) > length(shown)) "..."),
         lty = c(2, 3, rep(1, length(shown)), if (length(stable) > length(shown)) 0),
         lwd = c(1, 1, rep(2, length(shown)), if (length(stable) > length(shown)) 0),
         col = c("black", "black", colours[shown], if (length(stable) > length(shown)) "black"))
  invisible(x)
}

# About six evenly spread penalty positions for the top axis.
pretty_ticks <- function(k) unique(round(seq(1, k, length.out = min(6, k))))

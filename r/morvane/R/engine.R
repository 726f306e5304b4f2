# Calls into the path engine. The arguments arrive converted; the glue checks
# the memory, the engine the values, and a cancelled call becomes R's
# interrupt.

# The engine stopped at an interrupt and freed everything: hand it to R.
signal_interrupt <- function() {
  stop(structure(class = c("interrupt", "condition"),
                 list(message = "morvane: interrupted", call = NULL)))
}

engine_path <- function(problem) {
  result <- .Call(C_fit_path, problem$x, problem$y, problem$options)
  if (is.null(result)) signal_interrupt()
  result
}

# One path list per response: y holds them column by column.
engine_paths <- function(problem, q) {
  result <- .Call(C_fit_paths, problem$x, problem$y, q, problem$options)
  if (is.null(result)) signal_interrupt()
  result
}

engine_cv <- function(problem, cv_options) {
  result <- .Call(C_cv_path, problem$x, problem$y, problem$options, cv_options)
  if (is.null(result)) signal_interrupt()
  result
}

engine_coef <- function(path, s, gamma = 1) .Call(C_coef, path, s, as.double(gamma))

engine_predict <- function(path, newx, s, offset = NULL, type = "link", gamma = 1) {
  .Call(C_predict, path, newx, s, offset, type, as.double(gamma))
}

# The compiled engine: its version number and ABI, and whether this build has
# the tests' interrupt hook.
engine_build <- function() .Call(C_build)

engine_stability <- function(problem, sampling) {
  result <- .Call(C_stability, problem$x, problem$y, problem$options, sampling)
  if (is.null(result)) signal_interrupt()
  result
}

# The stable set (1-based columns), the error bound and the index of a
# result's counts at threshold, down to penalty `index` (1-based), or with
# index NULL down to the engine's default index for the target PFER (NULL:
# the engine's default), returned as PFER.
engine_stability_read <- function(counts, threshold, index, PFER = NULL) {
  .Call(C_stability_read, counts, threshold, if (!is.null(index)) index - 1, PFER)
}

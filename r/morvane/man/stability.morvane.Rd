\name{stability.morvane}
\alias{stability.morvane}
\alias{stable.morvane}
\alias{stability_subsamples}
\alias{print.stability.morvane}
\alias{plot.stability.morvane}
\title{Stability selection on the path engine}
\description{
Stability selection (Meinshausen and Buhlmann, 2010; with complementary
pairs, Shah and Samworth, 2013): the path of \code{y} is fitted on the rows of
many subsamples, every one on the full data's penalty grid, and for each
penalty the engine counts how many fits selected each column (a non-zero
coefficient; for the multinomial, in any class). Each fit is, bit for bit,
\code{\link{morvane}} on its rows with that grid as \code{lambda}; \code{x}
is read in place, never copied per subsample, and the fits run
\code{nthreads} at a time, one per thread, with the same bits for any
number. \code{stable.morvane} gives the stable set and Meinshausen and
Buhlmann's bound on its expected number of false selections, both computed
by the engine; without an \code{index}, the engine chooses Lambda by that
bound, as \pkg{stabs} does: the longest top of the grid whose bound is at
most \code{PFER}.
}
\usage{
stability.morvane(x, y, family = "gaussian", ..., nsubsamples = 100,
                  fraction = 0.5, pairs = TRUE, seed = 0, nthreads = NULL)
stable.morvane(object, threshold = 0.9, index = NULL, PFER = NULL)
stability_subsamples(n, nsubsamples = 100, fraction = 0.5, pairs = TRUE, seed = 0)
\method{print}{stability.morvane}(x, threshold = 0.9, index = NULL, PFER = NULL,
      digits = max(3, getOption("digits") - 3), ...)
\method{plot}{stability.morvane}(x, threshold = 0.9, index = NULL, PFER = NULL, ...)
}
\arguments{
  \item{x}{as for \code{\link{morvane}}: a numeric matrix or a sparse
    \code{Matrix}; for the methods, a \code{stability.morvane} result.}
  \item{y, family}{as for \code{morvane()}, any family (Cox included).}
  \item{\dots}{any other argument of \code{morvane()} (weights,
    penalty.factor, alpha, nlambda, lambda.min.ratio, lambda, ...); for
    \code{plot}, graphical parameters for \code{matplot}.}
  \item{nsubsamples}{B: the subsamples, or with \code{pairs} the pairs
    (2B fits).}
  \item{fraction}{rows of a subsample over \code{n}, in (0, 1):
    \code{floor(fraction * n)} rows; not used with \code{pairs}, whose fits
    take \code{floor(n / 2)} rows each.}
  \item{pairs}{Shah and Samworth's complementary pairs: a random half of the
    rows and the others.}
  \item{seed}{seed of the draw (the engine's own generator: the same
    subsamples on every machine; \code{stability_subsamples} gives them).}
  \item{nthreads}{fits run at once; \code{NULL} uses the CPUs the process may
    use.}
  \item{object}{a \code{stability.morvane} result.}
  \item{threshold}{the selection probability tau in (1/2, 1] a column of the
    stable set reaches.}
  \item{index}{the last penalty (1-based) of the grid the stable set is read
    on, Lambda = \code{lambda[1:index]}; \code{NULL}: the largest index
    whose bound is at most \code{PFER}, chosen by the engine (1 when even
    the first penalty's bound exceeds it).}
  \item{PFER}{used when \code{index} is \code{NULL}: the per-family error
    rate, the target on the expected number of falsely selected columns
    that chooses Lambda; \code{NULL}: the engine's default (one false
    selection). Give \code{index} or \code{PFER}, not both.}
  \item{n}{rows of the data.}
  \item{digits}{significant digits printed.}
}
\value{
\code{stability.morvane} returns a list of class \code{"stability.morvane"}:
\code{lambda} (the grid), \code{nfits}, \code{nrows} (rows per fit),
\code{qlambda} (the mean number of columns a fit selects at each penalty),
\code{qLambda} (the mean number it selects anywhere on the grid down to each
penalty), \code{names} (the columns'), \code{counts} (the engine's sparse
counts: per penalty the columns selected at least once, 0-based, and their
counts) and \code{call}. \code{stability_probabilities(object)} is not
exported; the probabilities are \code{counts$value / nfits}.

\code{stable.morvane} returns the stable set: the numbers of the columns
whose largest selection probability on Lambda is at least \code{threshold},
named, with attribute \code{"bound"}, the bound on the expected number of
false selections, \eqn{q_\Lambda^2 / ((2\tau - 1) p)}, attribute
\code{"index"}, the last penalty of Lambda, and when the engine chose it,
attribute \code{"PFER"}, the target it was chosen for.

\code{stability_subsamples} returns an integer matrix, the rows of fit
\code{f} (ascending) in column \code{f}.

\code{plot} draws each column's selection probability against
\eqn{\log\lambda}, the stable set in colour and named in the legend (the
first 12), with the error bound, the threshold dashed and the end of Lambda
dotted and named in the legend (with \code{PFER} when it chose Lambda); the
top axis gives \code{qlambda}.
}
\references{
Meinshausen, N. and Buhlmann, P. (2010). Stability selection. \emph{Journal
of the Royal Statistical Society B}, 72(4), 417--473.

Shah, R. D. and Samworth, R. J. (2013). Variable selection with error
control: another look at stability selection. \emph{Journal of the Royal
Statistical Society B}, 75(1), 55--80.
}
\seealso{\code{\link{morvane}}}
\examples{
set.seed(1)
x <- matrix(rnorm(200 * 20), 200, 20)
y <- 2 * x[, 1] - 2 * x[, 4] + rnorm(200)
s <- stability.morvane(x, y, nsubsamples = 20, nlambda = 30, nthreads = 2)
stable.morvane(s, 0.9)            # Lambda chosen for PFER 1
stable.morvane(s, 0.9, PFER = 0.5)
print(s, 0.9, index = 10)
plot(s, 0.9)
}

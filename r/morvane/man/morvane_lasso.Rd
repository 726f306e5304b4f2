\name{morvane_lasso}
\alias{morvane_lasso}
\alias{morvane_wlasso}
\title{Sweeps of the coordinate descent kernels}
\description{
The kernels \code{lasso} and \code{Wlasso} of the morvane library, for code
that runs its own loop over penalties. From the given start they run cyclic
coordinate descent sweeps until the largest change of a coefficient in a
sweep is not above \code{tol}, or for \code{maxit} sweeps, in one call of the
engine, which gives the bits of a single kernel call and reports how the fit
ended.
}
\usage{
morvane_lasso(X, r, beta, lambda, maxit = 1000L, tol = 1e-7, check.scale = TRUE)

morvane_wlasso(X, w, r, beta, lambda, maxit = 1000L, tol = 1e-7)
}
\arguments{
  \item{X}{a numeric matrix (or numeric data frame), n by p,
    \eqn{n \ge 1}{n >= 1}. Its values are not checked (NaN flows into the
    results), except by the scale check of \code{morvane_lasso}. For \code{morvane_lasso} each column must be
    standardised, \eqn{(1/n)\sum_i x_{ij}^2 = 1}{(1/n) sum_i x_ij^2 = 1}
    (to within 1e-6), or be all zeros: centre a constant column to zero
    rather than dividing it by its zero scale (see the example).}
  \item{w}{n observation weights, finite, \eqn{\ge 0}{>= 0} and not all zero.}
  \item{r}{a numeric vector (not a matrix) of the n residuals
    \eqn{y - X\beta}{y - X beta} of the starting \code{beta}.}
  \item{beta}{a numeric vector (not a matrix) of p starting coefficients.}
  \item{lambda}{\code{morvane_lasso}: one penalty, finite and
    \eqn{\ge 0}{>= 0}; \code{morvane_wlasso}: p penalties, finite and
    \eqn{\ge 0}{>= 0} (0: unpenalised).}
  \item{maxit}{the cap on the sweeps, a whole number that fits a 32-bit
    integer; at least one sweep is always run.}
  \item{tol}{a number: the sweeps end after the first whose largest
    coefficient change is not above \code{tol}; a negative \code{tol} runs
    exactly \code{maxit} sweeps (and so always warns).}
  \item{check.scale}{\code{TRUE}: \code{X} is checked for columns that are
    neither standardised nor all zero (a non-finite value fails the check),
    an \eqn{O(np)}{O(n p)} pass over \code{X}. \code{FALSE} skips it, for a
    loop that calls \code{morvane_lasso} many times on the same, already
    checked \code{X}; a column on another scale then gives a fit of another
    objective, and NaN flows into the results.}
}
\details{
\code{morvane_lasso} minimises
\eqn{(1/(2n))\|y - X\beta\|^2 + \lambda\sum_j|\beta_j|}{(1/(2n)) ||y - X beta||^2 + lambda sum |beta_j|};
\code{morvane_wlasso} minimises
\eqn{(1/2)\sum_i w_i (y_i - x_i^T\beta)^2 + \sum_j \lambda_j |\beta_j|}{(1/2) sum w_i (y_i - x_i beta)^2 + sum lambda_j |beta_j|}.
No intercept is fitted and nothing is standardised; an all-zero column gets
coefficient 0.

The arguments are checked before anything runs, each error naming the
argument: their types in R, their lengths in the package's native glue (an
object's stored data and size are used, never its class's \code{dim},
\code{length} or \code{as.double} methods), their values (penalties,
weights, \code{maxit}, the scale of the columns) by the engine. The caller's vectors are never modified. A fit that \code{maxit}
stops before the tolerance is met is returned with a warning.
}
\value{
A list:
\item{beta, r}{the fitted coefficients and their residuals. Passing them
  back resumes the fit exactly.}
\item{sweeps}{the sweeps run, from 1 to \code{maxit}.}
\item{max_change}{the largest absolute coefficient change of the last sweep.}
\item{converged}{\code{TRUE} when the fit stopped at \code{tol},
  \code{FALSE} when \code{maxit} stopped it.}
}
\seealso{\code{\link{morvane}} for whole paths.}
\examples{
set.seed(1)
X <- cbind(matrix(rnorm(50 * 3), 50, 3), 2)   # the last column is constant
centred <- sweep(X, 2, colMeans(X))
rms <- sqrt(colMeans(centred^2))
Xs <- sweep(centred, 2, ifelse(rms > 0, rms, 1), "/")   # it stays all zero
y <- Xs[, 1] - 2 * Xs[, 3] + rnorm(50)
fit <- morvane_lasso(Xs, r = y - mean(y), beta = rep(0, 4), lambda = 0.1)
fit$beta
fit$sweeps
wfit <- morvane_wlasso(X, w = rep(1, 50), r = y, beta = rep(0, 4),
                       lambda = c(0, 5, 5, 0))
wfit$beta
}

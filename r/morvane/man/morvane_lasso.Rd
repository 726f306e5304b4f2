\name{morvane_lasso}
\alias{morvane_lasso}
\alias{morvane_wlasso}
\title{Sweeps of the coordinate descent kernels}
\description{
The kernels \code{lasso} and \code{Wlasso} of the morvane library through
\code{.C}, for code that runs its own loop over penalties. They run cyclic
coordinate descent sweeps from the given start until the largest change of
a coefficient in a sweep is not above \code{tol}, or for \code{maxit} sweeps.
}
\usage{
morvane_lasso(X, r, beta, lambda, maxit = 1000L, tol = 1e-7)

morvane_wlasso(X, w, r, beta, lambda, maxit = 1000L, tol = 1e-7)
}
\arguments{
  \item{X}{a numeric matrix, n by p. For \code{morvane_lasso} its columns
    should be standardised, \eqn{(1/n)\sum_i x_{ij}^2 = 1}{(1/n) sum x_ij^2 = 1}.}
  \item{w}{n observation weights, \eqn{\ge 0}{>= 0}.}
  \item{r}{n residuals \eqn{y - X\beta}{y - X beta} of the starting \code{beta}.}
  \item{beta}{p starting coefficients.}
  \item{lambda}{\code{morvane_lasso}: one penalty \eqn{\ge 0}{>= 0};
    \code{morvane_wlasso}: p penalties \eqn{\ge 0}{>= 0} (0: unpenalised).}
  \item{maxit}{the cap on the sweeps, a whole number \eqn{\ge 1}{>= 1}.}
  \item{tol}{a finite number: the sweeps end after the first whose largest
    coefficient change is not above \code{tol}; a negative \code{tol} runs
    exactly \code{maxit} sweeps.}
}
\details{
\code{morvane_lasso} minimises
\eqn{(1/(2n))\|y - X\beta\|^2 + \lambda\sum_j|\beta_j|}{(1/(2n)) ||y - X beta||^2 + lambda sum |beta_j|};
\code{morvane_wlasso} minimises
\eqn{(1/2)\sum_i w_i (y_i - x_i^T\beta)^2 + \sum_j \lambda_j |\beta_j|}{(1/2) sum w_i (y_i - x_i beta)^2 + sum lambda_j |beta_j|}.
No intercept is fitted and nothing is standardised. The arguments are
checked before the call; the caller's vectors are not modified.
}
\value{
\code{list(beta, r)}: the fitted coefficients and their residuals. Passing
them back resumes the fit exactly.
}
\seealso{\code{\link{morvane}} for whole paths.}
\examples{
set.seed(1)
X <- scale(matrix(rnorm(50 * 4), 50, 4)) * sqrt(50 / 49)
y <- X[, 1] - 2 * X[, 3] + rnorm(50)
fit <- morvane_lasso(X, r = y - mean(y), beta = rep(0, 4), lambda = 0.1)
fit$beta
wfit <- morvane_wlasso(X, w = rep(1, 50), r = y, beta = rep(0, 4),
                       lambda = c(0, 5, 5, 5))
wfit$beta
}

\name{morvane_many}
\alias{morvane_many}
\title{Fit the paths of many responses on one design}
\description{
Fits \code{\link{morvane}(x, y[, r], ...)} for every column \code{r} of
\code{y} in one call (expression QTLs, gene networks: thousands of responses
on one design). \code{x} is read and checked once, every response is checked
before any is fitted, and the paths run \code{nthreads} at a time, one path
per thread. Each fit is \code{identical()} to its own \code{morvane()}
call's but for \code{call}. This is not glmnet's \code{"mgaussian"} family,
one model of all the responses together.
}
\usage{
morvane_many(x, y, family = "gaussian", ..., nthreads = NULL)
}
\arguments{
  \item{x}{as for \code{\link{morvane}}: a numeric matrix or a sparse
    \code{Matrix}.}
  \item{y}{a matrix or a data frame with one response per column, each as
    \code{morvane()} takes it for \code{family} (a vector is one response).
    Multinomial responses each have their own classes.}
  \item{family}{as for \code{morvane()}, but not \code{"cox"} (whose
    response is a time and a status: call \code{morvane()} for each).}
  \item{\dots}{any other argument of \code{morvane()}, the same for every
    response.}
  \item{nthreads}{how many paths run at once; \code{NULL} uses the CPUs
    the process may use. The fits have the same bits for any number.}
}
\value{
A list of \code{"morvane"} fits, one per column of \code{y}, in its order.
Each one's \code{call} reads \code{morvane(x = x, y = y[, r], ...)}, so that
\code{update()} refits that response alone, and \code{coef(exact = TRUE)}
does with \code{x} and \code{y[, r]} supplied, as for \code{morvane()}.
An error about one response names its element of \code{y} (\code{y[7, 2]})
and fits nothing.
}
\seealso{\code{\link{morvane}}}
\examples{
set.seed(1)
x <- matrix(rnorm(100 * 8), 100, 8)
y <- cbind(x[, 1] + rnorm(100), x[, 2] - x[, 3] + rnorm(100))
fits <- morvane_many(x, y, nthreads = 2)
identical(coef(fits[[2]]), coef(morvane(x, y[, 2])))
}

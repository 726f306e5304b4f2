\name{cv.morvane}
\alias{cv.morvane}
\alias{print.cv.morvane}
\alias{coef.cv.morvane}
\alias{predict.cv.morvane}
\alias{plot.cv.morvane}
\title{Cross-validate a lasso path}
\description{
K-fold cross-validation of the \code{\link{morvane}} path as
\code{cv.glmnet} computes it: the full data's path gives the grid; each
fold's training rows are fitted on that grid with their own means and
scales; the held-out mean squared errors are averaged with the folds'
weights. The folds are fitted on several threads and the result has the
same bits for any number of them. Every fold is fitted on the full data's
grid, as \code{cv.glmnet} does when it is given \code{lambda}; without it,
\code{cv.glmnet} (version 4) fits each fold on a grid of its own and
interpolates.
}
\usage{
cv.morvane(x, y, weights = NULL, nfolds = 10, foldid = NULL, seed = 0,
           nthreads = NULL, ...)

\method{print}{cv.morvane}(x, digits = max(3, getOption("digits") - 3), ...)

\method{coef}{cv.morvane}(object, s = c("lambda.1se", "lambda.min"), ...)

\method{predict}{cv.morvane}(object, newx, s = c("lambda.1se", "lambda.min"), ...)

\method{plot}{cv.morvane}(x, sign.lambda = 1, ...)
}
\arguments{
  \item{x, y, weights}{as for \code{\link{morvane}}. For \code{print} and
    \code{plot}, \code{x} is a cross-validation.}
  \item{nfolds}{the number of folds, from 3 to \code{nrow(x)}; ignored when
    \code{foldid} is given.}
  \item{foldid}{\code{NULL}, or the fold (1 to K, every fold used, K from 3
    to \code{nrow(x)}) of each row.}
  \item{seed}{a whole number from 0 to \eqn{2^{53}}{2^53}: the seed of the
    fold assignment, drawn by the engine's own generator so that the folds
    are the same on every machine (R's \code{set.seed} does not change
    them).}
  \item{nthreads}{the threads fitting the folds; \code{NULL}: all cores.}
  \item{\dots}{for \code{cv.morvane}: the other arguments of
    \code{\link{morvane}}; for \code{coef} and \code{predict}: passed to the
    methods of the path (\code{type} for \code{predict}).}
  \item{digits}{significant digits printed.}
  \item{object}{a cross-validation.}
  \item{s}{\code{"lambda.1se"}, \code{"lambda.min"} or numeric penalties.}
  \item{newx}{a numeric matrix with the columns of \code{x}.}
  \item{sign.lambda}{plot against \code{log(lambda)} (1) or
    \code{-log(lambda)} (-1).}
}
\value{
An object of class \code{"cv.morvane"}, a list with
  \item{lambda}{the penalties of the full data's path.}
  \item{cvm, cvsd}{the mean held-out error and its standard error.}
  \item{cvup, cvlo}{\code{cvm + cvsd} and \code{cvm - cvsd}.}
  \item{nzero}{the non-zero coefficients of each fit of the full path.}
  \item{call}{the call.}
  \item{name}{the name of the measure.}
  \item{morvane.fit}{the fit of the full data, a \code{"morvane"} object.}
  \item{lambda.min}{the penalty with the smallest \code{cvm} (the largest
    on ties).}
  \item{lambda.1se}{the largest penalty whose \code{cvm} is within one
    standard error of the smallest.}
  \item{index}{the indices of \code{lambda.min} and \code{lambda.1se} in
    \code{lambda}.}
  \item{foldid}{the folds used.}
\code{plot} draws the curve as \code{plot.cv.glmnet} does: red dots at
\code{cvm}, grey bars from \code{cvlo} to \code{cvup}, dotted lines at
\code{lambda.min} and \code{lambda.1se} and the non-zero counts on the top
axis.
}
\details{
Arguments are checked as \code{\link{morvane}} checks them, and also: the
fold count, the fold ids, the seed and the thread count. An interrupt stops
the cross-validation after the penalties in progress and signals an
\code{"interrupt"} condition.
}
\seealso{\code{\link{morvane}}}
\examples{
set.seed(1)
x <- matrix(rnorm(100 * 8), 100, 8)
y <- drop(x[, 1:3] \%*\% c(2, -1.5, 1)) + rnorm(100)
cv <- cv.morvane(x, y, nfolds = 5, nthreads = 2)
cv
coef(cv, s = "lambda.min")
predict(cv, x[1:3, ])
plot(cv)
}

\name{cv.morvane}
\alias{cv.morvane}
\alias{print.cv.morvane}
\alias{coef.cv.morvane}
\alias{predict.cv.morvane}
\alias{plot.cv.morvane}
\title{Cross-validate an elastic-net path}
\description{
K-fold cross-validation of the \code{\link{morvane}} path as
\code{cv.glmnet} computes it: the full data's path gives the grid; each
fold's training rows are fitted on that grid with their own means and
scales; the held-out errors (as \code{type.measure} says) are averaged with the
folds' weights. The folds are fitted on several threads and the result has the
same bits for any number of them. Every fold is fitted on the full data's
grid, as \code{cv.glmnet} does when it is given \code{lambda}; without it,
\code{cv.glmnet} (version 4) fits each fold on a grid of its own and
interpolates.
}
\usage{
cv.morvane(x, y, weights = NULL,
           type.measure = c("default", "mse", "deviance", "class", "auc", "mae", "C"),
           nfolds = 10, foldid = NULL, parallel = FALSE, seed = 0,
           nthreads = NULL, ...)

\method{print}{cv.morvane}(x, digits = max(3, getOption("digits") - 3), ...)

\method{coef}{cv.morvane}(object, s = c("lambda.1se", "lambda.min"), ...)

\method{predict}{cv.morvane}(object, newx, s = c("lambda.1se", "lambda.min"), ...)

\method{plot}{cv.morvane}(x, sign.lambda = 1, ...)
}
\arguments{
  \item{x, y, weights}{as for \code{\link{morvane}}. For \code{print} and
    \code{plot}, \code{x} is a cross-validation.}
  \item{type.measure}{what the held-out rows measure, as in
    \code{cv.glmnet}: \code{"default"} (\code{"mse"} for the gaussian,
    \code{"deviance"} for the others), \code{"mse"}, \code{"mae"},
    \code{"deviance"} (the gaussian's is its mean squared error, glmnet's
    \code{"Mean-squared Error"}), \code{"class"} (binomial, multinomial),
    \code{"auc"} (binomial) and \code{"C"} (Harrell's concordance, Cox).
    \code{"auc"} and \code{"C"} are maximised. A measure the family does
    not have is refused by the engine.}
  \item{nfolds}{the number of folds, from 3 to \code{nrow(x)}; ignored when
    \code{foldid} is given.}
  \item{foldid}{\code{NULL}, or the fold (1 to K, every fold used, K from 3
    to \code{nrow(x)}) of each row: whole numbers (a factor or a date is
    refused).}
  \item{parallel}{\code{FALSE}, as in \code{cv.glmnet} calls. The folds
    always run on threads of their own (see \code{nthreads}), so
    \code{TRUE}, which \code{cv.glmnet} needs a registered \pkg{foreach}
    backend for, is refused with an error that says so.}
  \item{seed}{a whole number from 0 to \eqn{2^{53}}{2^53}: the seed of the
    fold assignment, drawn by the engine's own generator so that the folds
    are the same on every machine (R's \code{set.seed} does not change
    them).}
  \item{nthreads}{the threads fitting the folds; \code{NULL}: all cores.}
  \item{\dots}{for \code{cv.morvane}: the other arguments of
    \code{\link{morvane}}, handled as \code{morvane} handles them (one not
    given takes the engine's default, which \code{morvane}'s usage shows),
    but \code{relax = TRUE}: choosing \code{gamma} by cross-validation is
    not available; for \code{coef} and \code{predict}: passed to the methods of the path
    (\code{type}, \code{exact} and the data \code{exact = TRUE} needs).}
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
  \item{name}{the name of the measure, as \code{cv.glmnet} names it
    (\code{c(mse = "Mean-Squared Error")}, \code{c(mae = "Mean Absolute
    Error")}, \code{c(deviance = "Mean-squared Error")}).}
  \item{glmnet.fit, morvane.fit}{the fit of the full data, a
    \code{"morvane"} object (the same object under both names; ported
    \code{cv.glmnet} code reads \code{glmnet.fit}).}
  \item{lambda.min}{the penalty with the smallest \code{cvm} (the largest
    on ties).}
  \item{lambda.1se}{the largest penalty whose \code{cvm} is within one
    standard error of the smallest.}
  \item{index}{the indices of \code{lambda.min} and \code{lambda.1se} in
    \code{lambda}.}
  \item{foldid}{the folds used.}
  \item{fold.error}{the held-out error of each fold (columns) at each
    penalty (rows).}
\code{plot} draws the curve as \code{plot.cv.glmnet} does: red dots at
\code{cvm}, grey bars from \code{cvlo} to \code{cvup}, dotted lines at
\code{lambda.min} and \code{lambda.1se} and the non-zero counts on the top
axis, against \eqn{\log(\lambda)}{log(lambda)} as \code{plot} of a
\code{"morvane"} fit.
}
\details{
Arguments are converted and judged as \code{\link{morvane}}'s are; the
engine also judges the fold count (\code{nfolds = 2: need 3 … n folds}),
the fold ids (\code{foldid leave fold 3 without rows}), the folds' weights
and the thread count, and the errors name R's arguments, with folds counted
from 1. An interrupt stops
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

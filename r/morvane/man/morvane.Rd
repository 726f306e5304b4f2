\name{morvane}
\alias{morvane}
\alias{print.morvane}
\alias{coef.morvane}
\alias{predict.morvane}
\alias{plot.morvane}
\alias{deviance.morvane}
\title{Fit an elastic-net path with glmnet's interface}
\description{
Fits the model \code{glmnet} fits for \code{family = "gaussian"},
\code{"binomial"}, \code{"poisson"}, \code{"multinomial"} (the ungrouped
penalty) or \code{"cox"}: half the family's deviance over the weights' sum
plus the elastic-net penalty
\deqn{\lambda \sum_j \mathrm{pf}_j \left(\frac{1-\alpha}{2}\beta_j^2 +
      \alpha|\beta_j|\right)}{
      lambda sum pf_j ((1 - alpha)/2 b_j^2 + alpha |b_j|)}
on the standardised coefficients, along a decreasing grid of penalties. Every coefficient comes from the exact
coordinate descent kernels, so a fit has the same bits on every machine,
compiler and number of threads. Arguments have glmnet's names, defaults and
meaning; the same \code{lambda} gives the same fit as glmnet's to its
tolerance. Defaults and value checks are the engine's (the C library the
package compiles in), the same for every host.
}
\usage{
morvane(x, y, family = c("gaussian", "binomial", "poisson", "multinomial", "cox"),
        weights = NULL, offset = NULL, alpha = 1, nlambda = 100,
        lambda.min.ratio = NULL, lambda = NULL, standardize = TRUE,
        intercept = TRUE, thresh = 1e-4, dfmax = NULL, exclude = NULL,
        penalty.factor = NULL, lower.limits = -Inf, upper.limits = Inf,
        maxit = 1e5, type.gaussian = NULL,
        type.multinomial = c("ungrouped", "grouped"),
        relax = FALSE, ties = c("breslow", "efron"), nthreads = NULL,
        working.memory = NULL, ...)

\method{print}{morvane}(x, digits = max(3, getOption("digits") - 3), ...)

\method{coef}{morvane}(object, s = NULL, exact = FALSE, gamma = 1, ...)

\method{predict}{morvane}(object, newx, s = NULL,
        type = c("link", "response", "coefficients", "nonzero", "class"),
        exact = FALSE, newoffset = NULL, gamma = 1, ...)

\method{deviance}{morvane}(object, ...)

\method{plot}{morvane}(x, xvar = c("lambda", "norm", "dev"), label = FALSE, ...)
}
\arguments{
  \item{x}{the design: a numeric matrix with \code{nobs >= 2} rows and
    \code{nvars >= 1} columns, or a data frame of numeric columns (converted
    with \code{as.matrix}). A double matrix is read in place, never copied;
    an integer one is converted once.
    Sparse \pkg{Matrix} objects are refused: convert them with
    \code{as.matrix}. For \code{print} and \code{plot}: a fit.}
  \item{y}{the response, \code{nobs} of them, as glmnet takes it:
    gaussian, numbers; binomial, 0/1 numbers (or proportions in [0, 1]),
    logicals, a factor of two levels (the second is the event), characters,
    or a two-column matrix of counts (failures, successes), which fits the
    proportions of successes with \code{weights} times the rows' totals;
    poisson, counts \eqn{\ge 0}{>= 0}; multinomial, a factor (or
    characters or numbers taken as one), whose levels are the classes;
    cox, a \code{survival::Surv(time, status)} of right-censored times
    \eqn{> 0}{> 0}, or a matrix with columns \code{time} and \code{status},
    with strata in \code{attr(y, "strata")} as
    \code{glmnet::stratifySurv(y, strata)} sets them.}
  \item{family}{glmnet's family: its name, or \code{gaussian()},
    \code{binomial()} or \code{poisson()} with their canonical links
    (other family objects are refused).}
  \item{weights}{\code{NULL} (all 1) or \code{nobs} observation weights,
    \eqn{\ge 0}{>= 0} and not all zero.}
  \item{offset}{\code{NULL} or \code{nobs} values added to the linear
    predictor (for the multinomial an \code{nobs} by classes matrix); a fit
    with an offset needs \code{newoffset} to predict.}
  \item{alpha}{the elastic-net mixing, in [0, 1] as the engine allows
    (1: the lasso).}
  \item{exclude}{\code{NULL} or the columns (1-based) left out of the fit:
    their coefficients are 0.}
  \item{lower.limits, upper.limits}{limits on the coefficients, on the
    scale of \code{x}: one value for every column or one per column,
    \eqn{\le 0}{<= 0} and \eqn{\ge 0}{>= 0} (\code{-Inf}, \code{Inf}:
    none).}
  \item{type.multinomial}{\code{"ungrouped"}, glmnet's default; the grouped
    penalty is refused.}
  \item{relax}{also fit each fit's relaxed fit, glmnet's \code{relax =
    TRUE}: the model refitted on the fit's active set without the penalty,
    in \code{fit$relaxed}; \code{coef} and \code{predict} blend the two by
    \code{gamma}.}
  \item{ties}{how the Cox partial likelihood takes tied event times:
    \code{"breslow"} (glmnet's) or \code{"efron"} (\code{survival::coxph}'s
    default).}
  \item{type.gaussian}{glmnet's: \code{"covariance"} sweeps the
    gaussian's working set on the Cholesky factor of its Gram matrix,
    \code{"naive"} on its rows; \code{NULL}: the engine's choice (the Gram
    factor with at least twice as many rows as columns). Every fit is
    certified on \code{x} either way; \code{"covariance"} for another family
    is refused.}
  \item{nthreads}{threads for the passes over the columns; \code{NULL}
    or 0: the CPUs the process may use (passes too small to pay for threads
    run on one). The fit is the same, bit for bit, for any count.}
  \item{working.memory}{MiB (a whole number) the copy of the working set's
    columns may take; \code{NULL} or 0: the memory the system has
    available (any copy under 64 MiB allowed). Past it the sweeps copy the
    other columns from \code{x} a part at a time: the same fit, bit for
    bit, more slowly; the way to keep an \code{x} larger than the memory
    (a file-backed matrix read in place) from swapping. A budget that
    cannot hold the unpenalised columns and one column more is refused,
    naming it (the engine's message counts bytes). In
    \code{cv.morvane}, \code{morvane_many} and \code{stability.morvane}
    each path has its own: as many budgets as paths run at once
    (\code{nthreads}) may be taken.}
  \item{penalty.factor}{\code{NULL} (all 1) or \code{nvars} factors
    \eqn{\ge 0}{>= 0}, not all zero,
    multiplying the penalty of each coefficient (0: unpenalised), rescaled
    to sum to \code{nvars} as glmnet does. Infinite factors (glmnet's
    exclusion) are not supported.}
  \item{lambda}{\code{NULL} for the generated grid, or a user grid:
    non-negative and strictly decreasing. A user grid is always fitted
    whole.}
  \item{nlambda}{the size of the generated grid.}
  \item{lambda.min.ratio}{the smallest generated penalty over the smallest
    one that zeroes every penalised coefficient, in (0, 1). \code{NULL}:
    the engine's rule, glmnet's \code{ifelse(nobs < nvars, 1e-2, 1e-4)}.}
  \item{standardize}{penalise the coefficients of columns scaled to unit
    weighted variance; the coefficients are always returned on the scale of
    \code{x}.}
  \item{intercept}{fit an unpenalised intercept.}
  \item{thresh}{the accuracy every fit is certified to: its duality gap
    (\code{gap}) is at most \code{thresh} times the null objective, so its
    objective is within that of the optimum, whatever the data. glmnet's
    \code{thresh} bounds the change of one coefficient update instead, so the
    two defaults differ (1e-4 here, 1e-7 in glmnet); thresh = 1e-4 is about
    as accurate as glmnet's default on wide correlated data and more
    accurate on the rest.}
  \item{maxit}{the cap on the sweeps spent on one penalty (glmnet caps its
    passes over the whole path); a fit that reaches it is reported in
    \code{converged} and by \code{print}.}
  \item{dfmax}{a generated path ends after the first fit with more non-zero
    coefficients. \code{NULL}: no cap, the same as glmnet's default
    \code{nvars + 1}.}
  \item{\dots}{for \code{morvane}: none; any other argument of glmnet's
    (\code{pmax}, \code{type.logistic}, \code{trace.it}, ...) is an error
    naming it. For \code{coef} and \code{predict} with \code{exact = TRUE}:
    the data of the fit, \code{x} and \code{y}, and \code{weights},
    \code{offset} and \code{penalty.factor} when the fit's call had them,
    as glmnet requires. Ignored otherwise.}
  \item{gamma}{for a relaxed fit, the blend \code{gamma} times the fit plus
    \code{1 - gamma} times its relaxed fit, in [0, 1] (1: the penalised
    fits).}
  \item{newoffset}{the offsets of the rows of \code{newx}, as
    \code{offset}.}
  \item{digits}{significant digits of the penalties printed.}
  \item{object}{a fit.}
  \item{s}{penalties at which coefficients or predictions are wanted:
    \code{NULL} for the fitted grid, or non-negative numbers, interpolated
    linearly in \eqn{\lambda}{lambda} between neighbouring fits as glmnet's
    \code{coef(fit, s)} does (unless \code{exact = TRUE}).}
  \item{exact}{\code{FALSE}: interpolate between the fits. \code{TRUE}: as
    glmnet's \code{exact = TRUE}, fit the model again on the union of
    \code{s} and the fit's penalties (with the fit's call, its data passed
    in \code{\dots}) and read the coefficients at \code{s} off that fit.}
  \item{newx}{a numeric matrix (or numeric data frame) with the columns of
    \code{x}.}
  \item{type}{\code{"link"}: the linear predictors; \code{"response"}: the
    fitted means (probabilities for the binomial and the multinomial, the
    relative risk for Cox); \code{"class"} (binomial and multinomial): the
    most probable class, by name; \code{"coefficients"}: as \code{coef};
    \code{"nonzero"}: the indices of the non-zero coefficients at each
    penalty (per class for the multinomial).}
  \item{xvar}{the horizontal axis of the coefficient paths: log penalty, L1
    norm of the coefficients or fraction of deviance explained.}
  \item{label}{label the paths with the variable names.}
}
\details{
R converts each argument's type, shape and storage, and the engine judges
every value: \code{NA}, \code{NaN} or infinite values in \code{x},
\code{y}, \code{weights} or \code{penalty.factor}, negative or all-zero
weights and penalty factors, penalty grids that are negative or not strictly
decreasing, and the ranges of \code{nlambda}, \code{lambda.min.ratio},
\code{thresh} and \code{maxit}. Either way the error names the argument as
R knows it, with 1-based positions: \code{weights[3] = -1 is negative},
\code{x[5, 2] = inf is not finite}, \code{lambda[2] = 0.2 does not
decrease from the penalty before it, 0.1}. Every argument, \code{newx} and
\code{s} too, is taken as the data it stores: the size of an object of
another class is that of its data, never what its class's \code{dim},
\code{length} or \code{as.double} methods say (such an object is copied
once to drop its class).

An interrupt (Ctrl-C) stops a long fit after the penalty being fitted: the
engine frees everything and an \code{"interrupt"} condition is signalled, so
R keeps running and \code{tryCatch(..., interrupt = )} can catch it.

\code{beta} and the results of \code{coef} are sparse \code{"dgCMatrix"}
objects, as glmnet's. \code{deviance} is glmnet's: \code{(1 - dev.ratio) *
nulldev}, for the gaussian the weighted residual sum of squares of each fit. With
\code{exact = TRUE}, \code{coef} and \code{predict} need the fit's data, as
glmnet's do; without it they stop with an error that says what to pass.
}
\value{
\code{morvane} returns an object of class \code{"morvane"}, a list with
  \item{a0}{the intercepts, one per fit (a classes by fits matrix for the
    multinomial; none for Cox).}
  \item{beta}{the coefficients, \code{nvars} by the number of fits, on the
    scale of \code{x} (a list of one such matrix per class for the
    multinomial, with \code{dfmat} their counts).}
  \item{classnames}{binomial and multinomial: the classes' names.}
  \item{family}{the family fitted.}
  \item{relaxed}{with \code{relax = TRUE}: the relaxed fits, a fit of
    their own.}
  \item{df}{the number of non-zero coefficients of each fit.}
  \item{dim}{\code{c(nvars, number of fits)}.}
  \item{lambda}{the penalties fitted; a generated path may end early, as
    glmnet's does.}
  \item{dev.ratio}{the fraction of the null deviance explained by each fit.}
  \item{nulldev}{the null deviance, glmnet's (for the gaussian
    \eqn{\sum w (y - \bar y)^2}{sum w (y - ybar)^2}, \eqn{\bar y = 0}{ybar
    = 0} without intercept).}
  \item{npasses, sweeps}{the kernel sweeps spent on the whole path and on
    each fit.}
  \item{jerr}{glmnet's error flag: 0, or \code{-k} when fit \code{k} is the
    first that reached \code{maxit} sweeps (the path goes on past it).}
  \item{nobs}{the number of observations.}
  \item{gap}{each fit's duality gap relative to the null objective: the
    certificate of optimality.}
  \item{kkt}{each fit's largest violation of the optimality conditions over
    all columns, relative to its penalty.}
  \item{converged}{\code{FALSE} where a fit reached \code{maxit} sweeps.}
  \item{lambda.max}{the smallest penalty that zeroes every penalised
    coefficient.}
  \item{offset}{whether the fit had an offset.}
  \item{call}{the call.}
  \item{path}{the engine's compact path, which \code{coef} and
    \code{predict} interpolate.}
\code{coef} returns the intercepts over the coefficients, one column per
penalty, as a \code{"dgCMatrix"} (Cox: the coefficients alone; the
multinomial: a list of one per class); \code{predict} a matrix with one row
per row of \code{newx} and one column per penalty (the multinomial's link
and response: an array of rows by classes by penalties); \code{print} prints, for each fit, the non-zero count
(\code{Df}), the percentage of deviance explained and the penalty.
}
\seealso{\code{\link{cv.morvane}}, \code{\link{morvane_many}} (many responses on one \code{x}), \code{\link{morvane_lasso}}}
\examples{
set.seed(1)
x <- matrix(rnorm(100 * 8), 100, 8)
y <- drop(x[, 1:3] \%*\% c(2, -1.5, 1)) + rnorm(100)
fit <- morvane(x, y, nlambda = 20)
fit
coef(fit, s = 0.1)
coef(fit, s = 0.1, exact = TRUE, x = x, y = y)
deviance(fit)
predict(fit, x[1:3, ], s = c(0.5, 0.1))
plot(fit, label = TRUE)
classes <- morvane(x, y > 0, family = "binomial", nlambda = 20)
predict(classes, x[1:3, ], s = 0.05, type = "class")
}

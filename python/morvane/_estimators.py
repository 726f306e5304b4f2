"""Lasso, LassoCV, ElasticNet and ElasticNetCV: scikit-learn estimators on
the path engine's gaussian family.

Lasso and LassoCV minimise scikit-learn's objective

    (1/(2*sum(w))) * sum_i w_i*(y_i - b0 - x_i b)^2 + alpha * ||b||_1

(w = sample_weight, all 1 by default), which is the engine's with
standardize=False and lambda = alpha. ElasticNet adds glmnet's ridge term,
alpha*(1 - l1_ratio)/2*||b||^2 divided by the (weighted, 1/n) standard
deviation of y: scikit-learn's objective when that deviation is 1 or
l1_ratio = 1 (see ElasticNet). Their parameters keep scikit-learn's
names and defaults; the engine checks every value, and its errors name the
estimator's parameters.

Tolerance. scikit-learn's `tol` stops a fit once its duality gap is at most
tol * ||y - mean(y)||^2 / n; the engine accepts a fit once its duality gap
is at most its tol times the null objective ||y - mean(y)||^2 / (2n). The
engine is given 2·tol (see `engine_tol`): the same criterion, so a fit's
certified gap (`path_.gap`) is at most what scikit-learn stops at for the
same `tol`, and with a tight `tol` (say 1e-10) both agree to 1e-6.

dtype. X of float32 gives coef_, intercept_ and predictions of float32, as
scikit-learn's estimators do; the engine fits in float64 either way.
"""

from typing import Any, List, Optional

import numpy as np
from sklearn.base import BaseEstimator, RegressorMixin
from sklearn.model_selection import check_cv
from sklearn.utils.validation import check_is_fitted

from . import _convert
from ._call import Names
from ._fit import CvPath, Path, _cv_path, _fit_path
from ._native import engine
from ._sklearn import NUMERIC, Tags, result_dtype, validate_data

_SMALLEST_TOL = np.finfo(np.float64).tiny

# The engine's names for what the estimators call otherwise.
_TOL = "tol (the engine's tolerance 2·tol)"
_SHARED = {"weights": "sample_weight", "max_sweeps": "max_iter", "intercept": "fit_intercept",
           "tol": _TOL, "penalty_factor": "penalty_factor", "n": "n_samples",
           "p": "n_features", "X.col_start": "X.indptr", "X.row_index": "X.indices",
           "X.value": "X.data", "X.n_rows": "n_samples", "X.n_cols": "n_features"}
LASSO_NAMES = Names({**_SHARED, "lambdas": "alpha", "initial_coef": "coef_ (the warm start)"},
                    scalar=frozenset({"lambdas"}))
LASSO_CV_NAMES = Names({**_SHARED, "lambdas": "alphas", "n_lambdas": "n_alphas",
                        "lambda_min_ratio": "eps", "n_threads": "n_jobs",
                        "fold_ids": "the folds of cv"})
ELASTIC_NET_NAMES = LASSO_NAMES.with_names({"alpha": "l1_ratio"})
ELASTIC_NET_CV_NAMES = LASSO_CV_NAMES.with_names({"alpha": "l1_ratio"})


def engine_tol(tol: Any) -> float:
    """The engine's tolerance for scikit-learn's `tol`: 2·tol, the same
    criterion (see the module's notes). A negative or NaN tol stays one the
    engine refuses; 0, which scikit-learn allows, becomes the smallest
    tolerance the engine takes."""
    engine = 2.0 * _convert.real("tol", tol)
    return _SMALLEST_TOL if engine == 0 else engine


def fold_ids(cv: Any, X, y, classifier: bool = False) -> np.ndarray:
    """The fold of each row, from the test sets of scikit-learn's splitter `cv`
    (stratified for a classifier, as scikit-learn's default)."""
    ids = np.full(X.shape[0], -1, dtype=np.int32)
    for fold, (_train, test) in enumerate(check_cv(cv, y, classifier=classifier).split(X, y)):
        if np.any(ids[test] != -1):
            raise ValueError("cv: its test sets overlap; the engine needs each row held "
                             "out exactly once (use KFold-like splitters)")
        ids[test] = fold
    if np.any(ids == -1):
        raise ValueError("cv: its test sets leave rows out; the engine needs each row "
                         "held out exactly once (use KFold-like splitters)")
    return ids


def threads(n_jobs: Any) -> Optional[int]:
    """n_jobs with scikit-learn's meaning: -1 all CPUs, -2 all but one, …
    (of the CPUs this process may use), None all of them."""
    if n_jobs == 0:   # to the engine, 0 threads means all cores
        raise ValueError("n_jobs = 0: use None or -1 for all cores, or a count >= 1")
    if n_jobs is None:
        return None
    jobs = _convert.integer("n_jobs", n_jobs)
    if jobs >= 0:
        return jobs
    return max(1, int(engine().morvane_available_threads()) + 1 + jobs)


class _EngineRegressor(Tags, RegressorMixin, BaseEstimator):
    """What Lasso and LassoCV share: converted data, the engine's options, predict."""

    # The engine's choice, for the estimators without scikit-learn's precompute.
    precompute = "auto"

    def _data(self, X, y, sample_weight):
        # Plain views: scikit-learn's checks would drop a mask without a word
        # and read a subclass's shape. float32 stays float32, to give its
        # results in float32; the engine gets float64.
        X, y = validate_data(self, _convert.plain("X", X), _convert.plain("y", y),
                             accept_sparse=True, accept_large_sparse=True,
                             dtype=NUMERIC, y_numeric=True,
                             ensure_min_samples=2)
        self._dtype = result_dtype(X)
        weights = _convert.optional_vector("sample_weight", sample_weight, X.shape[0],
                                           "n_samples")
        return X, y, weights

    def _path_options(self, weights) -> dict:
        return dict(weights=weights, penalty_factor=self.penalty_factor, standardize=False,
                    fit_intercept=self.fit_intercept, tol=engine_tol(self.tol),
                    max_sweeps=_convert.integer("max_iter", self.max_iter), early_stop=False,
                    precompute=self.precompute)

    def _fit_at(self, X, y, sample_weight, names: Names, l1_ratio: float):
        """Fits the one penalty ``alpha`` with the engine's mixing `l1_ratio`."""
        X, y, weights = self._data(X, y, sample_weight)
        start = None
        if self.warm_start and getattr(self, "coef_", None) is not None \
                and self.coef_.shape == (X.shape[1],):
            start = self.coef_
        path = _fit_path(X, y, names, lambdas=[_convert.real("alpha", self.alpha)],
                         alpha=l1_ratio, initial_coef=start, **self._path_options(weights))
        self._keep(path, 0)
        return self

    def _keep(self, path: Path, index: int) -> None:
        names = getattr(self, "feature_names_in_", None)
        path.feature_names = None if names is None else [str(name) for name in names]
        self.path_ = path
        self.coef_ = path.coef[:, index].astype(self._dtype)
        self.intercept_ = (float(path.intercept[index]) if self._dtype == np.float64
                           else self._dtype.type(path.intercept[index]))
        self.n_iter_ = int(path.sweeps[index])
        self._index = index

    _predict_type = "link"

    def predict(self, X: Any) -> np.ndarray:
        """Predictions of the fitted model for the rows of X, shape (n,)."""
        check_is_fitted(self, "path_")
        X = validate_data(self, _convert.plain("X", X), reset=False, accept_sparse=True,
                          accept_large_sparse=True, dtype=NUMERIC)
        out = self.path_.predict(X, self.path_.lambdas[self._index], type=self._predict_type)
        return out.astype(np.result_type(X.dtype, self.coef_.dtype), copy=False)


class Lasso(_EngineRegressor):
    """The lasso at one penalty, a drop-in for ``sklearn.linear_model.Lasso``.

    Parameters
    ----------
    alpha : float
        The penalty (the engine's lambda), >= 0.
    fit_intercept : bool
        Fit an unpenalised intercept.
    max_iter : int
        Cap on the engine's sweeps (scikit-learn's default, not the engine's).
    tol : float
        scikit-learn's tolerance (and default); the engine gets 2·tol (see
        the module notes).
    warm_start : bool
        Start from the previous fit's ``coef_``.
    penalty_factor : array-like of shape (p,), optional
        Per-coefficient factors >= 0 (0: unpenalised), rescaled to sum to p as
        in glmnet.
    precompute : {"auto", True, False}
        scikit-learn's (and default): True sweeps on the Cholesky factor of
        the working set's Gram matrix, False on the rows, "auto" as the
        engine chooses (see `fit_path`). A Gram matrix of the caller's is not
        taken.

    Attributes
    ----------
    coef_ : ndarray of shape (p,)
    intercept_ : float
    n_iter_ : int
        Sweeps the engine spent.
    path_ : Path
        The one-penalty path, with its optimality certificates.
    n_features_in_ : int
    feature_names_in_ : ndarray of str
        When X was a DataFrame with string column names.
    """

    def __init__(self, alpha: float = 1.0, *, fit_intercept: bool = True,
                 precompute: Any = False, max_iter: int = 1000, tol: float = 1e-4,
                 warm_start: bool = False, penalty_factor: Any = None):
        self.alpha = alpha
        self.fit_intercept = fit_intercept
        self.precompute = precompute
        self.max_iter = max_iter
        self.tol = tol
        self.warm_start = warm_start
        self.penalty_factor = penalty_factor

    def fit(self, X: Any, y: Any, sample_weight: Any = None) -> "Lasso":
        """Fits the lasso at ``alpha``; sample_weight gives the observation weights."""
        return self._fit_at(X, y, sample_weight, LASSO_NAMES, 1.0)


class ElasticNet(_EngineRegressor):
    """The elastic net at one penalty, a drop-in for
    ``sklearn.linear_model.ElasticNet``.

    Fitted by the engine with standardize=False, lambda = alpha and glmnet's
    mixing = l1_ratio, which minimises

        (1/(2*sum(w))) * sum_i w_i*(y_i - b0 - x_i b)^2
        + alpha*l1_ratio*||b||_1 + alpha*(1 - l1_ratio)/(2*sd(y))*||b||^2,

    sd(y) the weighted (1/n) standard deviation of y: glmnet's gaussian
    ridge term, fitted on y over its deviation. This is scikit-learn's
    objective when l1_ratio = 1 or sd(y) = 1; otherwise scikit-learn's fit at
    the same parameters has the l2 part sd(y) times larger.

    Parameters
    ----------
    alpha : float
        The penalty (the engine's lambda), >= 0.
    l1_ratio : float in [0, 1]
        The mixing of the l1 and l2 penalties (1: the lasso, 0: ridge).
    fit_intercept, precompute, max_iter, tol, warm_start, penalty_factor
        As for `Lasso`.

    Attributes
    ----------
    coef_, intercept_, n_iter_, path_, n_features_in_, feature_names_in_
        As for `Lasso`.
    """

    def __init__(self, alpha: float = 1.0, *, l1_ratio: float = 0.5, fit_intercept: bool = True,
                 precompute: Any = False, max_iter: int = 1000, tol: float = 1e-4,
                 warm_start: bool = False, penalty_factor: Any = None):
        self.alpha = alpha
        self.l1_ratio = l1_ratio
        self.fit_intercept = fit_intercept
        self.precompute = precompute
        self.max_iter = max_iter
        self.tol = tol
        self.warm_start = warm_start
        self.penalty_factor = penalty_factor

    def fit(self, X: Any, y: Any, sample_weight: Any = None) -> "ElasticNet":
        """Fits the elastic net at ``alpha``; sample_weight gives the observation weights."""
        return self._fit_at(X, y, sample_weight, ELASTIC_NET_NAMES,
                            _convert.real("l1_ratio", self.l1_ratio))


class LassoCV(_EngineRegressor):
    """The lasso with its penalty chosen by K-fold cross-validation, a drop-in
    for ``sklearn.linear_model.LassoCV``.

    The folds are fitted by the engine on the full data's grid, the held-out
    mean squared errors averaged with the folds' weight sums (equal to
    scikit-learn's plain mean when the folds are of equal size), and
    ``alpha_`` is the penalty of the smallest mean error (the largest on ties).
    ``coef_`` is the full-data path's fit at ``alpha_``. The defaults are
    scikit-learn's.

    Parameters
    ----------
    alphas : array-like, optional
        The grid, fitted in decreasing order (None: `n_alphas` penalties from
        alpha_max down to eps * alpha_max).
    n_alphas : int
    eps : float in (0, 1)
    cv : int, splitter or iterable of (train, test), optional
        As scikit-learn's (None: its KFold). The test sets must partition the
        rows (each row held out exactly once): the engine fits one fold per
        row, so splitters like ShuffleSplit are refused. At least 3 folds.
    fit_intercept, max_iter, tol, penalty_factor
        As for `Lasso`.
    precompute : {"auto", True, False}
        As for `Lasso`; scikit-learn's default here is "auto".
    n_jobs : int, optional
        Threads fitting the folds, with scikit-learn's meaning for negative
        values (-1: all the CPUs this process may use, -2: all but one, …);
        None: all of them; never more than the CPUs or the folds. Results
        have the same bits for any number.
    verbose : bool
        Show a progress bar (tqdm).

    Attributes
    ----------
    alpha_ : float
    alphas_ : ndarray of shape (n_alphas,)
    mse_path_ : ndarray of shape (n_alphas, n_folds)
        Each fold's held-out mean squared error at each alpha, as in
        scikit-learn.
    cv_mean_, cv_se_ : ndarray of shape (n_alphas,)
        Mean held-out MSE and its standard error at each alpha.
    alpha_1se_ : float
        The largest alpha within one standard error of the best.
    coef_, intercept_, n_iter_, n_features_in_, feature_names_in_
        As for `Lasso`.
    cv_ : CvPath
        The engine's full result (for `plot_cv`).
    """

    expected_failures = {"check_sample_weights_invariance":
                         "zero sample_weight changes the folds, as in scikit-learn"}

    def __init__(self, *, alphas: Any = None, n_alphas: int = 100, eps: float = 1e-3,
                 cv: Any = None, fit_intercept: bool = True, precompute: Any = "auto",
                 max_iter: int = 1000, tol: float = 1e-4, n_jobs: Optional[int] = None,
                 penalty_factor: Any = None, verbose: bool = False):
        self.alphas = alphas
        self.n_alphas = n_alphas
        self.eps = eps
        self.cv = cv
        self.fit_intercept = fit_intercept
        self.precompute = precompute
        self.max_iter = max_iter
        self.tol = tol
        self.n_jobs = n_jobs
        self.penalty_factor = penalty_factor
        self.verbose = verbose

    _names = LASSO_CV_NAMES

    def _grid(self):
        """The grid's options, and the names of the engine's errors about it."""
        if self.alphas is None:
            eps = _convert.real("eps", self.eps)
            if eps == 0:   # to the engine, a ratio of 0 means its own default
                raise ValueError("eps = 0: need a ratio in (0, 1)")
            return dict(n_lambdas=self.n_alphas, lambda_min_ratio=eps), self._names
        alphas = _convert.grid("alphas", self.alphas)
        order = np.argsort(-alphas, kind="stable")
        return dict(lambdas=alphas[order]), self._names.with_positions("lambdas", order)

    def _cross_validate(self, X, y, sample_weight, l1_ratios) -> List[CvPath]:
        """The cross-validation of the grid for each mixing, on the same folds."""
        X, y, weights = self._data(X, y, sample_weight)
        grid, names = self._grid()
        ids, jobs = fold_ids(self.cv, X, y), threads(self.n_jobs)
        X = _convert.design(X)   # once for every mixing
        return [_cv_path(X, y, names, fold_ids=ids, n_threads=jobs, verbose=self.verbose,
                         alpha=ratio, **grid, **self._path_options(weights))
                for ratio in l1_ratios]

    def _keep_cv(self, cv: CvPath) -> None:
        self.cv_ = cv
        self.alpha_ = float(cv.lambda_min)
        self.alpha_1se_ = float(cv.lambda_1se)
        self.cv_mean_ = cv.cv_mean
        self.cv_se_ = cv.cv_se
        self._keep(cv.path, cv.index_min)

    def fit(self, X: Any, y: Any, sample_weight: Any = None) -> "LassoCV":
        """Cross-validates the grid and keeps the full-data fit at ``alpha_``."""
        cv, = self._cross_validate(X, y, sample_weight, [1.0])
        self.alphas_ = cv.lambdas
        self.mse_path_ = cv.fold_error
        self._keep_cv(cv)
        return self


class ElasticNetCV(LassoCV):
    """The elastic net with its penalty, and its mixing among `l1_ratio`,
    chosen by K-fold cross-validation, a drop-in for
    ``sklearn.linear_model.ElasticNetCV``.

    Each mixing is cross-validated on its own grid (from its own alpha_max,
    as scikit-learn's) over the same folds, and ``(l1_ratio_, alpha_)`` is
    the pair of the smallest mean held-out error (the first mixing on ties,
    as scikit-learn). Objective and errors as `ElasticNet` and `LassoCV`.

    Parameters
    ----------
    l1_ratio : float or list of floats in [0, 1]
        The mixings to try.
    alphas, n_alphas, eps, cv, fit_intercept, precompute, max_iter, tol, n_jobs,
    penalty_factor, verbose
        As for `LassoCV`; `alphas`, when given, is every mixing's grid.

    Attributes
    ----------
    l1_ratio_ : float
    alpha_, alpha_1se_ : float
        The chosen penalty, and the largest within one standard error of it,
        for ``l1_ratio_``.
    alphas_ : ndarray of shape (n_l1_ratio, n_alphas), or (n_alphas,) for one mixing
    mse_path_ : ndarray of shape (n_l1_ratio, n_alphas, n_folds), or (n_alphas, n_folds)
    cv_mean_, cv_se_ : ndarray of shape (n_alphas,)
        For ``l1_ratio_``.
    cv_ : CvPath
        The engine's result for ``l1_ratio_``; ``cv_paths_`` holds every mixing's.
    coef_, intercept_, n_iter_, n_features_in_, feature_names_in_
        As for `Lasso`.
    """

    _names = ELASTIC_NET_CV_NAMES

    def __init__(self, *, l1_ratio: Any = 0.5, alphas: Any = None, n_alphas: int = 100,
                 eps: float = 1e-3, cv: Any = None, fit_intercept: bool = True,
                 precompute: Any = "auto", max_iter: int = 1000, tol: float = 1e-4,
                 n_jobs: Optional[int] = None, penalty_factor: Any = None,
                 verbose: bool = False):
        super().__init__(alphas=alphas, n_alphas=n_alphas, eps=eps, cv=cv,
                         fit_intercept=fit_intercept, precompute=precompute,
                         max_iter=max_iter, tol=tol,
                         n_jobs=n_jobs, penalty_factor=penalty_factor, verbose=verbose)
        self.l1_ratio = l1_ratio

    def fit(self, X: Any, y: Any, sample_weight: Any = None) -> "ElasticNetCV":
        """Cross-validates each mixing's grid and keeps the full-data fit at
        the best pair."""
        one = np.ndim(self.l1_ratio) == 0
        ratios = [_convert.real("l1_ratio", ratio) for ratio in np.atleast_1d(self.l1_ratio)]
        if not ratios:
            raise ValueError("l1_ratio must hold at least one mixing")
        cvs = self._cross_validate(X, y, sample_weight, ratios)
        best = min(range(len(cvs)), key=lambda m: (cvs[m].cv_mean[cvs[m].index_min], m))
        self.cv_paths_ = cvs
        self.l1_ratio_ = ratios[best]
        self.alphas_ = cvs[0].lambdas if one else np.array([cv.lambdas for cv in cvs])
        self.mse_path_ = (cvs[0].fold_error if one
                          else np.array([cv.fold_error for cv in cvs]))
        self._keep_cv(cvs[best])
        return self

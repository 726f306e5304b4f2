"""Lasso and LassoCV: scikit-learn estimators on the path engine.

They minimise scikit-learn's objective

    (1/(2*sum(w))) * sum_i w_i*(y_i - b0 - x_i b)^2 + alpha * ||b||_1

(w = sample_weight, all 1 by default), which is the engine's with
standardize=False and lambda = alpha.

Tolerance. scikit-learn's `tol` stops a fit once its duality gap is at most
tol * ||y - mean(y)||^2 / n, a squared (loss) scale of the residuals; the
engine's threshold bounds the loss change of one coefficient update relative
to the same null deviance. The engine is given tol**2: its certified duality
gaps (`path_.gap`) then come out at or below scikit-learn's stopping gaps for
the same `tol`, so both agree to within their tolerances and, with a tight
`tol` (say 1e-10), to 1e-6.
"""

from typing import Any, Optional

import numpy as np
from sklearn.base import BaseEstimator, RegressorMixin
from sklearn.model_selection import check_cv
from sklearn.utils.validation import _check_sample_weight, check_is_fitted

from . import _checks, _inputs
from ._fit import LassoPath, cv_lasso, lasso_path

_SMALLEST_TOL = np.finfo(np.float64).tiny


def engine_tol(tol: float) -> float:
    """The engine's threshold for scikit-learn's `tol` (see the module's notes)."""
    if not (isinstance(tol, (int, float, np.floating)) and not isinstance(tol, bool)):
        raise TypeError(f"tol must be a real number, got {type(tol).__name__}")
    if not tol >= 0 or not np.isfinite(tol):
        raise ValueError(f"tol = {tol} must be finite and >= 0")
    return max(float(tol) ** 2, _SMALLEST_TOL)


class _EngineRegressor(RegressorMixin, BaseEstimator):
    """What Lasso and LassoCV share: checked data, the engine's options, predict."""

    def _data(self, X, y, sample_weight):
        # Plain views: scikit-learn's checks would drop a mask without a word
        # and read a subclass's shape.
        X, y, sample_weight = (_checks.plain(name, a) for name, a in (
            ("X", X), ("y", y), ("sample_weight", sample_weight)))
        X, y = self._validate_data(X, y, order="F", dtype=np.float64, y_numeric=True,
                                   ensure_min_samples=2)
        weights = None if sample_weight is None else _check_sample_weight(
            sample_weight, X, dtype=np.float64, only_non_negative=True)
        return X, y, weights

    def _path_options(self, weights) -> dict:
        return dict(weights=weights, penalty_factor=self.penalty_factor, standardize=False,
                    fit_intercept=self.fit_intercept, tol=engine_tol(self.tol),
                    max_sweeps=_inputs.integer("max_iter", self.max_iter, 1), early_stop=False)

    def _keep(self, path: LassoPath, index: int) -> None:
        names = getattr(self, "feature_names_in_", None)
        path.feature_names = None if names is None else [str(name) for name in names]
        self.path_ = path
        self.coef_ = path.coef[:, index].copy()
        self.intercept_ = float(path.intercept[index])
        self.n_iter_ = int(path.sweeps[index])
        self._index = index

    def predict(self, X: Any) -> np.ndarray:
        """Predictions of the fitted model for the rows of X, shape (n,)."""
        check_is_fitted(self, "path_")
        X = self._validate_data(_checks.plain("X", X), order="F", dtype=np.float64, reset=False)
        return self.path_.predict(X, self.path_.lambdas[self._index])


class Lasso(_EngineRegressor):
    """The lasso at one penalty, a drop-in for ``sklearn.linear_model.Lasso``.

    Parameters
    ----------
    alpha : float
        The penalty (the engine's lambda), >= 0.
    fit_intercept : bool
        Fit an unpenalised intercept.
    max_iter : int
        Cap on the engine's sweeps.
    tol : float
        scikit-learn's tolerance; the engine gets tol**2 (see the module notes).
    warm_start : bool
        Start from the previous fit's ``coef_``.
    penalty_factor : array-like of shape (p,), optional
        Per-coefficient factors >= 0 (0: unpenalised), rescaled to sum to p as
        in glmnet.

    Attributes
    ----------
    coef_ : ndarray of shape (p,)
    intercept_ : float
    n_iter_ : int
        Sweeps the engine spent.
    path_ : LassoPath
        The one-penalty path, with its optimality certificates.
    n_features_in_ : int
    feature_names_in_ : ndarray of str
        When X was a DataFrame with string column names.
    """

    def __init__(self, alpha: float = 1.0, *, fit_intercept: bool = True, max_iter: int = 1000,
                 tol: float = 1e-4, warm_start: bool = False, penalty_factor: Any = None):
        self.alpha = alpha
        self.fit_intercept = fit_intercept
        self.max_iter = max_iter
        self.tol = tol
        self.warm_start = warm_start
        self.penalty_factor = penalty_factor

    def fit(self, X: Any, y: Any, sample_weight: Any = None) -> "Lasso":
        """Fits the lasso at ``alpha``; sample_weight gives the observation weights."""
        X, y, weights = self._data(X, y, sample_weight)
        start = None
        if self.warm_start and getattr(self, "coef_", None) is not None \
                and self.coef_.shape == (X.shape[1],):
            start = self.coef_
        alpha = _inputs.real("alpha", self.alpha)
        if not alpha >= 0 or not np.isfinite(alpha):
            raise ValueError(f"alpha = {self.alpha} must be finite and >= 0")
        path = lasso_path(X, y, lambdas=[alpha], initial_coef=start,
                          **self._path_options(weights))
        self._keep(path, 0)
        return self


class LassoCV(_EngineRegressor):
    """The lasso with its penalty chosen by K-fold cross-validation, a drop-in
    for ``sklearn.linear_model.LassoCV``.

    The folds are fitted by the engine on the full data's grid, the held-out
    mean squared errors averaged with the folds' weight sums (equal to
    scikit-learn's plain mean when the folds are of equal size), and
    ``alpha_`` is the penalty of the smallest mean error (the largest on ties).
    ``coef_`` is the full-data path's fit at ``alpha_``.

    Parameters
    ----------
    alphas : array-like, optional
        The grid (sorted decreasing); default: `n_alphas` penalties from
        alpha_max down to eps * alpha_max.
    n_alphas : int
    eps : float in (0, 1)
    cv : int, splitter or iterable of (train, test), optional
        5 folds by default, as scikit-learn's KFold. The test sets must
        partition the rows (each row held out exactly once): the engine
        fits one fold per row, so splitters like ShuffleSplit are rejected.
        At least 3 folds.
    fit_intercept, max_iter, tol, penalty_factor
        As for `Lasso`.
    n_jobs : int, optional
        Threads fitting the folds; None or -1: all cores. Results have the
        same bits for any number.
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
    cv_ : CvLasso
        The engine's full result.
    """

    def __init__(self, *, alphas: Any = None, n_alphas: int = 100, eps: float = 1e-3,
                 cv: Any = None, fit_intercept: bool = True, max_iter: int = 1000,
                 tol: float = 1e-4, n_jobs: Optional[int] = None, penalty_factor: Any = None,
                 verbose: bool = False):
        self.alphas = alphas
        self.n_alphas = n_alphas
        self.eps = eps
        self.cv = cv
        self.fit_intercept = fit_intercept
        self.max_iter = max_iter
        self.tol = tol
        self.n_jobs = n_jobs
        self.penalty_factor = penalty_factor
        self.verbose = verbose

    def _more_tags(self):
        return {"_xfail_checks": {"check_sample_weights_invariance":
                                  "zero sample_weight changes the folds, as in scikit-learn"}}

    def _fold_ids(self, X, y) -> np.ndarray:
        ids = np.full(X.shape[0], -1, dtype=np.int32)
        for fold, (_train, test) in enumerate(check_cv(self.cv).split(X, y)):
            if np.any(ids[test] != -1):
                raise ValueError("cv: its test sets overlap; the engine needs each row held "
                                 "out exactly once (use KFold-like splitters)")
            ids[test] = fold
        if np.any(ids == -1):
            raise ValueError("cv: its test sets leave rows out; the engine needs each row "
                             "held out exactly once (use KFold-like splitters)")
        if ids.max() < 2:
            raise ValueError(f"cv gives {ids.max() + 1} folds; cross-validation needs at least 3")
        return ids

    def _grid(self) -> dict:
        if self.alphas is None:
            eps = _inputs.real("eps", self.eps)
            if not 0 < eps < 1:
                raise ValueError(f"eps = {self.eps} must be in (0, 1)")
            return dict(n_lambdas=_inputs.integer("n_alphas", self.n_alphas, 1),
                        lambda_min_ratio=eps)
        alphas = _inputs.grid(self.alphas, "alphas")
        if not np.all(alphas >= 0):
            raise ValueError("alphas must all be >= 0 (and finite)")
        return dict(lambdas=np.sort(alphas)[::-1])

    def _threads(self) -> Optional[int]:
        return None if self.n_jobs in (None, -1) else self.n_jobs

    def fit(self, X: Any, y: Any, sample_weight: Any = None) -> "LassoCV":
        """Cross-validates the grid and keeps the full-data fit at ``alpha_``."""
        X, y, weights = self._data(X, y, sample_weight)
        cv = cv_lasso(X, y, fold_ids=self._fold_ids(X, y), n_threads=self._threads(),
                      verbose=self.verbose, **self._grid(), **self._path_options(weights))
        self.cv_ = cv
        self.alphas_ = cv.lambdas
        self.alpha_ = float(cv.lambda_min)
        self.alpha_1se_ = float(cv.lambda_1se)
        self.mse_path_ = cv.fold_mse
        self.cv_mean_ = cv.cv_mean
        self.cv_se_ = cv.cv_se
        self._keep(cv.path, cv.index_min)
        return self

"""PoissonRegressor and CoxNet: scikit-learn estimators on the engine's
Poisson and Cox families.

Both minimise the engine's objective at one penalty,

    sum_i s_i * loss_i / sum(s) + alpha * (l1_ratio*||b||_1 + (1 - l1_ratio)/2*||b||^2),

with loss_i half the family's deviance of row i, standardize=False and
glmnet's mixing = l1_ratio. For the Poisson model it is scikit-learn's
PoissonRegressor's objective exactly when l1_ratio = 0 (the default: its
penalty alpha/2*||b||^2); l1_ratio > 0 adds the lasso's. tol is the
engine's (its certificate of the fit), max_iter caps its kernel sweeps.
"""

from typing import Any

import numpy as np
from sklearn.base import BaseEstimator
from sklearn.utils.validation import check_array, check_is_fitted

from . import _convert
from ._estimators import _EngineRegressor, _SHARED
from ._fit import _fit_path
from ._call import Names
from ._sklearn import NUMERIC, Tags, result_dtype, validate_data

_NAMES = Names({**_SHARED, "tol": "tol", "lambdas": "alpha", "alpha": "l1_ratio",
                "initial_coef": "coef_ (the warm start)"}, scalar=frozenset({"lambdas"}))


class PoissonRegressor(_EngineRegressor):
    """Penalised Poisson regression (log link), a drop-in for
    ``sklearn.linear_model.PoissonRegressor``, with an optional lasso part.

    Parameters
    ----------
    alpha : float
        The penalty (the engine's lambda), >= 0.
    l1_ratio : float in [0, 1]
        The lasso's share of the penalty (0: scikit-learn's ridge penalty).
    fit_intercept : bool
    max_iter : int
        Cap on the engine's kernel sweeps.
    tol : float
        The engine's tolerance.
    warm_start : bool
        Start from the previous fit's ``coef_``.
    penalty_factor : array-like of shape (p,), optional
        Per-coefficient factors >= 0, rescaled to sum to p as in glmnet.

    Attributes
    ----------
    coef_, intercept_, n_iter_, path_, n_features_in_, feature_names_in_
        As for `Lasso`.

    ``predict`` gives the fitted mean exp(X b + b0). ``score`` is
    scikit-learn's default R^2 of a regressor, not PoissonRegressor's D^2.
    """

    positive_y = True

    _predict_type = "response"

    def __init__(self, alpha: float = 1.0, *, l1_ratio: float = 0.0, fit_intercept: bool = True,
                 max_iter: int = 1000, tol: float = 1e-4, warm_start: bool = False,
                 penalty_factor: Any = None):
        self.alpha = alpha
        self.l1_ratio = l1_ratio
        self.fit_intercept = fit_intercept
        self.max_iter = max_iter
        self.tol = tol
        self.warm_start = warm_start
        self.penalty_factor = penalty_factor

    def _path_options(self, weights) -> dict:
        return {**super()._path_options(weights), "family": "poisson",
                "tol": _convert.real("tol", self.tol)}

    def fit(self, X: Any, y: Any, sample_weight: Any = None) -> "PoissonRegressor":
        """Fits the model at ``alpha``; sample_weight gives the observation weights."""
        return self._fit_at(X, y, sample_weight, _NAMES, _convert.real("l1_ratio", self.l1_ratio))


class CoxNet(Tags, BaseEstimator):
    """The penalised Cox proportional-hazards model at one penalty, glmnet's
    family "cox", with scikit-learn's estimator interface.

    Parameters
    ----------
    alpha : float
        The penalty (the engine's lambda), >= 0.
    l1_ratio : float in [0, 1]
        The elastic-net mixing (1: the lasso).
    ties : {"breslow", "efron"}
        How tied event times are treated.
    max_iter : int
        Cap on the engine's kernel sweeps.
    tol : float
        The engine's tolerance.
    penalty_factor : array-like of shape (p,), optional
        Per-coefficient factors >= 0, rescaled to sum to p as in glmnet.

    Attributes
    ----------
    coef_ : ndarray of shape (p,)
    n_iter_ : int
    path_ : Path
    n_features_in_, feature_names_in_

    ``fit(X, y)`` takes y as scikit-survival's structured array (fields: the
    event indicator, then the time), a 2-column array [time, status], or the
    times alone (every row an event). ``predict`` gives the risk score, the
    linear predictor X b. There is no ``score``: the engine computes Harrell's
    concordance only within cross-validation (``cv_path(..., measure="C")``).
    Dense X only, for now.
    """

    positive_y = True
    sparse_input = False

    def __init__(self, alpha: float = 1.0, *, l1_ratio: float = 1.0, ties: str = "breslow",
                 max_iter: int = 1000, tol: float = 1e-4, penalty_factor: Any = None):
        self.alpha = alpha
        self.l1_ratio = l1_ratio
        self.ties = ties
        self.max_iter = max_iter
        self.tol = tol
        self.penalty_factor = penalty_factor

    def fit(self, X: Any, y: Any, sample_weight: Any = None) -> "CoxNet":
        """Fits the model at ``alpha``; sample_weight gives the observation weights."""
        if y is None:
            raise ValueError("CoxNet requires y to be passed, but the target y is None")
        X = validate_data(self, _convert.plain("X", X), dtype=NUMERIC,
                          ensure_min_samples=2)
        if getattr(_convert.plain("y", y), "dtype", np.dtype(float)).names is None:
            # times, or [time, status]: numbers, as scikit-learn reads a regressor's y
            y = check_array(_convert.plain("y", y), ensure_2d=False, dtype="numeric")
        weights = _convert.optional_vector("sample_weight", sample_weight, X.shape[0],
                                           "n_samples")
        path = _fit_path(X, y, _NAMES, family="cox", lambdas=[_convert.real("alpha", self.alpha)],
                         alpha=_convert.real("l1_ratio", self.l1_ratio), ties=self.ties,
                         weights=weights, penalty_factor=self.penalty_factor, standardize=False,
                         tol=_convert.real("tol", self.tol),
                         max_sweeps=_convert.integer("max_iter", self.max_iter),
                         early_stop=False)
        names = getattr(self, "feature_names_in_", None)
        path.feature_names = None if names is None else [str(name) for name in names]
        self.path_ = path
        self.coef_ = path.coef[:, 0].astype(result_dtype(X))
        self.n_iter_ = int(path.sweeps[0])
        return self

    def predict(self, X: Any) -> np.ndarray:
        """The risk score (linear predictor) of each row, shape (n,)."""
        check_is_fitted(self, "path_")
        X = validate_data(self, _convert.plain("X", X), reset=False,
                          dtype=NUMERIC)
        return self.path_.predict(X, self.path_.lambdas[0])

"""LogisticRegression and LogisticRegressionCV: scikit-learn classifiers on
the engine's binomial (two classes) and multinomial (more) families.

C and the engine's penalty. scikit-learn minimises

    r(b) + C * sum_i s_i * loss_i,   r(b) = l1_ratio*||b||_1 + (1 - l1_ratio)/2*||b||^2,

(s = sample_weight, all 1 by default; loss_i the negative log-likelihood of
row i), and the engine minimises sum_i s_i * loss_i / sum(s) + lambda * r(b)
with glmnet's mixing alpha = l1_ratio (penalty "l1": 1, "l2": 0) and
standardize=False. Dividing scikit-learn's objective by C * sum(s) gives the
engine's with

    lambda = 1 / (C * sum(s)),

the same minimiser exactly. The multinomial's penalty is on every class's
coefficients on their own (glmnet's ungrouped form), as scikit-learn's
multinomial with an l1 penalty; its intercepts are unpenalised, as in
scikit-learn (which penalises the intercept only with liblinear).

tol is the engine's (its certificate of each fit, see fit_path), not
scikit-learn's stopping rule on the coefficients' change; max_iter caps the
engine's kernel sweeps.
"""

from typing import Any, List, Optional

import numpy as np
from sklearn.base import BaseEstimator, ClassifierMixin
from sklearn.utils.multiclass import check_classification_targets
from sklearn.utils.validation import check_is_fitted

from . import _convert
from ._call import Names
from ._estimators import fold_ids, threads
from ._fit import Path, _cv_path, _fit_path
from ._sklearn import NUMERIC, Tags, result_dtype, validate_data

# The penalty's mixing, glmnet's alpha; None: l1_ratio's.
_MIXING = {"l1": 1.0, "l2": 0.0, "elasticnet": None}
_LAMBDA = "1/(C*sum(sample_weight))"
_SHARED = {"weights": "sample_weight", "max_sweeps": "max_iter", "intercept": "fit_intercept",
           "alpha": "l1_ratio", "n": "n_samples", "p": "n_features", "X.col_start": "X.indptr",
           "X.row_index": "X.indices", "X.value": "X.data", "X.n_rows": "n_samples",
           "X.n_cols": "n_features", "y": "y (as class ids)"}
LOGISTIC_NAMES = Names({**_SHARED, "lambdas": _LAMBDA}, scalar=frozenset({"lambdas"}))
LOGISTIC_CV_NAMES = Names({**_SHARED, "lambdas": "1/(Cs*sum(sample_weight))",
                           "n_threads": "n_jobs", "fold_ids": "the folds of cv",
                           "measure": "scoring"})
# cv.glmnet's measures where higher is better (the engine maximises them).
_HIGHER_IS_BETTER = ("auc", "C")


def mixing(penalty: Any, l1_ratio: Any) -> float:
    """glmnet's alpha for scikit-learn's penalty and l1_ratio."""
    if penalty not in _MIXING:
        raise ValueError(f"penalty = {penalty!r}: use one of {list(_MIXING)}")
    if _MIXING[penalty] is not None:
        return _MIXING[penalty]
    if l1_ratio is None:
        raise ValueError("penalty = 'elasticnet' needs l1_ratio (a mixing in [0, 1])")
    return _convert.real("l1_ratio", l1_ratio)


def penalties(Cs: Any, weights: Optional[np.ndarray], n: int) -> np.ndarray:
    """The engine's lambda = 1/(C*sum(sample_weight)) of each C (see the notes)."""
    total = float(n) if weights is None else float(np.sum(weights))
    with np.errstate(divide="ignore", over="ignore", invalid="ignore"):
        return 1.0 / (np.asarray(Cs, dtype=np.float64) * total)


class _EngineClassifier(Tags, ClassifierMixin, BaseEstimator):
    """What LogisticRegression and LogisticRegressionCV share."""

    def _data(self, X, y, sample_weight):
        X, y = validate_data(self, _convert.plain("X", X), _convert.plain("y", y),
                             accept_sparse=True, accept_large_sparse=True,
                             dtype=NUMERIC, ensure_min_samples=2)
        check_classification_targets(y)
        self._dtype = result_dtype(X)
        self.classes_, codes = np.unique(y, return_inverse=True)
        weights = _convert.optional_vector("sample_weight", sample_weight, X.shape[0],
                                           "n_samples")
        return X, codes.astype(np.float64), weights

    def _family(self) -> str:
        return "multinomial" if len(self.classes_) > 2 else "binomial"

    def _path_options(self, weights) -> dict:
        return dict(family=self._family(), weights=weights, penalty_factor=self.penalty_factor,
                    standardize=False, fit_intercept=self.fit_intercept,
                    tol=_convert.real("tol", self.tol),
                    max_sweeps=_convert.integer("max_iter", self.max_iter), early_stop=False)

    def _keep(self, path: Path, index: int) -> None:
        names = getattr(self, "feature_names_in_", None)
        path.feature_names = None if names is None else [str(name) for name in names]
        if path.n_classes > 1:   # fitted on the class ids: its classes are the labels
            path.classes = self.classes_
        self.path_ = path
        self._lambda = float(path.lambdas[index])
        if path.n_classes == 1:   # the binomial's one linear predictor, of the second class
            coef, intercept = path.coef[None, :, index], path.intercept[None, index]
        else:
            coef, intercept = path.coef[:, :, index], path.intercept[:, index]
        self.coef_ = coef.astype(self._dtype)
        self.intercept_ = intercept.astype(self._dtype)
        self.n_iter_ = np.array([int(path.sweeps[index])])

    def _predict(self, X, kind: str) -> np.ndarray:
        check_is_fitted(self, "path_")
        X = validate_data(self, _convert.plain("X", X), reset=False, accept_sparse=True,
                          accept_large_sparse=True, dtype=NUMERIC)
        return self.path_.predict(X, self._lambda, type=kind)

    def decision_function(self, X: Any) -> np.ndarray:
        """The linear predictors: shape (n,) for two classes (that of
        ``classes_[1]``), else (n, n_classes)."""
        return self._predict(X, "link")

    def predict_proba(self, X: Any) -> np.ndarray:
        """The probability of each class, shape (n, n_classes)."""
        probability = self._predict(X, "response")
        if probability.ndim == 1:   # the binomial's, of classes_[1]
            return np.column_stack([1.0 - probability, probability])
        return probability

    def predict(self, X: Any) -> np.ndarray:
        """The most probable class of each row."""
        classes = self._predict(X, "class")
        return classes if self.path_.classes is not None else self.classes_[classes]


class LogisticRegression(_EngineClassifier):
    """Penalised logistic regression, a drop-in for
    ``sklearn.linear_model.LogisticRegression`` (two classes: the binomial
    family; more: the multinomial).

    Minimises scikit-learn's objective r(b) + C * sum_i s_i * loss_i exactly:
    the engine is given lambda = 1/(C * sum(sample_weight)) with
    standardize=False (see the module's notes).

    Parameters
    ----------
    penalty : {"l2", "l1", "elasticnet"}
        The penalty r(b): ||b||^2/2, ||b||_1, or their mixing by l1_ratio.
    C : float
        Inverse of the penalty's strength, > 0.
    l1_ratio : float in [0, 1], optional
        The mixing for penalty "elasticnet" (1: l1, 0: l2).
    fit_intercept : bool
        Fit unpenalised intercepts.
    tol : float
        The engine's tolerance (its certificate of the fit).
    max_iter : int
        Cap on the engine's kernel sweeps.
    penalty_factor : array-like of shape (p,), optional
        Per-coefficient factors >= 0 (0: unpenalised), rescaled to sum to p as
        in glmnet.

    Attributes
    ----------
    classes_ : ndarray of shape (n_classes,)
    coef_ : ndarray of shape (1, p) for two classes, else (n_classes, p)
    intercept_ : ndarray of shape (1,) or (n_classes,)
    n_iter_ : ndarray of shape (1,)
        Kernel sweeps the engine spent.
    path_ : Path
        The engine's one-penalty path.
    n_features_in_, feature_names_in_

    Not supported: class_weight, dual, solver, multi_class (always
    multinomial for more than two classes), intercept_scaling, warm_start,
    predict_log_proba, penalty None.
    """

    def __init__(self, penalty: str = "l2", *, C: float = 1.0, l1_ratio: Optional[float] = None,
                 fit_intercept: bool = True, tol: float = 1e-4, max_iter: int = 1000,
                 penalty_factor: Any = None):
        self.penalty = penalty
        self.C = C
        self.l1_ratio = l1_ratio
        self.fit_intercept = fit_intercept
        self.tol = tol
        self.max_iter = max_iter
        self.penalty_factor = penalty_factor

    def fit(self, X: Any, y: Any, sample_weight: Any = None) -> "LogisticRegression":
        """Fits the model at ``C``; sample_weight gives the observation weights."""
        alpha = mixing(self.penalty, self.l1_ratio)
        X, codes, weights = self._data(X, y, sample_weight)
        lambdas = penalties([_convert.real("C", self.C)], weights, X.shape[0])
        path = _fit_path(X, codes, LOGISTIC_NAMES, lambdas=lambdas, alpha=alpha,
                         **self._path_options(weights))
        self._keep(path, 0)
        return self


class LogisticRegressionCV(_EngineClassifier):
    """`LogisticRegression` with C (and, for penalty "elasticnet", l1_ratio)
    chosen by K-fold cross-validation, a drop-in for
    ``sklearn.linear_model.LogisticRegressionCV``.

    The engine cross-validates the grid of penalties 1/(C * sum(sample_weight))
    on stratified folds (scikit-learn's default splitter for a classifier)
    and measures the held-out rows as cv.glmnet does; ``C_`` is the C of the
    best mean score, and ``coef_`` the full-data fit there.

    Parameters
    ----------
    Cs : int or array-like of floats
        The C values, or their number on scikit-learn's grid
        ``np.logspace(-4, 4, Cs)``; distinct and > 0.
    l1_ratios : list of floats, optional
        The mixings to try with penalty "elasticnet" (the first best on ties).
    penalty, fit_intercept, tol, max_iter, penalty_factor
        As for `LogisticRegression`.
    cv : int, splitter or iterable of (train, test), optional
        As scikit-learn's (None: 5-fold StratifiedKFold); the test sets must
        partition the rows, at least 3 folds.
    scoring : {"deviance", "class", "auc", "mse", "mae"}, optional
        cv.glmnet's ``type.measure`` (None: "deviance"); "auc" for two
        classes only, and the larger is the better.
    n_jobs : int, optional
        Threads fitting the folds, as for `LassoCV`.
    verbose : bool
        Show a progress bar (tqdm).

    Attributes
    ----------
    classes_, coef_, intercept_, n_iter_, n_features_in_, feature_names_in_
        As for `LogisticRegression`.
    C_ : ndarray of shape (1,) or (n_classes,)
        The chosen C (the same for every class, as scikit-learn's multinomial).
    l1_ratio_ : ndarray of shape (1,) or (n_classes,), or None
        The chosen mixing with penalty "elasticnet".
    Cs_ : ndarray of shape (n_Cs,)
        The grid, increasing (the engine's penalties decrease).
    cv_mean_, cv_se_ : ndarray of shape (n_Cs,)
        The mean held-out score of each C and its standard error.
    cv_ : CvPath
        The engine's result (for the chosen mixing); ``cv_paths_`` every one's.
    """

    def __init__(self, *, Cs: Any = 10, l1_ratios: Any = None, penalty: str = "l2",
                 cv: Any = None, scoring: Optional[str] = None, fit_intercept: bool = True,
                 tol: float = 1e-4, max_iter: int = 1000, n_jobs: Optional[int] = None,
                 penalty_factor: Any = None, verbose: bool = False):
        self.Cs = Cs
        self.l1_ratios = l1_ratios
        self.penalty = penalty
        self.cv = cv
        self.scoring = scoring
        self.fit_intercept = fit_intercept
        self.tol = tol
        self.max_iter = max_iter
        self.n_jobs = n_jobs
        self.penalty_factor = penalty_factor
        self.verbose = verbose

    def _mixings(self) -> List[float]:
        if self.penalty != "elasticnet":
            return [mixing(self.penalty, None)]
        if self.l1_ratios is None or np.ndim(self.l1_ratios) != 1 or len(self.l1_ratios) == 0:
            raise ValueError("penalty = 'elasticnet' needs l1_ratios, a list of mixings in "
                             "[0, 1]")
        return [_convert.real("l1_ratios", ratio) for ratio in self.l1_ratios]

    def fit(self, X: Any, y: Any, sample_weight: Any = None) -> "LogisticRegressionCV":
        """Cross-validates the grid (for each mixing) and keeps the full-data
        fit at the best C."""
        ratios = self._mixings()
        X, codes, weights = self._data(X, y, sample_weight)
        if isinstance(self.Cs, (int, np.integer)) and not isinstance(self.Cs, bool):
            Cs = np.logspace(-4, 4, _convert.integer("Cs", self.Cs))   # scikit-learn's grid
        else:
            Cs = _convert.grid("Cs", self.Cs)
        order = np.argsort(Cs, kind="stable")   # increasing C: decreasing penalties
        names = LOGISTIC_CV_NAMES.with_positions("lambdas", order)
        lambdas = penalties(Cs[order], weights, X.shape[0])
        ids = fold_ids(self.cv, X, codes, classifier=True)
        X = _convert.design(X)   # once for every mixing
        cvs = [_cv_path(X, codes, names, fold_ids=ids, n_threads=threads(self.n_jobs),
                        measure=self.scoring, verbose=self.verbose, lambdas=lambdas,
                        alpha=ratio, **self._path_options(weights)) for ratio in ratios]
        sign = -1.0 if cvs[0].measure in _HIGHER_IS_BETTER else 1.0
        best = min(range(len(cvs)), key=lambda m: (sign * cvs[m].cv_mean[cvs[m].index_min], m))
        cv = cvs[best]
        outputs = 1 if len(self.classes_) == 2 else len(self.classes_)
        self.cv_, self.cv_paths_ = cv, cvs
        self.Cs_ = Cs[order]
        self.C_ = np.full(outputs, self.Cs_[cv.index_min])
        self.l1_ratio_ = np.full(outputs, ratios[best]) if self.penalty == "elasticnet" else None
        self.cv_mean_, self.cv_se_ = cv.cv_mean, cv.cv_se
        self._keep(cv.path, cv.index_min)
        return self

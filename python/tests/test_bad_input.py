"""Bad input raises a clear TypeError or ValueError and leaves every array as it was."""

import numpy as np
import pytest
import sklearn.model_selection as model_selection

import morvane
from conftest import regression

N, P = 12, 4


@pytest.fixture
def args(rng):
    X, y, w = regression(rng, N, P)
    return {"X": X, "w": w, "r": y.copy(), "beta": rng.normal(size=P),
            "lam": 0.1, "lams": rng.uniform(0.1, 1.0, size=P), "maxit": 100, "tol": 1e-9}


def call_lasso(a):
    morvane.kernels.lasso(a["X"], a["r"], a["beta"], a["lam"], maxit=a["maxit"], tol=a["tol"])


def call_wlasso(a):
    morvane.kernels.wlasso(a["X"], a["w"], a["r"], a["beta"], a["lams"], maxit=a["maxit"], tol=a["tol"])


def read_only(a):
    a = a.copy()
    a.flags.writeable = False
    return a


def too_many_columns(_):
    # A fake (N, 2**31) view of one column: it must be refused before anything reads it.
    return np.lib.stride_tricks.as_strided(np.zeros(N), shape=(N, 2**31), strides=(8, 8 * N))


# (argument, replacement built from the valid arguments, exception, words the message must hold)
SHARED = {
    "X-list": ("X", lambda a: a["X"].tolist(), TypeError, ["X", "list"]),
    "X-float32": ("X", lambda a: a["X"].astype(np.float32, order="F"), TypeError,
                  ["X", "float64", "float32"]),
    "X-byte-swapped": ("X", lambda a: a["X"].astype(">f8", order="F"), TypeError, ["X", ">f8"]),
    "X-1d": ("X", lambda a: a["X"][:, 0].copy(), ValueError, ["X", "2-D", f"({N},)"]),
    "X-row-major": ("X", lambda a: np.ascontiguousarray(a["X"]), ValueError,
                    ["X", "Fortran", f"({N}, {P})"]),
    "X-too-many-columns": ("X", too_many_columns, ValueError, ["beta", "p", "2147483648"]),
    "r-short": ("r", lambda a: a["r"][:-1].copy(), ValueError, ["r", "n", str(N), str(N - 1)]),
    "r-2d": ("r", lambda a: a["r"].reshape(N, 1).copy(), ValueError, ["r", "1-D", f"({N}, 1)"]),
    "r-strided": ("r", lambda a: np.repeat(a["r"], 2)[::2], ValueError, ["r", "contiguous"]),
    "r-read-only": ("r", lambda a: read_only(a["r"]), ValueError, ["r", "writeable"]),
    "r-float32": ("r", lambda a: a["r"].astype(np.float32), TypeError, ["r", "float64"]),
    "r-column-of-X": ("r", lambda a: a["X"][:, 0], ValueError, ["r", "X", "share memory"]),
    "beta-long": ("beta", lambda a: np.zeros(P + 1), ValueError, ["beta", "p", str(P), str(P + 1)]),
    "beta-read-only": ("beta", lambda a: read_only(a["beta"]), ValueError, ["beta", "writeable"]),
    "beta-inside-r": ("beta", lambda a: a["r"][:P], ValueError, ["r", "beta", "share memory"]),
    "maxit-float": ("maxit", lambda a: 10.0, TypeError, ["maxit", "float"]),
    "maxit-bool": ("maxit", lambda a: True, TypeError, ["maxit", "bool"]),
    "maxit-too-big": ("maxit", lambda a: 2**31, ValueError, ["maxit", "2147483648", "32-bit"]),
    "maxit-beyond-64-bits": ("maxit", lambda a: 2**63, ValueError, ["maxit", "64-bit"]),
    "tol-str": ("tol", lambda a: "1e-9", TypeError, ["tol", "str"]),
    "tol-none": ("tol", lambda a: None, TypeError, ["tol", "NoneType"]),
}
LASSO_ONLY = {
    "lam-complex": ("lam", lambda a: 1j, TypeError, ["lam", "complex"]),
    "lam-array": ("lam", lambda a: a["lams"], TypeError, ["lam", "ndarray"]),
}
WLASSO_ONLY = {
    "w-short": ("w", lambda a: a["w"][:-2].copy(), ValueError, ["w", "n", str(N), str(N - 2)]),
    "w-float32": ("w", lambda a: a["w"].astype(np.float32), TypeError, ["w", "float64"]),
    "lam-short": ("lams", lambda a: a["lams"][:-1].copy(), ValueError,
                  ["lam", "p", str(P), str(P - 1)]),
    "lam-list": ("lams", lambda a: a["lams"].tolist(), TypeError, ["lam", "list"]),
    "r-is-w": ("r", lambda a: a["w"], ValueError, ["r", "w", "share memory"]),
    "beta-is-lam": ("beta", lambda a: a["lams"], ValueError, ["beta", "lam", "share memory"]),
}
CASES = ([pytest.param(call_lasso, *case, id="lasso-" + name)
          for name, case in {**SHARED, **LASSO_ONLY}.items()]
         + [pytest.param(call_wlasso, *case, id="wlasso-" + name)
            for name, case in {**SHARED, **WLASSO_ONLY}.items()])


def snapshot(arrays):
    # Skips the oversized fake view, whose memory must never be read.
    return [(a, a.copy()) for a in arrays if isinstance(a, np.ndarray) and a.size < 10**6]


@pytest.mark.parametrize("call, name, replace, error, words", CASES)
def test_bad_argument_is_rejected_before_anything_is_written(args, call, name, replace, error,
                                                              words):
    bad = dict(args, **{name: replace(args)})
    before = snapshot(list(args.values()) + [bad[name]])
    with pytest.raises(error) as raised:
        call(bad)
    message = str(raised.value)
    assert all(word in message for word in words), message
    assert all(a.tobytes() == copy.tobytes() for a, copy in before)


# ---- fit_path, cv_path and the estimators ------------------------------------

ROWS, COLUMNS = 12, 3


@pytest.fixture
def data(rng):
    X, y, w = regression(rng, ROWS, COLUMNS)
    return {"X": X, "y": y, "weights": w}


def with_nan(a, index):
    a = np.array(a, dtype=float, order="F")
    a[index] = np.nan
    return a


def data_frame_of_text(X):
    pandas = pytest.importorskip("pandas")
    return pandas.DataFrame(X).astype(str)


def two_rows_of_many_columns():
    # A fake (2, 2**31) view of two elements: refused before anything reads it.
    return np.lib.stride_tricks.as_strided(np.zeros(2), shape=(2, 2**31), strides=(8, 16))


# (keyword, value built from the valid data (None: a dict of keywords and
# values), exception, words the message must hold)
PATH_CASES = {
    "X-none": ("X", lambda d: None, TypeError, ["X", "None"]),
    "X-text": ("X", lambda d: [["a", "b", "c"]] * ROWS, TypeError, ["X", "real", "<U1"]),
    "X-complex": ("X", lambda d: d["X"] * 1j, TypeError, ["X", "complex"]),
    "X-text-data-frame": ("X", lambda d: data_frame_of_text(d["X"]), TypeError, ["X", "object"]),
    "X-1d": ("X", lambda d: d["X"][:, 0], ValueError, ["X", "2-D", f"({ROWS},)"]),
    "X-0-rows": (None, lambda d: {"X": np.zeros((0, COLUMNS)), "y": np.zeros(0),
                                  "weights": None}, ValueError,
                 ["n (the rows of X) = 0", "at least 2 rows"]),
    "X-1-row": (None, lambda d: {"X": d["X"][:1], "y": d["y"][:1], "weights": d["weights"][:1]},
                ValueError, ["n (the rows of X) = 1", "at least 2 rows"]),
    "X-0-columns": ("X", lambda d: np.zeros((ROWS, 0)), ValueError,
                    ["p (the columns of X) = 0", "at least 1 column"]),
    "X-too-many-columns": (None, lambda d: {"X": two_rows_of_many_columns(), "y": np.zeros(2),
                                            "weights": None}, ValueError,
                           ["p (the columns of X) = 2147483648", "32-bit"]),
    "X-nan": ("X", lambda d: with_nan(d["X"], (3, 1)), ValueError, ["X[3, 1]", "nan"]),
    "X-inf": ("X", lambda d: d["X"] * np.array([1, np.inf, 1]), ValueError, ["X[", "inf"]),
    "y-short": ("y", lambda d: d["y"][:-1], ValueError, ["y", str(ROWS), str(ROWS - 1)]),
    "y-two-columns": ("y", lambda d: np.column_stack([d["y"]] * 2), ValueError, ["y", "1-D"]),
    "y-text": ("y", lambda d: ["a"] * ROWS, TypeError, ["y", "real"]),
    "y-nan": ("y", lambda d: with_nan(d["y"], 4), ValueError, ["y[4]", "nan"]),
    "weights-negative": ("weights", lambda d: -d["weights"], ValueError,
                         ["weights[0]", "negative"]),
    "weights-all-zero": ("weights", lambda d: 0 * d["weights"], ValueError,
                         ["weights", "all zero"]),
    "weights-long": ("weights", lambda d: np.ones(ROWS + 1), ValueError, ["weights", str(ROWS)]),
    "penalty-factor-negative": ("penalty_factor", lambda d: [1.0, -1.0, 1.0], ValueError,
                                ["penalty_factor[1]", "negative"]),
    "penalty-factor-short": ("penalty_factor", lambda d: [1.0, 1.0], ValueError,
                             ["penalty_factor", "p", "3"]),
    "lambdas-increasing": ("lambdas", lambda d: [0.1, 0.2], ValueError,
                           ["lambdas[1] = 0.2", "does not decrease"]),
    "lambdas-negative": ("lambdas", lambda d: [0.1, -0.2], ValueError, ["lambdas[1]", "negative"]),
    "lambdas-empty": ("lambdas", lambda d: [], ValueError, ["lambdas", "at least one"]),
    "n-lambdas-zero": ("n_lambdas", lambda d: 0, ValueError, ["n_lambdas", "0"]),
    "n-lambdas-float": ("n_lambdas", lambda d: 10.0, TypeError, ["n_lambdas", "float"]),
    "lambda-min-ratio-one": ("lambda_min_ratio", lambda d: 1.0, ValueError,
                             ["lambda_min_ratio", "(0, 1)"]),
    "tol-negative": ("tol", lambda d: -1.0, ValueError, ["tol", "-1"]),
    "tol-text": ("tol", lambda d: "1e-7", TypeError, ["tol", "str"]),
    "max-sweeps-zero": ("max_sweeps", lambda d: 0, ValueError, ["max_sweeps", "0"]),
    "working-memory-negative": ("working_memory", lambda d: -1, ValueError,
                                ["working_memory = -1", "need 0"]),
    "working-memory-float": ("working_memory", lambda d: 0.5, TypeError,
                             ["working_memory", "integer", "float"]),
    "working-memory-beyond-64-bits": ("working_memory", lambda d: 2**50, ValueError,
                                      ["working_memory = 1125899906842624 MiB", "64-bit"]),
    "standardize-text": ("standardize", lambda d: "yes", TypeError, ["standardize", "str"]),
}
CV_CASES = {
    "n-folds-2": ("n_folds", lambda d: 2, ValueError, ["n_folds", "2"]),
    "n-folds-above-n": ("n_folds", lambda d: ROWS + 1, ValueError, ["n_folds", "13"]),
    "n-folds-float": ("n_folds", lambda d: 3.0, TypeError, ["n_folds", "float"]),
    "fold-ids-negative": ("fold_ids", lambda d: np.arange(ROWS) % 3 - 1, ValueError,
                          ["fold_ids[0] names fold -1", "before the first fold"]),
    "fold-ids-unused-fold": ("fold_ids", lambda d: np.array([0, 1, 3] * 4), ValueError,
                             ["fold_ids", "fold 2", "without rows"]),
    "fold-ids-beyond-32-bits": ("fold_ids", lambda d: np.arange(ROWS) % 3 * 2**40, ValueError,
                                ["fold_ids", "32-bit"]),
    "fold-ids-two-folds": ("fold_ids", lambda d: np.arange(ROWS) % 2, ValueError,
                           ["fold_ids", "2 folds", "at least 3"]),
    "fold-ids-short": ("fold_ids", lambda d: np.arange(ROWS - 1) % 3, ValueError,
                       ["fold_ids", "n = 12"]),
    "fold-ids-float": ("fold_ids", lambda d: np.arange(ROWS) % 3 * 1.0, TypeError,
                       ["fold_ids", "integers"]),
    "n-threads-negative": ("n_threads", lambda d: -1, ValueError, ["n_threads = -1", "need"]),
    "seed-negative": ("seed", lambda d: -1, ValueError, ["seed = -1", "64-bit unsigned"]),
    "measure-unknown": ("measure", lambda d: "rmse", ValueError, ["measure", "'rmse'", "mae"]),
}


def call_path(args):
    args = dict(args)
    return morvane.fit_path(args.pop("X"), args.pop("y"), **args)


def call_cv(args):
    args = dict(args)
    return morvane.cv_path(args.pop("X"), args.pop("y"), **args)


FIT_CASES = ([pytest.param(call_path, *case, id="path-" + name)
              for name, case in PATH_CASES.items()]
             + [pytest.param(call_cv, *case, id="cv-" + name)
                for name, case in {**PATH_CASES, **CV_CASES}.items()])


def arrays_of(args):
    # Not the oversized fake views, whose memory must never be read.
    return [a for a in args.values() if isinstance(a, np.ndarray) and a.size < 10**6]


@pytest.mark.parametrize("call, name, replace, error, words", FIT_CASES)
def test_bad_fit_argument_is_rejected_naming_it(data, call, name, replace, error, words):
    bad = dict(data, **(replace(data) if name is None else {name: replace(data)}))
    before = [(a, a.copy()) for a in arrays_of(bad)]
    with pytest.raises(error) as raised:
        call(bad)
    message = str(raised.value)
    assert all(word in message for word in words), message
    assert all(np.array_equal(a, copy, equal_nan=True) for a, copy in before)


def test_unknown_option_is_a_type_error(data):
    with pytest.raises(TypeError, match="lambda_ratio"):
        morvane.fit_path(data["X"], data["y"], lambda_ratio=0.1)


def test_pandas_input_is_fitted_as_dense(data):
    pandas = pytest.importorskip("pandas")
    frame = pandas.DataFrame(data["X"], columns=["a", "b", "c"])
    path = morvane.cv_path(frame, pandas.Series(data["y"]), n_folds=3).path
    assert path.feature_names == ["a", "b", "c"]
    assert np.array_equal(path.coef, morvane.fit_path(data["X"], data["y"]).coef)


@pytest.mark.parametrize("new_rows, words", [
    (np.zeros((2, COLUMNS + 1)), ["X", "p = 3", "(2, 4)"]),
    (np.zeros(COLUMNS), ["X", "2-D"]),
])
def test_predict_rejects_rows_of_the_wrong_shape(data, new_rows, words):
    path = morvane.fit_path(data["X"], data["y"], n_lambdas=5)
    with pytest.raises(ValueError) as raised:
        path.predict(new_rows)
    assert all(word in str(raised.value) for word in words), str(raised.value)


def test_predict_rejects_a_bad_penalty(data):
    path = morvane.fit_path(data["X"], data["y"], n_lambdas=5)
    with pytest.raises(ValueError, match="s = -1"):
        path.predict(data["X"], -1.0)
    with pytest.raises(ValueError, match="s must be a 1-D array"):
        path.predict(data["X"], [])
    with pytest.raises(TypeError, match="s must be a real"):
        path.coef_at("lambda_min")


ESTIMATOR_CASES = [
    (morvane.Lasso(alpha=-1.0), {}, ValueError, ["alpha", "-1"]),
    (morvane.Lasso(alpha="big"), {}, TypeError, ["alpha", "str"]),
    (morvane.Lasso(max_iter=0), {}, ValueError, ["max_iter", "0"]),
    (morvane.Lasso(tol=-1e-4), {}, ValueError, ["tol", "-2e-04", "> 0"]),
    (morvane.Lasso(tol=np.nan), {}, ValueError, ["tol", "nan"]),
    (morvane.Lasso(alpha=np.inf), {}, ValueError, ["alpha = inf", "not finite"]),
    (morvane.Lasso(penalty_factor=[1.0, 1.0]), {}, ValueError, ["penalty_factor", "3"]),
    (morvane.Lasso(), {"sample_weight": -np.ones(ROWS)}, ValueError,
     ["sample_weight[0] = -1", "negative"]),
    (morvane.Lasso(), {"sample_weight": np.ones(ROWS - 1)}, ValueError, ["sample_weight"]),
    (morvane.LassoCV(cv=2), {}, ValueError, ["cv", "2 folds", "at least 3"]),
    (morvane.LassoCV(cv=model_selection.ShuffleSplit(4, random_state=0)), {}, ValueError,
     ["cv", "overlap"]),
    (morvane.LassoCV(cv=[(np.arange(6), np.arange(6, 12))]), {}, ValueError,
     ["cv", "leave rows out"]),
    # alphas are sorted before the engine sees them: its index is mapped back.
    (morvane.LassoCV(alphas=[0.1, -0.1, 0.5]), {}, ValueError, ["alphas[1] = -0.1", "negative"]),
    (morvane.LassoCV(eps=0.0), {}, ValueError, ["eps = 0", "(0, 1)"]),
    (morvane.LassoCV(eps=2.0), {}, ValueError, ["eps = 2", "(0, 1)"]),
    (morvane.LassoCV(n_alphas=0), {}, ValueError, ["n_alphas = 0"]),
    (morvane.LassoCV(n_alphas=2.5), {}, TypeError, ["n_alphas", "float"]),
    (morvane.LassoCV(max_iter=0), {}, ValueError, ["max_iter = 0"]),
    (morvane.LassoCV(n_jobs=0), {}, ValueError, ["n_jobs = 0"]),
]


@pytest.mark.parametrize("estimator, fit, error, words", ESTIMATOR_CASES,
                         ids=lambda case: None)
def test_estimator_rejects_bad_parameters_naming_them(data, estimator, fit, error, words):
    with pytest.raises(error) as raised:
        estimator.fit(data["X"], data["y"], **fit)
    message = str(raised.value)
    assert all(word in message for word in words), message
    assert not hasattr(estimator, "coef_")


LABELS = np.arange(ROWS) % 2
FAMILY_ESTIMATOR_CASES = [
    (morvane.ElasticNet(l1_ratio=1.5), None, ["l1_ratio = 1.5", "[0, 1]"]),
    (morvane.ElasticNetCV(l1_ratio=[0.5, -1.0], cv=3), None, ["l1_ratio = -1", "[0, 1]"]),
    (morvane.LogisticRegression(penalty="none"), LABELS, ["penalty = 'none'", "elasticnet"]),
    (morvane.LogisticRegression("elasticnet"), LABELS, ["elasticnet", "needs l1_ratio"]),
    (morvane.LogisticRegression("elasticnet", l1_ratio=2.0), LABELS, ["l1_ratio = 2"]),
    # C reaches the engine as its penalty 1/(C*sum(sample_weight)), and is named so.
    (morvane.LogisticRegression(C=0.0), LABELS, ["1/(C*sum(sample_weight)) = inf",
                                                 "not finite"]),
    (morvane.LogisticRegression(C=-1.0), LABELS, ["1/(C*sum(sample_weight)) = -0.083",
                                                  "negative"]),
    (morvane.LogisticRegression(), np.zeros(ROWS), ["class 1 on 0 rows", "at least 2"]),
    (morvane.LogisticRegression(), np.linspace(0, 1, ROWS), ["Unknown label type"]),
    (morvane.LogisticRegressionCV(Cs=[1.0, 1.0], cv=3), LABELS,
     ["1/(Cs*sum(sample_weight))[1]", "does not decrease"]),
    (morvane.LogisticRegressionCV(scoring="C", cv=3), LABELS,
     ["scoring", "not a measure of this family"]),
    (morvane.PoissonRegressor(), -np.ones(ROWS), ["y[0] = -1", "counts"]),
    (morvane.CoxNet(ties="exact"), np.ones(ROWS), ["ties = 'exact'", "efron"]),
    (morvane.CoxNet(), -np.ones(ROWS), ["y[0] = -1", "times > 0"]),
]


@pytest.mark.parametrize("estimator, target, words", FAMILY_ESTIMATOR_CASES,
                         ids=lambda case: None)
def test_family_estimator_rejects_bad_parameters_and_targets_naming_them(data, estimator,
                                                                          target, words):
    with pytest.raises(ValueError) as raised:
        estimator.fit(data["X"], data["y"] if target is None else target)
    message = str(raised.value)
    assert all(word in message for word in words), message
    assert not hasattr(estimator, "coef_")

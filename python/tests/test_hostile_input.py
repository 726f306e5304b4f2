"""Hostile input to every entry point that hands memory to native code: arrays
that lie about themselves, masked arrays, np.matrix, unaligned buffers, zero
rows, bad penalties and weights, unstandardised columns. Each is refused with
an error naming the argument, nothing written, and the interpreter alive; a
case where a wrong check could crash it runs in a subprocess."""

import ctypes
import json
import os
import subprocess
import sys
import warnings
from pathlib import Path

import numpy as np
import pytest

import morvane
from conftest import regression, standardised

N, P = 12, 3
HERE = Path(__file__).resolve().parent


class Liar(np.ndarray):
    """Claims to be an array of shape `claimed` in every attribute a check,
    ndpointer or np.asarray might read; its real memory is what it views,
    and its claimed data pointer is an address that faults."""

    def __new__(cls, real, claimed, dtype=None):
        liar = np.ndarray.view(real, cls)
        liar._claimed, liar._dtype = tuple(claimed), dtype
        return liar

    def __array_finalize__(self, source):
        self._claimed = getattr(source, "_claimed", None)
        self._dtype = getattr(source, "_dtype", None)

    shape = property(lambda self: self._claimed)
    ndim = property(lambda self: len(self._claimed))
    size = property(lambda self: int(np.prod(self._claimed)))
    dtype = property(lambda self: np.dtype(self._dtype or np.float64))

    def __len__(self):
        return self._claimed[0]

    @property
    def ctypes(self):
        class Faulting:
            data = 8
            _as_parameter_ = ctypes.c_void_p(8)

            def data_as(self, kind):
                return ctypes.cast(8, kind)
        return Faulting()

    @property
    def __array_interface__(self):
        return {"shape": self._claimed, "typestr": "<f8", "data": (8, False), "version": 3}

    def __array__(self, dtype=None, copy=None):
        return np.zeros(self._claimed)


def lying(real, claimed, dtype=None):
    return Liar(np.asfortranarray(real) if np.ndim(real) == 2 else real, claimed, dtype)


def masked(a):
    return np.ma.masked_array(a, mask=np.arange(np.size(a)).reshape(np.shape(a)) % 2 == 0)


def matrix(a):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", PendingDeprecationWarning)
        return np.asmatrix(a)


def unaligned(a):
    """A copy of `a` whose data starts one byte past an 8-byte boundary."""
    buffer = np.frombuffer(bytearray(a.nbytes + 1), dtype=np.uint8, offset=1)
    out = buffer.view(np.float64).reshape(a.shape, order="F" if a.ndim == 2 else "C")
    out[...] = a
    assert not out.flags.aligned
    return out


def scaled_column(X, j, c):
    X = X.copy(order="F")
    X[:, j] *= c
    return X


def data():
    """Valid arguments of every entry point; the cases replace some of them."""
    X, y, w = regression(np.random.default_rng(20261222), N, P)
    X = standardised(X)
    return {"X": X, "y": y, "w": w, "r": y.copy(), "beta": np.zeros(P), "lam": 0.1,
            "lams": np.full(P, 0.1), "penalty_factor": np.ones(P), "lambdas": None,
            "fold_ids": None, "s": None, "sample_weight": w.copy(),
            "intercept": None, "_coef_index": None, "coef": None}


def call_lasso(a):
    morvane.kernels.lasso(a["X"], a["r"], a["beta"], a["lam"])


def call_wlasso(a):
    morvane.kernels.wlasso(a["X"], a["w"], a["r"], a["beta"], a["lams"])


def call_path(a):
    morvane.fit_path(a["X"], a["y"], weights=a["w"], penalty_factor=a["penalty_factor"],
                       lambdas=a["lambdas"], initial_coef=a["beta"])


def call_cv(a):
    morvane.cv_path(a["X"], a["y"], weights=a["w"], fold_ids=a["fold_ids"], n_folds=3)


def fitted_path():
    valid = data()
    return morvane.fit_path(valid["X"], valid["y"], n_lambdas=5)


def call_predict(a):
    fitted_path().predict(a["X"], a["s"])


def changed_path(a):
    # Attributes replaced after the fit: the engine must not trust them either.
    path = fitted_path()
    for name in ("intercept", "_coef_index", "coef"):
        if a[name] is not None:
            setattr(path, name, a[name])
    return path


def call_changed_path_coef(a):
    changed_path(a).coef_at(0.1)


def call_changed_path_predict(a):
    changed_path(a).predict(a["X"])


def call_built_path(a):
    fitted = fitted_path()
    morvane.Path(
        lambdas=fitted.lambdas, intercept=a["intercept"], coef=fitted.coef, df=fitted.df,
        dev_ratio=fitted.dev_ratio, sweeps=fitted.sweeps, gap=fitted.gap, kkt=fitted.kkt,
        converged=fitted.converged, null_deviance=fitted.null_deviance,
        lambda_max=fitted.lambda_max).predict(a["X"])


def call_estimator(a):
    morvane.Lasso(alpha=0.1).fit(a["X"], a["y"], sample_weight=a["sample_weight"])


def call_estimator_cv(a):
    morvane.LassoCV(cv=3).fit(a["X"], a["y"])


def call_estimator_predict(a):
    valid = data()
    morvane.Lasso(alpha=0.1).fit(valid["X"], valid["y"]).predict(a["X"])


MASKED = ["masked array", "filled"]
MATRIX = ["np.matrix", "np.asarray"]
NOT_ALIGNED = ["not aligned"]

# name: (call, replacements built from the valid arguments, error, words the
# message must hold, whether a wrong check could crash the interpreter)
CASES = {
    # An ndarray subclass lying about its shape, size, dtype and data pointer:
    # the checks see its real memory, which is too small for what it claims.
    "lasso-X-lies-about-ndim": (call_lasso, lambda a: {"X": lying(a["X"].ravel("F"), (N, P))},
                                ValueError, ["X", "2-D", f"({N * P},)"], True),
    "lasso-X-lies-about-dtype": (call_lasso, lambda a: {
        "X": lying(a["X"].astype(np.float32, order="F"), (N, P))}, TypeError,
        ["X", "float64", "float32"], True),
    "lasso-r-lies-about-length": (call_lasso, lambda a: {"r": lying(a["r"][:2].copy(), (N,))},
                                  ValueError, ["r", str(N), "got 2"], True),
    "lasso-beta-lies-about-length": (call_lasso, lambda a: {
        "beta": lying(np.zeros(1), (P,))}, ValueError, ["beta", str(P), "got 1"], True),
    "wlasso-w-lies-about-length": (call_wlasso, lambda a: {"w": lying(a["w"][:2].copy(), (N,))},
                                   ValueError, ["w", str(N), "got 2"], True),
    "wlasso-lam-lies-about-length": (call_wlasso, lambda a: {"lams": lying(np.ones(1), (P,))},
                                     ValueError, ["lam", str(P), "got 1"], True),
    "path-X-lies-about-rows": (call_path, lambda a: {"X": lying(a["X"][:1], (N, P))},
                               ValueError, ["y", "n (the rows of X) = 1", "got 12"], True),
    "path-y-lies-about-length": (call_path, lambda a: {"y": lying(a["y"][:2].copy(), (N,))},
                                 ValueError, ["y", str(N), "got 2"], True),
    "path-weights-lie-about-length": (call_path, lambda a: {"w": lying(a["w"][:2].copy(), (N,))},
                                      ValueError, ["weights", str(N), "got 2"], True),
    "path-lambdas-lie-about-length": (call_path, lambda a: {"lambdas": lying(np.ones(0), (5,))},
                                      ValueError, ["lambdas", "at least one", "(0,)"], True),
    "cv-fold-ids-lie-about-length": (call_cv, lambda a: {
        "fold_ids": lying(np.arange(2, dtype=np.int32), (N,), np.int32)}, ValueError,
        ["fold_ids", f"n = {N}", "(2,)"], True),
    "predict-X-lies-about-columns": (call_predict, lambda a: {"X": lying(a["X"][:, :1], (N, P))},
                                     ValueError, ["X", f"p = {P}", f"({N}, 1)"], True),
    "predict-s-lies-about-length": (call_predict, lambda a: {"s": lying(np.ones(0), (5,))},
                                    ValueError, ["s", "at least one"], True),
    "built-path-intercept-lies": (call_built_path, lambda a: {
        "intercept": lying(np.zeros(1), (5,))}, ValueError, ["intercept", "5 entries", "(1,)"],
        True),
    "changed-path-intercept-lies": (call_changed_path_coef, lambda a: {
        "intercept": lying(np.zeros(1), (5,))}, ValueError, ["intercept", "5 entries", "(1,)"],
        True),
    "changed-path-coef-index-out-of-range": (call_changed_path_coef, lambda a: {
        "_coef_index": np.full(len(fitted_path()._coef_index), 10**6, dtype=np.int32)},
        ValueError, ["_coef_index[0] = 1000000", f"below n_features = {P}"], True),
    # coef claims one row: X_new must still be checked against its real three.
    "changed-path-coef-lies-about-rows": (call_changed_path_predict, lambda a: {
        "coef": lying(fitted_path().coef, (1, 5)), "X": a["X"][:, :1]}, ValueError,
        ["X", f"p = {P}", f"({N}, 1)"], True),
    "estimator-X-lies-about-rows": (call_estimator, lambda a: {"X": lying(a["X"][:1], (N, P))},
                                    ValueError, ["1 sample"], True),
    "estimator-weights-lie-about-length": (call_estimator, lambda a: {
        "sample_weight": lying(a["w"][:2].copy(), (N,))}, ValueError,
        ["sample_weight", str(N), "got 2"], True),
    # Masked arrays (the mask would be dropped) and np.matrix.
    "lasso-X-masked": (call_lasso, lambda a: {"X": masked(a["X"])}, TypeError, ["X"] + MASKED,
                       False),
    "lasso-r-masked": (call_lasso, lambda a: {"r": masked(a["r"])}, TypeError, ["r"] + MASKED,
                       False),
    "lasso-X-matrix": (call_lasso, lambda a: {"X": matrix(a["X"])},
                       TypeError, ["X"] + MATRIX, False),
    "wlasso-w-masked": (call_wlasso, lambda a: {"w": masked(a["w"])}, TypeError,
                        ["w"] + MASKED, False),
    "wlasso-lam-masked": (call_wlasso, lambda a: {"lams": masked(a["lams"])}, TypeError,
                          ["lam"] + MASKED, False),
    "path-X-masked": (call_path, lambda a: {"X": masked(a["X"])}, TypeError, ["X"] + MASKED,
                      False),
    "path-y-masked": (call_path, lambda a: {"y": masked(a["y"])}, TypeError, ["y"] + MASKED,
                      False),
    "path-weights-masked": (call_path, lambda a: {"w": masked(a["w"])}, TypeError,
                            ["weights"] + MASKED, False),
    "path-lambdas-masked": (call_path, lambda a: {"lambdas": masked(np.array([1.0, 0.1]))},
                            TypeError, ["lambdas"] + MASKED, False),
    "path-X-matrix": (call_path, lambda a: {"X": matrix(a["X"])}, TypeError,
                      ["X"] + MATRIX, False),
    "path-y-matrix": (call_path, lambda a: {"y": matrix(a["y"]).T}, TypeError,
                      ["y"] + MATRIX, False),
    "cv-fold-ids-masked": (call_cv, lambda a: {"fold_ids": masked(np.arange(N) % 3)}, TypeError,
                           ["fold_ids"] + MASKED, False),
    "predict-X-masked": (call_predict, lambda a: {"X": masked(a["X"])}, TypeError,
                         ["X"] + MASKED, False),
    "predict-s-masked": (call_predict, lambda a: {"s": masked(np.array([0.5, 0.1]))}, TypeError,
                         ["s"] + MASKED, False),
    "built-path-intercept-masked": (call_built_path, lambda a: {
        "intercept": masked(fitted_path().intercept)}, TypeError, ["intercept"] + MASKED, False),
    "estimator-X-masked": (call_estimator, lambda a: {"X": masked(a["X"])}, TypeError,
                           ["X"] + MASKED, False),
    "estimator-y-masked": (call_estimator, lambda a: {"y": masked(a["y"])}, TypeError,
                           ["y"] + MASKED, False),
    "estimator-weights-masked": (call_estimator, lambda a: {
        "sample_weight": masked(a["w"])}, TypeError, ["sample_weight"] + MASKED, False),
    "estimator-X-matrix": (call_estimator, lambda a: {"X": matrix(a["X"])}, TypeError,
                           ["X"] + MATRIX, False),
    "estimator-cv-X-masked": (call_estimator_cv, lambda a: {"X": masked(a["X"])}, TypeError,
                              ["X"] + MASKED, False),
    "estimator-predict-X-masked": (call_estimator_predict, lambda a: {"X": masked(a["X"])},
                                   TypeError, ["X"] + MASKED, False),
    # Unaligned buffers: the kernel wrappers copy nothing, so they refuse them.
    "lasso-X-unaligned": (call_lasso, lambda a: {"X": unaligned(a["X"])}, ValueError,
                          ["X"] + NOT_ALIGNED, False),
    "lasso-r-unaligned": (call_lasso, lambda a: {"r": unaligned(a["r"])}, ValueError,
                          ["r"] + NOT_ALIGNED + ["in place"], False),
    "lasso-beta-unaligned": (call_lasso, lambda a: {"beta": unaligned(a["beta"])}, ValueError,
                             ["beta"] + NOT_ALIGNED + ["in place"], False),
    "wlasso-w-unaligned": (call_wlasso, lambda a: {"w": unaligned(a["w"])}, ValueError,
                           ["w"] + NOT_ALIGNED, False),
    "wlasso-lam-unaligned": (call_wlasso, lambda a: {"lams": unaligned(a["lams"])}, ValueError,
                             ["lam"] + NOT_ALIGNED, False),
    # Values the engine refuses before the kernels run.
    "lasso-zero-rows": (call_lasso, lambda a: {"X": np.zeros((0, P), order="F"),
                                               "r": np.zeros(0)}, ValueError,
                        ["n (the rows of X) = 0", "at least 1 row"], False),
    "wlasso-zero-rows": (call_wlasso, lambda a: {"X": np.zeros((0, P), order="F"),
                                                 "r": np.zeros(0), "w": np.zeros(0)},
                         ValueError, ["n (the rows of X) = 0", "at least 1 row"], False),
    "lasso-zero-columns": (call_lasso, lambda a: {"X": np.zeros((N, 0), order="F"),
                                                  "beta": np.zeros(0)}, ValueError,
                           ["p (the columns of X) = 0", "at least 1 column"], False),
    "lasso-lam-negative": (call_lasso, lambda a: {"lam": -0.1}, ValueError,
                           ["lam = -0.1", "non-negative"], False),
    "lasso-lam-inf": (call_lasso, lambda a: {"lam": np.inf}, ValueError,
                      ["lam = inf", "finite"], False),
    "lasso-lam-nan": (call_lasso, lambda a: {"lam": np.nan}, ValueError,
                      ["lam = nan", "finite"], False),
    "wlasso-lam-negative": (call_wlasso, lambda a: {"lams": np.array([0.1, -1.0, 0.1])},
                            ValueError, ["lam[1] = -1", "negative"], False),
    "wlasso-lam-nan": (call_wlasso, lambda a: {"lams": np.array([0.1, 0.1, np.nan])},
                       ValueError, ["lam[2] = nan", "not finite"], False),
    "wlasso-lam-scalar-negative": (call_wlasso, lambda a: {"lams": -2.0}, ValueError,
                                   ["lam = -2", "negative"], False),
    "wlasso-w-negative": (call_wlasso, lambda a: {"w": -a["w"]}, ValueError,
                          ["w[0]", "negative"], False),
    "wlasso-w-inf": (call_wlasso, lambda a: {"w": np.r_[a["w"][:-1], np.inf]}, ValueError,
                     [f"w[{N - 1}] = inf", "not finite"], False),
    "wlasso-w-all-zero": (call_wlasso, lambda a: {"w": np.zeros(N)}, ValueError,
                          ["w", "all zero"], False),
    # lasso takes every column's scale to be 1; a column at 500 times that
    # (the diabetes data as it comes) is refused, naming it.
    "lasso-column-not-standardised": (call_lasso, lambda a: {"X": scaled_column(a["X"], 1, 500)},
                                      ValueError, ["column 1 of X", "not standardised", "250000"],
                                      False),
}


def base_bytes(a):
    return np.ndarray.view(a, np.ndarray).tobytes()


def outcome(name):
    """Runs case `name`: the error's type and message, and whether every array
    argument still holds the bytes it had."""
    call, replace, _error, _words, _crash = CASES[name]
    bad = data()
    bad.update(replace(bad))
    arrays = [a for a in bad.values() if isinstance(a, np.ndarray)]
    before = [base_bytes(a) for a in arrays]
    try:
        call(bad)
        error, message = None, "accepted"
    except (TypeError, ValueError) as raised:
        error, message = type(raised).__name__, str(raised)
    return {"error": error, "message": message,
            "unchanged": [base_bytes(a) for a in arrays] == before}


def in_subprocess(code, *args):
    """Runs `code` in a fresh interpreter beside this module; its completed process."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(
        [str(HERE), str(Path(morvane.__file__).resolve().parents[1]),
         os.environ.get("PYTHONPATH", "")]))
    return subprocess.run([sys.executable, "-c", code, *args], env=env, capture_output=True,
                          text=True, timeout=300)


RUN_CASES = """
import json, sys, test_hostile_input as t
for name in sys.argv[1:]:
    print(json.dumps([name, t.outcome(name)]), flush=True)
"""


@pytest.fixture(scope="module")
def crash_prone():
    """The outcomes of the cases that could crash, run one after another in one
    subprocess; the first case without an outcome is the one it died in."""
    names = [name for name, case in CASES.items() if case[-1]]
    done = in_subprocess(RUN_CASES, *names)
    outcomes = dict(json.loads(line) for line in done.stdout.splitlines() if line.startswith("["))
    died_in = next((name for name in names if name not in outcomes), None)
    return outcomes, died_in, done


@pytest.mark.parametrize("name", CASES)
def test_hostile_input_is_refused_naming_it_and_nothing_is_written(crash_prone, name):
    _call, _replace, error, words, crash = CASES[name]
    if crash:
        outcomes, died_in, done = crash_prone
        assert name in outcomes, (f"the interpreter died ({done.returncode}) in case "
                                  f"{died_in}: {done.stderr}")
        result = outcomes[name]
    else:
        result = outcome(name)
    assert result["error"] == error.__name__, result["message"]
    assert all(word in result["message"] for word in words), result["message"]
    assert result["unchanged"]


IN_PLACE_THROUGH_A_SUBCLASS = """
import numpy as np, morvane, test_hostile_input as t
a = t.data()
plain = (a["r"].copy(), a["beta"].copy())
morvane.kernels.lasso(a["X"], *plain, 0.1)
r, beta = t.Liar(a["r"].copy(), (t.N,)), t.Liar(a["beta"].copy(), (t.P,))
morvane.kernels.lasso(t.Liar(a["X"], (t.N, t.P)), r, beta, 0.1)
print(t.base_bytes(r) == plain[0].tobytes() and t.base_bytes(beta) == plain[1].tobytes())
"""


def test_subclass_arrays_are_fitted_in_their_own_memory():
    # Shapes that tell the truth, but a data pointer that faults: the fit must
    # read and write the arrays' real memory, and land in the caller's r and beta.
    done = in_subprocess(IN_PLACE_THROUGH_A_SUBCLASS)
    assert done.returncode == 0, f"the interpreter died ({done.returncode}): {done.stderr}"
    assert done.stdout.split() == ["True"]


@pytest.mark.parametrize("argument", ["X", "y", "weights"])
def test_path_copies_an_unaligned_input_and_hands_the_engine_aligned_data(monkeypatch,
                                                                            argument):
    a = data()
    valid = {"X": a["X"], "y": a["y"], "weights": a["w"]}
    want = morvane.fit_path(**valid, n_lambdas=10)
    lib, seen = morvane._native.engine(), []
    real_fit = lib.morvane_fit_path

    def recording(X, n, p, y, options, out):
        seen.extend([X, y, ctypes.cast(options._obj.weights, ctypes.c_void_p).value])
        return real_fit(X, n, p, y, options, out)

    monkeypatch.setattr(lib, "morvane_fit_path", recording)
    got = morvane.fit_path(**dict(valid, **{argument: unaligned(valid[argument])}),
                             n_lambdas=10)
    assert len(seen) == 3 and all(address % 8 == 0 for address in seen), seen
    assert got.coef.tobytes() == want.coef.tobytes()

"""Bad input raises a clear TypeError or ValueError and leaves every array as it was."""

import numpy as np
import pytest

import morvane
from conftest import regression

N, P = 12, 4


@pytest.fixture
def args(rng):
    X, y, w = regression(rng, N, P)
    return {"X": X, "w": w, "r": y.copy(), "beta": rng.normal(size=P),
            "lam": 0.1, "lams": rng.uniform(0.1, 1.0, size=P), "maxit": 100, "tol": 1e-9}


def call_lasso(a):
    morvane.lasso(a["X"], a["r"], a["beta"], a["lam"], maxit=a["maxit"], tol=a["tol"])


def call_wlasso(a):
    morvane.wlasso(a["X"], a["w"], a["r"], a["beta"], a["lams"], maxit=a["maxit"], tol=a["tol"])


def read_only(a):
    a = a.copy()
    a.flags.writeable = False
    return a


def too_many_columns(_):
    # A fake (1, 2**31) view of one element: it must be rejected before anything reads it.
    return np.lib.stride_tricks.as_strided(np.zeros(1), shape=(1, 2**31), strides=(8, 8))


# (argument, replacement built from the valid arguments, exception, words the message must hold)
SHARED = {
    "X-list": ("X", lambda a: a["X"].tolist(), TypeError, ["X", "list"]),
    "X-float32": ("X", lambda a: a["X"].astype(np.float32, order="F"), TypeError,
                  ["X", "float64", "float32"]),
    "X-byte-swapped": ("X", lambda a: a["X"].astype(">f8", order="F"), TypeError, ["X", ">f8"]),
    "X-1d": ("X", lambda a: a["X"][:, 0].copy(), ValueError, ["X", "2-D", f"({N},)"]),
    "X-row-major": ("X", lambda a: np.ascontiguousarray(a["X"]), ValueError,
                    ["X", "Fortran", f"({N}, {P})"]),
    "X-too-many-columns": ("X", too_many_columns, ValueError, ["X", "2147483648", "32-bit"]),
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


@pytest.mark.parametrize("X, y, error, words", [
    ([["a", "b"], ["c", "d"]], [1.0, 2.0], TypeError, ["X", "real"]),
    ([[1.0, np.nan], [2.0, 3.0], [4.0, 0.5]], [1.0, 2.0, 3.0], ValueError, ["X", "finite"]),
    ([[1.0, 2.0], [2.0, 3.0], [4.0, 0.5]], [1.0, 2.0], ValueError, ["(3, 2)", "(2,)"]),
    ([[1.0, 2.0], [2.0, 3.0], [4.0, 0.5]], [5.0, 5.0, 5.0], ValueError, ["constant"]),
])
def test_lasso_path_rejects_bad_data(X, y, error, words):
    with pytest.raises(error) as raised:
        morvane.lasso_path(X, y)
    assert all(word in str(raised.value) for word in words), str(raised.value)


def test_lasso_path_rejects_bad_grid(rng):
    X, y, _ = regression(rng, N, P)
    with pytest.raises(ValueError, match="lambda_min_ratio"):
        morvane.lasso_path(X, y, lambda_min_ratio=0.0)

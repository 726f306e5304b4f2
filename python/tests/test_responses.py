"""fit_paths: each response's path is fit_path's, bit for bit, on dense and
sparse X and any number of threads; bad responses are named by their column."""

import numpy as np
import pytest
import scipy.sparse as sp

import morvane
from conftest import regression

FIELDS = ("lambdas", "intercept", "coef", "df", "dev_ratio", "sweeps", "gap", "kkt",
          "converged", "null_deviance", "lambda_max")


def assert_same_path(a, b):
    for name in FIELDS:
        x, y = np.asarray(getattr(a, name)), np.asarray(getattr(b, name))
        assert x.dtype == y.dtype and x.shape == y.shape and x.tobytes() == y.tobytes(), name
    assert a.family == b.family
    if b.classes is None:
        assert a.classes is None
    else:
        assert list(a.classes) == list(b.classes)


@pytest.fixture
def data(rng):
    """X (40 × 25) with a few zeros per column, and four gaussian responses."""
    X, _, _ = regression(rng, 40, 25)
    X[rng.uniform(size=X.shape) < 0.6] = 0.0
    Y = X[:, :4] @ rng.normal(size=(4, 4)) + 0.5 * rng.normal(size=(40, 4))
    return X, Y


def labelled(rng, n):
    """Multinomial responses: each column its own labels and number of classes."""
    return np.column_stack([rng.integers(0, 3, n), rng.choice([10, 20], n),
                            rng.integers(-2, 2, n)])


@pytest.mark.parametrize("family", ["gaussian", "multinomial"])
@pytest.mark.parametrize("sparse", [False, True], ids=["dense", "sparse"])
@pytest.mark.parametrize("threads", [1, 3, None])
def test_each_path_is_fit_path_of_its_column(rng, data, family, sparse, threads):
    X, Y = data
    if family == "multinomial":
        Y = labelled(rng, X.shape[0])
    X = sp.csc_matrix(X) if sparse else X
    options = dict(family=family, n_lambdas=20, weights=rng.uniform(0.5, 2.0, X.shape[0]))
    paths = morvane.fit_paths(X, Y, n_threads=threads, **options)
    assert len(paths) == Y.shape[1]
    for r, path in enumerate(paths):
        assert_same_path(path, morvane.fit_path(X, Y[:, r], **options))


def test_multinomial_classes_are_each_columns_own(rng, data):
    Y = np.column_stack([rng.choice(["a", "b"], 40), rng.choice(["x", "y", "z"], 40)])
    paths = morvane.fit_paths(data[0], Y, family="multinomial", n_lambdas=5)
    assert [list(p.classes) for p in paths] == [["a", "b"], ["x", "y", "z"]]
    assert [p.coef.shape[0] for p in paths] == [2, 3]


def test_a_one_dimensional_y_is_one_response(data):
    X, Y = data
    (path,) = morvane.fit_paths(X, Y[:, 1], n_lambdas=10)
    assert_same_path(path, morvane.fit_path(X, Y[:, 1], n_lambdas=10))


@pytest.mark.parametrize("spoil, family, error, match", [
    (lambda Y: Y.__setitem__((5, 2), np.nan), "gaussian", ValueError,
     r"Y\[5, 2\] = nan is not finite"),
    (lambda Y: Y.__setitem__((7, 1), 2.0), "binomial", ValueError, r"Y\[7, 1\]"),
    (lambda Y: Y.__setitem__((slice(None), 3), 1.0), "multinomial", ValueError,
     r"column 3 of Y"),
])
def test_a_bad_response_is_named_by_its_column(rng, data, spoil, family, error, match):
    X, Y = data
    if family == "binomial":
        Y = (Y > 0).astype(float)
    if family == "multinomial":
        Y = rng.integers(0, 2, Y.shape).astype(float)
    spoil(Y)
    with pytest.raises(error, match=match):
        morvane.fit_paths(X, Y, family=family)


@pytest.mark.parametrize("Y, options, error, match", [
    (np.zeros((39, 2)), {}, ValueError, r"Y must have shape \(n, q\).*\(39, 2\)"),
    (np.zeros((40, 2, 1)), {}, ValueError, r"Y must have shape \(n, q\)"),
    (np.zeros((40, 0)), {}, ValueError, r"q \(the columns of Y\) = 0"),
    (np.zeros((40, 2), dtype=complex), {}, TypeError, "Y must hold real numbers"),
    (np.ones((40, 2)), {"family": "cox"}, ValueError, "loop over fit_path"),
    (np.column_stack([np.arange(40) % 2, np.arange(40) % 3]),
     {"family": "multinomial", "offset": np.zeros((40, 2))}, ValueError,
     "every column of Y must have the same number"),
])
def test_shapes_and_families_refused(data, Y, options, error, match):
    with pytest.raises(error, match=match):
        morvane.fit_paths(data[0], Y, **options)


def test_an_unconverged_response_warns_once_by_its_column(data):
    X, Y = data
    Y[:, 2] *= 1e3
    with pytest.warns(morvane.ConvergenceWarning, match="column [0-9] of Y") as caught:
        morvane.fit_paths(X, Y, max_sweeps=1, tol=1e-12, n_lambdas=10)
    assert len(caught) == 1

"""Sparse X (scipy.sparse) in every entry point: the same fits as the matrix
stored dense, CSC read in place and every other layout converted once with a
warning, agreement with scikit-learn's sparse Lasso, and a damaged structure
refused by name with the interpreter alive."""

import json
import warnings

import numpy as np
import pytest

import morvane

sparse = pytest.importorskip("scipy.sparse")
from sklearn.linear_model import Lasso             # noqa: E402

# Fits certified to a gap of 1e-12 of the null objective, on designs nearly
# square at their smallest penalties: coefficients agree to about 1e-6.
AGREE = 1e-5


def sparse_problem(rng, n=80, p=40, density=0.1):
    """A CSC X with an empty column, a column of one non-zero, one whose
    non-zeros are all equal, and sparse columns on mixed scales; y from a few
    of them; weights with rows of weight 0."""
    X = sparse.random(n, p, density=density, format="csc", random_state=rng,
                      data_rvs=lambda k: rng.normal(size=k)).toarray()
    X *= rng.uniform(0.5, 4.0, size=p)
    X[:, 0] = 0.0
    X[:, 1] = 0.0
    X[5, 1] = 2.5
    X[:, 2] = np.where(rng.uniform(size=n) < 0.3, 1.0, 0.0)
    y = 1.0 + X[:, 2] * 1.5 - X[:, 3] + 0.7 * X[:, 7] + 0.2 * rng.normal(size=n)
    w = rng.uniform(0.3, 1.5, size=n)
    w[::9] = 0.0
    return sparse.csc_matrix(X), np.asfortranarray(X), y, w


OPTIONS = {
    "defaults": {},
    "weights": {"weights": True},
    "no-intercept": {"fit_intercept": False},
    "not-standardised": {"standardize": False},
    "penalty-factors": {"penalty_factor": True},
    "user-grid": {"lambdas": np.geomspace(0.5, 0.005, 12)},
}


def options_of(case, w, p):
    options = dict(OPTIONS[case], tol=1e-12)
    if options.pop("weights", False):
        options["weights"] = w
    if options.pop("penalty_factor", False):
        options["penalty_factor"] = np.r_[0.0, np.linspace(0.5, 2.0, p - 1)]
    return options


@pytest.mark.parametrize("case", OPTIONS)
def test_sparse_path_and_cv_equal_the_dense_ones(rng, case):
    Xs, X, y, w = sparse_problem(rng)
    options = options_of(case, w, X.shape[1])
    with warnings.catch_warnings():
        warnings.simplefilter("error")   # canonical CSC is read in place, without a word
        ours = morvane.fit_path(Xs, y, **options)
    dense = morvane.fit_path(X, y, **options)
    assert ours.lambdas.shape == dense.lambdas.shape
    np.testing.assert_allclose(ours.lambdas, dense.lambdas, rtol=1e-13)
    scale = max(1.0, np.abs(dense.coef).max())
    np.testing.assert_allclose(ours.coef, dense.coef, rtol=0, atol=AGREE * scale)
    np.testing.assert_allclose(ours.intercept, dense.intercept, rtol=0, atol=AGREE * scale)
    assert not ours.coef[0].any(), "the empty column never enters"
    s = dense.lambdas[len(dense.lambdas) // 2]
    assert np.array_equal(dense.predict(Xs, s), dense.predict(X, s))

    cv = morvane.cv_path(Xs, y, n_folds=4, seed=2, **options)
    cv_dense = morvane.cv_path(X, y, n_folds=4, seed=2, **options)
    np.testing.assert_allclose(cv.cv_mean, cv_dense.cv_mean, rtol=1e-4)   # folds squarer still
    assert cv.lambda_min == pytest.approx(cv_dense.lambda_min, rel=1e-13)


def test_other_layouts_are_converted_once_saying_what_was_copied(rng):
    Xs, X, y, _w = sparse_problem(rng)
    reference = morvane.fit_path(Xs, y, n_lambdas=10)
    unsorted = Xs.copy()
    for j in range(unsorted.shape[1]):   # each column's entries reversed
        a, b = unsorted.indptr[j], unsorted.indptr[j + 1]
        unsorted.indices[a:b] = unsorted.indices[a:b][::-1].copy()
        unsorted.data[a:b] = unsorted.data[a:b][::-1].copy()
    unsorted.has_sorted_indices = False
    halves = _twice_at_half(Xs)
    wide = Xs.copy()
    wide.indices = wide.indices.astype(np.int64)
    layouts = {"CSR": Xs.tocsr(), "COO": Xs.tocoo(), "LIL": Xs.tolil(),
               "float32": Xs.astype(np.float32), "int64 row indices": wide,
               "unsorted": unsorted, "duplicates": halves}
    words = {"CSR": "from CSR to CSC", "COO": "from COO to CSC", "LIL": "from LIL to CSC",
             "float32": "values to float64", "int64 row indices": "row indices to int32",
             "unsorted": "sorted", "duplicates": "duplicates summed"}
    for name, layout in layouts.items():
        with pytest.warns(morvane.CopyWarning, match=words[name]) as caught:
            path = morvane.fit_path(layout, y, n_lambdas=10)
        assert len(caught) == 1, name
        tol = 1e-6 if name == "float32" else 1e-12
        np.testing.assert_allclose(path.coef, reference.coef, rtol=0, atol=tol, err_msg=name)


def _twice_at_half(X):
    """X with every entry stored twice at half its value (duplicates that
    add up to X)."""
    columns = [slice(X.indptr[j], X.indptr[j + 1]) for j in range(X.shape[1])]
    indices = np.concatenate([np.r_[X.indices[c], X.indices[c]] for c in columns])
    data = np.concatenate([np.r_[X.data[c], X.data[c]] / 2 for c in columns])
    return sparse.csc_matrix((data, indices, 2 * X.indptr), shape=X.shape)


def test_estimators_take_sparse_x_and_match_scikit_learns_sparse_lasso(rng):
    Xs, X, y, w = sparse_problem(rng, n=120, p=60)
    tight = {"tol": 1e-10, "max_iter": 100_000}
    for fit_intercept in (True, False):
        params = {"alpha": 0.02, "fit_intercept": fit_intercept, **tight}
        ours = morvane.Lasso(**params).fit(Xs, y, sample_weight=w)
        theirs = Lasso(**params).fit(Xs, y, sample_weight=w)
        np.testing.assert_allclose(ours.coef_, theirs.coef_, rtol=0, atol=AGREE)
        assert abs(ours.intercept_ - theirs.intercept_) < AGREE
        np.testing.assert_allclose(ours.predict(Xs), theirs.predict(Xs), rtol=0, atol=10 * AGREE)
        dense = morvane.Lasso(**params).fit(X, y, sample_weight=w)
        np.testing.assert_allclose(ours.coef_, dense.coef_, rtol=0, atol=AGREE)
    cv = morvane.LassoCV(cv=4, **tight).fit(Xs, y)
    cv_dense = morvane.LassoCV(cv=4, **tight).fit(X, y)
    assert cv.alpha_ == pytest.approx(cv_dense.alpha_, rel=1e-12)
    np.testing.assert_allclose(cv.coef_, cv_dense.coef_, rtol=0, atol=AGREE)


def damaged(part, index, value):
    def damage(X):
        getattr(X, part)[index] = value
        return X
    return damage


# (damage of a canonical CSC copy, words the ValueError must hold)
BAD = {
    "nan": (damaged("data", 3, np.nan), ["X[", "nan", "not finite"]),
    "inf": (damaged("data", 3, -np.inf), ["X[", "-inf", "not finite"]),
    "row-past-n": (lambda X: damaged("indices", X.indptr[4] - 1, X.shape[0])(X),
                   ["X.indices[", "is not a row", "n_rows = 80"]),
    "row-below-0": (damaged("indices", 0, -1), ["X.indices[0] = -1", "is not a row"]),
    "duplicate-after-sorting": (lambda X: damaged("indices", 1, X.indices[0])(X),
                                None),   # summed with a warning: not an error
    "offsets-decrease": (lambda X: damaged("indptr", 5, X.indptr[4] - 1)(X),
                         ["X", "non-decreasing"]),
    "offsets-outside-the-arrays": (damaged("indptr", 5, 10**9),
                                   ["X.indptr", "inside its", "stored entries"]),
}


def bad_outcomes(names):
    """Each damaged fit's outcome: the error's type and message, and whether
    the damaged matrix's arrays were left as they were."""
    rng = np.random.default_rng(3)
    Xs, _X, y, _w = sparse_problem(rng)
    out = {}
    for name in names:
        X = BAD[name][0](Xs.copy())
        before = [a.tobytes() for a in (X.data, X.indices, X.indptr)]
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            try:
                morvane.fit_path(X, y, n_lambdas=5)
                error, message = None, "accepted"
            except (TypeError, ValueError) as raised:
                error, message = type(raised).__name__, str(raised)
        out[name] = {"error": error, "message": message,
                     "unchanged": [a.tobytes() for a in (X.data, X.indices, X.indptr)] == before}
    return out


RUN_BAD = """
import json, sys, test_sparse as t
print(json.dumps(t.bad_outcomes(sys.argv[1:])))
"""


def test_a_damaged_structure_is_refused_naming_it_in_a_subprocess():
    from test_hostile_input import in_subprocess
    done = in_subprocess(RUN_BAD, *BAD)
    assert done.returncode == 0, f"the interpreter died ({done.returncode}): {done.stderr}"
    outcomes = json.loads(done.stdout.splitlines()[-1])
    for name, (_damage, words) in BAD.items():
        result = outcomes[name]
        assert result["unchanged"], name
        if words is None:
            assert result["error"] is None, result["message"]
            continue
        assert result["error"] == "ValueError", (name, result["message"])
        assert all(word in result["message"] for word in words), (name, result["message"])


def test_row_indices_beyond_32_bits_are_refused_not_wrapped(rng):
    Xs, _X, y, _w = sparse_problem(rng)
    wide = Xs.copy()
    wide.indices = wide.indices.astype(np.int64)
    wide.indices[-1] += 2**32   # would read as the same row once cast to int32
    with pytest.raises(ValueError, match="X.indices must fit 32-bit ints"):
        morvane.fit_path(wide, y)


def test_only_x_may_be_sparse(rng):
    Xs, _X, y, _w = sparse_problem(rng)
    with pytest.raises(TypeError, match="y is a sparse matrix"):
        morvane.fit_path(Xs, sparse.csc_matrix(y[:, None]))

"""X through functions (morvane.Columns): fit_path and cv_path get the bits
of the same values in memory, whether the engine sums the gradients itself
or the provider does with block_products and block_statistics; what the
functions raise, or return wrongly, stops the fit and is raised."""

import numpy as np
import pytest

import morvane
from conftest import shifted_regression
from test_responses import assert_same_path


def provider(X, sums):
    extra = dict(products=lambda v, c, m: morvane.block_products(X, v, c, m),
                 statistics=lambda r, o, i, f, c: morvane.block_statistics(X, r, o, i, f, c))
    return morvane.Columns(X.shape, lambda columns: X[:, columns], **(extra if sums else {}))


@pytest.mark.parametrize("sums", [False, True], ids=["engine's sums", "provider's sums"])
@pytest.mark.parametrize("family", ["gaussian", "binomial"])
def test_the_bits_of_x_in_memory(rng, sums, family):
    X, y, w = shifted_regression(rng, 70, 24)
    w[::8] = 0.0   # rows outside the fit's rows
    if family == "binomial":
        y = (y > np.median(y)).astype(float)
    options = dict(weights=w, family=family, n_lambdas=25)
    assert_same_path(morvane.fit_path(provider(X, sums), y, n_threads=3, **options),
                     morvane.fit_path(X, y, **options))
    ours, theirs = (morvane.cv_path(data, y, n_folds=4, **options)
                    for data in (provider(X, sums), X))
    assert_same_path(ours.path, theirs.path)
    assert ours.cv_mean.tobytes() == theirs.cv_mean.tobytes()


def test_what_the_functions_raise_or_return_wrongly_stops_the_fit(rng):
    X, y, _ = shifted_regression(rng, 30, 6)

    def gone(columns):
        raise OSError("the disk went away")

    with pytest.raises(OSError, match="the disk went away"):
        morvane.fit_path(morvane.Columns(X.shape, gone), y)
    with pytest.raises(ValueError, match=r"read of 6 columns must return shape \(30, 6\)"):
        morvane.fit_path(morvane.Columns(X.shape, lambda columns: X[:5, columns]), y)
    X[3, 4] = np.nan
    with pytest.raises(ValueError, match=r"X\[3, 4\] = nan is not finite"):
        morvane.fit_path(provider(X, True), y)
    with pytest.raises(TypeError, match="taken by fit_path and cv_path"):
        morvane.fit_paths(provider(X, False), y)
    with pytest.raises(TypeError, match="read must be callable"):
        morvane.Columns(X.shape, "not a function")

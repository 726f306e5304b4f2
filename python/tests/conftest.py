"""Small generated regression problems shared by the tests."""

import numpy as np
import pytest


@pytest.fixture
def rng():
    return np.random.default_rng(20261222)


def regression(rng, n, p, active=3, noise=0.3):
    """A Fortran-ordered X (n, p), a sparse truth on the first `active` columns,
    y = X @ truth + noise and positive weights w (n)."""
    X = np.asfortranarray(rng.normal(size=(n, p)) * rng.uniform(0.5, 3.0, size=p))
    truth = np.zeros(p)
    truth[:active] = rng.choice([-1.0, 1.0], size=active) * rng.uniform(1.0, 3.0, size=active)
    y = X @ truth + noise * rng.normal(size=n)
    w = rng.uniform(0.2, 2.0, size=n)
    return X, y, w

"""Small generated regression problems shared by the tests."""

from pathlib import Path

import numpy as np
import pytest

DIABETES = Path(__file__).resolve().parents[2] / "data" / "diabetes.csv"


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


def standardised(X):
    """X with every column scaled to (1/n)*sum x^2 = 1, the scale lasso needs."""
    return np.asfortranarray(X / np.sqrt(np.mean(X * X, axis=0)))


def shifted_regression(rng, n, p):
    """As `regression`, with columns and y far from zero mean: the intercept matters."""
    X, y, w = regression(rng, n, p)
    return np.asfortranarray(X + rng.uniform(-5.0, 5.0, size=p)), y + 7.0, w


@pytest.fixture
def diabetes():
    """The diabetes data as a pandas DataFrame X (named columns) and Series y."""
    pandas = pytest.importorskip("pandas")
    data = pandas.read_csv(DIABETES)
    return data.iloc[:, :-1], data.iloc[:, -1]

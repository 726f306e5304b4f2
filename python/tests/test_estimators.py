"""Lasso and LassoCV as scikit-learn estimators."""

import warnings

import numpy as np
import pytest
from sklearn.utils.estimator_checks import check_estimator

import morvane
from conftest import shifted_regression


@pytest.mark.parametrize("estimator", [morvane.Lasso(), morvane.LassoCV()],
                         ids=["Lasso", "LassoCV"])
def test_passes_sklearns_estimator_checks(estimator):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")   # checks fit tiny data on purpose
        check_estimator(estimator)


def test_data_frame_columns_become_feature_names_in(diabetes):
    X, y = diabetes
    model = morvane.LassoCV(cv=3).fit(X, y)
    assert list(model.feature_names_in_) == list(X.columns) and model.n_features_in_ == 10
    assert model.path_.feature_names == list(X.columns)


def test_lasso_cv_keeps_the_full_data_fit_at_alpha(rng):
    X, y, _ = shifted_regression(rng, 60, 6)
    model = morvane.LassoCV(cv=4, n_alphas=20).fit(X, y)
    index = int(np.flatnonzero(model.alphas_ == model.alpha_)[0])
    assert np.array_equal(model.coef_, model.cv_.path.coef[:, index])
    assert model.alpha_1se_ >= model.alpha_ and model.cv_mean_.shape == (20,)
    alone = morvane.Lasso(alpha=model.alpha_, tol=1e-10).fit(X, y)
    np.testing.assert_allclose(model.coef_, alone.coef_, atol=1e-4)


def test_penalty_factor_zero_leaves_a_coefficient_unpenalised(rng):
    X, y, _ = shifted_regression(rng, 60, 6)
    factor = np.array([1.0, 1.0, 1.0, 1.0, 1.0, 0.0])
    model = morvane.Lasso(alpha=1e3, penalty_factor=factor).fit(X, y)
    assert model.coef_[5] != 0 and np.all(model.coef_[:5] == 0)

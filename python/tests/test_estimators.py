"""Lasso and LassoCV as scikit-learn estimators."""

import inspect
import warnings

import numpy as np
import pytest
from sklearn.base import clone
from sklearn.utils.estimator_checks import check_estimator

import morvane
from conftest import shifted_regression


ESTIMATORS = {
    "Lasso": morvane.Lasso(), "LassoCV": morvane.LassoCV(),
    "ElasticNet": morvane.ElasticNet(), "ElasticNetCV": morvane.ElasticNetCV(),
    "ElasticNetCV-l1-ratios": morvane.ElasticNetCV(l1_ratio=[0.2, 0.9], n_alphas=10),
    "LogisticRegression": morvane.LogisticRegression(),
    "LogisticRegression-l1": morvane.LogisticRegression("l1"),
    "LogisticRegressionCV": morvane.LogisticRegressionCV(Cs=4),
    "LogisticRegressionCV-elasticnet": morvane.LogisticRegressionCV(
        Cs=3, penalty="elasticnet", l1_ratios=[0.3, 1.0], scoring="class"),
    "PoissonRegressor": morvane.PoissonRegressor(),
    "PoissonRegressor-l1": morvane.PoissonRegressor(l1_ratio=0.5),
    "CoxNet": morvane.CoxNet(),
}


@pytest.mark.parametrize("estimator", ESTIMATORS.values(), ids=ESTIMATORS)
def test_passes_sklearns_estimator_checks(estimator):
    expected = {}   # before 1.6, the estimator's tags say what fails on purpose
    if "expected_failed_checks" in inspect.signature(check_estimator).parameters:
        expected["expected_failed_checks"] = estimator.expected_failures
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")   # checks fit tiny data on purpose
        check_estimator(estimator, **expected)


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


@pytest.mark.parametrize("estimator, target", [
    (morvane.Lasso(alpha=0.01, max_iter=1, tol=1e-12), lambda y: y),
    (morvane.LogisticRegression("l1", C=100.0, max_iter=1, tol=1e-12), lambda y: y > 0),
    (morvane.PoissonRegressor(alpha=1e-3, max_iter=1, tol=1e-12), lambda y: np.round(y * y)),
    (morvane.CoxNet(alpha=1e-3, max_iter=1, tol=1e-12), lambda y: np.exp(y / 10)),
], ids=["Lasso", "LogisticRegression", "PoissonRegressor", "CoxNet"])
def test_unconverged_fit_warns_in_the_estimators_names(rng, estimator, target):
    X, y, _ = shifted_regression(rng, 40, 30)
    with pytest.warns(morvane.ConvergenceWarning, match="reached max_iter.*raise max_iter or tol"):
        estimator.fit(X, target(y - y.mean()))


def test_cox_net_takes_scikit_survivals_y_and_predicts_the_risk_score(rng):
    X, y, _ = shifted_regression(rng, 60, 5)
    survival = np.zeros(60, dtype=[("event", bool), ("time", float)])
    survival["event"], survival["time"] = rng.uniform(size=60) < 0.7, np.exp(y / 5)
    model = morvane.CoxNet(alpha=0.02, ties="efron").fit(X, survival)
    columns = morvane.CoxNet(alpha=0.02, ties="efron").fit(
        X, np.column_stack([survival["time"], survival["event"]]))
    assert np.array_equal(model.coef_, columns.coef_) and np.any(model.coef_ != 0)
    np.testing.assert_allclose(model.predict(X), X @ model.coef_, rtol=1e-12, atol=1e-12)
    assert not hasattr(model, "score")


@pytest.mark.parametrize("model", [morvane.Lasso(alpha=0.05), morvane.LassoCV(cv=3)],
                         ids=["Lasso", "LassoCV"])
def test_float32_data_gives_float32_results(rng, model):
    # As scikit-learn's: the fit is the engine's float64 one, rounded once.
    X, y, _ = shifted_regression(rng, 60, 6)
    single = X.astype(np.float32)
    fitted = model.fit(single, y)
    assert fitted.coef_.dtype == np.float32 and isinstance(fitted.intercept_, np.float32)
    assert fitted.predict(single).dtype == np.float32 and fitted.predict(X).dtype == np.float64
    double = clone(model).fit(single.astype(np.float64), y)
    assert np.array_equal(fitted.coef_, double.coef_.astype(np.float32))


def test_n_jobs_has_scikit_learns_meaning_and_never_changes_the_bits(rng):
    X, y = shifted_regression(rng, 90, 15)[:2]
    one = morvane.LassoCV(cv=9, n_jobs=1).fit(X, y)
    for jobs in (-1, -2, 1000, None):
        other = morvane.LassoCV(cv=9, n_jobs=jobs).fit(X, y)
        assert other.alpha_ == one.alpha_ and np.array_equal(other.coef_, one.coef_), jobs
        np.testing.assert_array_equal(other.mse_path_, one.mse_path_)

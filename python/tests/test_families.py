"""fit_path and cv_path for every family: shapes, prediction types, the
options glmnet shapes (offsets, limits, exclusions, relaxed fits, Cox's
response forms), cross-validation measures, and errors in the caller's names."""

import pickle

import numpy as np
import pytest
import scipy.sparse as sp

import morvane

N, P = 90, 5
LABELS = np.array(["setosa", "versicolor", "virginica"])


@pytest.fixture(scope="module")
def data():
    rng = np.random.default_rng(20261224)
    X = np.asfortranarray(rng.normal(size=(N, P)))
    eta = X[:, 0] - 0.8 * X[:, 1]
    time = np.round(rng.exponential(np.exp(-eta)), 2) + 0.01   # rounded: tied times
    event = rng.uniform(size=N) < 0.7
    survival = np.zeros(N, dtype=[("event", bool), ("time", float)])
    survival["event"], survival["time"] = event, time
    return {
        "X": X,
        "gaussian": eta + rng.normal(size=N),
        "binomial": (rng.uniform(size=N) < 1 / (1 + np.exp(-eta))).astype(float),
        "poisson": rng.poisson(np.exp(eta / 2)).astype(float),
        "multinomial": LABELS[np.argmax(X[:, :3] + rng.normal(size=(N, 3)), axis=1)],
        "cox": survival,
        "time": time, "event": event.astype(float), "rng": rng,
    }


def classes_of(family):
    return 3 if family == "multinomial" else 1


def mean_of(family, link):
    """The family's fitted mean of the linear predictor(s), axis 1 the classes."""
    if family == "gaussian":
        return link
    if family == "binomial":
        return 1 / (1 + np.exp(-link))
    if family == "multinomial":
        shifted = np.exp(link - link.max(axis=1, keepdims=True))
        return shifted / shifted.sum(axis=1, keepdims=True)
    return np.exp(link)


FAMILIES = ["gaussian", "binomial", "poisson", "multinomial", "cox"]


@pytest.mark.parametrize("family", FAMILIES)
def test_each_family_fits_shapes_and_predicts_every_type_consistently(data, family):
    X, K = data["X"], classes_of(family)
    path = morvane.fit_path(X, data[family], family=family, n_lambdas=12, relax=True)
    k = len(path.lambdas)
    assert path.family == family and path.n_classes == K and path.converged.all()
    coef_shape, intercept_shape = ((P, k), (k,)) if K == 1 else ((K, P, k), (K, k))
    assert path.coef.shape == path.relaxed_coef.shape == coef_shape
    assert np.shape(path.intercept) == np.shape(path.relaxed_intercept) == intercept_shape
    assert path.dev_ratio.shape == path.relaxed_dev_ratio.shape == (k,)
    if family == "cox":
        assert np.all(path.intercept == 0) and np.all(path.gap <= 1e-4)
    s = path.lambdas[[2, 6]]
    link = path.predict(X, s, type="link")
    assert link.shape == ((N, 2) if K == 1 else (N, K, 2))
    np.testing.assert_allclose(path.predict(X, s, type="response"), mean_of(family, link),
                               rtol=1e-12, atol=1e-15)
    intercept, coef = path.coef_at(s[0])
    if K == 1:
        np.testing.assert_allclose(link[:, 0], X @ coef + intercept, rtol=1e-12, atol=1e-12)
    else:
        np.testing.assert_allclose(link[:, :, 0], X @ coef.T + intercept, rtol=1e-12,
                                   atol=1e-12)
    if family == "binomial":
        assert np.array_equal(path.predict(X, s, type="class"), (link > 0).astype(int))
    elif family == "multinomial":
        assert list(path.classes) == list(LABELS)
        assert np.array_equal(path.predict(X, s, type="class"), LABELS[link.argmax(axis=1)])
    else:
        with pytest.raises(ValueError, match="type"):
            path.predict(X, s, type="class")


@pytest.mark.parametrize("family", FAMILIES)
def test_the_stored_non_zeros_give_the_engines_coefficients_dense_and_sparse(data, family):
    path = morvane.fit_path(data["X"], data[family], family=family, n_lambdas=8, relax=True)
    k, K = len(path.lambdas), classes_of(family)
    for dense, sparse, gamma in ((path.coef, path.sparse_coef, 1.0),
                                 (path.relaxed_coef, path.sparse_relaxed_coef, 0.0)):
        assert dense.shape == ((P, k) if K == 1 else (K, P, k))
        assert sparse.format == "csc" and sparse.shape == (K * P, k)
        assert np.array_equal(sparse.toarray(), dense.reshape(K * P, k))
        for fit in range(k):   # the engine's own fits, bit for bit
            assert np.array_equal(path.coef_at(path.lambdas[fit], gamma=gamma)[1],
                                  dense[..., fit])
    assert np.array_equal(path.df, np.count_nonzero(path.coef.reshape(K, P, k).any(0), 0))
    again = pickle.loads(pickle.dumps(path))
    assert np.array_equal(again.coef, path.coef) and np.array_equal(again.relaxed_coef,
                                                                    path.relaxed_coef)
    assert np.array_equal(again.predict(data["X"]), path.predict(data["X"]))


@pytest.mark.parametrize("family", FAMILIES)
def test_gamma_blends_the_fits_with_their_relaxed_fits(data, family):
    path = morvane.fit_path(data["X"], data[family], family=family, n_lambdas=8, relax=True)
    s = path.lambdas[4]
    for gamma, coef in ((1.0, path.coef), (0.0, path.relaxed_coef)):
        assert np.array_equal(path.coef_at(s, gamma=gamma)[1], coef[..., 4])
    half = path.coef_at(s, gamma=0.5)[1]
    np.testing.assert_allclose(half, (path.coef[..., 4] + path.relaxed_coef[..., 4]) / 2,
                               atol=1e-12)
    with pytest.raises(ValueError, match="gamma"):
        path.predict(data["X"], s, gamma=1.5)


def test_a_hand_built_multinomial_path_predicts_as_the_fitted_one(data):
    fitted = morvane.fit_path(data["X"], data["multinomial"], family="multinomial",
                              n_lambdas=6)
    fields = ("lambdas", "intercept", "coef", "df", "dev_ratio", "sweeps", "gap", "kkt",
              "converged", "null_deviance", "lambda_max", "family", "classes")
    rebuilt = morvane.Path(**{name: getattr(fitted, name) for name in fields})
    for kind in ("link", "response", "class"):
        assert np.array_equal(rebuilt.predict(data["X"], type=kind),
                              fitted.predict(data["X"], type=kind))


def test_the_cox_responses_of_scikit_survival_and_glmnet_give_one_fit(data):
    X, time, event = data["X"], data["time"], data["event"]
    structured = morvane.fit_path(X, data["cox"], family="cox", n_lambdas=8)
    columns = morvane.fit_path(X, np.column_stack([time, event]), family="cox", n_lambdas=8)
    assert np.array_equal(structured.coef, columns.coef)
    every_event = morvane.fit_path(X, time, family="cox", n_lambdas=8)
    flagged = morvane.fit_path(X, np.column_stack([time, np.ones(N)]), family="cox",
                               n_lambdas=8)
    assert np.array_equal(every_event.coef, flagged.coef)
    assert not np.array_equal(every_event.coef, columns.coef)


def test_cox_strata_and_ties_agree_with_survival_coxph_unpenalised(data, tmp_path):
    # At lambda = 0 the penalised partial likelihood is coxph's. There the
    # engine's tol bounds the loss, so the coefficients are good to ~sqrt(tol).
    import shutil
    import subprocess
    if shutil.which("Rscript") is None:
        pytest.skip("R is not installed")
    X, time, event = data["X"][:, :3], data["time"], data["event"]
    strata = np.arange(N) % 2
    table = tmp_path / "cox.csv"
    np.savetxt(table, np.column_stack([X, time, event, strata]), delimiter=",")
    script = (f"library(survival); d <- read.csv('{table}', header = FALSE); "
              "for (t in c('breslow', 'efron')) cat(coef(coxph(Surv(V4, V5) ~ V1 + V2 + V3 + "
              "strata(V6), data = d, ties = t, control = coxph.control(eps = 1e-12, "
              "iter.max = 100))), '\\n')")
    done = subprocess.run(["Rscript", "-e", script], capture_output=True, text=True,
                          timeout=120)
    if done.returncode != 0:
        pytest.skip(f"R's survival is not usable: {done.stderr[-200:]}")
    expected = [np.array(line.split(), dtype=float) for line in done.stdout.splitlines()]
    for ties, coef in zip(("breslow", "efron"), expected):
        path = morvane.fit_path(X, np.column_stack([time, event]), family="cox",
                                lambdas=[0.0], strata=strata, ties=ties, tol=1e-15,
                                standardize=False)
        np.testing.assert_allclose(path.coef[:, 0], coef, rtol=1e-6, atol=1e-8)


def test_offsets_enter_the_fit_and_the_predictions(data):
    X, rng = data["X"], data["rng"]
    offset = rng.normal(size=N) * 0.3
    plain = morvane.fit_path(X, data["poisson"], family="poisson", n_lambdas=6)
    shifted = morvane.fit_path(X, data["poisson"], family="poisson", n_lambdas=6,
                               offset=offset)
    assert not np.allclose(plain.coef, shifted.coef)
    s = shifted.lambdas[3]
    np.testing.assert_allclose(shifted.predict(X, s, offset=offset),
                               shifted.predict(X, s) + offset, rtol=1e-12, atol=1e-12)
    classes = morvane.fit_path(X, data["multinomial"], family="multinomial", n_lambdas=6,
                               offset=np.column_stack([offset, -offset, 0 * offset]))
    by_class = classes.predict(X, s, offset=np.column_stack([offset, -offset, 0 * offset]))
    np.testing.assert_allclose(by_class[:, 1], classes.predict(X, s)[:, 1] - offset,
                               rtol=1e-12, atol=1e-12)
    with pytest.raises(ValueError, match=r"offset must have shape \(n, K\)"):
        classes.predict(X, s, offset=offset)


def test_limits_broadcast_a_scalar_and_exclude_zeroes_columns(data):
    X, y = data["X"], data["binomial"]
    scalar = morvane.fit_path(X, y, family="binomial", n_lambdas=10, lower_limits=0.0,
                              upper_limits=0.3, exclude=[2])
    vector = morvane.fit_path(X, y, family="binomial", n_lambdas=10, lower_limits=np.zeros(P),
                              upper_limits=np.full(P, 0.3), exclude=np.array([2]))
    assert np.array_equal(scalar.coef, vector.coef)
    assert scalar.coef.min() >= 0 and scalar.coef.max() <= 0.3 and np.all(scalar.coef[2] == 0)
    assert scalar.coef.max() == 0.3   # the bound is reached: it binds


MEASURE_CASES = [("gaussian", "mae"), ("gaussian", "deviance"), ("binomial", "class"),
                 ("binomial", "auc"), ("binomial", "mse"), ("poisson", "deviance"),
                 ("multinomial", "class"), ("multinomial", "deviance"), ("cox", "C"),
                 ("cox", None)]


@pytest.mark.parametrize("family, measure", MEASURE_CASES)
def test_cross_validation_measures_by_cv_glmnets_names(data, family, measure):
    cv = morvane.cv_path(data["X"], data[family], family=family, measure=measure, n_folds=4,
                         n_lambdas=15)
    # The gaussian's deviance is its mean squared error, as in cv.glmnet.
    gaussian = family == "gaussian" and measure in (None, "deviance")
    assert cv.measure == ("mse" if gaussian else measure or "deviance")
    best = np.max if measure in ("auc", "C") else np.min
    assert cv.cv_mean[cv.index_min] == best(cv.cv_mean)
    assert cv.path.family == family and cv.fold_error.shape == (len(cv.lambdas), 4)
    if family == "multinomial":
        assert set(cv.predict(data["X"], type="class")) <= set(LABELS)


def bad_cox_times(data, form):
    y = data["cox"].copy()
    y["time"][3] = -1.0
    return y if form == "structured" else np.column_stack([y["time"], y["event"]])


# (family, keyword arguments built from the data, exception, words of the message)
BAD_CASES = {
    "family-unknown": ("gamma", lambda d: {}, ValueError, ["family = 'gamma'", "poisson"]),
    "ties-unknown": ("cox", lambda d: {"ties": "exact"}, ValueError, ["ties", "efron"]),
    "binomial-y-above-1": ("binomial", lambda d: {"y": np.where(np.arange(N) == 4, 2.0,
                                                               d["binomial"])},
                           ValueError, ["y[4] = 2", "[0, 1]"]),
    "poisson-y-negative": ("poisson", lambda d: {"y": -d["poisson"] - 1}, ValueError,
                           ["y[0]", "counts"]),
    "cox-structured-time": ("cox", lambda d: {"y": bad_cox_times(d, "structured")}, ValueError,
                            ["y['time'][3] = -1", "times > 0"]),
    "cox-columns-time": ("cox", lambda d: {"y": bad_cox_times(d, "columns")}, ValueError,
                         ["time of y[3] = -1", "times > 0"]),
    "cox-three-fields": ("cox", lambda d: {"y": np.zeros(N, dtype=[("a", bool), ("b", float),
                                                                   ("c", float)])},
                         ValueError, ["two fields", "('a', 'b', 'c')"]),
    "strata-short": ("cox", lambda d: {"strata": np.zeros(N - 1)}, ValueError,
                     ["strata", f"n = {N}"]),
    "multinomial-one-row-class": ("multinomial",
                                  lambda d: {"y": np.where(np.arange(N) == 0, "rare",
                                                           d["multinomial"])},
                                  ValueError, ["y", "1 rows", "at least 2"]),
    "multinomial-offset-vector": ("multinomial", lambda d: {"offset": np.zeros(N)}, ValueError,
                                  ["offset", "(n, K)"]),
    "multinomial-initial-coef-vector": ("multinomial", lambda d: {"initial_coef": np.zeros(P)},
                                        ValueError, ["initial_coef", "(K, p)"]),
    "alpha-above-1": ("gaussian", lambda d: {"alpha": 1.5}, ValueError, ["alpha = 1.5"]),
    "lower-limit-scalar-positive": ("gaussian", lambda d: {"lower_limits": 1.0}, ValueError,
                                    ["lower_limits = 1:", "<= 0"]),
    "upper-limit-negative": ("gaussian", lambda d: {"upper_limits": -np.ones(P)}, ValueError,
                             ["upper_limits[0] = -1"]),
    "exclude-out-of-range": ("gaussian", lambda d: {"exclude": [1, P]}, ValueError,
                             [f"exclude[1] = {P}"]),
    "exclude-floats": ("gaussian", lambda d: {"exclude": [1.0]}, TypeError,
                       ["exclude", "column indices"]),
    "measure-of-another-family": ("poisson", lambda d: {"measure": "auc"}, ValueError,
                                  ["measure", "AUC", "not a measure of this family"]),
    "measure-unknown": ("gaussian", lambda d: {"measure": "rmse"}, ValueError,
                        ["measure = 'rmse'", "'C'"]),
}


@pytest.mark.parametrize("family, build, error, words", BAD_CASES.values(), ids=BAD_CASES)
def test_bad_family_input_is_refused_naming_it_as_the_caller_does(data, family, build, error,
                                                                    words):
    arguments = {"y": data.get(family, data["gaussian"]), **build(data)}
    y = arguments.pop("y")
    call = morvane.cv_path if "measure" in arguments else morvane.fit_path
    with pytest.raises(error) as raised:
        call(data["X"], y, family=family, n_lambdas=5, **arguments)
    message = str(raised.value)
    assert all(word in message for word in words), message


@pytest.mark.parametrize("family", ["binomial", "poisson"])
def test_sparse_x_fits_and_predicts_as_dense(data, family):
    X = data["X"] * (data["rng"].uniform(size=(N, P)) < 0.5)
    sparse = sp.csc_matrix(X)
    dense_path = morvane.fit_path(np.asfortranarray(X), data[family], family=family,
                                  n_lambdas=10, tol=1e-10)
    sparse_path = morvane.fit_path(sparse, data[family], family=family, n_lambdas=10,
                                   tol=1e-10)
    np.testing.assert_allclose(sparse_path.coef, dense_path.coef, atol=1e-6)
    cv = morvane.cv_path(sparse, data[family], family=family, n_folds=3, n_lambdas=10)
    assert cv.path.family == family
    for kind in ("link", "response"):
        np.testing.assert_array_equal(sparse_path.predict(sparse, type=kind),
                                      sparse_path.predict(X, type=kind))


def test_sparse_new_rows_predict_every_family_as_dense_ones(data):
    X = data["X"]
    rows = sp.csr_matrix(X * (X > 0))   # converted once: a CopyWarning
    for family in FAMILIES:
        path = morvane.fit_path(X, data[family], family=family, n_lambdas=6)
        kinds = ["link", "response"] + (["class"] if family in ("binomial", "multinomial")
                                        else [])
        for kind in kinds:
            with pytest.warns(morvane.CopyWarning):
                from_sparse = path.predict(rows, type=kind)
            np.testing.assert_array_equal(from_sparse, path.predict(rows.toarray(), type=kind))


@pytest.mark.parametrize("family, options", [
    ("multinomial", {}), ("cox", {}), ("binomial", {"offset": np.zeros(N)}),
    ("gaussian", {"relax": True}), ("poisson", {"lower_limits": 0.0}),
])
def test_every_family_and_option_on_sparse_x_fits_as_on_dense_x(data, family, options):
    dense = morvane.fit_path(data["X"], data[family], family=family, n_lambdas=8, tol=1e-12,
                             **options)
    sparse = morvane.fit_path(sp.csc_matrix(data["X"]), data[family], family=family,
                              n_lambdas=8, tol=1e-12, **options)
    np.testing.assert_allclose(sparse.coef, dense.coef, rtol=0, atol=1e-6)


def test_a_cold_multinomial_fit_meets_its_certificate():
    rng = np.random.default_rng(0)
    X, y = rng.normal(size=(60, 4)), np.arange(60) % 3
    path = morvane.fit_path(X, y, family="multinomial", lambdas=[1.29743734e-03], tol=1e-12)
    assert path.converged.all() and path.kkt[0] < 1e-6

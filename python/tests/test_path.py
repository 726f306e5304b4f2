"""fit_path and cv_path: what the results hold, reading X in place,
reproducibility, warnings, progress and cancel."""

import pickle
import signal
import subprocess
import sys
import warnings

import numpy as np
import pytest
import scipy.sparse as sp

import morvane
from morvane import _fit, _convert
from conftest import regression, shifted_regression


def same_bits(a, b):
    return a.shape == b.shape and a.dtype == b.dtype and a.tobytes() == b.tobytes()


def same_path(a, b):
    return all(same_bits(getattr(a, f), getattr(b, f))
               for f in ("lambdas", "intercept", "coef", "df", "sweeps", "gap", "kkt"))


@pytest.fixture
def problem(rng):
    return shifted_regression(rng, 60, 8)


def test_result_holds_one_entry_per_fit(problem):
    X, y, _ = problem
    path = morvane.fit_path(X, y, n_lambdas=40)
    k = len(path.lambdas)
    assert path.coef.shape == (8, k) and path.intercept.shape == (k,)
    assert all(getattr(path, f).shape == (k,) for f in
               ("df", "dev_ratio", "sweeps", "gap", "kkt", "converged"))
    assert np.all(np.diff(path.lambdas) < 0) and path.lambdas[0] == path.lambda_max
    assert np.all(path.coef[:, 0] == 0) and np.all(path.df == np.count_nonzero(path.coef, 0))
    assert path.converged.all() and path.null_deviance > 0 and path.feature_names is None


def test_coef_at_gives_the_fits_on_the_grid_and_interpolates_between(problem):
    X, y, _ = problem
    path = morvane.fit_path(X, y, n_lambdas=20)
    for k in (0, 7, len(path.lambdas) - 1):
        intercept, coef = path.coef_at(path.lambdas[k])
        assert intercept == path.intercept[k] and same_bits(coef, path.coef[:, k])
    s = (path.lambdas[4] + path.lambdas[5]) / 2
    _, between = path.coef_at(s)
    np.testing.assert_allclose(between, (path.coef[:, 4] + path.coef[:, 5]) / 2, atol=1e-12)


def test_predict_at_every_penalty_and_at_one(problem):
    X, y, _ = problem
    path = morvane.fit_path(X, y, n_lambdas=15)
    every = path.predict(X)
    assert every.shape == (60, len(path.lambdas))
    np.testing.assert_allclose(every, X @ path.coef + path.intercept, rtol=1e-12, atol=1e-9)
    one = path.predict(X[:5], path.lambdas[3])
    assert one.shape == (5,) and same_bits(one, every[:5, 3].copy())


def test_fortran_float64_and_memmap_are_read_in_place(tmp_path, problem):
    X, y, _ = problem
    mapped = np.lib.format.open_memmap(tmp_path / "X.npy", mode="w+", dtype=np.float64,
                                       shape=X.shape, fortran_order=True)
    mapped[:] = X
    mapped.flush()
    read_only = np.load(tmp_path / "X.npy", mmap_mode="r")
    for array in (X, mapped, read_only):
        assert np.shares_memory(_convert.design(array), array)
    assert same_path(morvane.fit_path(read_only, y), morvane.fit_path(X, y))


@pytest.mark.parametrize("convert", [np.ascontiguousarray, lambda X: X.astype(np.float32),
                                     lambda X: X.tolist()], ids=["C-order", "float32", "list"])
def test_other_input_is_copied_once_to_fortran_float64(problem, convert):
    X, y, _ = problem
    given = convert(X)
    used = _convert.design(given)
    assert used.flags.f_contiguous and used.dtype == np.float64
    if isinstance(given, np.ndarray):
        assert not np.shares_memory(used, given)
    if given is not None and not isinstance(given, list) and given.dtype == np.float64:
        assert same_path(morvane.fit_path(given, y), morvane.fit_path(X, y))


# How X is given: (the layout, the words of the CopyWarning, None for none).
LAYOUTS = {
    "Fortran float64": (lambda X, tmp: X, None),
    "Fortran float64 memmap": (lambda X, tmp: _memmap(tmp, X, np.float64, True), None),
    "canonical CSC": (lambda X, tmp: sp.csc_matrix(X), None),
    "C-ordered float64": (lambda X, tmp: np.ascontiguousarray(X), ["C-ordered to Fortran"]),
    "float32": (lambda X, tmp: X.astype(np.float32, order="F"), ["float32 to float64"]),
    "C-ordered float32 memmap": (lambda X, tmp: _memmap(tmp, X, np.float32, False),
                                 ["float32 to float64", "C-ordered"]),
    "int64": (lambda X, tmp: np.asfortranarray(np.round(X).astype(np.int64)),
              ["int64 to float64"]),
    "non-contiguous": (lambda X, tmp: np.asfortranarray(np.repeat(X, 2, axis=0))[::2],
                       ["non-contiguous to Fortran"]),
    "CSR": (lambda X, tmp: sp.csr_matrix(X), ["from CSR to CSC"]),
}

# Every entry point that reads X, on X and a gaussian y (labels for the classifiers).
ENTRY_POINTS = {
    "fit_path": lambda X, y: morvane.fit_path(X, y, n_lambdas=5),
    "cv_path": lambda X, y: morvane.cv_path(X, y, n_lambdas=5, n_folds=3),
    "Path.predict": lambda X, y: _fitted().predict(X),
    "Lasso": lambda X, y: morvane.Lasso(alpha=0.1).fit(X, y),
    "Lasso.predict": lambda X, y: _fitted_estimator().predict(X),
    "ElasticNetCV, two mixings": lambda X, y: morvane.ElasticNetCV(
        l1_ratio=[0.5, 1.0], n_alphas=5, cv=3).fit(X, y),
    "LogisticRegressionCV": lambda X, y: morvane.LogisticRegressionCV(
        Cs=3, cv=3).fit(X, y > np.median(y)),
    "PoissonRegressor": lambda X, y: morvane.PoissonRegressor(alpha=0.1).fit(X, np.exp(y / 10)),
    "CoxNet": lambda X, y: morvane.CoxNet(alpha=0.1).fit(X, np.exp(y / 10)),
}


def _memmap(folder, X, dtype, fortran):
    mapped = np.lib.format.open_memmap(folder / f"X-{np.dtype(dtype)}-{fortran}.npy", mode="w+",
                                       dtype=dtype, shape=X.shape, fortran_order=fortran)
    mapped[:] = X
    return mapped


def _fitted():
    X, y, _ = shifted_regression(np.random.default_rng(1), 60, 8)
    return morvane.fit_path(X, y, n_lambdas=5)


def _fitted_estimator():
    X, y, _ = shifted_regression(np.random.default_rng(1), 60, 8)
    return morvane.Lasso(alpha=0.1).fit(X, y)


@pytest.mark.parametrize("layout", LAYOUTS)
@pytest.mark.parametrize("entry", ENTRY_POINTS)
def test_a_copy_of_x_warns_once_saying_what_and_how_large(tmp_path, problem, entry, layout):
    X, y, _ = problem
    make, words = LAYOUTS[layout]
    given = make(X, tmp_path)
    if entry == "CoxNet" and sp.issparse(given):
        pytest.skip("CoxNet takes dense X only")
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        ENTRY_POINTS[entry](given, y)
    copies = [w for w in caught if issubclass(w.category, morvane.CopyWarning)]
    if words is None:
        assert copies == []
        return
    assert len(copies) == 1, [str(w.message) for w in copies]
    size = "5.8 kB" if sp.issparse(given) else "3.8 kB"   # 480 non-zeros, or 60 × 8 reals
    for word in words + ["X was copied once", size]:
        assert word in str(copies[0].message)
    assert copies[0].filename == __file__   # attributed to the caller's line


def test_copy_warnings_are_silenced_by_their_class(problem):
    X, y, _ = problem
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        warnings.filterwarnings("ignore", category=morvane.CopyWarning)
        morvane.fit_path(np.ascontiguousarray(X), y, n_lambdas=5)
    assert issubclass(morvane.CopyWarning, UserWarning)


@pytest.fixture(scope="module")
def wide():
    """A wide problem: 20 fits of 20,000 columns, a few hundred non-zeros."""
    rng = np.random.default_rng(7)
    X = np.asfortranarray(rng.normal(size=(40, 20_000)))
    y = X[:, :10] @ rng.normal(size=10) + rng.normal(size=40)
    return X, y


def _held_bytes(path):
    """The bytes of the arrays a Path holds: the non-zeros and one entry per fit."""
    return sum(a.nbytes for a in vars(path).values() if isinstance(a, np.ndarray))


def test_a_wide_path_pickles_to_about_its_non_zeros(wide):
    X, y = wide
    path = morvane.fit_path(X, y, n_lambdas=20, early_stop=False)
    k, nonzero = len(path.lambdas), int(path._coef_start[-1])
    dense = X.shape[1] * k * 8
    assert _held_bytes(path) < 12 * nonzero + 100 * k   # nothing of p × k kept
    assert len(pickle.dumps(path)) < 2 * _held_bytes(path) + 4096 < dense / 100
    cv = morvane.cv_path(X, y, n_lambdas=20, n_folds=3)
    assert len(pickle.dumps(cv)) < 2 * _held_bytes(cv.path) + 8192
    # An estimator keeps its one fit's coef_ (p reals) beside its Path.
    for estimator in (morvane.Lasso(alpha=float(path.lambdas[10])),
                      morvane.LassoCV(n_alphas=20, cv=3)):
        estimator.fit(X, y)
        assert len(pickle.dumps(estimator)) < X.shape[1] * 8 + 2 * _held_bytes(
            estimator.path_) + 8192


CHILD = """
import pickle, sys
import numpy as np
with open(sys.argv[1], "rb") as file:
    X, results = pickle.load(file)
out = {name: (result.predict(X), getattr(result, "coef_", None),
              getattr(getattr(result, "path", result), "coef", None))
       for name, result in results.items()}
with open(sys.argv[2], "wb") as file:
    pickle.dump(out, file)
"""


def test_pickled_results_predict_the_same_in_a_fresh_interpreter(tmp_path, problem):
    X, y, _ = problem
    labels = np.digitize(y, np.quantile(y, [1 / 3, 2 / 3]))
    results = {"relaxed path": morvane.fit_path(X, y, n_lambdas=8, relax=True),
               "multinomial cv": morvane.cv_path(X, labels, family="multinomial",
                                                 n_lambdas=8, lambda_min_ratio=0.05, n_folds=3),
               "LassoCV": morvane.LassoCV(n_alphas=8, cv=3).fit(X, y),
               "LogisticRegression": morvane.LogisticRegression(C=1.0).fit(X, labels)}
    with open(tmp_path / "in.pkl", "wb") as file:
        pickle.dump((X, results), file)
    done = subprocess.run([sys.executable, "-c", CHILD, str(tmp_path / "in.pkl"),
                           str(tmp_path / "out.pkl")], capture_output=True, text=True,
                          timeout=300)
    assert done.returncode == 0, done.stderr
    with open(tmp_path / "out.pkl", "rb") as file:
        out = pickle.load(file)
    for name, result in results.items():
        predicted, coef_, coef = out[name]
        assert same_bits(predicted, result.predict(X)), name
        if coef_ is not None:
            assert same_bits(coef_, result.coef_), name
        if coef is not None:
            assert same_bits(coef, getattr(result, "path", result).coef), name


def test_a_path_pickled_with_dense_coefficients_still_loads(problem):
    X, y, _ = problem
    path = morvane.fit_path(X, y, n_lambdas=8)
    old = pickle.loads(pickle.dumps(path))
    vars(old)["coef"] = path.coef   # as a Path pickled before the non-zeros alone were kept
    del vars(old)["_coef_rows"]
    again = pickle.loads(pickle.dumps(old))
    assert same_bits(again.coef, path.coef) and same_bits(again.predict(X), path.predict(X))


def test_assigning_coef_replaces_the_coefficients(problem):
    X, y, _ = problem
    path = morvane.fit_path(X, y, n_lambdas=8)
    halved = path.coef / 2
    path.coef = halved
    assert same_bits(path.coef, halved)
    np.testing.assert_allclose(path.predict(X), X @ halved + path.intercept, rtol=1e-12,
                               atol=1e-9)


def test_data_frame_keeps_its_column_names(diabetes):
    X, y = diabetes
    path = morvane.fit_path(X, y)
    assert path.feature_names == list(X.columns)
    assert same_path(path, morvane.fit_path(X.to_numpy(), y.to_numpy()))


@pytest.mark.parametrize("n", [
    64,   # 1/n exact: the weighted mean of y is exactly 3
    60,   # 1/n rounded: the mean of a constant y must still be exactly y
])
def test_constant_response_gives_the_all_zero_path(rng, n):
    X, _, _ = shifted_regression(rng, n, 8)
    path = morvane.fit_path(X, np.full(n, 3.0), n_lambdas=5)
    assert np.all(path.coef == 0) and np.all(path.intercept == 3.0)


def test_unpenalised_column_enters_at_once(problem):
    X, y, _ = problem
    factor = np.ones(8)
    factor[5] = 0.0
    path = morvane.fit_path(X, y, penalty_factor=factor, n_lambdas=10)
    assert path.coef[5, 0] != 0 and np.all(np.delete(path.coef[:, 0], 5) == 0)


def test_unconverged_fit_warns(rng):
    X, y, _ = regression(rng, 40, 30, active=10)
    with pytest.warns(morvane.ConvergenceWarning, match="max_sweeps"):
        path = morvane.fit_path(X, y, n_lambdas=10, max_sweeps=1, tol=1e-14)
    assert not path.converged.all()


def test_cv_result_and_its_bits_for_any_thread_count(problem):
    X, y, _ = problem
    one = morvane.cv_path(X, y, n_folds=5, n_threads=1)
    many = morvane.cv_path(X, y, n_folds=5, n_threads=4)
    assert all(same_bits(getattr(one, f), getattr(many, f))
               for f in ("cv_mean", "cv_se", "fold_ids"))
    assert one.lambda_min == one.lambdas[one.index_min]
    assert one.lambda_1se == one.lambdas[one.index_1se] >= one.lambda_min
    assert one.cv_mean[one.index_1se] <= one.cv_mean[one.index_min] + one.cv_se[one.index_min]
    assert sorted(set(one.fold_ids)) == list(range(5)) and one.n_folds == 5
    assert same_path(one.path, morvane.fit_path(X, y))
    assert same_bits(one.predict(X, "lambda_min"), one.path.predict(X, one.lambda_min))


def test_one_path_has_the_same_bits_on_any_number_of_threads(wide):
    X, y = wide   # large enough for its passes over the columns to be split
    one = morvane.fit_path(X, y, n_lambdas=20, n_threads=1)
    for threads in (3, None):
        assert same_path(one, morvane.fit_path(X, y, n_lambdas=20, n_threads=threads))
    with pytest.raises(ValueError, match="n_threads"):
        morvane.fit_path(X, y, n_threads=-1)


def test_cv_folds_follow_the_seed_or_the_given_ids(problem):
    X, y, _ = problem
    ids = np.arange(60) % 4
    given = morvane.cv_path(X, y, fold_ids=ids)
    assert given.n_folds == 4 and np.array_equal(given.fold_ids, ids)
    seeded = [morvane.cv_path(X, y, n_folds=5, seed=seed).fold_ids for seed in (0, 0, 1)]
    assert np.array_equal(seeded[0], seeded[1]) and not np.array_equal(seeded[0], seeded[2])


def test_lasso_warm_start_begins_at_the_previous_coefficients(problem):
    X, y, _ = problem
    model = morvane.Lasso(alpha=0.05, warm_start=True, tol=1e-8).fit(X, y)
    cold_sweeps = model.n_iter_
    model.fit(X, y)
    assert model.n_iter_ < cold_sweeps


class Recorder:
    """Stands in for _progress.reporter: records (done, total); can raise SIGINT
    once, at the first report of interrupt_at or more (reports from threads
    may pass over a count)."""

    def __init__(self, interrupt_at=None):
        self.calls, self.interrupt_at = [], interrupt_at

    def __call__(self, _bar):
        def report(done, total):
            self.calls.append((done, total))
            if self.interrupt_at is not None and done >= self.interrupt_at:
                self.interrupt_at = None
                signal.raise_signal(signal.SIGINT)   # as Ctrl-C would
        return report


FITS = {
    "path": lambda X, y: morvane.fit_path(X, y, n_lambdas=50, early_stop=False),
    "cv": lambda X, y: morvane.cv_path(X, y, n_folds=4, n_lambdas=50, early_stop=False),
    "paths": lambda X, y: morvane.fit_paths(X, np.column_stack([y, -y, 2 * y]), n_threads=2,
                                            n_lambdas=50, early_stop=False),
    "stability": lambda X, y: morvane.stability_selection(X, y, n_subsamples=2, n_threads=1,
                                                          n_lambdas=50),
}


@pytest.mark.parametrize("fit", FITS.values(), ids=FITS.keys())
def test_progress_reaches_the_total(monkeypatch, problem, fit):
    recorder = Recorder()
    monkeypatch.setattr(_fit._progress, "reporter", recorder)
    fit(*problem[:2])
    done, total = zip(*recorder.calls)
    assert max(done) == total[-1] > 0 and all(d <= t for d, t in recorder.calls)


@pytest.fixture
def busy_problem(rng):
    """A problem whose fits take long enough (about 0.1 s in all here) that
    the cancel, which comes through the main thread's progress report and
    the signal's watcher, lands before the threads finish every fit."""
    return regression(rng, 1000, 400)


@pytest.mark.parametrize("fit", FITS.values(), ids=FITS.keys())
def test_ctrl_c_stops_the_fit_and_returns_nothing(monkeypatch, busy_problem, fit):
    recorder = Recorder(interrupt_at=3)
    monkeypatch.setattr(_fit._progress, "reporter", recorder)
    result = None
    with pytest.raises(KeyboardInterrupt):
        result = fit(*busy_problem[:2])
    assert result is None and recorder.calls[-1][0] < recorder.calls[-1][1]
    monkeypatch.undo()
    assert fit(*busy_problem[:2]) is not None   # the engine is usable afterwards


def test_verbose_shows_a_tqdm_bar(capsys, problem):
    pytest.importorskip("tqdm")
    morvane.cv_path(*problem[:2], n_folds=3, verbose=True)
    assert "fit" in capsys.readouterr().err


def test_hand_built_path_predicts_as_the_fitted_one(problem):
    X, y, _ = problem
    fitted = morvane.fit_path(X, y, n_lambdas=10)
    fields = ("lambdas", "intercept", "coef", "df", "dev_ratio", "sweeps", "gap", "kkt",
              "converged", "null_deviance", "lambda_max")
    rebuilt = morvane.Path(**{f: getattr(fitted, f) for f in fields})
    assert same_bits(rebuilt.predict(X), fitted.predict(X))
    short = {**{f: getattr(fitted, f) for f in fields}, "intercept": fitted.intercept[:3]}
    with pytest.raises(ValueError, match="intercept must be a 1-D array of"):
        morvane.Path(**short).predict(X)


@pytest.mark.parametrize("fit, free, results", [(FITS["path"], "morvane_path_free", 1),
                                                (FITS["cv"], "morvane_cv_free", 1),
                                                (FITS["paths"], "morvane_path_free", 3),
                                                (FITS["stability"], "morvane_stability_free", 1)],
                         ids=FITS.keys())
def test_every_engine_result_is_freed_even_when_cancelled(monkeypatch, problem, fit, free,
                                                          results):
    lib = morvane._native.engine()
    real_free, freed = getattr(lib, free), []
    monkeypatch.setattr(lib, free, lambda result: (freed.append(bool(result)), real_free(result)))
    fit(*problem[:2])
    monkeypatch.setattr(_fit._progress, "reporter", Recorder(interrupt_at=2))
    with pytest.raises(KeyboardInterrupt):
        fit(*problem[:2])
    # the results, then NULL for each of the cancelled call's
    assert freed == [True] * results + [False] * results


def test_precompute_gives_the_same_fits_and_a_bad_value_is_refused_by_name(rng):
    X, y, _ = shifted_regression(rng, 400, 12)
    gram = morvane.fit_path(X, y, precompute=True, tol=1e-10)
    rows = morvane.fit_path(X, y, precompute=False, tol=1e-10, lambdas=gram.lambdas)
    assert gram.converged.all() and rows.converged.all()
    scale = np.abs(rows.coef).max()
    np.testing.assert_allclose(gram.coef, rows.coef, rtol=0, atol=1e-4 * scale)
    alpha = float(gram.lambdas[20])
    a, b = (morvane.Lasso(alpha=alpha, precompute=pre, tol=1e-10).fit(X, y).coef_
            for pre in (True, False))
    np.testing.assert_allclose(a, b, rtol=0, atol=1e-4 * np.abs(b).max())
    for bad, fit in (("yes", morvane.fit_path), ([1, 2], morvane.fit_path),
                     ("yes", lambda X, y, precompute: morvane.LassoCV(
                         precompute=precompute, cv=3).fit(X, y))):
        with pytest.raises(ValueError, match="precompute"):
            fit(X, y, precompute=bad)
    with pytest.raises(ValueError, match="gram"):
        morvane.fit_path(X, (y > y.mean()).astype(float), family="binomial", precompute=True)


def test_working_memory_gives_the_same_bits_and_a_budget_too_small_is_refused_by_name(rng):
    # Columns of 40,000 rows take 320 kB: 1 MiB holds three of them, so the
    # rows' sweeps copy the rest in parts (the Gram sweeps hold no copies).
    X, _, _ = shifted_regression(rng, 40_000, 12)
    y = X @ rng.normal(size=12) + rng.normal(size=40_000)
    Y = np.column_stack([y, y[::-1]])
    options = dict(n_lambdas=20, precompute=False)
    whole = morvane.fit_path(X, y, **options)
    assert whole.df.max() > 3
    assert same_path(whole, morvane.fit_path(X, y, working_memory=1, **options))
    many = morvane.fit_paths(X, Y, working_memory=1, **options)
    assert all(same_path(a, b) for a, b in zip(morvane.fit_paths(X, Y, **options), many))
    cv, capped = (morvane.cv_path(X, y, n_folds=3, working_memory=memory, **options)
                  for memory in (None, 1))
    assert same_bits(cv.cv_mean, capped.cv_mean) and same_path(cv.path, capped.path)
    # One column of 140,000 rows is more than 1 MiB.
    tall = np.asfortranarray(np.repeat(X[:, :2], 4, axis=0)[:140_000])
    with pytest.raises(ValueError, match=r"working_memory = 1048576 bytes \(1 MiB\) cannot hold "
                                         r"the working set's copy \(140000 rows x 1 columns"):
        morvane.fit_path(tall, np.repeat(y, 4)[:140_000], working_memory=1, **options)

"""The ends of binary64 through every entry point: warm starts far off the
data's scale, factors and weights at the largest and smallest doubles, rows
of weight 0 holding huge values, huge responses, grids down to subnormal
penalties, a huge fold id, more threads than CPUs and folds, and a progress
bar that raises. Each gives the answer of the ordinary case, or a refusal
naming the argument as the entry point calls it."""

import json
import os
import signal
import subprocess
import sys
import types
from pathlib import Path

import numpy as np
import pytest
from sklearn.model_selection import LeaveOneOut

import morvane
from morvane import _fit
from conftest import regression

N, P = 40, 3


@pytest.fixture
def data(rng):
    X, y, _ = regression(rng, N, P, active=2)
    return X, y


def objective(X, y, path, k):
    """The lasso objective of fit k, standardize=True: the penalty on each
    coefficient is scaled by its column's standard deviation."""
    residual = y - path.intercept[k] - X @ path.coef[:, k]
    scale = np.sqrt(np.mean((X - X.mean(axis=0)) ** 2, axis=0))
    return 0.5 * np.mean(residual ** 2) + path.lambdas[k] * np.sum(scale * np.abs(path.coef[:, k]))


@pytest.mark.parametrize("start", [1.0, -1e-140, 1e-300])
def test_a_warm_start_off_the_scale_ends_at_the_cold_path(data, start):
    X, y = data
    X[:, 2] *= 1e150
    tol = 1e-4
    cold = morvane.fit_path(X, y, tol=tol)
    warm = morvane.fit_path(X, y, tol=tol, initial_coef=[0.0, 0.0, start])
    np.testing.assert_array_equal(warm.lambdas, cold.lambdas)
    assert warm.converged.all() and np.all(warm.gap <= tol)
    # Both are within tol of the optimum, so within tol of each other.
    allowed = tol * 0.5 * cold.null_deviance * (1 + 1e-9)
    for k in range(len(cold.lambdas)):
        assert abs(objective(X, y, warm, k) - objective(X, y, cold, k)) <= allowed, k


# c·pf and c·w give the fits of pf and w: each call, given the factors or
# weights c·1, returns what it returns for 1.
SCALED = {
    "fit_path-penalty_factor":
        lambda X, y, c: morvane.fit_path(X, y, penalty_factor=np.full(P, c)).coef,
    "Lasso-penalty_factor":
        lambda X, y, c: morvane.Lasso(alpha=0.1, penalty_factor=np.full(P, c)).fit(X, y).coef_,
    "fit_path-weights": lambda X, y, c: morvane.fit_path(X, y, weights=np.full(N, c)).coef,
    "cv_path-weights": lambda X, y, c: morvane.cv_path(X, y, weights=np.full(N, c),
                                                       n_folds=4).cv_mean,
    "Lasso-sample_weight":
        lambda X, y, c: morvane.Lasso(alpha=0.1).fit(X, y, sample_weight=np.full(N, c)).coef_,
    "LassoCV-sample_weight":
        lambda X, y, c: morvane.LassoCV(cv=4).fit(X, y, sample_weight=np.full(N, c)).mse_path_,
}


@pytest.mark.parametrize("c", [1e308, 5e-324], ids=["largest", "smallest-subnormal"])
@pytest.mark.parametrize("call", SCALED.values(), ids=SCALED.keys())
def test_factors_and_weights_at_the_ends_of_binary64_give_the_fit_of_ones(data, call, c):
    np.testing.assert_array_equal(call(*data, c), call(*data, 1.0))


@pytest.mark.parametrize("at", [0, N // 2, N - 1], ids=["first", "middle", "last"])
def test_a_row_of_weight_zero_takes_no_part_whatever_it_holds(data, at):
    X, y = data
    keep = np.arange(N) != at
    with_row, y_with = X.copy(order="F"), y.copy()
    with_row[at], y_with[at] = [1e300, -1e300, 1e300], 1e300
    weights = keep.astype(float)
    ids = np.arange(N) % 4
    # The cross-validation's path is the full data's fit.
    ours = morvane.cv_path(with_row, y_with, weights=weights, fold_ids=ids)
    plain = morvane.cv_path(X[keep], y[keep], fold_ids=ids[keep])
    for field in ("lambdas", "intercept", "coef", "dev_ratio"):
        np.testing.assert_array_equal(getattr(ours.path, field), getattr(plain.path, field),
                                      err_msg=field)
    np.testing.assert_allclose(ours.path.gap, plain.path.gap, rtol=1e-9, atol=1e-15)
    for field in ("cv_mean", "cv_se"):
        np.testing.assert_array_equal(getattr(ours, field), getattr(plain, field), err_msg=field)
    for values in (ours.path.dev_ratio, ours.path.gap, ours.cv_mean, ours.cv_se):
        assert np.all(np.isfinite(values))


def choices(cv):
    """A cross-validation's choices and the curve they were made on."""
    return cv.index_min, cv.index_1se, cv.cv_mean, cv.cv_se


# Certified tightly, so that no choice hangs on a fit's tolerance.
CROSS_VALIDATIONS = {
    "cv_path": lambda X, y: morvane.cv_path(X, y, n_folds=4, n_lambdas=10, tol=1e-10),
    "LassoCV": lambda X, y: morvane.LassoCV(cv=4, n_alphas=10, tol=1e-10).fit(X, y).cv_,
}


@pytest.mark.parametrize("scale", [1e76, 1e100, 1e150])
@pytest.mark.parametrize("cross_validate", CROSS_VALIDATIONS.values(),
                         ids=CROSS_VALIDATIONS.keys())
def test_a_huge_response_gives_a_finite_cross_validation_with_the_same_choices(
        data, cross_validate, scale):
    X, y = data
    index_min, index_1se, mean, se = choices(cross_validate(X, y))
    huge = choices(cross_validate(X, y * scale))
    assert huge[:2] == (index_min, index_1se)
    assert np.all(np.isfinite(huge[2])) and np.all(np.isfinite(huge[3]))
    # The same curve, to what fits certified to 1e-10 in objective (about
    # 1e-5 in coefficients) can tell apart.
    np.testing.assert_allclose(huge[2] / scale**2, mean, rtol=1e-4)
    np.testing.assert_allclose(huge[3] / scale**2, se, rtol=1e-4)


GRIDS = {
    "fit_path": lambda X, y: morvane.fit_path(X, y, lambdas=[1.0, 1e-310, 0.0]),
    "LassoCV": lambda X, y: morvane.LassoCV(cv=4, alphas=[0.0, 1.0, 1e-310]).fit(X, y).path_,
}


@pytest.mark.parametrize("fit", GRIDS.values(), ids=GRIDS.keys())
def test_a_grid_down_to_a_subnormal_penalty_and_zero_is_certified(data, fit):
    path = fit(*data)
    np.testing.assert_array_equal(path.lambdas, [1.0, 1e-310, 0.0])
    assert path.converged.all() and np.all(np.isfinite(path.kkt))
    assert np.all(np.isfinite(path.gap[:2])) and np.isnan(path.gap[2])   # no dual at 0


def one_tiny(length, at, tiny=1e-310):
    values = np.ones(length)
    values[at] = tiny
    return values


REFUSED = {
    "fit_path-penalty_factor": (lambda X, y: morvane.fit_path(X, y, penalty_factor=one_tiny(P, 2)),
                                "penalty_factor[2] = 1e-310 is too small next to the largest"),
    "Lasso-penalty_factor": (lambda X, y: morvane.Lasso(penalty_factor=one_tiny(P, 2)).fit(X, y),
                             "penalty_factor[2] = 1e-310 is too small next to the largest"),
    "LassoCV-penalty_factor":
        (lambda X, y: morvane.LassoCV(cv=4, penalty_factor=one_tiny(P, 2)).fit(X, y),
         "penalty_factor[2] = 1e-310 is too small next to the largest"),
    "Lasso-sample_weight":
        (lambda X, y: morvane.Lasso().fit(X, y, sample_weight=one_tiny(N, 1)),
         "sample_weight[1] = 1e-310 is too small next to the largest"),
    "fit_path-lambda_min_ratio": (lambda X, y: morvane.fit_path(X, y, lambda_min_ratio=1e-320),
                                  "lambda_min_ratio = 1e-320 with 100 penalties"),
    "cv_path-lambda_min_ratio": (lambda X, y: morvane.cv_path(X, y, lambda_min_ratio=1e-320),
                                 "lambda_min_ratio = 1e-320 with 100 penalties"),
    "LassoCV-eps": (lambda X, y: morvane.LassoCV(cv=4, eps=1e-320).fit(X, y),
                    "eps = 1e-320 with 100 penalties"),
}


@pytest.mark.parametrize("call, start", REFUSED.values(), ids=REFUSED.keys())
def test_what_binary64_cannot_carry_is_refused_naming_the_argument(data, call, start):
    with pytest.raises(ValueError) as refused:
        call(*data)
    assert str(refused.value).startswith(start), refused.value


# In a child whose address space is capped a little above what it holds,
# so that a call sized by the id would fail there with MemoryError rather
# than take the machine's memory.
HUGE_FOLD_ID = """
import json, os, resource, time
import numpy as np
import morvane

rng = np.random.default_rng(1)
X, y = np.asfortranarray(rng.normal(size=(20, 3))), rng.normal(size=20)
ids = np.arange(20, dtype=np.int32) % 4
ids[7] = 2**31 - 1
with open("/proc/self/statm") as statm:
    held = int(statm.read().split()[0]) * os.sysconf("SC_PAGE_SIZE")
resource.setrlimit(resource.RLIMIT_AS, (held + 2**30, resource.getrlimit(resource.RLIMIT_AS)[1]))
started = time.perf_counter()
try:
    morvane.cv_path(X, y, fold_ids=ids)
    outcome = "accepted"
except Exception as error:
    outcome = f"{type(error).__name__}: {error}"
print(json.dumps([outcome, time.perf_counter() - started]))
"""


@pytest.mark.skipif(not Path("/proc/self/statm").exists(), reason="needs Linux's /proc")
def test_a_huge_fold_id_is_refused_before_anything_is_sized_by_it():
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(
        [str(Path(morvane.__file__).resolve().parents[1]), os.environ.get("PYTHONPATH", "")]))
    done = subprocess.run([sys.executable, "-c", HUGE_FOLD_ID], env=env, capture_output=True,
                          text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    outcome, seconds = json.loads(done.stdout)
    assert outcome.startswith("ValueError: fold_ids[7] names fold 2147483647, but 20 rows"), outcome
    assert seconds < 5.0   # a generous guard: the refusal comes before any work


def test_more_jobs_than_cpus_and_folds_give_the_bits_of_one(monkeypatch, rng):
    X, y, _ = regression(rng, 200, 5)
    one = morvane.LassoCV(cv=LeaveOneOut(), n_alphas=20, n_jobs=1).fit(X, y)
    # On Linux, the threads alive whenever the fit reports progress.
    tasks, alive, report = Path("/proc/self/task"), [], _fit._progress.reporter

    def counting(bar):
        inner = report(bar)

        def counted(done, total):
            alive.append(len(list(tasks.iterdir())))
            inner(done, total)
        return counted

    if tasks.exists():
        monkeypatch.setattr(_fit._progress, "reporter", counting)
        before = len(list(tasks.iterdir()))
    many = morvane.LassoCV(cv=LeaveOneOut(), n_alphas=20, n_jobs=1000).fit(X, y)
    for field in ("alphas_", "mse_path_", "cv_mean_", "cv_se_", "coef_"):
        np.testing.assert_array_equal(getattr(many, field), getattr(one, field), err_msg=field)
    assert many.alpha_ == one.alpha_
    if alive:   # at most a thread per CPU, and the Ctrl-C watcher
        cpus = int(morvane._native.engine().morvane_available_threads())
        assert max(alive) - before <= cpus + 1, (before, max(alive), cpus)


class Broken(Exception):
    """What the progress bar raises."""


class RaisingBar:
    """A tqdm stand-in whose first update raises (threads' reports may come
    as one); it keeps what it raised."""

    def __init__(self, **_options):
        self.total, self.n, self.updates, self.raised, self.closed = None, 0, 0, None, False
        BARS.append(self)

    def refresh(self):
        pass

    def update(self, count):
        self.updates += 1
        if self.updates == 1:
            self.raised = Broken("the bar broke")
            raise self.raised
        self.n += count

    def close(self):
        self.closed = True


BARS = []
VERBOSE = {
    "fit_path": lambda X, y, verbose: morvane.fit_path(X, y, verbose=verbose),
    "cv_path-1-thread": lambda X, y, verbose: morvane.cv_path(X, y, n_folds=4, n_threads=1,
                                                              verbose=verbose),
    "cv_path-4-threads": lambda X, y, verbose: morvane.cv_path(X, y, n_folds=4, n_threads=4,
                                                               verbose=verbose),
    "LassoCV": lambda X, y, verbose: morvane.LassoCV(cv=4, n_jobs=4, verbose=verbose).fit(X, y),
}


@pytest.mark.parametrize("fit", VERBOSE.values(), ids=VERBOSE.keys())
def test_an_exception_from_the_progress_bar_comes_out_of_the_call_as_raised(monkeypatch,
                                                                          capsys, data, fit):
    monkeypatch.setitem(sys.modules, "tqdm.auto", types.SimpleNamespace(tqdm=RaisingBar))
    BARS.clear()
    handler = signal.getsignal(signal.SIGINT)
    with pytest.raises(Broken) as raised:
        fit(*data, True)
    [bar] = BARS
    assert raised.value is bar.raised and bar.closed
    assert signal.getsignal(signal.SIGINT) is handler
    assert capsys.readouterr().err == ""   # nothing reported as ignored on the way
    assert fit(*data, False) is not None   # and the next call runs

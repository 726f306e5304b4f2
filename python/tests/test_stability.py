"""stability_selection: its counts are a loop of fit_path over the subsamples'
rows, the same bits on any threads, bad input named, and a result that
survives pickling still answers through the engine."""

import pickle

import numpy as np
import pytest
import scipy.sparse as sp

import morvane
from conftest import regression


def loop_of_fit_path(X, y, subsamples, lambdas, **options):
    """Counts (p, k), q_lambda and q_Lambda from fit_path on each subsample's
    rows with the result's grid."""
    p, k = X.shape[1], len(lambdas)
    counts = np.zeros((p, k), dtype=np.int64)
    selected, united = np.zeros(k), np.zeros(k)
    for rows in subsamples:
        part = X[rows] if sp.issparse(X) else np.asfortranarray(X[rows])
        path = morvane.fit_path(part, y[rows], lambdas=lambdas, **options)
        coef = path.coef
        chosen = (coef != 0).any(axis=0) if coef.ndim == 3 else coef != 0
        counts += chosen
        selected += chosen.sum(axis=0)
        united += np.logical_or.accumulate(chosen, axis=1).sum(axis=0)
    return counts, selected / len(subsamples), united / len(subsamples)


@pytest.mark.parametrize("family, pairs, sparse", [
    ("gaussian", True, False), ("gaussian", False, True), ("binomial", True, False),
    ("multinomial", False, False)])
def test_counts_are_a_loop_of_fit_path_over_the_subsample_rows(rng, family, pairs, sparse):
    X, y, _ = regression(rng, 60, 12)
    if family == "binomial":
        y = (y > np.median(y)).astype(float)
    if family == "multinomial":
        y = np.digitize(y, np.quantile(y, [1 / 3, 2 / 3]))
    if sparse:
        X[rng.uniform(size=X.shape) < 0.5] = 0.0
    options = dict(family=family, n_lambdas=12, lambda_min_ratio=0.02)
    sampling = dict(n_subsamples=5, fraction=0.7, complementary_pairs=pairs, seed=9)
    data = sp.csc_matrix(X) if sparse else X
    result = morvane.stability_selection(data, y, **sampling, **options)
    subsamples = morvane.stability_subsamples(60, **sampling)
    assert subsamples.shape == ((10, 30) if pairs else (5, 42))
    assert (result.n_fits, result.n_rows) == subsamples.shape
    # The grid is the full data's: its path's penalties are a prefix of it.
    full = morvane.fit_path(data, y, **options).lambdas
    assert len(result.lambdas) == 12 and np.array_equal(result.lambdas[:len(full)], full)
    counts, selected, united = loop_of_fit_path(data, y, subsamples, result.lambdas, **options)
    assert np.array_equal(result.probabilities * result.n_fits, counts)
    assert counts.any() and not counts.all()
    assert result.mean_selected.tobytes() == selected.tobytes()
    assert result.mean_union.tobytes() == united.tobytes()


def test_pairs_are_disjoint_halves_drawn_from_the_seed():
    rows = morvane.stability_subsamples(11, n_subsamples=4, seed=3)
    for first, second in zip(rows[0::2], rows[1::2]):
        assert len(np.union1d(first, second)) == 10
    assert np.array_equal(rows, morvane.stability_subsamples(11, n_subsamples=4, seed=3))
    assert not np.array_equal(rows, morvane.stability_subsamples(11, n_subsamples=4, seed=4))


def test_same_bits_on_any_threads(rng):
    X, y, w = regression(rng, 80, 30)
    runs = [morvane.stability_selection(X, y, weights=w, n_subsamples=6, n_lambdas=15,
                                        n_threads=threads) for threads in (1, 3, None)]
    for run in runs[1:]:
        for name in ("lambdas", "mean_selected", "mean_union", "_count_start", "_count_index",
                     "_count_value"):
            assert getattr(run, name).tobytes() == getattr(runs[0], name).tobytes(), name
    assert runs[1].n_threads == min(3, morvane._native.engine().morvane_available_threads())


def test_planted_columns_are_the_stable_set_under_the_bound(rng):
    X, y, _ = regression(rng, 200, 40, active=3, noise=0.5)
    result = morvane.stability_selection(X, y, n_subsamples=25, n_lambdas=40)
    index = max(m for m in range(40) if result.error_bound(0.9, m) <= 1.0)
    assert list(result.selected(0.9, index)) == [0, 1, 2]
    q = result.mean_union[index]
    assert result.error_bound(0.9, index) == q * q / (0.8 * 40)
    # With n > p the grid's small penalties select every column; the
    # default Lambda is the one the bound admits.
    assert len(result.selected(0.9, 39)) == 40
    assert result.default_index(0.9) == index
    assert list(result.selected(0.9)) == [0, 1, 2]
    assert result.error_bound(0.9) == result.error_bound(0.9, index) <= 1.0
    # A target equal to a bound admits its index; one just below it does not.
    target = result.error_bound(0.75, index)
    assert result.default_index(0.75, max_false=target) >= index
    assert result.default_index(0.75, max_false=np.nextafter(target, 0)) < index
    assert result.error_bound(0.75, max_false=target) <= target


@pytest.mark.parametrize("options, message", [
    (dict(n_subsamples=0), "n_subsamples = 0: need 1"),
    (dict(fraction=1.0, complementary_pairs=False), "fraction = 1: need a fraction"),
    (dict(fraction=0.01, complementary_pairs=False), "fraction = 0.01 gives subsamples of 0 rows"),
    (dict(seed=-1), "seed"),
    (dict(family="binomial", n_subsamples=40), r"y has class 1 on \d rows of positive weight "
                                                r"among the rows of subsample fit \d+"),
])
def test_bad_input_is_named(rng, options, message):
    X, y, _ = regression(rng, 40, 5)
    if options.get("family") == "binomial":
        y = np.zeros(40)
        y[:2] = 1.0
    with pytest.raises((ValueError, TypeError), match=message):
        morvane.stability_selection(X, y, **options)


def test_reading_a_result_refuses_bad_thresholds_indices_and_damaged_counts(rng):
    X, y, _ = regression(rng, 40, 5)
    result = morvane.stability_selection(X, y, n_subsamples=3, n_lambdas=10)
    for threshold, index, message in [(0.5, None, "threshold = 0.5: need a selection"),
                                      (1.5, None, "threshold = 1.5"),
                                      (0.9, 10, "index = 10: need a penalty 0 … 9"),
                                      (0.9, -1, "index = -1")]:
        with pytest.raises(ValueError, match=message):
            result.selected(threshold, index)
        with pytest.raises(ValueError, match=message):
            result.error_bound(threshold, index)
    for max_false, error, message in [(0.0, ValueError, "max_false = 0: need a finite"),
                                      (np.inf, ValueError, "max_false = inf"),
                                      (np.nan, ValueError, "max_false = nan"),
                                      ("1", TypeError, "max_false")]:
        with pytest.raises(error, match=message):
            result.selected(0.9, max_false=max_false)
    with pytest.raises(TypeError, match="index or max_false, not both"):
        result.error_bound(0.9, 3, max_false=1.0)
    damaged = pickle.loads(pickle.dumps(result))
    damaged._count_value = damaged._count_value.copy()
    damaged._count_value[-1] = result.n_fits + 1
    with pytest.raises(ValueError, match=r"_count_value\[\d+\] = 7: need a count in 1 … n_fits = 6"):
        damaged.selected(0.9)
    damaged._count_index = damaged._count_index[:-1]
    with pytest.raises(ValueError, match="_count_index"):
        damaged.error_bound(0.9)


def test_pickle_round_trip_answers_the_same(rng):
    X, y, _ = regression(rng, 50, 8)
    result = morvane.stability_selection(X, y, n_subsamples=4, n_lambdas=10)
    again = pickle.loads(pickle.dumps(result))
    assert np.array_equal(again.probabilities, result.probabilities)
    assert again.mean_union.tobytes() == result.mean_union.tobytes()
    for index in (0, 5, 9):
        assert np.array_equal(again.selected(0.75, index), result.selected(0.75, index))
        assert again.error_bound(0.75, index) == result.error_bound(0.75, index)


def test_plot_highlights_and_names_the_stable_set(rng, tmp_path):
    pytest.importorskip("matplotlib")
    import pandas as pd
    X, y, _ = regression(rng, 120, 10, active=2, noise=0.3)
    frame = pd.DataFrame(X, columns=[f"g{j}" for j in range(10)])
    result = morvane.stability_selection(frame, y, n_subsamples=10, n_lambdas=30)
    index = 10
    stable = [f"g{j}" for j in result.selected(0.8, index)]
    ax = result.plot(0.8, index)
    assert sorted(t.get_text() for t in ax.texts) == sorted(stable)
    dashed = [line for line in ax.lines if line.get_linestyle() == "--"]
    assert len(dashed) == 1 and dashed[0].get_ydata()[0] == 0.8
    ax.figure.savefig(tmp_path / "stability.png")
    # Without an index the line marks the Lambda the bound chose.
    chosen = result.default_index(0.8)
    ax = result.plot(0.8)
    dotted = [line for line in ax.lines if line.get_linestyle() == ":"]
    assert len(dotted) == 1 and dotted[0].get_xdata()[0] == np.log(result.lambdas[chosen])
    assert "E(V) ≤ 1" in dotted[0].get_label()
    assert sorted(t.get_text() for t in ax.texts) == [f"g{j}" for j in result.selected(0.8)]
    with pytest.raises(TypeError, match="StabilityPath"):
        morvane.plot_stability(object())

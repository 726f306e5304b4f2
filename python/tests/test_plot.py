"""plot_path and plot_cv: what they draw, and labels that do not overlap."""

import sys

import numpy as np
import pytest

matplotlib = pytest.importorskip("matplotlib")
matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

import morvane  # noqa: E402
from morvane import _plot  # noqa: E402
from conftest import regression  # noqa: E402


@pytest.fixture
def cv(diabetes):
    X, y = diabetes
    result = morvane.cv_path(X, y, n_folds=5)
    yield result
    plt.close("all")


def label_boxes(ax):
    renderer = ax.figure.canvas.get_renderer()
    return [t.get_window_extent(renderer) for t in ax.texts if t.get_text()]


def overlapping(boxes):
    return [(a, b) for i, a in enumerate(boxes) for b in boxes[i + 1:] if a.overlaps(b)]


def test_path_plot_draws_and_names_every_variable(cv):
    ax = morvane.plot_path(cv.path)
    assert len(ax.get_lines()) == 10 + 1   # one per variable and the zero line
    assert sorted(t.get_text() for t in ax.texts if t.get_text()) == sorted(cv.path.feature_names)
    assert "log(λ)" in ax.get_xlabel() and ax.get_ylabel()
    assert ax.get_xlim()[0] > ax.get_xlim()[1]   # penalty decreasing to the right


@pytest.mark.parametrize("p", [10, 40])
def test_path_labels_do_not_overlap(rng, p):
    X, y, _ = regression(rng, 80, p, active=8)
    ax = morvane.plot_path(morvane.fit_path(X, y, n_lambdas=30))
    ax.figure.canvas.draw()
    assert overlapping(label_boxes(ax)) == []
    plt.close("all")


def test_spread_labels_keeps_the_order_and_the_gap():
    placed = _plot.spread_labels([0.0, 0.1, 0.05, 5.0, 0.02], gap=1.0)
    order = np.argsort(placed)
    assert list(order) == [0, 4, 2, 1, 3]
    assert np.all(np.diff(np.sort(placed)) >= 1.0 - 1e-12)
    assert placed[3] == 5.0   # far from the crowd: stays where it is


def test_cv_plot_marks_lambda_min_and_1se(cv):
    ax = morvane.plot_cv(cv)
    vertical = {line.get_xdata()[0] for line in ax.get_lines() if line.get_xdata()[0] ==
                line.get_xdata()[-1] and len(line.get_xdata()) == 2}
    assert vertical == {np.log(cv.lambda_min), np.log(cv.lambda_1se)}
    dots = [c for c in ax.containers]
    assert len(dots) == 1 and len(dots[0].lines[0].get_xdata()) == len(cv.lambdas)
    assert "error" in ax.get_ylabel()
    assert ax.get_legend() is not None


@pytest.mark.parametrize("plot, wrong", [(morvane.plot_path, "cv"), (morvane.plot_cv, "path")])
def test_plots_reject_the_other_result(cv, plot, wrong):
    given = cv if wrong == "cv" else cv.path
    with pytest.raises(TypeError, match="must be a"):
        plot(given)


def test_missing_matplotlib_gives_a_clear_import_error(monkeypatch, cv):
    monkeypatch.setitem(sys.modules, "matplotlib.pyplot", None)
    with pytest.raises(ImportError, match="matplotlib"):
        morvane.plot_path(cv.path)

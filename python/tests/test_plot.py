"""plot_path and plot_cv: what they draw, and labels that do not overlap."""

import sys

import numpy as np
import pytest

matplotlib = pytest.importorskip("matplotlib")
matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
from matplotlib.text import Text  # noqa: E402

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
    # The text's own box: an Annotation's also holds its line to the path.
    return [Text.get_window_extent(t, renderer) for t in ax.texts if t.get_text()]


def overlapping(boxes):
    return [(a, b) for i, a in enumerate(boxes) for b in boxes[i + 1:] if a.overlaps(b)]


def test_path_plot_draws_and_names_every_variable(cv):
    ax = morvane.plot_path(cv.path)
    assert len(ax.get_lines()) == 10 + 1   # one per variable and the zero line
    assert sorted(t.get_text() for t in ax.texts if t.get_text()) == sorted(cv.path.feature_names)
    assert "log(λ)" in ax.get_xlabel() and ax.get_ylabel()
    low, high = ax.get_xlim()
    assert low < np.log(cv.lambdas[-1]) < np.log(cv.lambdas[0]) < high   # as glmnet's


def inside(inner, outer):
    return (outer.x0 - 0.5 <= inner.x0 and inner.x1 <= outer.x1 + 0.5
            and outer.y0 - 0.5 <= inner.y0 and inner.y1 <= outer.y1 + 0.5)


@pytest.mark.parametrize("p", [10, 40, 60])
def test_path_labels_do_not_overlap_and_stay_beside_the_axes(rng, p):
    X, y, _ = regression(rng, 100, p, active=8)
    path = morvane.fit_path(X, y)
    ax = morvane.plot_path(path)
    ax.figure.canvas.draw()
    boxes = label_boxes(ax)
    assert boxes and overlapping(boxes) == []
    axes, figure = ax.get_window_extent(), ax.figure.bbox
    assert all(inside(box, figure) and axes.y0 - 0.5 <= box.y0 and box.y1 <= axes.y1 + 0.5
               for box in boxes)
    # The layout keeps the axes most of the figure, however many labels.
    assert axes.width > 0.6 * figure.width and axes.height > 0.6 * figure.height
    # The largest coefficients at the smallest penalty are the ones named.
    named = {int(t.get_text()) for t in ax.texts if t.get_text()}
    ends = np.abs(path.coef[:, -1])
    assert ends[sorted(named)].min() >= np.max(ends[sorted(set(range(p)) - named)], initial=0)
    plt.close("all")


def test_spread_labels_keeps_the_order_and_the_gap():
    placed = _plot.spread_labels([0.0, 0.1, 0.05, 5.0, 0.02], gap=1.0)
    order = np.argsort(placed)
    assert list(order) == [0, 4, 2, 1, 3]
    assert np.all(np.diff(np.sort(placed)) >= 1.0 - 1e-12)
    assert placed[3] == 5.0   # far from the crowd: stays where it is
    bounded = _plot.spread_labels([0.0, 0.1, 0.05, 5.0, 0.02], gap=1.0, low=-1.0, high=4.0)
    assert list(np.argsort(bounded)) == [0, 4, 2, 1, 3] and bounded.min() >= -1.0
    assert bounded.max() == 4.0 and np.all(np.diff(np.sort(bounded)) >= 1.0 - 1e-12)


def test_cv_plot_marks_lambda_min_and_1se(cv):
    ax = morvane.plot_cv(cv)
    vertical = {line.get_xdata()[0] for line in ax.get_lines() if line.get_xdata()[0] ==
                line.get_xdata()[-1] and len(line.get_xdata()) == 2}
    assert vertical == {np.log(cv.lambda_min), np.log(cv.lambda_1se)}
    dots = [c for c in ax.containers]
    assert len(dots) == 1 and len(dots[0].lines[0].get_xdata()) == len(cv.lambdas)
    assert "error" in ax.get_ylabel()
    assert ax.get_legend() is not None


@pytest.mark.parametrize("plot, given, words", [
    (morvane.plot_path, lambda cv: cv, ["must be a Path", "CvPath", ".path"]),
    (morvane.plot_cv, lambda cv: cv.path, ["must be a CvPath", "got Path"]),
    (morvane.plot_cv, lambda cv: morvane.LassoCV(), ["must be a CvPath", "LassoCV", ".cv_"]),
    (morvane.plot_path, lambda cv: morvane.Lasso(), ["must be a Path", "Lasso", ".path_"]),
], ids=["path-of-cv", "cv-of-path", "cv-of-LassoCV", "path-of-Lasso"])
def test_plots_refuse_another_result_and_say_what_to_pass(cv, plot, given, words):
    with pytest.raises(TypeError) as raised:
        plot(given(cv))
    assert all(word in str(raised.value) for word in words), str(raised.value)


def test_missing_matplotlib_gives_a_clear_import_error(monkeypatch, cv):
    monkeypatch.setitem(sys.modules, "matplotlib.pyplot", None)
    with pytest.raises(ImportError, match="matplotlib"):
        morvane.plot_path(cv.path)

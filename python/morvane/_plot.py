"""plot_path and plot_cv: a path and its CV curve, as glmnet draws them;
plot_stability: the selection probabilities of a stability selection.

All put log(lambda) on the x axis increasing to the right, as plot.glmnet
and plot.cv.glmnet do, so a path reads from the least penalised fit on the
left to the empty model on the right; the top axis gives the number of
non-zero coefficients (for a stability selection, their mean over the fits).
"""

from typing import List, Sequence

import numpy as np

from ._fit import CvPath, Path
from ._stability import StabilityPath, default_max_false

LABEL_SPACING = 1.25   # label heights between neighbouring labels
N_DF_TICKS = 6


def _pyplot():
    try:
        import matplotlib.pyplot as plt
    except ImportError:
        raise ImportError("morvane's plots need matplotlib: apt-get install python3-matplotlib "
                          "(or pip install matplotlib)") from None
    return plt


def _axes(ax):
    if ax is None:
        _figure, ax = _pyplot().subplots(figsize=(7, 4.5), layout="constrained")
    return ax


def _log_lambda_axis(ax, lambdas: np.ndarray, df: np.ndarray,
                     top_label: str = "non-zero coefficients") -> np.ndarray:
    """Sets up the shared x axis, log(lambda) increasing to the right as
    glmnet draws it; returns log(lambdas)."""
    _pyplot()  # a clear error when matplotlib is missing
    x = np.log(lambdas)
    margin = 0.02 * np.ptp(x)
    ax.set_xlim(x.min() - margin, x.max() + margin)
    ax.set_xlabel("log(λ)")
    ticks = np.unique(np.linspace(0, len(x) - 1, min(N_DF_TICKS, len(x))).round().astype(int))
    top = ax.secondary_xaxis("top")
    top.set_xticks(x[ticks], [str(d) for d in df[ticks]])
    top.set_xlabel(top_label)
    return x


def spread_labels(positions: Sequence[float], gap: float, low: float = -np.inf,
                  high: float = np.inf) -> np.ndarray:
    """Label positions at least `gap` apart and within [low, high] (when they
    fit), as near their own positions as possible (least squares), keeping
    their order.

    With the labels sorted, z_i = y_i - i*gap must become non-decreasing: the
    pool-adjacent-violators pass merges neighbouring blocks that are out of
    order into one block at their mean. The bounds are the same for every z_i,
    low and high - (m-1)*gap, and the bounded fit is the unbounded one clipped.
    """
    order = np.argsort(positions, kind="stable")
    z = np.asarray(positions, dtype=float)[order] - gap * np.arange(len(order))
    blocks: List[list] = []   # [mean, count]
    for value in z:
        blocks.append([value, 1])
        while len(blocks) > 1 and blocks[-2][0] > blocks[-1][0]:
            mean, count = blocks.pop()
            blocks[-1][0] = (blocks[-1][0] * blocks[-1][1] + mean * count) / (blocks[-1][1] + count)
            blocks[-1][1] += count
    fitted = np.concatenate([np.full(count, mean) for mean, count in blocks]) if blocks else z
    fitted = np.clip(fitted, low, max(low, high - gap * (len(order) - 1)))
    out = np.empty(len(order))
    out[order] = fitted + gap * np.arange(len(order))
    return out


def _label_gap(ax, fontsize: float) -> float:
    """The height of a label line in data units of the y axis."""
    fig = ax.figure
    fig.canvas.draw()   # final axes size (constrained layout)
    height_px = ax.get_window_extent().height
    low, high = ax.get_ylim()
    return (high - low) * LABEL_SPACING * fontsize * fig.dpi / 72 / height_px


def _names(path) -> List[str]:
    if path.feature_names is not None:
        return list(path.feature_names)
    return [str(j) for j in range(path.n_features)]


def _wrong(what: str, expected: str, source: str, given) -> TypeError:
    kind = type(given).__name__
    attribute = {"Path": {"Lasso": "path_", "LassoCV": "path_", "CvPath": "path"},
                 "CvPath": {"LassoCV": "cv_"}, "StabilityPath": {}}[expected].get(kind)
    hint = f": pass its .{attribute}" if attribute else ""
    return TypeError(f"{what} must be a {expected} (from {source}), got {kind}{hint}")


def plot_path(path: Path, ax=None, label: bool = True):
    """Draws the coefficient paths of a fitted `Path` against log(lambda).

    Parameters
    ----------
    path : Path
        From `fit_path` (or ``cv.path``, ``estimator.path_``).
    ax : matplotlib Axes, optional
        Where to draw; default: a new figure.
    label : bool
        Name the variables at the left end of their paths, where the penalty
        is smallest (the DataFrame's column names, else the column indices),
        as plot.glmnet does: the non-zero ones there, the largest first, as
        many as fit beside the axes without overlapping. The y axis is then
        drawn on the right.

    Returns
    -------
    matplotlib Axes
    """
    if not isinstance(path, Path):
        raise _wrong("path", "Path", "fit_path", path)
    ax = _axes(ax)
    x = _log_lambda_axis(ax, path.lambdas, path.df)
    colours = _pyplot().get_cmap("tab10" if path.n_features <= 10 else "tab20")
    coef = path.coef   # made dense on each access: once
    for j in range(path.n_features):
        ax.plot(x, coef[j], color=colours(j % colours.N), linewidth=1.3)
    ax.axhline(0.0, color="0.6", linewidth=0.6, zorder=0)
    ax.set_ylabel("coefficient (scale of X)")
    if label:
        ax.yaxis.tick_right()
        ax.yaxis.set_label_position("right")
        _label_ends(ax, coef[:, -1], _names(path), colours)
    return ax


def _label_ends(ax, ends: np.ndarray, names: List[str], colours, fontsize: float = 8.0) -> None:
    """Labels the largest non-zero `ends` that fit in the axes' height, left
    of the axes, joined to their paths' ends by thin lines."""
    largest = [j for j in np.argsort(-np.abs(ends), kind="stable") if ends[j] != 0]
    if not largest:
        return
    transform = ax.get_yaxis_transform()   # x in axes fraction, y in data
    labels = []
    # The labels take room from the axes, which changes their spacing in data
    # units: they are laid out once more on the final axes.
    for _layout in range(2):
        gap = _label_gap(ax, fontsize)
        low, high = ax.get_ylim()
        chosen = largest[:max(int((high - low) / gap) - 1, 1)]
        placed = spread_labels(ends[chosen], gap, low + gap / 2, high - gap / 2)
        for label in labels:
            label.remove()
        labels = [ax.annotate(names[j], xy=(0.0, ends[j]), xycoords=transform,
                              xytext=(-0.05, y), textcoords=transform, fontsize=fontsize,
                              va="center", ha="right", color=colours(j % colours.N),
                              annotation_clip=False,
                              arrowprops=dict(arrowstyle="-", color=colours(j % colours.N),
                                              linewidth=0.6, shrinkA=1, shrinkB=0,
                                              relpos=(1.0, 0.5)))
                  for j, y in zip(chosen, placed)]


def plot_cv(cv: CvPath, ax=None):
    """Draws a cross-validation curve as plot.cv.glmnet does.

    Red dots at the mean held-out error with grey bars of +-1 standard error
    against log(lambda), dotted vertical lines at lambda_min and lambda_1se,
    and the number of non-zero coefficients on the top axis.

    Parameters
    ----------
    cv : CvPath
        From `cv_path` (or ``LassoCV().fit(...).cv_``).
    ax : matplotlib Axes, optional

    Returns
    -------
    matplotlib Axes
    """
    if not isinstance(cv, CvPath):
        raise _wrong("cv", "CvPath", "cv_path", cv)
    ax = _axes(ax)
    x = _log_lambda_axis(ax, cv.lambdas, cv.path.df)
    ax.errorbar(x, cv.cv_mean, yerr=cv.cv_se, fmt="o", color="red", markersize=3.5,
                ecolor="0.6", elinewidth=1.0, capsize=2.0, zorder=2)
    for which, value, style in (("λ_min", cv.lambda_min, ":"), ("λ_1se", cv.lambda_1se, "--")):
        ax.axvline(np.log(value), color="black", linestyle=style, linewidth=1.0,
                   label=f"{which} = {value:.4g}")
    ax.set_ylabel({"mse": "mean-squared error", "mae": "mean absolute error"}[cv.measure])
    # The error grows towards the empty model on the right, past lambda_1se,
    # and lambda_min lies left of it: the upper middle is free.
    ax.legend(loc="upper center", fontsize=8, title=f"{cv.n_folds}-fold CV",
              title_fontsize=8, frameon=False)
    return ax


STABLE_COLOURS = "tab10"


def plot_stability(result: StabilityPath, threshold: float = 0.9, index=None, ax=None,
                   max_false=None):
    """Draws the selection probability of every column selected at least
    once against log(lambda), as Meinshausen and Buhlmann draw a stability
    path.

    The stable set of `threshold` on Lambda = lambdas[:index + 1] (the
    engine's, ``result.selected(threshold, index, max_false)``; index None:
    Lambda chosen by the error bound, ``result.default_index(threshold,
    max_false)``) is drawn in colour and named left of the axes (the
    DataFrame's column names, else the column indices); the other columns
    are thin grey lines. The threshold is a dashed line, the end of Lambda a
    dotted one labelled with its lambda (and, when chosen by the bound, its
    target on E(V)), and the legend gives the size of the stable set and the
    error bound of ``result.error_bound(threshold, index, max_false)``.

    Parameters
    ----------
    result : StabilityPath
        From `stability_selection`.
    threshold : float in (1/2, 1]
    index : int, optional
        The last penalty of Lambda (None: chosen by the error bound).
    ax : matplotlib Axes, optional
    max_false : float, optional
        The target on E(V) (PFER) that chooses Lambda when index is None
        (None: the engine's default).

    Returns
    -------
    matplotlib Axes
    """
    if not isinstance(result, StabilityPath):
        raise _wrong("result", "StabilityPath", "stability_selection", result)
    chosen = index is None
    last = result._index(threshold, index, max_false)
    stable = result.selected(threshold, last)
    bound = result.error_bound(threshold, last)
    ax = _axes(ax)
    x = _log_lambda_axis(ax, result.lambdas, np.round(result.mean_selected, 1),
                         "mean columns selected per fit")
    probabilities = result.probabilities
    palette = _pyplot().get_cmap(STABLE_COLOURS)
    colours = ["0.72"] * result.n_features
    for rank, j in enumerate(stable):
        colours[j] = palette(rank % palette.N)
    from matplotlib.colors import ListedColormap
    by_column = ListedColormap(colours)
    is_stable = np.zeros(result.n_features, dtype=bool)
    is_stable[stable] = True
    for j in np.flatnonzero(probabilities.any(axis=1) & ~is_stable):
        ax.plot(x, probabilities[j], color=colours[j], linewidth=0.8, zorder=1)
    for j in stable:
        ax.plot(x, probabilities[j], color=colours[j], linewidth=1.8, zorder=3)
    ax.axhline(threshold, color="black", linestyle="--", linewidth=1.0, zorder=2,
               label=f"threshold τ = {threshold:g}")
    # Λ = [λ_last, λ_max]: right of the dotted line.
    end = f"Λ ends at λ = {result.lambdas[last]:.4g}"
    if chosen:
        target = default_max_false() if max_false is None else max_false
        end += f",\nchosen for E(V) ≤ {target:g}"
    ax.axvline(x[last], color="black", linestyle=":", linewidth=1.2, zorder=2, label=end)
    ax.set_ylim(-0.03, 1.03)
    ax.set_ylabel("selection probability")
    # The fits select every column at the smallest penalties, on the left, and
    # none at the largest: the lower left is free.
    ax.legend(loc="lower left", fontsize=8, frameon=False,
              title=f"{len(stable)} stable of {result.n_features}; E(V) ≤ {bound:.3g}\n"
                    f"{result.n_fits} fits of {result.n_rows} rows",
              title_fontsize=8)
    # The stable columns named at the left end of their lines.
    ends = np.zeros(result.n_features)
    ends[stable] = probabilities[stable, -1]
    ax.yaxis.tick_right()
    ax.yaxis.set_label_position("right")
    _label_ends(ax, ends, _names(result), by_column)
    return ax

"""plot_path and plot_cv: a lasso path and its CV curve, as glmnet draws them.

Both put log(lambda) on the x axis with the penalty decreasing to the right,
so a path reads from the empty model on the left to the least penalised fit
on the right, and the top axis gives the number of non-zero coefficients.
"""

from typing import List, Sequence

import numpy as np

from ._fit import CvLasso, LassoPath

LABEL_SPACING = 1.25   # label heights between neighbouring right-end labels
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


def _log_lambda_axis(ax, lambdas: np.ndarray, df: np.ndarray) -> np.ndarray:
    """Sets up the shared x axis; returns log(lambdas)."""
    _pyplot()  # a clear error when matplotlib is missing
    x = np.log(lambdas)
    ax.set_xlim(x.max() + 0.02 * np.ptp(x), x.min() - 0.02 * np.ptp(x))  # decreasing
    ax.set_xlabel("log(λ)  (penalty decreasing →)")
    ticks = np.unique(np.linspace(0, len(x) - 1, min(N_DF_TICKS, len(x))).round().astype(int))
    top = ax.secondary_xaxis("top")
    top.set_xticks(x[ticks], [str(d) for d in df[ticks]])
    top.set_xlabel("non-zero coefficients")
    return x


def spread_labels(positions: Sequence[float], gap: float) -> np.ndarray:
    """Label positions at least `gap` apart, as near their own positions as
    possible (least squares), keeping their order.

    With the labels sorted, z_i = y_i - i*gap must become non-decreasing: the
    pool-adjacent-violators pass merges neighbouring blocks that are out of
    order into one block at their mean.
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


def _names(path: LassoPath) -> List[str]:
    if path.feature_names is not None:
        return list(path.feature_names)
    return [str(j) for j in range(path.n_features)]


def plot_path(path: LassoPath, ax=None, label: bool = True):
    """Draws the coefficient paths of a fitted `LassoPath` against log(lambda).

    Parameters
    ----------
    path : LassoPath
        From `lasso_path` (or ``cv.path``, ``estimator.path_``).
    ax : matplotlib Axes, optional
        Where to draw; default: a new figure.
    label : bool
        Name every variable at the right end of its path (the DataFrame's
        column names, else the column indices); labels are nudged apart so
        that none overlaps another.

    Returns
    -------
    matplotlib Axes
    """
    if not isinstance(path, LassoPath):
        raise TypeError(f"path must be a LassoPath (from lasso_path), got {type(path).__name__}")
    ax = _axes(ax)
    x = _log_lambda_axis(ax, path.lambdas, path.df)
    colours = _pyplot().get_cmap("tab10" if path.n_features <= 10 else "tab20")
    for j in range(path.n_features):
        ax.plot(x, path.coef[j], color=colours(j % colours.N), linewidth=1.3)
    ax.axhline(0.0, color="0.6", linewidth=0.6, zorder=0)
    ax.set_ylabel("coefficient (scale of X)")
    if label:
        _label_ends(ax, x[-1], path.coef[:, -1], _names(path), colours)
    return ax


def _label_ends(ax, x_end: float, ends: np.ndarray, names: List[str], colours) -> None:
    fontsize = 8.0
    transform = ax.get_yaxis_transform()   # x in axes fraction, y in data
    texts = [ax.annotate(name, xy=(1.0, end), xycoords=transform, xytext=(1.0, end),
                         textcoords=transform, fontsize=fontsize, va="center",
                         color=colours(j % colours.N), annotation_clip=False)
             for j, (name, end) in enumerate(zip(names, ends))]
    placed = spread_labels(ends, _label_gap(ax, fontsize))
    for j, (text, y) in enumerate(zip(texts, placed)):
        text.xyann = (1.05, y)
        text.arrow_patch = None
        text.set_position((1.05, y))
        ax.annotate("", xy=(1.0, ends[j]), xycoords=transform, xytext=(1.045, y),
                    textcoords=transform, annotation_clip=False,
                    arrowprops=dict(arrowstyle="-", color=colours(j % colours.N),
                                    linewidth=0.6, shrinkA=0, shrinkB=0))


def plot_cv(cv: CvLasso, ax=None):
    """Draws a cross-validation curve as plot.cv.glmnet does.

    Red dots at the mean held-out MSE with grey bars of +-1 standard error
    against log(lambda), dotted vertical lines at lambda_min and lambda_1se,
    and the number of non-zero coefficients on the top axis.

    Parameters
    ----------
    cv : CvLasso
        From `cv_lasso` (or ``LassoCV().fit(...).cv_``).
    ax : matplotlib Axes, optional

    Returns
    -------
    matplotlib Axes
    """
    if not isinstance(cv, CvLasso):
        raise TypeError(f"cv must be a CvLasso (from cv_lasso), got {type(cv).__name__}")
    ax = _axes(ax)
    x = _log_lambda_axis(ax, cv.lambdas, cv.path.df)
    ax.errorbar(x, cv.cv_mean, yerr=cv.cv_se, fmt="o", color="red", markersize=3.5,
                ecolor="0.6", elinewidth=1.0, capsize=2.0, zorder=2)
    for which, value, style in (("λ_min", cv.lambda_min, ":"), ("λ_1se", cv.lambda_1se, "--")):
        ax.axvline(np.log(value), color="black", linestyle=style, linewidth=1.0,
                   label=f"{which} = {value:.4g}")
    ax.set_ylabel("mean-squared error")
    # The curve falls from the left, so the upper right corner is free.
    ax.legend(loc="upper center", fontsize=8, title=f"{cv.n_folds}-fold CV",
              title_fontsize=8, frameon=False)
    return ax

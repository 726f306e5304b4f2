"""Plots what morvane_diabetes_path wrote, with the Python package's own
plots: the coefficient paths against log(lambda) and the CV curve with its
error bars and the lambda.min / lambda.1se lines; for the logistic case, its
CV curves by deviance and by AUC, one above the other.

    plot_path.py OUT_DIR      reads OUT_DIR/lasso_path.csv and lasso_cv.csv,
                              logistic_path.csv, logistic_cv_deviance.csv and
                              logistic_cv_auc.csv; writes OUT_DIR/lasso_path.png,
                              lasso_cv.png and logistic_cv.png
"""
import csv
import sys
from pathlib import Path

import matplotlib

matplotlib.use("Agg")  # files only, no display
import matplotlib.pyplot as plt
import numpy as np

# The package from this checkout: its plots need no native library.
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "python"))
import morvane  # noqa: E402

PATH_COLUMNS = ("lambda", "df", "dev_ratio", "sweeps", "gap", "intercept")
# The logistic case's measures: file suffix, y label (as cv.glmnet names them)
# and where the legend's top centre goes, in axes fractions: left of lambda_min,
# above the deviance's curve and below the AUC's (higher is better), clear of
# both vertical lines.
LOGISTIC_MEASURES = (("deviance", "binomial deviance", (0.25, 1.0)),
                     ("auc", "AUC", (0.25, 0.5)))


def read_table(csv_file):
    """The header and the rows of a CSV file, names and cells as written."""
    with open(csv_file, newline="", encoding="utf-8") as f:
        rows = list(csv.reader(f))
    return rows[0], rows[1:]


def read_path(csv_file):
    # By position: the path's own columns first, then one per predictor,
    # whatever the predictors are called.
    header, rows = read_table(csv_file)
    values = np.array(rows, dtype=float)
    column = dict(zip(PATH_COLUMNS, values.T))
    k = len(values)
    return morvane.Path(
        lambdas=column["lambda"], intercept=column["intercept"],
        coef=np.ascontiguousarray(values[:, len(PATH_COLUMNS):].T),
        df=column["df"].astype(np.int64), dev_ratio=column["dev_ratio"],
        sweeps=column["sweeps"].astype(np.int64), gap=column["gap"], kkt=np.full(k, np.nan),
        converged=np.ones(k, dtype=bool), null_deviance=np.nan, lambda_max=column["lambda"][0],
        feature_names=header[len(PATH_COLUMNS):])


def read_cv(csv_file, path):
    header, rows = read_table(csv_file)
    column = {name: [row[k] for row in rows] for k, name in enumerate(header)}
    lambdas, cv_mean, cv_se = (np.array(column[c], dtype=float)
                               for c in ("lambda", "cv_mean", "cv_se"))
    choice = column["choice"]
    index_min = next(m for m, c in enumerate(choice) if c in ("lambda_min", "both"))
    index_1se = next(m for m, c in enumerate(choice) if c in ("lambda_1se", "both"))
    return morvane.CvPath(
        lambdas=lambdas, cv_mean=cv_mean, cv_se=cv_se,
        index_min=index_min, index_1se=index_1se, lambda_min=lambdas[index_min],
        lambda_1se=lambdas[index_1se], fold_ids=np.zeros(0, dtype=np.int32),
        n_folds=10, path=path)


def save(ax, title, png_file):
    ax.set_title(title)
    # No software metadata: the same data give the same file.
    ax.figure.savefig(png_file, dpi=110, metadata={"Software": None})
    plt.close(ax.figure)
    print(f"plot written to {png_file}")


def main(argv):
    if len(argv) != 2:
        sys.exit("usage: plot_path.py OUT_DIR")
    out = Path(argv[1])
    path = read_path(out / "lasso_path.csv")
    save(morvane.plot_path(path), "Lasso path, diabetes data (morvane)", out / "lasso_path.png")
    cv = read_cv(out / "lasso_cv.csv", path)
    save(morvane.plot_cv(cv), "10-fold cross-validation, diabetes data (morvane)",
         out / "lasso_cv.png")

    path = read_path(out / "logistic_path.csv")
    _figure, axes = plt.subplots(2, 1, figsize=(7, 8), layout="constrained")
    for ax, (name, label, legend_top) in zip(axes, LOGISTIC_MEASURES):
        morvane.plot_cv(read_cv(out / f"logistic_cv_{name}.csv", path), ax=ax)
        # plot_cv names the gaussian measures only: this one is named here.
        ax.set_ylabel(label)
        ax.get_legend().set_bbox_to_anchor(legend_top, transform=ax.transAxes)
    save(axes[0], "10-fold cross-validation, logistic: progression above its median (morvane)",
         out / "logistic_cv.png")


if __name__ == "__main__":
    main(sys.argv)

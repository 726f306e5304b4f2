"""Plots a lasso path written by morvane_diabetes_path: one line per
coefficient (standardised scale) against log(lambda), the number of non-zero
coefficients along the top.

    plot_path.py PATH.csv OUT.png
"""
import sys

import matplotlib

matplotlib.use("Agg")  # files only, no display
import matplotlib.pyplot as plt
import numpy as np


def read_path(csv_file):
    table = np.genfromtxt(csv_file, delimiter=",", names=True)
    names = [n for n in table.dtype.names if n not in ("lambda", "nonzero", "sweeps")]
    coefficients = np.column_stack([table[n] for n in names])
    return table["lambda"], table["nonzero"].astype(int), names, coefficients


def plot(lambdas, nonzero, names, coefficients, png_file):
    log_lambda = np.log(lambdas)
    fig, ax = plt.subplots(figsize=(8, 5.5), dpi=110)
    for j, name in enumerate(names):
        (line,) = ax.plot(log_lambda, coefficients[:, j], linewidth=1.6)
        ax.annotate(name, (log_lambda[-1], coefficients[-1, j]), xytext=(-4, 0),
                    textcoords="offset points", ha="right", va="center",
                    fontsize=8, color=line.get_color())
    ax.axhline(0.0, color="0.6", linewidth=0.8)
    ax.set_xlabel("log(lambda)")
    ax.set_ylabel("coefficient (standardised predictors)")
    ax.set_xlim(log_lambda[-1] - 0.6, log_lambda[0] + 0.1)

    # Number of non-zero coefficients at a few penalties, glmnet style.
    top = ax.secondary_xaxis("top")
    ticks = np.linspace(0, len(lambdas) - 1, 8).astype(int)
    top.set_xticks(log_lambda[ticks], [str(k) for k in nonzero[ticks]])
    top.set_xlabel("non-zero coefficients")
    ax.set_title("Lasso path, diabetes data (morvane)", pad=30)
    fig.tight_layout()
    # No software metadata: the same path gives the same file.
    fig.savefig(png_file, metadata={"Software": None})


def main(argv):
    if len(argv) != 3:
        sys.exit("usage: plot_path.py PATH.csv OUT.png")
    plot(*read_path(argv[1]), argv[2])
    print(f"plot written to {argv[2]}")


if __name__ == "__main__":
    main(sys.argv)

#!/usr/bin/python3
"""Tall data: morvane's sweeps on the rows and on the Gram factor against
scikit-learn's Gram lasso_path and glmnet's covariance updates.

For each shape (SHAPES: n ≫ p, AR(1) columns of ρ = 0.7 on unequal scales, as
bench/compare_paths.py draws them), all fit the same 100-penalty grid (λ_max
down to 0.01·λ_max) on one thread:

- morvane with precompute=False (the rows) and precompute=True (the Gram
  factor), standardize=False and an intercept;
- scikit-learn's lasso_path with precompute=True (its Gram coordinate
  descent), default tol, on X and y centred inside the timing;
- glmnet with type.gaussian = "covariance" and its default thresh (one
  Rscript run of bench/compare_paths.R per timing).

Accuracy: each fit's largest relative objective suboptimality (P − P*)/P*
over the grid, P* from morvane's Gram fit certified to a duality gap of 1e-12.
morvane (each of its two modes) is timed at the loosest tolerance of TOLS
whose fit is at least as accurate as both peers' (equal accuracy, found by
untimed runs first).

Timing: elapsed seconds around the fitting call only; the runs of the four
solvers interleaved, --repeats rounds, and the median of each reported.

    OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 PYTHONPATH=python \\
      MORVANE_LIBRARY=BUILD/libmorvane.so.0 MORVANE_PATH_LIBRARY=BUILD/libmorvane_path.so.1 \\
      /usr/bin/python3 bench/compare_tall.py [--repeats 3] [--shapes 5000x500 ...]

With --all-cores, morvane runs on its default thread count (the CPUs the
process may use) and scikit-learn with its BLAS on all of them (its Gram
matrix and products); glmnet has no threads and stays on one.
"""
import argparse
import json
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np
import threadpoolctl

sys.path.insert(0, str(Path(__file__).resolve().parent))
from compare_paths import (HERE, Case, draw, fold_ids, objectives, penalty_grid,  # noqa: E402
                           solver_environment, worst_suboptimality, write_case)

SHAPES = ("5000x500", "20000x500", "80000x500", "5000x2000")
TOLS = (1e-3, 3e-4, 1e-4, 3e-5, 1e-5, 3e-6, 1e-6, 3e-7, 1e-7, 3e-8, 1e-8)
REFERENCE_TOL = 1e-12
THREADS = {"n_threads": 1}  # {} on all cores: morvane's default


def morvane_fit(X, y, lambdas, precompute, tol):
    import morvane
    path = morvane.fit_path(X, y, lambdas=lambdas, standardize=False, tol=tol,
                            precompute=precompute, **THREADS)
    return path.intercept, path.coef


def sklearn_fit(X, y, lambdas):
    from sklearn.linear_model import lasso_path
    x_mean, y_mean = X.mean(axis=0), y.mean()
    _, coef, _ = lasso_path(X - x_mean, y - y_mean, alphas=lambdas, precompute=True)
    return y_mean - x_mean @ coef, coef


def glmnet_fit(folder, p):
    """One timed glmnet fit in its own R process: (seconds, intercept, coef)."""
    subprocess.run(["Rscript", str(HERE / "compare_paths.R"), str(folder), "1", "0", "0", "time"],
                   check=True, env=solver_environment())
    out = folder / "glmnet_time"
    result = json.loads((out / "result.json").read_text())
    k = int(result["fits"])
    coef = np.fromfile(out / "coef.f64").reshape((p, k), order="F")
    return result["seconds"], np.fromfile(out / "intercept.f64"), coef


def timed(call):
    start = time.perf_counter()
    result = call()
    return time.perf_counter() - start, result


def bench_shape(shape, repeats, folder):
    n, p = map(int, shape.split("x"))
    X, y = draw(Case(shape, n, p, "ar1", rho=0.7), seed=n + p)
    lambdas = penalty_grid(X, y)
    write_case(folder, X, y, lambdas, fold_ids(n, 0))
    (folder / "family.txt").write_text("gaussian 1\n")
    (folder / "type_gaussian.txt").write_text("covariance\n")
    reference = objectives(X, y, lambdas, *morvane_fit(X, y, lambdas, True, REFERENCE_TOL))

    def accuracy(intercept, coef):
        return worst_suboptimality(objectives(X, y, lambdas, intercept, coef), reference)

    _, b0, coef = glmnet_fit(folder, p)
    peers = {"scikit-learn": accuracy(*sklearn_fit(X, y, lambdas)), "glmnet": accuracy(b0, coef)}
    target = min(peers.values())

    def matched(precompute, tols=TOLS):
        """The loosest tolerance of `tols` at least as accurate as both peers."""
        for candidate in tols:
            if accuracy(*morvane_fit(X, y, lambdas, precompute, candidate)) <= target:
                return candidate
        return tols[-1]

    gram = matched(True)
    # The rows' fits are seldom more accurate than the Gram fits at one tolerance.
    tols = {"morvane rows": matched(False, TOLS[TOLS.index(gram):]), "morvane Gram": gram}
    solvers = {
        "morvane rows": lambda: timed(lambda: morvane_fit(X, y, lambdas, False, tols["morvane rows"])),
        "morvane Gram": lambda: timed(lambda: morvane_fit(X, y, lambdas, True, tols["morvane Gram"])),
        "scikit-learn": lambda: timed(lambda: sklearn_fit(X, y, lambdas)),
        "glmnet": lambda: (lambda r: (r[0], (r[1], r[2])))(glmnet_fit(folder, p)),
    }
    seconds = {name: [] for name in solvers}
    errors = {}
    for _ in range(repeats):
        for name, run in solvers.items():
            elapsed, fit = run()
            seconds[name].append(elapsed)
            errors[name] = accuracy(*fit)
    return {"shape": f"{n:,} × {p:,}", "tols": tols,
            "median": {name: float(np.median(t)) for name, t in seconds.items()},
            "suboptimality": errors}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--shapes", nargs="+", default=list(SHAPES))
    parser.add_argument("--json", type=Path, help="also write the results here")
    parser.add_argument("--all-cores", action="store_true",
                        help="morvane and scikit-learn's BLAS on every CPU (glmnet on one)")
    args = parser.parse_args()
    if args.all_cores:
        THREADS.clear()
    rows = []
    with threadpoolctl.threadpool_limits(None if args.all_cores else 1), tempfile.TemporaryDirectory() as tmp:
        for shape in args.shapes:
            folder = Path(tmp) / shape
            folder.mkdir()
            rows.append(bench_shape(shape, args.repeats, folder))
            print(json.dumps(rows[-1]), file=sys.stderr, flush=True)
    names = list(rows[0]["median"])
    print("| n × p | tol rows, Gram | " + " | ".join(f"{name} s (subopt.)" for name in names) +
          " | rows / Gram | scikit-learn / Gram | glmnet / Gram |")
    print("|" + "---|" * (len(names) + 5))
    for row in rows:
        t, e = row["median"], row["suboptimality"]
        cells = " | ".join(f"{t[name]:.2f} ({e[name]:.1e})" for name in names)
        gram = t["morvane Gram"]
        tol = f"{row['tols']['morvane rows']:.0e}, {row['tols']['morvane Gram']:.0e}"
        print(f"| {row['shape']} | {tol} | {cells} | {t['morvane rows'] / gram:.1f} | "
              f"{t['scikit-learn'] / gram:.2f} | {t['glmnet'] / gram:.2f} |")
    print_growth(rows)
    if args.json:
        args.json.write_text(json.dumps(rows, indent=1))


def print_growth(rows):
    """How each solver's time grows with n between shapes of the same p."""
    shapes = [tuple(int(v.replace(",", "")) for v in row["shape"].split(" × ")) for row in rows]
    for (a, row_a), (b, row_b) in zip(zip(shapes, rows), zip(shapes[1:], rows[1:])):
        if a[1] != b[1]:
            continue
        growth = ", ".join(f"{name} × {row_b['median'][name] / row_a['median'][name]:.1f}"
                           for name in row_a["median"])
        print(f"\nn × {b[0] / a[0]:g} ({row_a['shape']} to {row_b['shape']}): {growth}")


if __name__ == "__main__":
    main()

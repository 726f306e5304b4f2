#!/usr/bin/python3
"""The same fits through the R package and the Python package, side by side.

Both hosts call the same engine; this measures what each adds around it
(argument handling, conversions, copies, the results' objects) and how the
engine was compiled (the R package builds its own copy of the native sources
with R's toolchain, Python loads the CMake build). Run by hand, not in CI:

    PYTHONPATH=python MORVANE_LIBRARY=build/default/libmorvane.so \\
      MORVANE_PATH_LIBRARY=build/default/libmorvane_path.so \\
      /usr/bin/python3 bench/compare_hosts.py --r-library LIB [--n 20000 --p 2000]

LIB is an R library holding the morvane package (r/check.sh install puts one
in DIR/library). The data (X column-major, n × p doubles, AR(1) columns on
unequal scales) are written once to a temporary folder and read by both hosts
into their own memory, untimed. Timed, for each host in a process of its own:

  one penalty   a fit at one given penalty (lambda = one value / lambdas=[…])
  path          the default path (100 generated penalties, standardised)
  cv            10-fold cross-validation on given fold ids, --threads threads

Each time is the elapsed seconds around the host's public call only, the least
of --repeats runs (after one untimed warm-up call that loads what the host
loads lazily, such as R's Matrix package).
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

HERE = Path(__file__).resolve().parent
N_FOLDS = 10


def write_data(folder: Path, n: int, p: int, seed: int) -> None:
    rng = np.random.default_rng(seed)
    X = np.empty((n, p), order="F")
    X[:, 0] = rng.standard_normal(n)
    for j in range(1, p):
        X[:, j] = 0.6 * X[:, j - 1] + 0.8 * rng.standard_normal(n)
    X *= np.linspace(0.5, 4.0, p)
    X += np.arange(p) / p
    beta = np.zeros(p)
    beta[: min(p, 20)] = rng.uniform(-2, 2, min(p, 20))
    y = X @ beta + rng.standard_normal(n) + 3.0
    folds = (np.arange(n) % N_FOLDS).astype(np.int32)
    rng.shuffle(folds)
    X.ravel(order="F").tofile(folder / "X.f64")
    y.tofile(folder / "y.f64")
    folds.tofile(folder / "folds.i32")  # 0 … K−1
    (folder / "meta.txt").write_text(f"{n} {p}\n")


def python_calls(morvane):
    """fit_path and cv_path, or their names before ABI 1 (lasso_path, cv_lasso)."""
    names = ("fit_path", "cv_path") if "fit_path" in dir(morvane) else ("lasso_path", "cv_lasso")
    return tuple(getattr(morvane, name) for name in names)


def python_side(folder: Path, repeats: int, threads: int, penalty: float) -> dict:
    import morvane

    n, p = map(int, (folder / "meta.txt").read_text().split())
    X = np.fromfile(folder / "X.f64").reshape((n, p), order="F")
    y = np.fromfile(folder / "y.f64")
    folds = np.fromfile(folder / "folds.i32", dtype=np.int32)
    fit_path, cv_path = python_calls(morvane)
    calls = {
        "one penalty": lambda: fit_path(X, y, lambdas=[penalty]),
        "path": lambda: fit_path(X, y),
        "cv": lambda: cv_path(X, y, fold_ids=folds, n_threads=threads),
    }
    out = {}
    for name, call in calls.items():
        call()
        times = []
        for _ in range(repeats):
            start = time.perf_counter()
            call()
            times.append(time.perf_counter() - start)
        out[name] = min(times)
    return out


def run_r(folder: Path, repeats: int, threads: int, penalty: float, library: str) -> dict:
    env = dict(os.environ, R_LIBS=library)
    subprocess.run(["Rscript", str(HERE / "compare_hosts.R"), str(folder), str(repeats),
                    str(threads), repr(penalty)], env=env, check=True)
    return json.loads((folder / "r.json").read_text())


def run_python(folder: Path, repeats: int, threads: int, penalty: float) -> dict:
    subprocess.run([sys.executable, __file__, "--python-side", str(folder), "--repeats",
                    str(repeats), "--threads", str(threads), "--penalty", repr(penalty)],
                   check=True)
    return json.loads((folder / "python.json").read_text())


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--n", type=int, default=20000)
    parser.add_argument("--p", type=int, default=2000)
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--threads", type=int, default=8)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--r-library", help="R library holding the morvane package")
    parser.add_argument("--python-side", metavar="DIR", help=argparse.SUPPRESS)
    parser.add_argument("--penalty", type=float, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.python_side:
        folder = Path(args.python_side)
        result = python_side(folder, args.repeats, args.threads, args.penalty)
        (folder / "python.json").write_text(json.dumps(result))
        return
    if not args.r_library:
        parser.error("--r-library is required")
    with tempfile.TemporaryDirectory() as tmp:
        folder = Path(tmp)
        write_data(folder, args.n, args.p, args.seed)
        # One penalty a tenth of the way down the default grid.
        import morvane
        X = np.fromfile(folder / "X.f64").reshape((args.n, args.p), order="F")
        y = np.fromfile(folder / "y.f64")
        penalty = float(python_calls(morvane)[0](X, y, n_lambdas=10).lambdas[1])
        del X, y
        python = run_python(folder, args.repeats, args.threads, penalty)
        r = run_r(folder, args.repeats, args.threads, penalty, args.r_library)
    size = args.n * args.p * 8 / 1e6
    print(f"X: {args.n} × {args.p} doubles ({size:.0f} MB); CV on {args.threads} threads; "
          f"least of {args.repeats} runs")
    print()
    print("| call | Python (s) | R (s) | R / Python |")
    print("|---|---|---|---|")
    for name in python:
        print(f"| {name} | {python[name]:.3f} | {r[name]:.3f} | {r[name] / python[name]:.2f} |")


if __name__ == "__main__":
    main()

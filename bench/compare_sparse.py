#!/usr/bin/python3
"""Sparse X: morvane against glmnet (a dgCMatrix) and scikit-learn (CSC).

In one run, for each case, draws a sparse design (counts and indicators, as
bag-of-words and one-hot data are, each column with its own density around
the case's), fits the same grid (the case's: 50 penalties from λ_max down to
0.05·λ_max, or glmnet's 100 down to 0.01·λ_max) with glmnet given the dgCMatrix (R, in a process of
its own), scikit-learn's Lasso given the CSC matrix (warm-started along the
grid) and morvane given the CSC matrix, and, where the dense matrix stays
under --dense-limit bytes, morvane on the same matrix stored dense. Prints a
Markdown table of the times, the ratios, each one's largest relative
objective suboptimality over the grid, and the memory.

    PYTHONPATH=python MORVANE_LIBRARY=BUILD/libmorvane.so \\
      MORVANE_PATH_LIBRARY=BUILD/libmorvane_path.so \\
      /usr/bin/python3 bench/compare_sparse.py --build BUILD [--cases a,b]

The objective, the same for all:
    P(β₀, β) = (1/(2n))·Σ(y − β₀ − Xβ)² + λ·Σ|β_j|
on the raw columns with an intercept (standardize = FALSE for glmnet and
morvane; scikit-learn's Lasso centres sparse X implicitly). The
suboptimality (P − P*)/P* is against P*, the smallest objective of every fit
made, a tight morvane fit (a certified duality gap of 1e-9) among them.
Each solver runs at its default tolerance, morvane also at --ladder, so that
it can be timed at each peer's accuracy.

Timing: elapsed seconds around the fitting call only, each solver in a
process of its own, one run each (the machine is shared: compare the
figures of one run side by side). Every solver runs on one thread.

Memory: for morvane, bench/morvane_path_memory on the case's CSC files
mapped read-only: its peak heap beyond X, and beyond X and the working set's
dense copy (as multiples of the size of X's three arrays); for glmnet and
scikit-learn, the peak resident set their fit added.
"""
import argparse
import dataclasses
import json
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

HERE = Path(__file__).resolve().parent
N_LAMBDAS = 50
LAMBDA_MIN_RATIO = 0.05
TIGHT_TOL = 1e-9
SINGLE_THREAD = {"OMP_NUM_THREADS": "1", "OPENBLAS_NUM_THREADS": "1"}


@dataclasses.dataclass(frozen=True)
class Case:
    name: str
    n: int
    p: int
    density: float
    n_lambdas: int = N_LAMBDAS
    lambda_min_ratio: float = LAMBDA_MIN_RATIO
    signal: float = 1.0   # scale of the 30 true coefficients (the noise's is 1)


CASES = {
    "10k-50k-1%": Case("n = 10,000, p = 50,000, 1%", 10_000, 50_000, 0.01),
    "20k-100k-0.2%": Case("n = 20,000, p = 100,000, 0.2%", 20_000, 100_000, 0.002),
    "100k-50k-0.1%": Case("n = 100,000, p = 50,000, 0.1%", 100_000, 50_000, 0.001),
    "50k-500k-0.1%": Case("n = 50,000, p = 500,000, 0.1%", 50_000, 500_000, 0.001),
    "10k-20k-1%": Case("n = 10,000, p = 20,000, 1% (dense fits)", 10_000, 20_000, 0.01),
    # glmnet's own grid for n < p (100 penalties down to 0.01·λ_max) on a
    # weak signal: thousands of columns enter, and the working set with them.
    "10k-50k-1%-long": Case("n = 10,000, p = 50,000, 1%, 100 penalties to 0.01·λ_max, "
                            "weak signal", 10_000, 50_000, 0.01, 100, 0.01, 0.2),
}
# A quick run of the script itself, not in the default list.
SMOKE = {"smoke": Case("n = 2,000, p = 5,000, 1%", 2_000, 5_000, 0.01)}


def draw(case, seed=7):
    """A CSC design: column j's density is the case's times a log-uniform
    factor in [1/3, 3]; a third of the columns indicators (1), the rest
    counts (1 + Poisson(1)); y from 30 of the columns plus noise."""
    import scipy.sparse as sp
    rng = np.random.default_rng(seed)
    n, p = case.n, case.p
    share = np.minimum(case.density * np.exp(rng.uniform(np.log(1 / 3), np.log(3), size=p)), 0.5)
    counts = rng.binomial(n, share)
    indptr = np.zeros(p + 1, dtype=np.int64)
    np.cumsum(counts, out=indptr[1:])
    rows = np.empty(indptr[-1], dtype=np.int32)
    for j in range(p):
        rows[indptr[j]:indptr[j + 1]] = np.sort(rng.choice(n, size=counts[j], replace=False))
    values = np.ones(indptr[-1])
    counted = np.repeat(np.arange(p) % 3 != 0, counts)
    values[counted] += rng.poisson(1.0, size=int(counted.sum()))
    X = sp.csc_matrix((values, rows, indptr), shape=(n, p))
    truth = np.zeros(p)
    chosen = rng.choice(p, size=30, replace=False)
    truth[chosen] = case.signal * rng.choice([-1.0, 1.0], size=30) * rng.uniform(0.5, 2.0, size=30)
    y = X @ truth + rng.normal(size=n)
    return X, y


def penalty_grid(case, X, y):
    n = X.shape[0]
    centred = y - y.mean()
    lambda_max = np.abs(X.T @ centred).max() / n   # X^T(y − ȳ) = X_c^T(y − ȳ)
    return lambda_max * np.geomspace(1.0, case.lambda_min_ratio, case.n_lambdas)


def write_case(folder, X, y, lambdas):
    X.indptr.astype(np.int64).tofile(folder / "col_start.i64")
    X.indices.astype(np.int32).tofile(folder / "row_index.i32")
    X.data.astype(np.float64).tofile(folder / "value.f64")
    y.tofile(folder / "y.f64")
    lambdas.tofile(folder / "lambdas.f64")
    (folder / "meta.txt").write_text(f"{X.shape[0]} {X.shape[1]} {X.nnz}\n")


def read_case(folder):
    import scipy.sparse as sp
    n, p, nnz = (int(v) for v in (folder / "meta.txt").read_text().split())
    X = sp.csc_matrix((np.fromfile(folder / "value.f64"), np.fromfile(folder / "row_index.i32", np.int32),
                       np.fromfile(folder / "col_start.i64", np.int64)), shape=(n, p))
    return X, np.fromfile(folder / "y.f64"), np.fromfile(folder / "lambdas.f64")


def objectives(X, y, lambdas, intercept, coef):
    """P at each penalty of a path (coef: p × k, dense or sparse)."""
    n = X.shape[0]
    fitted = X @ coef
    fitted = fitted.toarray() if hasattr(fitted, "toarray") else np.asarray(fitted)
    residual = y[:, None] - intercept[None, :] - fitted
    l1 = np.asarray(abs(coef).sum(axis=0)).ravel()
    return (residual ** 2).sum(axis=0) / (2 * n) + lambdas * l1


def rss_kib(field):
    for line in Path("/proc/self/status").read_text().splitlines():
        if line.startswith(field + ":"):
            return int(line.split()[1])
    return -1


def peak_rss(call):
    """(result, seconds, bytes the call added to the peak resident set)."""
    before = rss_kib("VmRSS")
    try:
        Path("/proc/self/clear_refs").write_text("5")
        reset = True
    except OSError:
        reset = False
    start = time.perf_counter()
    result = call()
    seconds = time.perf_counter() - start
    return result, seconds, (rss_kib("VmHWM") - before) * 1024 if reset else None


# ---- Workers: one solver in a process of its own ----

def sklearn_worker(folder, out):
    import warnings
    from sklearn.exceptions import ConvergenceWarning
    from sklearn.linear_model import Lasso
    X, y, lambdas = read_case(folder)

    def fit():
        model = Lasso(alpha=lambdas[0], warm_start=True, max_iter=100_000)
        intercept, coef = [], []
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", ConvergenceWarning)
            for lam in lambdas:
                model.set_params(alpha=lam)
                model.fit(X, y)
                intercept.append(model.intercept_)
                coef.append(model.sparse_coef_)
        return np.array(intercept), coef

    (intercept, coef), seconds, rss = peak_rss(fit)
    import scipy.sparse as sp
    np.save(out / "sklearn_a0.npy", intercept)
    sp.save_npz(out / "sklearn_coef.npz", sp.vstack(coef).T.tocsc())
    return {"seconds": seconds, "rss_bytes": rss}


def morvane_worker(folder, out, tol, dense):
    import morvane
    X, y, lambdas = read_case(folder)
    if dense:
        X = X.toarray(order="F")
    path, seconds, rss = peak_rss(lambda: morvane.fit_path(
        X, y, lambdas=lambdas, standardize=False, tol=tol, early_stop=False))
    tag = f"morvane_{'dense' if dense else 'sparse'}_{tol:g}"
    np.save(out / f"{tag}_a0.npy", path.intercept)
    np.save(out / f"{tag}_coef.npy", path.coef)
    return {"seconds": seconds, "rss_bytes": rss, "sweeps": int(path.sweeps.sum()),
            "largest_df": int(path.df.max())}


def run_worker(args, *worker):
    env = dict(os.environ, **SINGLE_THREAD)
    for name in ("OPENBLAS_CORETYPE", "OPENBLAS_L2_SIZE"):
        env.pop(name, None)
    done = subprocess.run([sys.executable, __file__, "--worker", *map(str, worker)], env=env,
                          check=True, stdout=subprocess.PIPE, text=True)
    return json.loads(done.stdout.splitlines()[-1])


def run_glmnet(folder, out):
    done = subprocess.run(["Rscript", str(HERE / "compare_sparse.R"), str(folder), "1e-7", str(out)],
                          check=True, stdout=subprocess.PIPE, text=True,
                          env=dict(os.environ, **SINGLE_THREAD))
    return json.loads(done.stdout.splitlines()[-1])


def run_memory(build, folder):
    done = subprocess.run([str(Path(build) / "bench" / "morvane_path_memory"), "--data", str(folder),
                           "--cv", "0"], check=True, stdout=subprocess.PIPE, text=True)
    return json.loads(done.stdout)["path"]


# ---- One case ----

def bench_case(key, case, args):
    import scipy.sparse as sp
    X, y = draw(case)
    lambdas = penalty_grid(case, X, y)
    x_bytes = X.data.nbytes + X.indices.nbytes + (X.shape[1] + 1) * 8
    row = {"case": case.name, "nnz": X.nnz, "x_bytes": x_bytes}
    with tempfile.TemporaryDirectory(prefix="morvane-sparse-") as tmp:
        folder = Path(tmp)
        write_case(folder, X, y, lambdas)
        del X
        runs = {}
        runs["glmnet"] = run_glmnet(folder, folder)
        if "scikit-learn" in args.peers:
            runs["scikit-learn"] = run_worker(args, "sklearn", folder, folder)
        for tol in (1e-4, *args.ladder, *((TIGHT_TOL,) if args.tight else ())):
            runs[f"morvane {tol:g}"] = run_worker(args, "morvane", folder, folder, tol, 0)
        dense_bytes = case.n * case.p * 8
        if dense_bytes <= args.dense_limit:
            runs["morvane dense 1e-4"] = run_worker(args, "morvane", folder, folder, 1e-4, 1)
        row["memory"] = run_memory(args.build, folder)

        X, y, lambdas = read_case(folder)
        value = {}
        rows = np.fromfile(folder / "glmnet_rows.i32", np.int32)
        cols = np.fromfile(folder / "glmnet_cols.i32", np.int32)
        glmnet_coef = sp.csc_matrix((np.fromfile(folder / "glmnet_values.f64"), (rows, cols)),
                                    shape=(case.p, len(lambdas)))
        value["glmnet"] = objectives(X, y, lambdas, np.fromfile(folder / "glmnet_a0.f64"),
                                     glmnet_coef)
        if "scikit-learn" in runs:
            value["scikit-learn"] = objectives(X, y, lambdas, np.load(folder / "sklearn_a0.npy"),
                                               sp.load_npz(folder / "sklearn_coef.npz"))
        for name in runs:
            if name.startswith("morvane"):
                tol = float(name.split()[-1])
                tag = f"morvane_{'dense' if 'dense' in name else 'sparse'}_{tol:g}"
                value[name] = objectives(X, y, lambdas, np.load(folder / f"{tag}_a0.npy"),
                                         sp.csc_matrix(np.load(folder / f"{tag}_coef.npy")))
    best = np.minimum.reduce(list(value.values()))
    for name, run in runs.items():
        run["suboptimality"] = float(np.max((value[name] - best) / best))
    row["runs"] = runs
    return row


def fmt(seconds):
    return f"{seconds:.3g}"


# Suboptimalities below this are the objective's own rounding (n terms
# summed in binary64): they count as equal.
ROUNDING = 1e-12


def at_accuracy(runs, peer):
    """The fastest morvane run on sparse X at least as accurate as `peer`."""
    target = max(runs[peer]["suboptimality"], ROUNDING)
    fits = [run for name, run in runs.items()
            if name.startswith("morvane") and "dense" not in name
            and run["suboptimality"] <= target]
    return min(fits, key=lambda run: run["seconds"]) if fits else None


def report(rows):
    print("| case | nnz (X) | glmnet s (subopt.) | scikit-learn s (subopt.) | morvane 1e-4 s "
          "(subopt.) | morvane at glmnet's accuracy: s, ratio | at scikit-learn's: s, ratio | "
          "dense morvane s, sparse speed-up | morvane heap beyond X / beyond X and W | "
          "working set | glmnet, scikit-learn peak RSS / X |")
    print("|---" * 11 + "|")
    for row in rows:
        runs, x = row["runs"], row["x_bytes"]
        g, s, m = runs["glmnet"], runs.get("scikit-learn"), runs["morvane 0.0001"]
        cells = [row["case"], f"{row['nnz']:,} ({x / 1e6:.0f} MB)",
                 f"{fmt(g['seconds'])} ({g['suboptimality']:.1e})",
                 "not run" if s is None else f"{fmt(s['seconds'])} ({s['suboptimality']:.1e})",
                 f"{fmt(m['seconds'])} ({m['suboptimality']:.1e})"]
        for peer in ("glmnet", "scikit-learn"):
            if peer not in runs:
                cells.append("—")
                continue
            match = at_accuracy(runs, peer)
            cells.append("none as accurate" if match is None else
                         f"{fmt(match['seconds'])}, {match['seconds'] / runs[peer]['seconds']:.2g}×")
        dense = runs.get("morvane dense 1e-4")
        cells.append("—" if dense is None else
                     f"{fmt(dense['seconds'])}, {dense['seconds'] / m['seconds']:.1f}×")
        memory = row["memory"]
        cells.append(f"{memory['heap_over_x']:.2f}× / {memory['beyond_working_set_over_x']:.2f}×")
        cells.append(f"{memory['working_set_bytes'] / 1e6:.0f} MB (largest df {m['largest_df']})")
        rss = [None if run is None else run["rss_bytes"] for run in (g, s)]
        cells.append(" / ".join("—" if r is None else f"{r / x:.2f}×" for r in rss))
        print("| " + " | ".join(cells) + " |")


def main(argv):
    if argv and argv[0] == "--worker":
        kind, folder, out, *rest = argv[1:]
        folder, out = Path(folder), Path(out)
        if kind == "sklearn":
            result = sklearn_worker(folder, out)
        else:
            result = morvane_worker(folder, out, float(rest[0]), rest[1] == "1")
        print(json.dumps(result))
        return
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True, help="a build with -DMORVANE_BENCH=ON")
    parser.add_argument("--cases", default=",".join(CASES), help="comma-separated case keys")
    parser.add_argument("--ladder", default="3e-4,1e-3,1e-2",
                        type=lambda text: tuple(float(v) for v in text.split(",") if v),
                        help="morvane's looser tolerances, timed too")
    parser.add_argument("--dense-limit", type=float, default=2e9,
                        help="largest dense X (bytes) fitted for the dense comparison")
    parser.add_argument("--tight", type=int, default=1,
                        help="0: no tight morvane fit (P* is then the best of the others)")
    parser.add_argument("--peers", default="glmnet,scikit-learn",
                        help="glmnet, or glmnet,scikit-learn (scikit-learn takes the longest)")
    parser.add_argument("--json", help="also write the rows here")
    args = parser.parse_args(argv)
    rows = []
    for key in args.cases.split(","):
        rows.append(bench_case(key, {**CASES, **SMOKE}[key], args))
        print(f"done {key}: " + json.dumps(rows[-1]), file=sys.stderr, flush=True)
    if args.json:
        Path(args.json).write_text(json.dumps(rows, indent=1))
    report(rows)


if __name__ == "__main__":
    main(sys.argv[1:])

#!/usr/bin/python3
"""Per-sweep cost of morvane against scikit-learn's coordinate descent.

Runs in one process, on the same arrays and the same warm start, morvane's
exported lasso and Wlasso (through ctypes) and scikit-learn's
enet_coordinate_descent (OpenBLAS, one thread), alternating the two so that
the machine's noise hits both alike, and prints ns per element of X per sweep
and the ratios. With --bench it first runs the Google Benchmark program for the
plain sweep, the fast sweep and a streaming read of X on the same shapes.

    OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 \\
      env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE /usr/bin/python3 \\
      bench/compare_sklearn.py --lib build/bench/libmorvane.so \\
      --bench build/bench/bench/morvane_bench

scikit-learn's sweep on Wlasso's problem is its unweighted sweep on the rows
scaled by sqrt(w), which has the same solution when every penalty is equal
(it has no per-coefficient penalties). Its per-sweep time is the difference
between runs of 1 and 1 + SWEEPS sweeps, which cancels its set-up and its
final duality-gap check.
"""
import argparse
import ctypes
import json
import subprocess
import sys
import time
import warnings

import numpy as np
import threadpoolctl
from sklearn.linear_model._cd_fast import enet_coordinate_descent

# The shapes of the Google Benchmark program: X of 256 KiB (in cache) and of
# 64 MiB (from memory).
SHAPES = [("in_cache/tall", 2048, 16), ("in_cache/wide", 64, 512),
          ("memory/tall", 262144, 32), ("memory/wide", 512, 16384)]
SWEEPS = 8
ROUNDS = 7

dbl_p = ctypes.POINTER(ctypes.c_double)
int_p = ctypes.POINTER(ctypes.c_int)


def load(path):
    lib = ctypes.CDLL(path)
    lib.lasso.argtypes = [dbl_p, dbl_p, ctypes.c_void_p, dbl_p, int_p, int_p, dbl_p, int_p, dbl_p]
    lib.Wlasso.argtypes = [dbl_p, dbl_p, dbl_p, ctypes.c_void_p, dbl_p, int_p, int_p, dbl_p, int_p,
                           dbl_p]
    lib.lasso.restype = lib.Wlasso.restype = None
    return lib


def ptr(a):
    return a.ctypes.data_as(dbl_p)


class Fit:
    """One problem for one solver: data, penalty and the state of the fit."""

    def __init__(self, lib, weighted, X, y, w):
        self.lib, self.weighted = lib, weighted
        self.X, self.y, self.w = X, y, w
        self.n, self.p = X.shape
        self.beta = np.zeros(self.p)
        self.r = y.copy()
        self.penalty = 0.0

    def sweeps(self, count, tol=-1.0):
        n, p, m = ctypes.c_int(self.n), ctypes.c_int(self.p), ctypes.c_int(count)
        tol = ctypes.c_double(tol)
        if self.weighted:
            lam = np.full(self.p, self.penalty)
            self.lib.Wlasso(ptr(self.w), ptr(self.r), ptr(self.X), None, ptr(self.beta), p, n,
                            ptr(lam), m, tol)
        else:
            lam = ctypes.c_double(self.penalty)
            self.lib.lasso(ptr(self.r), ptr(self.X), None, ptr(self.beta), p, n, lam, m, tol)

    def active(self):
        return int(np.count_nonzero(self.beta))


def problem(n, p, seed):
    rng = np.random.default_rng(seed)
    X = rng.uniform(-1, 1, (n, p))
    X -= X.mean(axis=0)
    X /= np.sqrt((X * X).mean(axis=0))
    X = np.asfortranarray(X)
    truth = np.zeros(p)
    truth[rng.integers(0, p, max(1, p // 8))] = rng.uniform(-4, 4, max(1, p // 8))
    y = X @ truth + rng.uniform(-0.5, 0.5, n)
    w = 0.25 + rng.uniform(0, 1, n)
    return X, y, w


def warm_start(fit, fill):
    """Sparse: down a path of penalties to the last solution with at most p/10
    coefficients active. Dense: no penalty, 30 sweeps."""
    if fill == "dense":
        fit.sweeps(30)
        return
    scale = fit.w if fit.weighted else np.full(fit.n, 1.0 / fit.n)
    top = np.max(np.abs(fit.X.T @ (scale * fit.y)))
    f, best = 0.8, None
    while True:
        fit.penalty = f * top
        fit.sweeps(200, 1e-7)
        if fit.active() > fit.p // 10 and best is not None:
            break
        best = (fit.penalty, fit.beta.copy(), fit.r.copy())
        f *= 0.7
    fit.penalty, fit.beta, fit.r = best


def sklearn_runner(fit):
    """A function timing scikit-learn's sweeps from fit's warm start."""
    if fit.weighted:
        root = np.sqrt(fit.w)
        X = np.asfortranarray(fit.X * root[:, None])
        y = fit.y * root
        alpha = fit.penalty
    else:
        X, y, alpha = fit.X, fit.y, fit.penalty * fit.n
    rng = np.random.RandomState(0)
    start = fit.beta.copy()

    def run(count):
        beta = start.copy()
        t = time.perf_counter()
        enet_coordinate_descent(beta, alpha, 0.0, X, y, count, 0.0, rng, 0, 0)
        return time.perf_counter() - t

    return lambda: (run(1 + SWEEPS), run(1))


def morvane_runner(fit):
    start_beta, start_r = fit.beta.copy(), fit.r.copy()

    def run():
        fit.beta[:], fit.r[:] = start_beta, start_r
        t = time.perf_counter()
        fit.sweeps(SWEEPS)
        return (time.perf_counter() - t) / SWEEPS

    return run


def stream_runner(X):
    """One streaming read of X: numpy's vectorised sum of all its elements."""
    flat = X.reshape(-1, order="F")

    def run():
        t = time.perf_counter()
        flat.sum()
        return time.perf_counter() - t

    return run


def side_by_side(fit):
    """ns per element of X of a stream read, a morvane sweep and a scikit-learn
    sweep: the least time of ROUNDS alternating runs of each, the estimate
    least disturbed by other work on the machine."""
    stream, mine, theirs = stream_runner(fit.X), morvane_runner(fit), sklearn_runner(fit)
    streams, ours, long_runs, short_runs = [], [], [], []
    for _ in range(ROUNDS):
        streams.append(stream())
        ours.append(mine())
        long_run, short_run = theirs()
        long_runs.append(long_run)
        short_runs.append(short_run)
    sklearn = (min(long_runs) - min(short_runs)) / SWEEPS
    return [t * 1e9 / (fit.n * fit.p) for t in (min(streams), min(ours), sklearn)]


def google_benchmark(program):
    """Medians of ns per element from the Google Benchmark program."""
    out = subprocess.run([program, "--benchmark_format=json", "--benchmark_repetitions=5",
                          "--benchmark_enable_random_interleaving=true",
                          "--benchmark_report_aggregates_only=true", "--benchmark_min_time=0.2"],
                         check=True, capture_output=True, text=True).stdout
    medians = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("aggregate_name") == "median":
            medians[b["run_name"]] = b["ns_per_element"] * 1e9
    return medians


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--lib", required=True, help="path of libmorvane.so")
    parser.add_argument("--bench", help="path of the morvane_bench program")
    args = parser.parse_args()
    lib = load(args.lib)
    # scikit-learn warns that tol = 0 never converges and that alpha = 0 is
    # discouraged: both are what this measurement asks for.
    warnings.filterwarnings("ignore", module="sklearn")
    warnings.filterwarnings("ignore", category=UserWarning)

    with threadpoolctl.threadpool_limits(limits=1):
        blas = [i for i in threadpoolctl.threadpool_info() if i["user_api"] == "blas"]
        for info in blas:
            print(f"# BLAS: {info['internal_api']} {info.get('version')} "
                  f"kernel {info.get('architecture')}, {info['num_threads']} thread(s)")
        gb = google_benchmark(args.bench) if args.bench else {}
        print("| solver | shape | fill | active | stream | chain | plain | fast | fast/stream | "
              "plain/fast | py stream | morvane | scikit-learn | morvane/py stream | "
              "sklearn/morvane |")
        print("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|")
        for name, n, p in SHAPES:
            X, y, w = problem(n, p, n + p)
            for solver in ("lasso", "Wlasso"):
                for fill in ("sparse", "dense"):
                    fit = Fit(lib, solver == "Wlasso", X, y, w)
                    warm_start(fit, fill)
                    stream, ours, theirs = side_by_side(fit)
                    cells = [solver, name, fill, f"{fit.active()}/{p}"]
                    if gb:
                        g_stream, chain = gb[f"stream/{name}"], gb[f"chain/{name}"]
                        plain = gb[f"{solver}/plain/{name}/{fill}"]
                        fast = gb[f"{solver}/fast/{name}/{fill}"]
                        cells += [f"{g_stream:.2f}", f"{chain:.2f}", f"{plain:.2f}", f"{fast:.2f}",
                                  f"**{fast / g_stream:.2f}**", f"**{plain / fast:.2f}**"]
                    else:
                        cells += [""] * 6
                    cells += [f"{stream:.2f}", f"{ours:.2f}", f"{theirs:.2f}",
                              f"{ours / stream:.2f}", f"**{theirs / ours:.2f}**"]
                    print("| " + " | ".join(cells) + " |", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())

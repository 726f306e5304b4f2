#!/usr/bin/python3
"""Many responses on one X: fit_paths on all cores against loops of single fits.

In one run, on one X (n × p) and Y (n × q), times
  (1) morvane.fit_paths(X, Y): the q paths in one engine call, on every CPU
      this process may use (os.sched_getaffinity), one path per thread;
  (2) a Python loop of morvane.fit_path(X, Y[:, r], n_threads=1) over the
      first --loop responses;
  (3) a loop of glmnet(x, Y[, r]) over the same first --loop responses, in R
      on one thread (bench/compare_responses.R, a process of its own);
and prints a Markdown table of the seconds per response of each and their
ratios. The loops run on a subset: their seconds per response are the
subset's time over its size, and the table's extrapolation to q responses is
that times q (every response is drawn alike, so their fits cost alike).
Then fit_paths runs again on the first --scaling-responses responses at each
of the --scaling thread counts: how its speed-up grows with its threads.

    PYTHONPATH=python MORVANE_LIBRARY=build/default/libmorvane.so.0 \\
      MORVANE_PATH_LIBRARY=build/default/libmorvane_path.so.1 \\
      /usr/bin/python3 bench/compare_responses.py [--n 500 --p 5000 --q 2000 --loop 400]

--smoke runs a small case in seconds (the script's own check, no figure is
meaningful). All three use the defaults of a gaussian path (100 penalties
from λ_max to 0.01·λ_max when n < p, standardised columns, an intercept,
glmnet's early stop); morvane at its tol 1e-4 (a certified duality gap),
glmnet at its thresh 1e-7; fit_paths also at the looser tolerances of
--ladder, so that it is timed at glmnet's accuracy too (the fastest of its
runs whose largest suboptimality, below, is at most glmnet's).

The data (seed --seed): X's columns AR(1) with corr(x_j, x_k) = 0.5^|j−k| on
scales 10^U(−1,1) with offsets; response r is 5 columns of its own, chosen at
random, with coefficients ±U(0.5, 1.5) on the unit-variance latent columns,
plus N(0, 1) noise.

Accuracy, on the loops' responses: the fits of fit_paths and of glmnet at
their shared penalties (the same index on both grids, the penalties equal to
1e-9 relative; the two grids are built alike from λ_max), as
  coefficients   max over the fits of max_j |β_morvane,j − β_glmnet,j|·s_j over
                 max_j |β_glmnet,j|·s_j (the standardised coefficients; s_j
                 the column's standard deviation, 1/n; fits where glmnet has
                 a non-zero), and its median;
  objective      max |P_morvane − P_glmnet| / P_glmnet, with
                 P = (1/(2n))·Σ(y − β₀ − Xβ)² + λ·Σ s_j·|β_j| (the
                 standardised problem both solve);
  suboptimality  each one's max (P − P*)/P*, P* the lowest of the two and of
                 an untimed tight morvane fit (tol 1e-9);
and the Python loop's paths against fit_paths' (the engine promises the same
bits).

Timing: elapsed seconds around the calls only (fit_paths: the one call; the
loops: the whole loop), one run each, in order (1), (2), (3); the machine's
load average is printed before and after, and the cores each run actually
had (its CPU seconds over its elapsed seconds): on a shared machine that, not
the CPU count, bounds fit_paths' speed-up; compare the figures of one run
side by side.
"""
import argparse
import json
import os
import resource
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

HERE = Path(__file__).resolve().parent
TRUE_COLUMNS = 5
RHO = 0.5
TIGHT_TOL = 1e-9        # morvane's reference fits: a certified duality gap
SHARED_PENALTY = 1e-9   # relative difference under which two penalties are the same
SINGLE_THREAD = {"OMP_NUM_THREADS": "1", "OPENBLAS_NUM_THREADS": "1"}
GOAL = 20.0             # the Python loop's time over fit_paths' on all cores, at least
SMOKE = {"n": 60, "p": 200, "q": 12, "loop": 4}


def draw(n, p, q, seed):
    """X (Fortran order, unequal scales, not centred) and Y (n × q, Fortran order)."""
    rng = np.random.default_rng(seed)
    latent = rng.standard_normal((n, p))
    innovation = np.sqrt(1.0 - RHO * RHO)
    for j in range(1, p):
        latent[:, j] = RHO * latent[:, j - 1] + innovation * latent[:, j]
    scale = 10.0 ** rng.uniform(-1.0, 1.0, p)
    X = np.asfortranarray(rng.uniform(-5.0, 5.0, p) * scale + scale * latent)
    Y = np.empty((n, q), order="F")
    for r in range(q):
        support = rng.choice(p, size=TRUE_COLUMNS, replace=False)
        beta = rng.choice([-1.0, 1.0], TRUE_COLUMNS) * rng.uniform(0.5, 1.5, TRUE_COLUMNS)
        Y[:, r] = latent[:, support] @ beta + rng.standard_normal(n)
    return X, Y


def write_data(folder, X, Y):
    """The files bench/compare_responses.R reads: column-major doubles."""
    (folder / "meta.txt").write_text(f"{X.shape[0]} {X.shape[1]} {Y.shape[1]}\n")
    X.T.tofile(folder / "X.f64")  # X.T of a Fortran array is C-ordered: column-major bytes
    Y.T.tofile(folder / "Y.f64")


def run_glmnet(folder, m):
    """glmnet's loop over the first m responses: seconds, fits, version and its paths."""
    import scipy.sparse as sp
    done = subprocess.run(["Rscript", str(HERE / "compare_responses.R"), str(folder), str(m)],
                          check=True, stdout=subprocess.PIPE, text=True,
                          env=dict(os.environ, **SINGLE_THREAD))
    lines = dict(line.split(" ", 1) for line in done.stdout.splitlines() if " " in line)
    seconds, _, cpu, _, fits = lines["seconds"].split()
    p = int((folder / "meta.txt").read_text().split()[1])
    counts = np.fromfile(folder / "glmnet_nfits.i32", np.int32)
    coef = sp.csc_matrix((np.fromfile(folder / "glmnet_value.f64"),
                          (np.fromfile(folder / "glmnet_var.i32", np.int32),
                           np.fromfile(folder / "glmnet_fit.i32", np.int32))),
                         shape=(p, int(counts.sum())))
    lambdas, a0 = np.fromfile(folder / "glmnet_lambda.f64"), np.fromfile(folder / "glmnet_a0.f64")
    ends = np.cumsum(counts)
    paths = [(lambdas[e - c:e], a0[e - c:e], coef[:, e - c:e]) for c, e in zip(counts, ends)]
    return {"seconds": float(seconds), "cpu": float(cpu), "fits": int(fits),
            "version": lines["version"].strip(), "paths": paths}


def objective(X, scale, y, lambdas, intercept, coef):
    """P of each fit of a path (coef: sparse p × k), on the raw columns."""
    fitted = np.asarray((coef.T @ X.T).T)
    residual = y[:, None] - intercept[None, :] - fitted
    penalty = np.asarray(abs(coef).T @ scale).ravel()
    return (residual ** 2).sum(axis=0) / (2 * X.shape[0]) + lambdas * penalty


def accuracy(X, Y, ours, theirs, tight, ladder):
    """The coefficient and objective differences of our paths and glmnet's at
    their shared penalties, and the suboptimality of each (and of each set of
    paths of `ladder`, by tolerance) against the lowest objective of all."""
    scale = X.std(axis=0)
    worst = {"coef": 0.0, "coef_median": 0.0, "objective": 0.0, "shared": 0, "fits": 0,
             "lower": 0}
    subopt = {"morvane": 0.0, "glmnet": 0.0, **{tol: 0.0 for tol in ladder}}
    coef_gaps = []
    for r, (path, (lambdas, a0, coef), best) in enumerate(zip(ours, theirs, tight)):
        others = [best] + [paths[r] for paths in ladder.values()]
        k = min(len(lambdas), *(len(other.lambdas) for other in [path] + others))
        same = np.ones(k, dtype=bool)
        for other in [path] + others:
            same &= np.abs(other.lambdas[:k] - lambdas[:k]) <= SHARED_PENALTY * lambdas[:k]
        shared = np.flatnonzero(same)
        worst["shared"] += shared.size
        worst["fits"] += max(len(path.lambdas), len(lambdas))
        if shared.size == 0:
            continue
        mine, other = path.sparse_coef[:, shared], coef[:, shared]
        # On the standardised scale (β_j·s_j), over the fit's largest of glmnet's.
        big = np.asarray(abs(other).multiply(scale[:, None]).max(axis=0).todense()).ravel()
        gap = np.asarray(abs(mine - other).multiply(scale[:, None]).max(axis=0).todense()).ravel()
        nonzero = big > 0
        coef_gaps.append(gap[nonzero] / big[nonzero])

        def value(intercept, c):
            return objective(X, scale, Y[:, r], lambdas[shared], intercept[shared], c)

        values = {"morvane": value(path.intercept, mine), "glmnet": value(a0, other),
                  "tight": value(best.intercept, best.sparse_coef[:, shared])}
        for tol, paths in ladder.items():
            values[tol] = value(paths[r].intercept, paths[r].sparse_coef[:, shared])
        lowest = np.minimum.reduce(list(values.values()))
        p_mine, p_other = values["morvane"], values["glmnet"]
        worst["objective"] = max(worst["objective"],
                                 float(np.max(np.abs(p_mine - p_other) / p_other)))
        worst["lower"] += int(np.sum(p_mine < p_other))
        for name in subopt:
            subopt[name] = max(subopt[name], float(np.max((values[name] - lowest) / lowest)))
    if coef_gaps:
        gaps = np.concatenate(coef_gaps)
        worst["coef"], worst["coef_median"] = float(gaps.max()), float(np.median(gaps))
    worst["subopt_morvane"], worst["subopt_glmnet"] = subopt["morvane"], subopt["glmnet"]
    worst["ladder"] = {str(tol): subopt[tol] for tol in ladder}
    return worst


def same_bits(a, b):
    """True when two Paths hold the same penalties, intercepts and non-zeros, bit for bit."""
    x, y = a.sparse_coef, b.sparse_coef
    return all(np.array_equal(u, v) for u, v in
               ((a.lambdas, b.lambdas), (a.intercept, b.intercept), (x.indptr, y.indptr),
                (x.indices, y.indices), (x.data, y.data)))


def scaling(morvane, X, Y, counts):
    """fit_paths on Y at each thread count: (threads, elapsed, CPU seconds)."""
    rows = []
    for threads in counts:
        start, cpu = time.perf_counter(), cpu_seconds()
        morvane.fit_paths(X, Y, n_threads=threads)
        rows.append((threads, time.perf_counter() - start, cpu_seconds() - cpu))
        print(f"  fit_paths on {Y.shape[1]} responses, {threads} threads: {rows[-1][1]:.2f} s",
              file=sys.stderr, flush=True)
    return {"responses": Y.shape[1], "rows": rows}


def cpu_seconds():
    """This process's user and system CPU time: over an elapsed time, the
    cores its threads actually had (the machine is shared)."""
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


def loads():
    return "/".join(f"{v:.1f}" for v in os.getloadavg())


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--n", type=int, default=500)
    parser.add_argument("--p", type=int, default=5000)
    parser.add_argument("--q", type=int, default=2000, help="responses fitted by fit_paths")
    parser.add_argument("--loop", type=int, default=400,
                        help="responses (the first ones) fitted by each loop; the default "
                             "takes about a minute per loop at the default size")
    parser.add_argument("--ladder", default="1e-3,3e-3,1e-2",
                        type=lambda text: [float(v) for v in text.split(",") if v],
                        help="looser tolerances at which fit_paths is timed again, for its "
                             "time at glmnet's accuracy")
    parser.add_argument("--scaling", default="1,2,4,8,all",
                        type=lambda text: [v for v in text.split(",") if v],
                        help="thread counts (all: every CPU) at which fit_paths is timed again "
                             "on the first --scaling-responses responses; empty: none")
    parser.add_argument("--scaling-responses", type=int, default=64)
    parser.add_argument("--seed", type=int, default=20270102)
    parser.add_argument("--smoke", action="store_true", help="a small case, in seconds")
    parser.add_argument("--json", type=Path, help="also write the figures here")
    args = parser.parse_args(argv)
    if args.smoke:
        vars(args).update(SMOKE)
    if not 0 < args.loop <= args.q:
        parser.error("--loop must be in 1 … q")
    import morvane

    cpus = len(os.sched_getaffinity(0))
    X, Y = draw(args.n, args.p, args.q, args.seed)
    m = args.loop
    figures = {"n": args.n, "p": args.p, "q": args.q, "loop": m, "cpus": cpus,
               "load_before": loads()}
    print(f"X: {args.n} × {args.p}, {args.q} responses; {cpus} CPUs; load {loads()}",
          file=sys.stderr, flush=True)

    start, cpu = time.perf_counter(), cpu_seconds()
    paths = morvane.fit_paths(X, Y)
    figures["fit_paths"] = time.perf_counter() - start
    figures["fit_paths_cpu"] = cpu_seconds() - cpu
    print(f"  fit_paths: {figures['fit_paths']:.2f} s", file=sys.stderr, flush=True)
    # The same at looser tolerances, to time fit_paths at glmnet's accuracy;
    # the loops' responses kept for their suboptimality.
    ladder, figures["ladder"] = {}, {}
    for tol in args.ladder:
        start, cpu = time.perf_counter(), cpu_seconds()
        ladder[tol] = morvane.fit_paths(X, Y, tol=tol)[:m]
        figures["ladder"][str(tol)] = (time.perf_counter() - start, cpu_seconds() - cpu)
        print(f"  fit_paths, tol {tol:g}: {figures['ladder'][str(tol)][0]:.2f} s",
              file=sys.stderr, flush=True)

    start, cpu = time.perf_counter(), cpu_seconds()
    looped = [morvane.fit_path(X, Y[:, r], n_threads=1) for r in range(m)]
    figures["loop_seconds"] = time.perf_counter() - start
    figures["loop_cpu"] = cpu_seconds() - cpu
    print(f"  fit_path loop: {figures['loop_seconds']:.2f} s", file=sys.stderr, flush=True)
    figures["loop_same_bits"] = all(same_bits(a, b) for a, b in zip(paths, looped))
    del looped

    with tempfile.TemporaryDirectory(prefix="compare_responses_") as name:
        folder = Path(name)
        write_data(folder, X, Y)
        glmnet = run_glmnet(folder, m)
    figures["glmnet"], figures["glmnet_version"] = glmnet["seconds"], glmnet["version"]
    figures["glmnet_cpu"] = glmnet["cpu"]
    figures["load_after"] = loads()
    print(f"  glmnet loop: {glmnet['seconds']:.2f} s", file=sys.stderr, flush=True)
    figures["fits"] = {"fit_paths": int(sum(len(path.lambdas) for path in paths[:m])),
                       "glmnet": glmnet["fits"]}
    # Untimed: a tight reference for the loops' responses.
    tight = morvane.fit_paths(X, Y[:, :m], tol=TIGHT_TOL)
    figures["accuracy"] = accuracy(X, Y, paths[:m], glmnet["paths"], tight, ladder)
    del paths, tight, ladder
    figures["scaling"] = scaling(morvane, X, Y[:, :min(args.scaling_responses, args.q)],
                                 [cpus if t == "all" else int(t) for t in args.scaling])
    report(figures)
    if args.json:
        args.json.write_text(json.dumps(figures, indent=1))


def report(f):
    q, m = f["q"], f["loop"]
    per = {"fit_paths": f["fit_paths"] / q, "loop": f["loop_seconds"] / m,
           "glmnet": f["glmnet"] / m}
    a = f["accuracy"]
    print(f"X: {f['n']:,} × {f['p']:,}, gaussian, defaults; fit_paths on all {f['cpus']} CPUs "
          f"({q:,} responses); the loops on one thread over the first {m:,}, extrapolated per "
          f"response; glmnet {f['glmnet_version']}; load average before {f['load_before']}, "
          f"after {f['load_after']}")
    print()
    print("| run | responses timed | seconds | seconds per response | for all "
          f"{q:,} (s) | its time / fit_paths' | largest subopt. | cores had |")
    print("|---|---|---|---|---|---|---|---|")
    rows = [("morvane fit_paths(X, Y), all CPUs, tol 1e-4", q, f["fit_paths"],
             a["subopt_morvane"], f"{f['fit_paths_cpu'] / f['fit_paths']:.2f}"),
            ("Python loop of fit_path(n_threads=1), tol 1e-4", m, f["loop_seconds"],
             a["subopt_morvane"], f"{f['loop_cpu'] / f['loop_seconds']:.2f}"),
            ("R loop of glmnet(), thresh 1e-7", m, f["glmnet"], a["subopt_glmnet"],
             f"{f['glmnet_cpu'] / f['glmnet']:.2f}")]
    rows += [(f"morvane fit_paths(X, Y, tol={tol}), all CPUs", q, seconds, a["ladder"][tol],
              f"{cpu / seconds:.2f}") for tol, (seconds, cpu) in f["ladder"].items()]
    for label, timed, seconds, subopt, cores in rows:
        each = seconds / timed
        extrapolated = "" if timed == q else " (extrapolated)"
        print(f"| {label} | {timed:,} | {seconds:.2f} | {each:.4f} | {each * q:.1f}{extrapolated} "
              f"| **{each / per['fit_paths']:.2f}** | {subopt:.1e} | {cores} |")
    print()
    speedup = per["loop"] / per["fit_paths"]
    print(f"Cores had: CPU seconds over elapsed. fit_paths' CPU seconds per response "
          f"{f['fit_paths_cpu'] / q:.4f}, the Python loop's {f['loop_cpu'] / m:.4f}. "
          "Largest subopt.: (P − P*)/P* over the shared penalties of the loops' responses, P* "
          f"the lowest objective of every fit and of a tight morvane fit (tol {TIGHT_TOL:g}).")
    print(f"Python loop / fit_paths: {speedup:.2f}× (goal ≥ {GOAL:g}×: "
          f"{'met' if speedup >= GOAL else 'not met'}); glmnet loop / fit_paths: "
          f"{per['glmnet'] / per['fit_paths']:.2f}×; glmnet loop / Python loop: "
          f"{per['glmnet'] / per['loop']:.2f}×")
    matched = [(seconds, tol) for tol, (seconds, _) in
               [("1e-4", (f["fit_paths"], None))] + list(f["ladder"].items())
               if (a["subopt_morvane"] if tol == "1e-4" else a["ladder"][tol])
               <= a["subopt_glmnet"]]
    if matched:
        seconds, tol = min(matched)
        print(f"At glmnet's accuracy (the fastest fit_paths at least as close to P*): tol {tol}, "
              f"{seconds / q:.4f} s per response; glmnet loop / it: "
              f"{per['glmnet'] / (seconds / q):.2f}×")
    else:
        print("No fit_paths run as accurate as glmnet's.")
    print(f"Fits over the first {m:,} responses: fit_paths {f['fits']['fit_paths']:,}, "
          f"glmnet {f['fits']['glmnet']:,}; shared penalties {a['shared']:,} of {a['fits']:,}")
    print(f"At the shared penalties: max relative coefficient difference {a['coef']:.1e} "
          f"(median {a['coef_median']:.1e}), "
          f"max relative objective difference {a['objective']:.1e} (morvane's lower in "
          f"{a['lower']:,})")
    print(f"The loop's paths and fit_paths' bit for bit: "
          f"{'the same' if f['loop_same_bits'] else 'DIFFERENT'}")
    rows = f["scaling"]["rows"]
    if rows:
        print()
        print(f"fit_paths on the first {f['scaling']['responses']:,} responses by thread count:")
        print()
        print("| threads | seconds | seconds per response | speed-up over 1 thread "
              "| cores had | CPU seconds per response |")
        print("|---|---|---|---|---|---|")
        one = next((seconds for threads, seconds, _ in rows if threads == 1), None)
        count = f["scaling"]["responses"]
        for threads, seconds, cpu in rows:
            speedup = "–" if one is None else f"{one / seconds:.2f}"
            print(f"| {threads} | {seconds:.2f} | {seconds / count:.4f} | {speedup} "
                  f"| {cpu / seconds:.1f} | {cpu / count:.4f} |")


if __name__ == "__main__":
    main()

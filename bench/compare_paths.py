#!/usr/bin/python3
"""Paths and 10-fold cross-validation: morvane against glmnet and scikit-learn.

In one run, for each lasso case (CASES), fits the same 100-penalty grid (λ_max
down to 0.01·λ_max, λ_max computed once here) with glmnet (R, one Rscript
process per case running bench/compare_paths.R), scikit-learn's lasso_path and
morvane, then prints Markdown tables of the times, their ratios, each one's
largest relative objective suboptimality over the grid, the cross-validations
and the memory. The families' and the elastic net's cases (FAMILY_CASES) are
described in their own section below.

    PYTHONPATH=python MORVANE_LIBRARY=BUILD/libmorvane.so \\
      MORVANE_PATH_LIBRARY=BUILD/libmorvane_path.so.0 \\
      /usr/bin/python3 bench/compare_paths.py --build BUILD [--cases KEY ...]

The families' multinomial and Cox cases take several minutes each (morvane's
multinomial path alone about a minute); the others together about ten.

BUILD is a build with -DMORVANE_BENCH=ON (for bench/morvane_path_memory).

The objective, the same for all three:
    P(β₀, β) = (1/(2n))·Σ(y − β₀ − Xβ)² + λ·Σ|β_j|,
on the raw columns (unequal scales, not centred): glmnet and morvane run with
standardize = FALSE and an intercept; scikit-learn, which fits no intercept in
lasso_path, gets X and y centred (inside its timing) and β₀ = ȳ − x̄β. The
suboptimality (P − P*)/P* is against P*, the smaller objective of two tight
fits: glmnet with thresh = 1e-14 and morvane's engine with tol = 1e-12 (a
certified duality gap); their agreement is printed too. Each solver runs at its
default tolerance, and morvane also at a ladder of looser ones, so that it can be
timed at each peer's accuracy.

Timing: elapsed seconds around the fitting call only, in a process of its own
(R started once per case); the least of up to --repeats runs, fewer once the
runs pass --budget seconds. scikit-learn runs with its default precompute on
one thread (OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1, OPENBLAS_CORETYPE and
OPENBLAS_L2_SIZE unset in its process only); glmnet and morvane are
single-threaded except morvane's cross-validation on all cores.

morvane is called through its Python package (morvane.fit_path and
morvane.cv_path) when that has them; otherwise its figures come from the
engine's C ABI through bench/morvane_path_memory, and the tables say so. That
program also measures the engine's peak heap and resident set on X mapped
read-only from the case's file; glmnet's peak resident set is measured in R.
"""
import argparse
import dataclasses
import json
import os
import subprocess
import sys
import tempfile
import time
import warnings
from pathlib import Path

import numpy as np

HERE = Path(__file__).resolve().parent
N_LAMBDAS = 100
LAMBDA_MIN_RATIO = 0.01
N_FOLDS = 10
TIGHT_TOL = 1e-14      # glmnet's thresh for its reference fit
MORVANE_TIGHT_TOL = 1e-12  # morvane's: a certified duality gap, far tighter than glmnet's rule
# morvane is timed again at these tolerances, looser than its default, so that
# it can be compared with each peer at that peer's accuracy.
LADDER = (1e-2, 5e-3, 3e-3, 2e-3, 1e-3, 3e-4)
SINGLE_THREAD = {"OMP_NUM_THREADS": "1", "OPENBLAS_NUM_THREADS": "1"}
OPENBLAS_TUNING = ("OPENBLAS_CORETYPE", "OPENBLAS_L2_SIZE")


@dataclasses.dataclass(frozen=True)
class Case:
    """A benchmark data set: its label, shape and how it is drawn."""

    name: str
    n: int
    p: int
    kind: str  # "ar1" or "factors"
    rho: float = 0.0
    cv: bool = True


CASES = {
    "wide-ar1-0.9": Case("wide, AR(1) ρ = 0.9", 200, 20_000, "ar1", rho=0.9),
    "wide-ar1-0.5": Case("wide, AR(1) ρ = 0.5", 1_000, 40_000, "ar1", rho=0.5),
    "expression": Case("expression-like, 8 factors", 57, 22_282, "factors"),
    "tall-ar1-0.7": Case("tall, AR(1) ρ = 0.7", 5_000, 500, "ar1", rho=0.7),
}


# ---- Data ---------------------------------------------------------------------

def ar1_latent(rng, n, p, rho):
    """n × p standard normal columns with corr(z_j, z_k) = rho^|j − k|."""
    z = rng.standard_normal((n, p))
    innovation = np.sqrt(1.0 - rho * rho)
    for j in range(1, p):
        z[:, j] = rho * z[:, j - 1] + innovation * z[:, j]
    return z


def factor_latent(rng, n, p, factors=8, shared=0.8):
    """n × p unit-variance columns, each mostly one mix of a few common factors."""
    loadings = rng.standard_normal((factors, p))
    loadings /= np.linalg.norm(loadings, axis=0)
    common = rng.standard_normal((n, factors)) @ loadings
    return np.sqrt(shared) * common + np.sqrt(1.0 - shared) * rng.standard_normal((n, p))


def draw(case, seed):
    """X (Fortran order, unequal scales, not centred) and y = β₀ + Xβ + noise."""
    rng = np.random.default_rng(seed)
    if case.kind == "ar1":
        latent = ar1_latent(rng, case.n, case.p, case.rho)
        scale = 10.0 ** rng.uniform(-1.0, 1.0, case.p)
        centre = rng.uniform(-5.0, 5.0, case.p) * scale
    else:  # log expression: levels 4–12, spreads around 0.4
        latent = factor_latent(rng, case.n, case.p)
        scale = rng.lognormal(np.log(0.4), 0.5, case.p)
        centre = rng.uniform(4.0, 12.0, case.p)
    X = np.asfortranarray(centre + scale * latent)
    support = rng.choice(case.p, size=min(20, case.p), replace=False)
    signal = latent[:, support] @ rng.choice([-1.0, 1.0], support.size)
    y = 10.0 + signal + 0.5 * signal.std() * rng.standard_normal(case.n)
    return X, y


def penalty_grid(X, y):
    """The 100 penalties from λ_max (the smallest zeroing every β_j) to 0.01·λ_max."""
    n = X.shape[0]
    lambda_max = np.max(np.abs((X - X.mean(axis=0)).T @ (y - y.mean()))) / n
    return np.geomspace(lambda_max, LAMBDA_MIN_RATIO * lambda_max, N_LAMBDAS)


def fold_ids(n, seed):
    """Ids 0 … 9, as equal in count as n allows, in random order."""
    return np.random.default_rng(seed).permutation(np.arange(n) % N_FOLDS).astype(np.int32)


def write_case(folder, X, y, lambdas, folds):
    """The files bench/compare_paths.R and bench/morvane_path_memory read."""
    (folder / "meta.txt").write_text(f"{X.shape[0]} {X.shape[1]}\n")
    X.T.tofile(folder / "X.f64")  # X.T of a Fortran array is C-ordered: column-major bytes
    y.tofile(folder / "y.f64")
    lambdas.tofile(folder / "lambdas.f64")
    folds.tofile(folder / "folds.i32")


def read_case(folder):
    n, p = map(int, (folder / "meta.txt").read_text().split())
    X = np.fromfile(folder / "X.f64").reshape((n, p), order="F")
    return X, np.fromfile(folder / "y.f64"), np.fromfile(folder / "lambdas.f64"), \
        np.fromfile(folder / "folds.i32", dtype=np.int32)


# ---- Objective ----------------------------------------------------------------

def objectives(X, y, lambdas, intercept, coef):
    """P(β₀, β) at each penalty; coef is p × k, intercept k."""
    k = min(len(lambdas), coef.shape[1])
    residual = y[:, None] - intercept[None, :k] - X @ coef[:, :k]
    loss = np.einsum("ik,ik->k", residual, residual) / (2.0 * X.shape[0])
    return loss + lambdas[:k] * np.abs(coef[:, :k]).sum(axis=0)


def worst_suboptimality(value, reference):
    """The largest (P − P*)/P* over the grid."""
    k = min(len(value), len(reference))
    return float(np.max((value[:k] - reference[:k]) / reference[:k]))


# ---- Runners ------------------------------------------------------------------

def best_of(call, repeats, budget):
    """(least seconds, runs, first result) of up to `repeats` calls within `budget`."""
    times, first = [], None
    while True:
        start = time.perf_counter()
        result = call()
        times.append(time.perf_counter() - start)
        if first is None:
            first = result
        if len(times) >= repeats or sum(times) > budget:
            return min(times), len(times), first


def solver_environment():
    """This process's environment for one-threaded timing of a solver."""
    environment = {k: v for k, v in os.environ.items() if k not in OPENBLAS_TUNING}
    environment.update(SINGLE_THREAD)
    return environment


def run_glmnet(folder, case, args):
    command = ["Rscript", str(HERE / "compare_paths.R"), str(folder), str(args.repeats),
               str(args.budget), "1" if case.cv else "0"]
    subprocess.run(command, check=True, env=solver_environment())
    out = folder / "glmnet"
    result = json.loads((out / "result.json").read_text())
    p = case.p
    for prefix in ("", "ref_"):
        result[prefix + "coef"] = np.fromfile(out / f"{prefix}coef.f64").reshape((p, -1), order="F")
        result[prefix + "intercept"] = np.fromfile(out / f"{prefix}intercept.f64")
    if case.cv:
        result["cv_mean"] = np.fromfile(out / "cv_mean.f64")
    return result


def run_worker(kind, folder, case, args):
    """Runs this script's worker `kind` on the case in a process of its own."""
    command = [sys.executable, __file__, "--worker", kind, "--folder", str(folder),
               "--repeats", str(args.repeats), "--budget", str(args.budget)]
    if case.cv:
        command.append("--cv")
    subprocess.run(command, check=True, env=solver_environment())
    out = folder / kind
    result = json.loads((out / "result.json").read_text())
    for file in out.glob("*.npy"):
        result[file.stem] = np.load(file)
    return result


def run_engine(folder, case, args, tol=None, repeats=1, cv=True):
    """bench/morvane_path_memory on the case: times, memory and the path."""
    out = folder / ("engine_tight" if tol else "engine")
    out.mkdir(exist_ok=True)
    command = [str(args.build / "bench" / "morvane_path_memory"), "--data", str(folder),
               "--repeats", str(repeats), "--budget", str(args.budget), "--standardize", "0", "--cv", "1" if cv else "0",
               "--out", str(out)]
    if tol:
        command += ["--tol", repr(tol)]
    finished = subprocess.run(command, check=True, env=solver_environment(),
                              stdout=subprocess.PIPE, text=True)
    result = json.loads(finished.stdout)
    result["coef"] = np.fromfile(out / "coef.f64").reshape((case.p, -1), order="F")
    result["intercept"] = np.fromfile(out / "intercept.f64")
    if cv:
        result["cv_mean"] = np.fromfile(out / "cv_mean.f64")
        result["lambda_min"] = float((out / "lambda_min.txt").read_text())
    return result


def package_has_engine():
    """True when the morvane package found on PYTHONPATH has the engine's hosts."""
    check = "import morvane, sys; sys.exit(0 if hasattr(morvane, 'cv_path') else 1)"
    return subprocess.run([sys.executable, "-c", check], env=solver_environment(),
                          stderr=subprocess.DEVNULL).returncode == 0


# ---- Workers (run in their own process) --------------------------------------

def sklearn_worker(X, y, lambdas, folds, args):
    from sklearn.exceptions import ConvergenceWarning
    from sklearn.linear_model import lasso_path

    def fit():
        x_mean, y_mean = X.mean(axis=0), y.mean()
        _, coef, _ = lasso_path(X - x_mean, y - y_mean, alphas=lambdas)
        return coef, y_mean - x_mean @ coef

    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always", ConvergenceWarning)
        seconds, runs, (coef, intercept) = best_of(fit, args.repeats, args.budget)
    unconverged = sum(issubclass(w.category, ConvergenceWarning) for w in caught) // runs
    import sklearn
    return {"version": sklearn.__version__, "path_seconds": seconds, "path_runs": runs,
            "unconverged": unconverged}, {"coef": coef, "intercept": intercept}


def morvane_worker(X, y, lambdas, folds, args):
    import morvane

    def fit():
        return morvane.fit_path(X, y, lambdas=lambdas, standardize=False)

    seconds, runs, path = best_of(fit, args.repeats, args.budget)
    import inspect
    result = {"path_seconds": seconds, "path_runs": runs, "ladder": {},
              "default_tol": inspect.signature(morvane.fit_path).parameters["tol"].default}
    arrays = {"coef": np.asarray(path.coef), "intercept": np.asarray(path.intercept)}
    for k, tol in enumerate(LADDER):
        seconds, _, looser = best_of(
            lambda: morvane.fit_path(X, y, lambdas=lambdas, standardize=False, tol=tol),
            args.repeats, args.budget)
        result["ladder"][str(k)] = {"tol": tol, "seconds": seconds}
        arrays.update({f"ladder{k}_coef": np.asarray(looser.coef),
                       f"ladder{k}_intercept": np.asarray(looser.intercept)})
    if args.cv:
        for label, threads in (("cv_seconds", 1), ("cv_all_seconds", None)):
            seconds, runs, cv = best_of(
                lambda: morvane.cv_path(X, y, fold_ids=folds, n_threads=threads,
                                        lambdas=lambdas, standardize=False),
                args.repeats, args.budget)
            result[label] = seconds
        result["lambda_min"] = float(cv.lambda_min)
        arrays["cv_mean"] = np.asarray(cv.cv_mean)
    return result, arrays


WORKERS = {"sklearn": sklearn_worker, "morvane": morvane_worker}


def run_as_worker(args):
    X, y, lambdas, folds = read_case(args.folder)
    result, arrays = WORKERS[args.worker](X, y, lambdas, folds, args)
    out = args.folder / args.worker
    out.mkdir(exist_ok=True)
    for name, values in arrays.items():
        np.save(out / f"{name}.npy", values)
    (out / "result.json").write_text(json.dumps(result))


# ---- One case -----------------------------------------------------------------

def bench_case(key, case, args, via_package):
    X, y = draw(case, seed=args.seed)
    lambdas = penalty_grid(X, y)
    folds = fold_ids(case.n, seed=args.seed + 1)
    with tempfile.TemporaryDirectory(prefix=f"compare_paths_{key}_") as name:
        folder = Path(name)
        write_case(folder, X, y, lambdas, folds)
        print(f"{case.name}, {case.n} × {case.p}: glmnet", file=sys.stderr, flush=True)
        glmnet = run_glmnet(folder, case, args)
        print("  scikit-learn", file=sys.stderr, flush=True)
        sklearn = run_worker("sklearn", folder, case, args)
        print("  morvane", file=sys.stderr, flush=True)
        engine = run_engine(folder, case, args, repeats=1 if via_package else args.repeats,
                            cv=case.cv)
        morvane = run_worker("morvane", folder, case, args) if via_package else \
            engine_as_solver(engine)
        tight = run_engine(folder, case, args, tol=MORVANE_TIGHT_TOL, cv=False)
    return summarise(case, X, y, lambdas, glmnet, sklearn, morvane, engine, tight)


def engine_as_solver(engine):
    """The C program's figures in the shape of a worker's result."""
    result = {"path_seconds": engine["path"]["seconds"], "coef": engine["coef"],
              "intercept": engine["intercept"]}
    if "cv_mean" in engine:
        result.update(cv_seconds=engine["cv_1_thread"]["seconds"],
                      cv_all_seconds=engine["cv_all_threads"]["seconds"],
                      cv_mean=engine["cv_mean"], lambda_min=engine["lambda_min"])
    return result


def equal_accuracy(morvane, objective_of, best, default_tol):
    """Every timing of morvane as (tol, seconds, suboptimality): its default
    and the ladder of looser tolerances, when it was run through the package."""
    runs = [(default_tol, morvane["path_seconds"],
             worst_suboptimality(objective_of(morvane), best))]
    for k, step in sorted(morvane.get("ladder", {}).items()):
        runs.append((step["tol"], step["seconds"],
                     worst_suboptimality(objective_of(morvane, f"ladder{k}_"), best)))
    return runs


def summarise(case, X, y, lambdas, glmnet, sklearn, morvane, engine, tight):
    """The row of each table for one case."""
    def objective_of(fit, prefix=""):
        return objectives(X, y, lambdas, fit[prefix + "intercept"], fit[prefix + "coef"])

    ref_glmnet, ref_morvane = objective_of(glmnet, "ref_"), objective_of(tight)
    k = min(len(ref_glmnet), len(ref_morvane))
    best = np.minimum(ref_glmnet[:k], ref_morvane[:k])
    row = {
        "case": case, "x_bytes": X.nbytes,
        "seconds": {name: fit["path_seconds"] for name, fit in
                    (("glmnet", glmnet), ("sklearn", sklearn), ("morvane", morvane))},
        "fits": {"glmnet": glmnet["fits"], "sklearn": sklearn["coef"].shape[1],
                 "morvane": morvane["coef"].shape[1]},
        "subopt": {name: worst_suboptimality(objective_of(fit), best) for name, fit in
                   (("glmnet", glmnet), ("sklearn", sklearn), ("morvane", morvane))},
        "ladder": equal_accuracy(morvane, objective_of, best, morvane.get("default_tol")),
        "reference_gap": float(np.max(np.abs(ref_glmnet[:k] - ref_morvane[:k]) / best)),
        "reference_lower": "glmnet" if ref_glmnet[:k].sum() < ref_morvane[:k].sum() else "morvane",
        "sklearn_unconverged": sklearn["unconverged"],
        "memory": {"glmnet_rss": glmnet["rss_bytes"], "glmnet_gc": glmnet["gc_bytes"],
                   "path_heap": engine["path"]["heap_bytes"],
                   "path_rss": engine["path"]["rss_bytes"]},
        "versions": {"glmnet": glmnet["version"], "sklearn": sklearn["version"]},
    }
    if case.cv:
        m = min(len(glmnet["cv_mean"]), len(morvane["cv_mean"]))
        row["cv"] = {
            "glmnet": glmnet["cv_seconds"], "morvane": morvane["cv_seconds"],
            "morvane_all": morvane["cv_all_seconds"],
            "cv_mean_gap": float(np.max(np.abs(morvane["cv_mean"][:m] - glmnet["cv_mean"][:m])
                                        / glmnet["cv_mean"][:m])),
            "lambda_min": (glmnet["lambda_min"], morvane["lambda_min"]),
        }
        row["memory"].update(cv_heap=engine["cv_1_thread"]["heap_bytes"],
                             cv_all_heap=engine["cv_all_threads"]["heap_bytes"])
    return row


# ---- Tables -------------------------------------------------------------------

def shape(case):
    return f"{case.n:,} × {case.p:,}"


def path_table(rows):
    lines = ["| data | n × p | glmnet (s) | scikit-learn (s) | morvane (s) | morvane/glmnet "
             "| morvane/sklearn | subopt. glmnet | subopt. sklearn | subopt. morvane | fits g/s/m |",
             "|---|---|---|---|---|---|---|---|---|---|---|"]
    for r in rows:
        s, q, f = r["seconds"], r["subopt"], r["fits"]
        lines.append(
            f"| {r['case'].name} | {shape(r['case'])} | {s['glmnet']:.3f} | {s['sklearn']:.3f} "
            f"| {s['morvane']:.3f} | **{s['morvane'] / s['glmnet']:.2f}** "
            f"| **{s['morvane'] / s['sklearn']:.2f}** | {q['glmnet']:.1e} | {q['sklearn']:.1e} "
            f"| {q['morvane']:.1e} | {f['glmnet']}/{f['sklearn']}/{f['morvane']} |")
    return "\n".join(lines)


def matching_table(rows):
    """morvane timed at the accuracy of each peer's default: its fastest run
    (default tol or a looser one) that is at least as close to the optimum."""
    lines = ["| data | peer | peer's subopt. (default) | morvane tol | morvane (s) "
             "| its subopt. | its time / the peer's |", "|---|---|---|---|---|---|---|"]
    for r in rows:
        for peer, label in (("glmnet", "glmnet"), ("sklearn", "scikit-learn")):
            target = r["subopt"][peer]
            matching = [run for run in r["ladder"] if run[2] <= target]
            if not matching:
                lines.append(f"| {r['case'].name} | {label} | {target:.1e} | – | – | – | "
                             "(no run as accurate) |")
                continue
            tol, seconds, subopt = min(matching, key=lambda run: run[1])
            lines.append(f"| {r['case'].name} | {label} | {target:.1e} | {tol or 'default'} | {seconds:.3f} "
                         f"| {subopt:.1e} | **{seconds / r['seconds'][peer]:.2f}** |")
    return "\n".join(lines)


def reference_table(rows):
    lines = ["| data | largest relative gap between the two tight fits | lower of the two "
             "| scikit-learn fits stopped by max_iter |", "|---|---|---|---|"]
    for r in rows:
        lines.append(f"| {r['case'].name} | {r['reference_gap']:.1e} | {r['reference_lower']} "
                     f"| {r['sklearn_unconverged']} of {N_LAMBDAS} |")
    return "\n".join(lines)


def cv_table(rows, threads):
    lines = [f"| data | n × p | cv.glmnet (s) | morvane, 1 thread (s) | morvane/cv.glmnet "
             f"| morvane, {threads} threads (s) | speedup | largest relative gap in CV error "
             f"| λ_min glmnet / morvane |", "|---|---|---|---|---|---|---|---|---|"]
    for r in rows:
        if "cv" not in r:
            continue
        c = r["cv"]
        lines.append(
            f"| {r['case'].name} | {shape(r['case'])} | {c['glmnet']:.3f} | {c['morvane']:.3f} "
            f"| **{c['morvane'] / c['glmnet']:.2f}** | {c['morvane_all']:.3f} "
            f"| {c['morvane'] / c['morvane_all']:.1f}× | {c['cv_mean_gap']:.1e} "
            f"| {c['lambda_min'][0]:.4g} / {c['lambda_min'][1]:.4g} |")
    return "\n".join(lines)


def over(value, x_bytes):
    """value / X to three places, or a dash when it could not be measured."""
    return "–" if value is None else f"{value / x_bytes:.3f}"


def memory_table(rows, threads):
    lines = ["| data | X (MB) | glmnet: peak extra RSS / X | glmnet: R heap max used / X "
             "| morvane path: heap / X | morvane path: RSS / X | morvane CV, 1 thread: heap / X "
             f"| morvane CV, {threads} threads: heap / X |", "|---|---|---|---|---|---|---|---|"]
    for r in rows:
        m, x = r["memory"], r["x_bytes"]
        cv = (f"{m['cv_heap'] / x:.3f} | {m['cv_all_heap'] / x:.3f}" if "cv_heap" in m
              else "– | –")
        lines.append(f"| {r['case'].name} | {x / 1e6:.0f} | {m['glmnet_rss'] / x:.3f} "
                     f"| {m['glmnet_gc'] / x:.3f} | **{m['path_heap'] / x:.3f}** "
                     f"| {over(m['path_rss'], x)} | {cv} |")
    return "\n".join(lines)


def report(rows, via_package):
    threads = os.cpu_count()
    source = ("morvane: the Python package (morvane.fit_path, morvane.cv_path)" if via_package
              else "morvane: the engine's C ABI through bench/morvane_path_memory "
                   "(the Python package has no cv_path yet)")
    versions = rows[0]["versions"]
    return "\n\n".join([
        f"glmnet {versions['glmnet']}, scikit-learn {versions['sklearn']}; {source}. "
        f"Grid: {N_LAMBDAS} penalties, λ_max to {LAMBDA_MIN_RATIO}·λ_max, standardize = FALSE. "
        "Suboptimality: the largest (P − P*)/P* over the grid, P* the lower objective of "
        f"glmnet (thresh = {TIGHT_TOL:g}) and morvane (tol = {MORVANE_TIGHT_TOL:g}).",
        "### Paths\n\n" + path_table(rows),
        "### At equal accuracy\n\n" + (
            matching_table(rows) if any(len(r["ladder"]) > 1 for r in rows)
            else "(only through the Python package)"),
        "### Tight references\n\n" + reference_table(rows),
        f"### {N_FOLDS}-fold cross-validation (same fold ids)\n\n" + cv_table(rows, threads),
        "### Peak extra memory during the call, relative to the size of X\n\n"
        + memory_table(rows, threads)])


# ---- Families -----------------------------------------------------------------
#
# glmnet's other families and the elastic net, through the engine's C ABI
# (bench/morvane_path_memory), glmnet in R and, for the tall logistic case,
# scikit-learn's LogisticRegression. Each case is timed in rounds: a round
# runs every solver once, each in a process of its own, and the tables give
# the median of the rounds. The grid is glmnet's own default one for the
# model (glmnet run once to make it), ended where its path stops early, so
# that no fit is of a saturated model. The objective is glmnet's for the family on the
# deviance/(2n) scale plus λ·Σ((1 − α)/2·β² + α·|β|) over every class's
# coefficients; Cox's loss is the negative Breslow partial log-likelihood
# over n (the times are continuous: no ties). X is AR(1) columns of unit
# variance, fitted with standardize = FALSE by all.

FAMILY_CODES = {"gaussian": 0, "binomial": 1, "poisson": 2, "multinomial": 3, "cox": 4}
# morvane is timed again at glmnet's accuracy: at the first of these
# tolerances, loosest first, that is at least as close to the optimum as
# glmnet's default; tighter than its own default where that is less accurate
# than glmnet, looser where it is more accurate (the gaussian cases' ladder;
# its default when no looser one is).
TIGHTER = (1e-5, 1e-6, 1e-7, 1e-8, 1e-9, 1e-10)
LOOSER = LADDER


@dataclasses.dataclass(frozen=True)
class FamilyCase:
    """A generalised linear model's benchmark: family, shape and its goal."""

    name: str
    family: str  # glmnet's name
    n: int
    p: int
    goal: float  # morvane's time over glmnet's, at most
    alpha: float = 1.0
    classes: int = 1
    rho: float = 0.7
    lambda_min_ratio: float = 0.0  # 0: glmnet's default
    cv: bool = False
    sklearn: bool = False


FAMILY_CASES = {
    "logistic-wide": FamilyCase("logistic, wide", "binomial", 500, 20_000, 0.5, cv=True),
    "poisson-wide": FamilyCase("Poisson, wide", "poisson", 500, 20_000, 0.5),
    "logistic-tall": FamilyCase("logistic, tall", "binomial", 20_000, 200, 1.0, sklearn=True),
    "multinomial-wide": FamilyCase("multinomial K = 4, wide", "multinomial", 500, 10_000, 1.0,
                                   classes=4),
    # coxnet's path does not stop early: ended at 0.05·λ_max, short of
    # saturated models, where the tight references would take minutes.
    "cox-wide": FamilyCase("Cox, wide", "cox", 500, 10_000, 1.0, lambda_min_ratio=0.05),
    "enet-gaussian-wide": FamilyCase("gaussian α = 0.5, wide", "gaussian", 500, 20_000, 0.5,
                                     alpha=0.5),
    "enet-logistic-wide": FamilyCase("logistic α = 0.5, wide", "binomial", 500, 20_000, 0.5,
                                     alpha=0.5),
}


def draw_family(case, seed):
    """X (Fortran order), y and the Cox status (None for the other families)."""
    rng = np.random.default_rng(seed)
    X = np.asfortranarray(ar1_latent(rng, case.n, case.p, case.rho))
    eta = np.empty((case.classes, case.n))
    for c in range(case.classes):
        support = rng.choice(case.p, size=min(20, case.p), replace=False)
        eta[c] = X[:, support] @ rng.choice([-1.0, 1.0], support.size)
        eta[c] *= 1.5 / eta[c].std()  # a signal a good fit separates only in part
    status = None
    if case.family == "gaussian":
        y = eta[0] + rng.standard_normal(case.n)
        y = (y - y.mean()) / y.std()  # glmnet scales y to unit variance for the gaussian
    elif case.family == "binomial":
        y = (rng.uniform(size=case.n) < 1.0 / (1.0 + np.exp(-eta[0]))).astype(float)
    elif case.family == "poisson":
        y = rng.poisson(np.exp(0.5 + 0.5 * eta[0])).astype(float)
    elif case.family == "multinomial":
        y = np.argmax(eta + rng.gumbel(size=eta.shape), axis=0).astype(float)
    else:  # Cox: exponential times of rate e^η, a third or so censored
        event = rng.exponential(np.exp(-eta[0]))
        censor = rng.exponential(2.0 * np.median(event), case.n)
        y, status = np.minimum(event, censor), (event <= censor).astype(float)
    return X, y, status


def family_objectives(case, X, y, status, lambdas, intercept, coef):
    """The penalised objective at each penalty; coef is p·K × k, intercept K·k."""
    K, p = case.classes, case.p
    k = min(len(lambdas), coef.shape[1])
    B = coef[:, :k].reshape(K, p, k)
    b0 = np.asarray(intercept).reshape(-1, K)[:k].T  # K × k
    eta = np.stack([X @ B[c] + b0[c] for c in range(K)])  # K × n × k
    n = case.n
    if case.family == "gaussian":
        loss = 0.5 * np.mean((y[:, None] - eta[0]) ** 2, axis=0)
    elif case.family == "binomial":
        loss = np.mean(np.logaddexp(0.0, eta[0]) - y[:, None] * eta[0], axis=0)
    elif case.family == "poisson":
        from scipy.special import xlogy
        saturated = np.mean(xlogy(y, y) - y)
        loss = np.mean(np.exp(eta[0]) - y[:, None] * eta[0], axis=0) + saturated
    elif case.family == "multinomial":
        from scipy.special import logsumexp
        chosen = np.take_along_axis(eta, y.astype(int)[None, :, None], axis=0)[0]
        loss = np.mean(logsumexp(eta, axis=0) - chosen, axis=0)
    else:
        order = np.argsort(-y, kind="stable")  # latest first: risk sets grow down the rows
        e = eta[0][order]
        log_risk = np.logaddexp.accumulate(e, axis=0)
        loss = -np.sum(status[order][:, None] * (e - log_risk), axis=0) / n
    penalty = (0.5 * (1.0 - case.alpha) * np.sum(B ** 2, axis=(0, 1))
               + case.alpha * np.sum(np.abs(B), axis=(0, 1)))
    return loss + lambdas[:k] * penalty


def run_glmnet_family(folder, case, mode):
    """One glmnet run in R ("time": the default fit, and CV; "reference": its tight fit;
    "grid": its default grid into lambdas.f64)."""
    command = ["Rscript", str(HERE / "compare_paths.R"), str(folder), "1", "0",
               "1" if case.cv and mode == "time" else "0", mode, repr(glmnet_tight(case))]
    subprocess.run(command, check=True, env=solver_environment())
    out = folder / f"glmnet_{mode}"
    if mode == "grid":
        return np.fromfile(folder / "lambdas.f64")
    result = json.loads((out / "result.json").read_text())
    result["coef"] = np.fromfile(out / "coef.f64").reshape((case.p * case.classes, -1), order="F")
    result["intercept"] = np.fromfile(out / "intercept.f64")
    if "cv_seconds" in result:
        result["cv_mean"] = np.fromfile(out / "cv_mean.f64")
    return result


def glmnet_tight(case):
    """glmnet's thresh for its reference fit: coxnet at 1e-14 runs to its maxit."""
    return 1e-11 if case.family == "cox" else TIGHT_TOL


def morvane_tight(case):
    """morvane's tol for its reference fit, None for none: the multinomial's and
    Cox's sweeps take minutes to certify a tight fit near the end of a wide path,
    so glmnet's tight fit alone is their reference."""
    return None if case.family in ("multinomial", "cox") else MORVANE_TIGHT_TOL


# Seconds after which a run of morvane at a tighter tolerance is given up.
LADDER_TIMEOUT = 120.0


def run_engine_family(folder, case, args, tol=None, cv=False, timeout=None):
    """One run of bench/morvane_path_memory on the case at tol (None: its default);
    None when it takes more than `timeout` seconds."""
    out = folder / "engine"
    out.mkdir(exist_ok=True)
    command = [str(args.build / "bench" / "morvane_path_memory"), "--data", str(folder),
               "--repeats", "1", "--standardize", "0", "--cv", "1" if cv else "0",
               "--family", str(FAMILY_CODES[case.family]), "--alpha", repr(case.alpha),
               "--out", str(out)]
    if tol:
        command += ["--tol", repr(tol)]
    try:
        finished = subprocess.run(command, check=True, env=solver_environment(),
                                  stdout=subprocess.PIPE, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return None
    result = json.loads(finished.stdout)
    result["coef"] = np.fromfile(out / "coef.f64").reshape((case.p * case.classes, -1), order="F")
    result["intercept"] = np.fromfile(out / "intercept.f64")
    if cv:
        result["cv_mean"] = np.fromfile(out / "cv_mean.f64")
        result["lambda_min"] = float((out / "lambda_min.txt").read_text())
    return result


def logistic_worker(X, y, lambdas, folds, args):
    """scikit-learn's LogisticRegression over the grid, C = 1/(λ·n): saga warm-started
    along it, liblinear (which has no warm start) with its intercept's penalty made
    small by intercept_scaling = 100."""
    import sklearn
    from sklearn.exceptions import ConvergenceWarning
    from sklearn.linear_model import LogisticRegression

    def path(solver):
        model = LogisticRegression(penalty="l1", solver=solver, warm_start=solver == "saga",
                                   intercept_scaling=100.0)
        coef, intercept = [], []
        for lam in lambdas:
            model.set_params(C=1.0 / (lam * len(y)))
            model.fit(X, y)
            coef.append(model.coef_[0].copy())
            intercept.append(model.intercept_[0])
        return np.array(coef).T, np.array(intercept)

    result, arrays = {"version": sklearn.__version__}, {}
    for solver in ("saga", "liblinear"):
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always", ConvergenceWarning)
            start = time.perf_counter()
            coef, intercept = path(solver)
            result[solver] = {"seconds": time.perf_counter() - start, "unconverged": sum(
                issubclass(w.category, ConvergenceWarning) for w in caught)}
        arrays.update({f"{solver}_coef": coef, f"{solver}_intercept": intercept})
    return result, arrays


WORKERS["logistic"] = logistic_worker


def bench_family(key, case, args):
    """The rounds of one family case, and its row of the tables."""
    X, y, status = draw_family(case, seed=args.seed)
    folds = fold_ids(case.n, seed=args.seed + 1)
    lambdas = None

    def objective_of(fit, prefix=""):
        return family_objectives(case, X, y, status, lambdas, fit[prefix + "intercept"],
                                 fit[prefix + "coef"])

    def log(what):
        print(f"{case.name}, {case.n} × {case.p}: {what}", file=sys.stderr, flush=True)

    times = {"glmnet": [], "morvane": [], "matched": [], "glmnet_cv": [], "morvane_cv": [],
             "morvane_cv_all": [], "matched_cv": [], "saga": [], "liblinear": []}
    with tempfile.TemporaryDirectory(prefix=f"compare_paths_{key}_") as name:
        folder = Path(name)
        write_case(folder, X, y, np.empty(0), folds)
        ratio = f" {case.lambda_min_ratio!r}" if case.lambda_min_ratio else ""
        (folder / "family.txt").write_text(f"{case.family} {case.alpha!r}{ratio}\n")
        if status is not None:
            status.tofile(folder / "status.f64")
        lambdas = run_glmnet_family(folder, case, "grid")
        log("tight references")
        ref_glmnet = run_glmnet_family(folder, case, "reference")
        references = [objective_of(ref_glmnet)]
        if morvane_tight(case):
            references.append(objective_of(run_engine_family(folder, case, args,
                                                             tol=morvane_tight(case))))
        best = np.minimum.reduce(references)
        matched_tol, row_note = None, None
        for round_ in range(args.repeats):
            log(f"round {round_ + 1} of {args.repeats}")
            glmnet = run_glmnet_family(folder, case, "time")
            morvane = run_engine_family(folder, case, args, cv=case.cv)
            times["glmnet"].append(glmnet["seconds"])
            times["morvane"].append(morvane["path"]["seconds"])
            if case.cv:
                times["glmnet_cv"].append(glmnet["cv_seconds"])
                times["morvane_cv"].append(morvane["cv_1_thread"]["seconds"])
                times["morvane_cv_all"].append(morvane["cv_all_threads"]["seconds"])
            if round_ == 0:
                first = {"glmnet": glmnet, "morvane": morvane}
                subopt = {name: worst_suboptimality(objective_of(fit), best)
                          for name, fit in first.items()}
                less_accurate = subopt["morvane"] > subopt["glmnet"]
                for tol in TIGHTER if less_accurate else LOOSER:
                    matched = run_engine_family(folder, case, args, tol=tol,
                                                timeout=LADDER_TIMEOUT)
                    if matched is None:  # given up: no time at glmnet's accuracy
                        break
                    if worst_suboptimality(objective_of(matched), best) <= subopt["glmnet"]:
                        matched_tol, first["matched"] = tol, matched
                        break
                else:
                    if less_accurate:  # the tightest tried, though still short of glmnet
                        matched_tol, first["matched"] = tol, matched
                if matched is None:
                    row_note = f"tol {tol:g} took over {LADDER_TIMEOUT:g} s"
            elif matched_tol is not None:
                matched = run_engine_family(folder, case, args, tol=matched_tol, cv=case.cv)
            if matched_tol is not None:
                times["matched"].append(matched["path"]["seconds"])
                if case.cv:  # the CV at the path's matched tol too
                    if "cv_1_thread" not in matched:  # the ladder's run, which fitted none
                        matched = run_engine_family(folder, case, args, tol=matched_tol, cv=True)
                    times["matched_cv"].append(matched["cv_1_thread"]["seconds"])
            if case.sklearn:
                sklearn = run_worker("logistic", folder, case, args)
                for solver in ("saga", "liblinear"):
                    times[solver].append(sklearn[solver]["seconds"])
                if round_ == 0:
                    first["sklearn"] = sklearn
    row = {
        "case": case, "x_bytes": X.nbytes, "matched_tol": matched_tol, "rounds": args.repeats,
        "grid": (len(lambdas), lambdas[-1] / lambdas[0]),
        "seconds": {name: float(np.median(t)) for name, t in times.items() if t},
        "subopt": subopt,
        "fits": {"glmnet": first["glmnet"]["fits"], "morvane": first["morvane"]["fits"]},
        "work": {"npasses": first["glmnet"]["npasses"], "rounds": first["morvane"]["rounds"],
                 "sweeps": first["morvane"]["sweeps"]},
        "reference_gap": (float(np.max(np.abs(references[0] - references[1]) / best))
                          if len(references) > 1 else None),
        "note": row_note,
        "memory": {"glmnet_rss": first["glmnet"]["rss_bytes"],
                   "glmnet_gc": first["glmnet"]["gc_bytes"],
                   "path_heap": first["morvane"]["path"]["heap_bytes"]},
        "versions": {"glmnet": first["glmnet"]["version"]},
    }
    if matched_tol is not None:
        row["subopt"]["matched"] = worst_suboptimality(objective_of(first["matched"]), best)
        row["work"]["matched_sweeps"] = first["matched"]["sweeps"]
    if case.sklearn:
        for solver in ("saga", "liblinear"):
            row["subopt"][solver] = worst_suboptimality(objective_of(first["sklearn"], solver + "_"),
                                                        best)
            row[solver + "_unconverged"] = first["sklearn"][solver]["unconverged"]
        row["versions"]["sklearn"] = first["sklearn"]["version"]
    if case.cv:
        g, m = first["glmnet"]["cv_mean"], first["morvane"]["cv_mean"]
        k = min(len(g), len(m))
        row["cv"] = {"gap": float(np.max(np.abs(m[:k] - g[:k]) / g[:k])),
                     "lambda_min": (first["glmnet"]["lambda_min"], first["morvane"]["lambda_min"]),
                     "heap": first["morvane"]["cv_1_thread"]["heap_bytes"]}
    return row


def family_path_table(rows):
    lines = ["| model | n × p | glmnet (s) | morvane (s) | morvane/glmnet | goal "
             "| subopt. glmnet | subopt. morvane | morvane at glmnet's accuracy: tol, s, subopt. "
             "| its ratio | fits g/m, λ_min/λ_max |", "|---|---|---|---|---|---|---|---|---|---|---|"]
    for r in rows:
        s, q, f = r["seconds"], r["subopt"], r["fits"]
        if r["note"]:
            matched, ratio = r["note"], None
        elif r["matched_tol"] is None:
            matched, ratio = "default", s["morvane"] / s["glmnet"]
        else:
            matched = f"{r['matched_tol']:g}, {s['matched']:.3f}, {q['matched']:.1e}"
            ratio = s["matched"] / s["glmnet"]
        lines.append(
            f"| {r['case'].name} | {shape(r['case'])} | {s['glmnet']:.3f} | {s['morvane']:.3f} "
            f"| **{s['morvane'] / s['glmnet']:.2f}** | ≤ {r['case'].goal:g} | {q['glmnet']:.1e} "
            f"| {q['morvane']:.1e} | {matched} | {'–' if ratio is None else f'**{ratio:.2f}**'} "
            f"| {f['glmnet']}/{f['morvane']}, "
            f"{r['grid'][1]:.0e} |")
    return "\n".join(lines)


def family_work_table(rows):
    lines = ["| model | glmnet npasses | morvane Newton rounds | morvane sweeps "
             "| sweeps at glmnet's accuracy | tight references' largest relative gap |",
             "|---|---|---|---|---|---|"]
    for r in rows:
        w = r["work"]
        gap = "glmnet's only" if r["reference_gap"] is None else f"{r['reference_gap']:.1e}"
        lines.append(f"| {r['case'].name} | {w['npasses']} | {w['rounds']} | {w['sweeps']} "
                     f"| {w.get('matched_sweeps', '–')} | {gap} |")
    return "\n".join(lines)


def sklearn_logistic_table(rows):
    lines = ["| model | n × p | solver | time (s) | morvane/it | subopt. | fits stopped by max_iter |",
             "|---|---|---|---|---|---|---|"]
    for r in rows:
        if "saga" not in r["seconds"]:
            continue
        s = r["seconds"]
        for solver in ("saga", "liblinear"):
            lines.append(f"| {r['case'].name} | {shape(r['case'])} | {solver} | {s[solver]:.3f} "
                         f"| **{s['morvane'] / s[solver]:.3f}** | {r['subopt'][solver]:.1e} "
                         f"| {r[solver + '_unconverged']} of {r['grid'][0]} |")
    return "\n".join(lines)


def family_cv_table(rows, threads):
    lines = ["| model | n × p | cv.glmnet (s) | morvane, 1 thread (s) | morvane/cv.glmnet | goal "
             "| morvane, 1 thread, at the path's tol for glmnet's accuracy: tol, s | its ratio "
             f"| morvane, {threads} threads (s) | largest relative gap in CV deviance "
             "| λ_min glmnet / morvane |", "|---|---|---|---|---|---|---|---|---|---|---|"]
    for r in rows:
        if "cv" not in r:
            continue
        s, c = r["seconds"], r["cv"]
        matched, ratio = "–", "–"
        if "matched_cv" in s:
            matched = f"{r['matched_tol']:g}, {s['matched_cv']:.3f}"
            ratio = f"**{s['matched_cv'] / s['glmnet_cv']:.2f}**"
        lines.append(f"| {r['case'].name} | {shape(r['case'])} | {s['glmnet_cv']:.3f} "
                     f"| {s['morvane_cv']:.3f} | **{s['morvane_cv'] / s['glmnet_cv']:.2f}** | ≤ 0.5 "
                     f"| {matched} | {ratio} | {s['morvane_cv_all']:.3f} | {c['gap']:.1e} "
                     f"| {c['lambda_min'][0]:.4g} / {c['lambda_min'][1]:.4g} |")
    return "\n".join(lines)


def family_memory_table(rows):
    lines = ["| model | X (MB) | glmnet: peak extra RSS / X | glmnet: R heap max used / X "
             "| morvane path: heap / X | morvane CV, 1 thread: heap / X |", "|---|---|---|---|---|---|"]
    for r in rows:
        m, x = r["memory"], r["x_bytes"]
        cv = f"{r['cv']['heap'] / x:.3f}" if "cv" in r else "–"
        lines.append(f"| {r['case'].name} | {x / 1e6:.0f} | {m['glmnet_rss'] / x:.3f} "
                     f"| {m['glmnet_gc'] / x:.3f} | **{m['path_heap'] / x:.3f}** | {cv} |")
    return "\n".join(lines)


def family_report(rows):
    threads = os.cpu_count()
    versions = rows[0]["versions"]
    peers = f"glmnet {versions['glmnet']}" + (
        f", scikit-learn {versions['sklearn']}" if "sklearn" in versions else "")
    return "\n\n".join([
        f"{peers}; morvane: the engine's C ABI through bench/morvane_path_memory. "
        "Grid: glmnet's default for the model, standardize = FALSE, each solver at its "
        f"default tolerance; medians of {rows[0]['rounds']} interleaved rounds. Suboptimality: "
        "the largest (P − P*)/P* over the grid, P* the lower objective of glmnet "
        f"(thresh = {TIGHT_TOL:g}) and morvane (tol = {MORVANE_TIGHT_TOL:g}).",
        "### Paths\n\n" + family_path_table(rows),
        "### Work\n\n" + family_work_table(rows),
        "### scikit-learn's LogisticRegression\n\n" + sklearn_logistic_table(rows),
        f"### {N_FOLDS}-fold cross-validation, binomial deviance\n\n"
        + family_cv_table(rows, threads),
        "### Peak extra memory during the call, relative to the size of X\n\n"
        + family_memory_table(rows)])


def parse(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", type=Path, help="build folder with bench/morvane_path_memory")
    parser.add_argument("--cases", nargs="+", choices=list(CASES) + list(FAMILY_CASES),
                        default=list(CASES) + list(FAMILY_CASES))
    parser.add_argument("--repeats", type=int, default=3, help="runs per timing, at most")
    parser.add_argument("--budget", type=float, default=20.0,
                        help="no more runs of a timing once they total this many seconds")
    parser.add_argument("--seed", type=int, default=20261222)
    parser.add_argument("--json", type=Path, help="also write the raw figures here")
    parser.add_argument("--worker", choices=list(WORKERS), help=argparse.SUPPRESS)
    parser.add_argument("--folder", type=Path, help=argparse.SUPPRESS)
    parser.add_argument("--cv", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args(argv)
    if args.worker is None and args.build is None:
        parser.error("--build is required")
    return args


def main(argv=None):
    args = parse(argv)
    if args.worker:
        run_as_worker(args)
        return
    lasso = [key for key in args.cases if key in CASES]
    if lasso:
        via_package = package_has_engine()
        rows = [bench_case(key, CASES[key], args, via_package) for key in lasso]
        print(report(rows, via_package))
    families = [key for key in args.cases if key in FAMILY_CASES]
    if families:
        family_rows = [bench_family(key, FAMILY_CASES[key], args) for key in families]
        print(("\n\n## Families\n\n" if lasso else "") + family_report(family_rows))
        rows = (rows if lasso else []) + family_rows
    if args.json:
        args.json.write_text(json.dumps(rows, default=lambda o: getattr(o, "__dict__", str(o)),
                                        indent=1))


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Many responses on a Dask cluster: morvane.dask.fit_paths on a LocalCluster
of W worker processes (one thread each) against fit_paths in this process on
one thread and on W threads.

    PYTHONPATH=python MORVANE_LIBRARY=BUILD/libmorvane.so \\
      MORVANE_PATH_LIBRARY=BUILD/libmorvane_path.so \\
      /usr/bin/python3 bench/dask_responses.py [--n 500 --p 5000 --q 96 --workers 4]

X (n × p, Gaussian columns) and Y (n × q, each response on 10 columns of X
plus noise) are drawn from --seed. Every path of each run is checked to
have the bits of the one-thread run. Prints a Markdown table of elapsed
seconds (the cluster's start-up not counted; X scattered or opened by each
worker from a shared .npy file counted) and the speedups over one thread.
The machine is shared: compare the figures of one run side by side.
"""
import argparse
import os
import tempfile
import time

import numpy as np


def draw(n, p, q, seed):
    rng = np.random.default_rng(seed)
    X = np.asfortranarray(rng.standard_normal((n, p)))
    Y = np.empty((n, q), order="F")
    for r in range(q):
        columns = rng.choice(p, 10, replace=False)
        Y[:, r] = X[:, columns] @ rng.uniform(-2, 2, 10) + rng.standard_normal(n)
    return X, Y


def same(paths, reference):
    return all(a.lambdas.tobytes() == b.lambdas.tobytes() and
               a.coef.tobytes() == b.coef.tobytes() for a, b in zip(paths, reference))


def timed(call):
    start = time.perf_counter()
    result = call()
    return time.perf_counter() - start, result


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--n", type=int, default=500)
    parser.add_argument("--p", type=int, default=5000)
    parser.add_argument("--q", type=int, default=96)
    parser.add_argument("--workers", type=int, default=4)
    parser.add_argument("--seed", type=int, default=19)
    args = parser.parse_args()

    import distributed
    import morvane
    import morvane.dask

    X, Y = draw(args.n, args.p, args.q, args.seed)
    W = args.workers
    rows = []
    one, reference = timed(lambda: morvane.fit_paths(X, Y, n_threads=1))
    rows.append(("fit_paths, 1 thread", one, True))
    local, paths = timed(lambda: morvane.fit_paths(X, Y, n_threads=W))
    rows.append((f"fit_paths, {W} threads", local, same(paths, reference)))
    with tempfile.TemporaryDirectory() as folder, \
            distributed.LocalCluster(n_workers=W, threads_per_worker=1, processes=True,
                                     dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        shared = os.path.join(folder, "X.npy")
        np.save(shared, X)
        for name, given in (("scattered", X), ("shared file", shared)):
            seconds, paths = timed(lambda: morvane.dask.fit_paths(client, given, Y))
            rows.append((f"morvane.dask, {W} workers, X {name}", seconds,
                         same(paths, reference)))
    print(f"n = {args.n}, p = {args.p}, q = {args.q} responses, "
          f"{len(os.sched_getaffinity(0))} CPUs this process may use\n")
    print("| run | seconds | speedup over 1 thread | bits of the 1-thread run |")
    print("|---|---|---|---|")
    for name, seconds, equal in rows:
        print(f"| {name} | {seconds:.2f} | {one / seconds:.2f} | {'yes' if equal else 'NO'} |")


if __name__ == "__main__":
    main()

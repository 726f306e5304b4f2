#!/usr/bin/python3
"""One path over column blocks on a Dask cluster: morvane.dask.fit_path on a
LocalCluster of W worker processes (one thread each), each holding a block
of X's columns, against fit_path in this process on W threads.

    PYTHONPATH=python MORVANE_LIBRARY=BUILD/libmorvane.so \\
      MORVANE_PATH_LIBRARY=BUILD/libmorvane_path.so \\
      /usr/bin/python3 bench/dask_path.py [--n 1000 --p 100000 --workers 4]

X (n × p, Gaussian columns) and y (on 20 columns plus noise) are drawn from
--seed. The partitioned path is checked to have the local path's bits.
Prints the elapsed seconds of each (X's blocks already on the workers, the
cluster's start-up not counted), and what crossed between the engine and
the workers: the bytes of the columns read, of the vectors sent for the
gradient passes and statistics, and of the sums returned, in all and per
penalty. The machine is shared: compare the figures of one run side by side.
"""
import argparse
import time

import numpy as np


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--n", type=int, default=1000)
    parser.add_argument("--p", type=int, default=100000)
    parser.add_argument("--workers", type=int, default=4)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()

    import dask.array as da
    import distributed
    import morvane
    import morvane.dask

    rng = np.random.default_rng(args.seed)
    X = np.asfortranarray(rng.standard_normal((args.n, args.p)))
    y = X[:, :20] @ rng.uniform(-2, 2, 20) + rng.standard_normal(args.n)

    traffic = {"columns read": 0, "vectors sent": 0, "sums returned": 0}
    blocks = morvane.dask._Blocks
    read, products, statistics = blocks.read, blocks.products, blocks.statistics

    def counted_read(self, columns):
        traffic["columns read"] += 8 * args.n * len(columns)
        return read(self, columns)

    def counted_products(self, v, columns, centre):
        owners = len(np.unique(np.searchsorted(self.starts, columns, side="right")))
        traffic["vectors sent"] += v.nbytes * owners + 12 * len(columns)
        traffic["sums returned"] += 8 * len(columns)
        return products(self, v, columns, centre)

    def counted_statistics(self, rows, omega, intercept, first, count):
        traffic["vectors sent"] += (rows.nbytes + omega.nbytes) * len(self.futures)
        out = statistics(self, rows, omega, intercept, first, count)
        traffic["sums returned"] += out.nbytes
        return out

    blocks.read, blocks.products, blocks.statistics = (counted_read, counted_products,
                                                       counted_statistics)

    start = time.perf_counter()
    local = morvane.fit_path(X, y, n_threads=args.workers)
    local_seconds = time.perf_counter() - start

    width = -(-args.p // args.workers)
    with distributed.LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                                  dashboard_address=None, host="127.0.0.1") as cluster, \
            distributed.Client(cluster) as client:
        Xd = client.persist(da.from_array(X, chunks=(args.n, width)))
        distributed.wait(Xd)
        start = time.perf_counter()
        ours = morvane.dask.fit_path(client, Xd, y)
        dask_seconds = time.perf_counter() - start

    same = all(getattr(ours, f).tobytes() == getattr(local, f).tobytes()
               for f in ("lambdas", "coef", "intercept", "gap"))
    k = len(ours.lambdas)
    print(f"X: {args.n} × {args.p} ({X.nbytes / 1e9:.2f} GB), {k} penalties, "
          f"{args.workers} workers; same bits: {same}\n")
    print("| run | seconds | ratio |")
    print("|---|---|---|")
    print(f"| fit_path, {args.workers} threads | {local_seconds:.2f} | 1.00 |")
    print(f"| morvane.dask.fit_path, {args.workers} workers | {dask_seconds:.2f} | "
          f"{dask_seconds / local_seconds:.2f} |\n")
    print("| crossed the network | MB in all | kB per penalty | share of X |")
    print("|---|---|---|---|")
    for what, size in traffic.items():
        print(f"| {what} | {size / 1e6:.1f} | {size / k / 1e3:.1f} | {size / X.nbytes:.4f} |")


if __name__ == "__main__":
    main()

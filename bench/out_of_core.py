#!/usr/bin/python3
"""One path on a memory-mapped X larger than the machine's memory: the bytes
the fit reads from storage, as passes over X, and its seconds per GB against
a fit of the same kind of data held in memory.

    PYTHONPATH=python MORVANE_LIBRARY=BUILD/libmorvane.so \\
      MORVANE_PATH_LIBRARY=BUILD/libmorvane_path.so \\
      /usr/bin/python3 bench/out_of_core.py [--ratio 1.2 --n 1500 --file PATH]

X (n rows, Gaussian columns, enough of them for --ratio times the machine's
memory) is written once to a Fortran-ordered .npy file (kept for later runs
of the same shape; remove it with --remove) and y is drawn on its first 20
columns plus noise. The file is dropped from the page cache before the fit,
so every byte the fit needs comes from storage; those bytes are the
process's read_bytes (/proc/self/io), page faults on the memory map
included. The in-memory fit takes the file's first --memory-gb of columns
into RAM. The machine is shared: compare the figures of one run side by
side.
"""
import argparse
import concurrent.futures
import os
import time

import numpy as np


def memory_bytes() -> int:
    """The memory this process may use: the machine's, or its cgroup's limit
    where that is lower."""
    with open("/proc/meminfo") as f:
        total = next(int(line.split()[1]) * 1024 for line in f if line.startswith("MemTotal:"))
    with open("/proc/self/cgroup") as f:
        for line in f:
            _, controllers, group = line.rstrip("\n").split(":", 2)
            limit = ("/sys/fs/cgroup" + group + "/memory.max" if controllers == "" else
                     "/sys/fs/cgroup/memory" + group + "/memory.limit_in_bytes"
                     if "memory" in controllers.split(",") else None)
            try:
                with open(limit) as g:
                    total = min(total, int(g.read()))
            except (TypeError, OSError, ValueError):   # none, absent, or "max"
                pass
    return total


def read_bytes() -> int:
    with open("/proc/self/io") as f:
        for line in f:
            if line.startswith("read_bytes:"):
                return int(line.split()[1])
    raise RuntimeError("no read_bytes in /proc/self/io")


def written(path: str, n: int, p: int, seed: int) -> np.ndarray:
    """The n × p file at `path`, written (in blocks of columns, on threads)
    unless it is already there with that shape."""
    if os.path.exists(path):
        X = np.load(path, mmap_mode="r")
        if X.shape == (n, p) and X.dtype == np.float64 and X.flags.f_contiguous:
            return X
        del X
    X = np.lib.format.open_memmap(path, mode="w+", dtype=np.float64, shape=(n, p),
                                  fortran_order=True)
    width = max(1, (64 << 20) // (8 * n))

    def fill(first: int) -> None:
        count = min(width, p - first)
        rng = np.random.default_rng([seed, first])
        X[:, first:first + count] = rng.standard_normal((count, n)).T

    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        list(pool.map(fill, range(0, p, width)))
    X.flush()
    del X
    return np.load(path, mmap_mode="r")


def dropped_from_cache(path: str) -> None:
    fd = os.open(path, os.O_RDONLY)
    try:
        os.fsync(fd)
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
    finally:
        os.close(fd)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--n", type=int, default=1500)
    parser.add_argument("--ratio", type=float, default=1.2,
                        help="X's size as a multiple of the machine's memory")
    parser.add_argument("--memory-gb", type=float, default=4.0,
                        help="the size of the in-memory fit's X")
    parser.add_argument("--threads", type=int, default=None)
    parser.add_argument("--file", default="/var/tmp/morvane_out_of_core.npy")
    parser.add_argument("--remove", action="store_true", help="remove the file afterwards")
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()

    import morvane

    ram = memory_bytes()
    p = int(np.ceil(args.ratio * ram / (8 * args.n)))
    start = time.perf_counter()
    X = written(args.file, args.n, p, args.seed)
    print(f"X: {args.n} × {p} ({X.nbytes / 1e9:.1f} GB, {X.nbytes / ram:.2f} × the "
          f"{ram / 1e9:.1f} GB of memory it may use) at {args.file}, ready in "
          f"{time.perf_counter() - start:.0f} s")
    rng = np.random.default_rng(args.seed)
    y = np.asarray(X[:, :20]) @ rng.uniform(-2, 2, 20) + rng.standard_normal(args.n)
    options = {} if args.threads is None else {"n_threads": args.threads}

    p_in_memory = min(p, int(args.memory_gb * 1e9 / (8 * args.n)))
    held = np.array(X[:, :p_in_memory], order="F")
    start = time.perf_counter()
    morvane.fit_path(held, y, **options)
    memory_seconds = time.perf_counter() - start
    memory_gb = held.nbytes / 1e9
    del held

    # Pages this process has mapped stay cached: map the file again after
    # dropping it.
    shape, size = X.shape, X.nbytes
    del X
    dropped_from_cache(args.file)
    X = np.load(args.file, mmap_mode="r")
    assert X.shape == shape
    before = read_bytes()
    start = time.perf_counter()
    path = morvane.fit_path(X, y, **options)
    mapped_seconds = time.perf_counter() - start
    fetched = read_bytes() - before

    mapped_gb = size / 1e9
    print(f"{len(path.lambdas)} penalties, {path.df[-1]} non-zero at the last\n")
    print("| run | X (GB) | seconds | seconds per GB | per GB / in memory | read from storage (GB) | passes over X |")
    print("|---|---|---|---|---|---|---|")
    print(f"| in memory | {memory_gb:.1f} | {memory_seconds:.1f} | {memory_seconds / memory_gb:.2f} "
          f"| 1.00 | – | – |")
    print(f"| memory map | {mapped_gb:.1f} | {mapped_seconds:.1f} | "
          f"{mapped_seconds / mapped_gb:.2f} | "
          f"{(mapped_seconds / mapped_gb) / (memory_seconds / memory_gb):.2f} | "
          f"{fetched / 1e9:.1f} | {fetched / size:.2f} |")
    if args.remove:
        del X
        os.remove(args.file)


if __name__ == "__main__":
    main()

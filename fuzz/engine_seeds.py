#!/usr/bin/env python3
"""Writes the committed seeds of fuzz_engine.cpp into fuzz/corpus_engine/
(with the inputs of engine bugs it found, now fixed), in the target's input
layout: twelve parameter bytes, then the payload.

    /usr/bin/python3 fuzz/engine_seeds.py
"""
import os
import random
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

# Indices into the tables of fuzz_engine.cpp.
TOL = {1e-1: 0, 1e-2: 2, 1e-4: 4, 1e-7: 8, 1e-12: 13}
SWEEPS = {100000: 0, 1: 6, 3: 8, 30: 11, 10000: 15}
GRID = {1: 0, 2: 1, 3: 2, 5: 4, 10: 9, 20: 12}
RATIO = {0: 0, 1e-2: 5, 1e-320: 14}
SCALE = {1: 0, 1e150: 4, 1e100: 8}
GIVEN = {3: 0, 4: 1, 5: 2, 8: 3}
DRAWN = {3: 4, 4: 6, 5: 7, 10: 11}
MEASURE = {"default": 0, "mse": 1, "mae": 2}
# Corners of the payload, by their bits (so that -0.0 is not 0.0).
CORNER = {struct.pack("<d", v): code for v, code in
          [(0.0, 0), (1.0, 2), (-1.0, 3), (1e300, 10), (-1e300, 11), (0.5, 13), (3.0, 14)]}


def raw(v):
    return bytes([240]) + struct.pack("<d", v)


def encoded(v, ordinary, low=16):
    """A corner, the byte whose ordinary value (ordinary(code), low ≤ code < 240)
    is v to the bit, or raw."""
    bits = struct.pack("<d", v)
    if bits in CORNER:
        return bytes([CORNER[bits]])
    for code in range(low, 240):
        if struct.pack("<d", ordinary(code)) == bits:
            return bytes([code])
    return raw(v)


def real(v):
    """A value of kind 0: ordinary reals are sixteenths in [-7, 7)."""
    return encoded(v, lambda code: (code - 128) / 16)


def weight(v):
    """A value of kind 1: ordinary weights are sixty-fourths in [0, 3.5)."""
    return encoded(v, lambda code: (code - 16) / 64)


def coefficient(v):
    """A value of kind 2: a byte below 160 that is no corner is 0; above, sixteenths in [2, 7)."""
    if struct.pack("<d", v) == struct.pack("<d", 0.0):
        return bytes([16])
    return encoded(v, lambda code: (code - 128) / 16, low=160)


def problem(n, p, seed, sparse=3):
    """Columns on unequal scales and a sparse truth, in sixteenths."""
    rng = random.Random(seed)
    X = [[round(rng.uniform(-6, 6) * 16) / 16 for _ in range(n)] for _ in range(p)]
    y = []
    for i in range(n):
        v = sum((1 if k % 2 else -1) * X[k % p][i] / (k + 2) for k in range(sparse))
        y.append(max(-6.9375, min(6.9375, round((v + rng.uniform(-0.5, 0.5)) * 16) / 16)))
    return X, y


def seed(n, p, columns=None, y=None, *, weights=None, penalty_factor=None, grid=None,
         raw_grid=False, initial=None, standardize=True, intercept=True, early_stop=True,
         tol=1e-4, sweeps=100000, n_lambdas=10, ratio=0, max_nonzero=-1, scales=None,
         cv=None, seed_byte=0, spoiler=None, s=(), n_new=1, cancel_at=0, data_seed=1):
    """The bytes of one input; columns are (mode byte, values) or plain values."""
    scales = scales or {}
    X, y0 = problem(n, p, data_seed)
    columns = columns or [(0, x) for x in X]
    y = y0 if y is None else y
    flags = ((weights is not None) | (penalty_factor is not None) << 1 | (grid is not None) << 2 |
             (initial is not None) << 3 | (not standardize) << 4 | (not intercept) << 5 |
             (not early_stop) << 6 | (cv is not None) << 7)
    folds, measure, ids = 4, 0, None
    if cv is not None:
        measure = MEASURE[cv.get("measure", "default")]
        if "ids" in cv:
            folds, ids = GIVEN[cv["K"]], cv["ids"]
        else:
            folds = DRAWN[cv.get("n_folds", 3)]
    if grid is not None:
        n_lambdas = len(grid)
    params = bytes([
        n - 2, p - 1, flags,
        TOL[tol] | SWEEPS[sweeps] << 4,
        GRID[n_lambdas] | RATIO[ratio] << 4,
        max_nonzero & 255,
        SCALE[scales.get("weights", 1)] | SCALE[scales.get("penalty_factor", 1)] << 4,
        SCALE[scales.get("initial", 1)] | SCALE[scales.get("y", 1)] << 4,
        folds | measure << 4 | raw_grid << 7,
        seed_byte,
        200 + spoiler if spoiler is not None else 0,
        len(s) | (n_new - 1) << 2 | cancel_at << 4,
    ])
    out = bytearray(params)
    for mode, values in columns:
        out += bytes([mode])
        for v in values:
            out += real(v)
    for v in y:
        out += real(v)
    for v in weights or []:
        out += weight(v)
    for v in penalty_factor or []:
        out += weight(v)
    if grid is not None:
        assert raw_grid, "seeds give their grids value by value"
        for v in grid:
            out += real(v)
    for v in initial or []:
        out += coefficient(v)
    for b in ids or []:
        out += bytes([b])
    for v in s:
        out += real(v)
    rng = random.Random(7)
    for _ in range(n_new * p):
        out += real(round(rng.uniform(-6, 6) * 16) / 16)
    return bytes(out)


def scaled(n, p, j, factor, data_seed=1):
    """The problem's columns with column j multiplied by `factor` (mode 4 scales it)."""
    X, _ = problem(n, p, data_seed)
    mode = 4 | SCALE[factor] << 3
    return [(mode if k == j else 0, x) for k, x in enumerate(X)]


def seeds():
    n, p = 30, 5
    X, y = problem(12, 4, 1)
    zero_row = [(0, [(1e300 if k % 2 == 0 else -1e300) if i == 5 else v for i, v in enumerate(x)])
                for k, x in enumerate(X)]
    y_zero_row = [1e300 if i == 5 else v for i, v in enumerate(y)]
    w_zero_row = [0.0 if i == 5 else 1.0 for i in range(12)]
    Xd, _ = problem(20, 4, 3)
    duplicated = [(0, Xd[0]), (6 | 0 << 3, []), (5, [2.5]), (7 | 4 << 3, [])]
    fold_ids = [i % 4 for i in range(20)]
    fold_ids[7] = 252  # 2^31 − 1
    return {
        # Extremes that once gave wrong answers with status OK, and refusals.
        "warm-start-off-the-scale": seed(30, 3, scaled(30, 3, 2, 1e150), initial=[0.0, 0.0, 1.0]),
        "penalty-factors-1e308": seed(n, p, penalty_factor=[1e308] * p),
        "penalty-factor-subnormal-share": seed(n, 6, penalty_factor=[1, 1, 1e-310, 1, 1, 1]),
        "weights-1e308": seed(20, p, weights=[1e308] * 20),
        "weight-zero-row-1e300": seed(12, 4, zero_row, y_zero_row, weights=w_zero_row),
        "weight-zero-row-1e300-cv": seed(12, 4, zero_row, y_zero_row, weights=w_zero_row,
                                         cv={"n_folds": 3}),
        "y-1e100-cv": seed(40, p, scales={"y": 1e100}, cv={"n_folds": 4}),
        "lambda-min-ratio-1e-320": seed(n, p, ratio=1e-320),
        "grid-subnormal-and-zero": seed(n, p, grid=[1.0, 1e-310, 0.0], raw_grid=True),
        "fold-id-2^31-1": seed(20, 3, cv={"K": 4, "ids": fold_ids}),
        # Ordinary problems over the options.
        "small": seed(n, p),
        "cv-mae-given-folds": seed(24, 6, cv={"K": 3, "ids": [i % 3 for i in range(24)],
                                              "measure": "mae"}, data_seed=2),
        "cv-drawn-10-folds": seed(40, 8, cv={"n_folds": 10}, seed_byte=9, n_lambdas=20),
        "raw-columns-no-intercept": seed(n, p, standardize=False, intercept=False, tol=1e-7),
        "weights-and-factors": seed(n, p, weights=[0.25 + (i % 7) / 4 for i in range(n)],
                                    penalty_factor=[0.25, 1.0, 2.0, 0.5, 1.0]),
        "wide-tight": seed(10, 25, tol=1e-12, ratio=1e-2, data_seed=4),
        "one-sweep": seed(n, p, sweeps=1),
        "tight-many-sweeps": seed(n, p, sweeps=10000, tol=1e-12, n_lambdas=5),
        "max-nonzero-2-no-early-stop": seed(n, 10, max_nonzero=2, early_stop=False, n_lambdas=20),
        "duplicated-constant-scaled-columns": seed(20, 4, duplicated),
        "coef-between-and-beyond": seed(n, p, s=[0.0, 0.3125, 6.5], n_new=3),
        "coef-negative-penalty": seed(n, p, s=[0.5, -1.0]),
        "cancelled": seed(n, p, cancel_at=3, cv={"n_folds": 5}),
        "tol-zero-refused": seed(n, p, spoiler=0),
    }


def bugs():
    """Inputs on which the engine once broke an invariant, kept so that the
    fixes stay."""
    n = 6
    X = [[1, 2, 3, 4, 5, 6], [2, 1, 4, 3, 6, 7]]
    return {
        # The training rows of fold 0 have weight 1e-300 each: the fold has
        # training weight, though total − held[0] rounds to 0.
        "fold-training-weights-round-to-zero": seed(
            n, 2, [(0, x) for x in X], [1, 3, 2, 5, 4, 6],
            weights=[1, 1, 1, 1, 1e-300, 1e-300],
            cv={"K": 3, "ids": [0, 0, 0, 0, 1, 2]}, n_lambdas=5),
        # A finite warm start whose residual overflows: refused, not NaN
        # coefficients.
        "warm-start-residual-overflows": seed(
            10, 1, [(0, list(range(1, 11)))], [1, 3, 2, 5, 4, 6, 8, 7, 9, 10],
            initial=[1e308], n_lambdas=3),
        # An unpenalised column (factor 0) whose gradient is not yet 0: the
        # gap must still bound the suboptimality.
        "unpenalised-column-negative-gap": seed(30, 5, penalty_factor=[0.0, 1.0, 1.0, 1.0, 1.0]),
        # A normal λ far below the gradients' rounding: kkt = violation/λ
        # may overflow to +inf, never NaN.
        "kkt-overflows-at-a-tiny-penalty": seed(30, 2, grid=[4.0, 1e-300], raw_grid=True,
                                                scales={"y": 1e100}),
    }


def write(directory, files):
    os.makedirs(directory, exist_ok=True)
    for name, data in files.items():
        with open(os.path.join(directory, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    write(os.path.join(HERE, "corpus_engine"), {**seeds(), **bugs()})

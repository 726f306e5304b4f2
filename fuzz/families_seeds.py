#!/usr/bin/env python3
"""Writes the committed seeds of fuzz_families.cpp into fuzz/corpus_families/:
one problem per family, each with its own options and a cross-validation, in
the order the target reads its bytes.

    /usr/bin/python3 fuzz/families_seeds.py
"""
import os
import random

HERE = os.path.dirname(os.path.abspath(__file__))

FAMILY = {"gaussian": 0, "binomial": 1, "poisson": 2, "multinomial": 3, "cox": 4}
MEASURE = {"default": 0, "mse": 1, "mae": 2, "deviance": 3, "class": 4, "auc": 5, "c": 6}
# Indices into the target's tables.
ALPHA = {1.0: 0, 0.5: 2, 0.05: 3, 0.0: 4}
TOL = {1e-4: 0, 1e-7: 1, 1e-2: 2}
LOWER = {-1.0: 1, -0.25: 2, 0.0: 3}
UPPER = {1.0: 1, 0.25: 2, 0.0: 3}
SPOIL = {"y": 1, "status": 14}


def real(v):
    """The payload byte of an ordinary value, a sixteenth in [-7, 7)."""
    code = round(v * 16) + 128
    assert 16 <= code < 240 and (code - 128) / 16 == v
    return code


def seed(family, n, p, *, measure="default", alpha=1.0, tol=1e-4, n_lambdas=6, K=2,
         weights=False, offset=False, penalty_factor=None, lower=None, upper=None,
         exclude=None, relax=False, status=False, strata=False, efron=False, spoil=None,
         data_seed=1):
    """spoil: (the target's Spoil, the bytes that follow its row and column)."""
    rng = random.Random(data_seed)
    spoil_byte = 0 if spoil is None else 192 + SPOIL[spoil[0]] - 1
    b = [n - 4, p - 1, FAMILY[family], spoil_byte, 1 + 2 * MEASURE[measure]]
    b.append(0)  # X: ordinary values
    for _ in range(p):
        b.append(1)  # a column of its own
        b += [real(round(rng.uniform(-6, 6) * 16) / 16) for _ in range(n)]
    if family == "multinomial":
        b.append(K - 2)
    for i in range(n):
        if family == "gaussian":
            b += [0, real(round(rng.uniform(-6, 6) * 16) / 16)]
        elif family == "binomial":
            b.append(rng.randrange(2) << 3 | 1)
        elif family == "poisson":
            b.append(rng.randrange(7))
        elif family == "multinomial":
            b.append(rng.randrange(K))
        else:
            b.append(2 * rng.randrange(8) + 1)  # times in quarters: ties
    if family == "cox":
        b.append(status | strata << 1 | efron << 2)
        if status:
            b += [rng.randrange(3) for _ in range(n - 1)]
        if strata:
            b += [rng.randrange(3) for _ in range(n)]
    flags = (weights | offset << 1 | (penalty_factor is not None) << 2 |
             (lower is not None) << 3 | (upper is not None) << 4 | (exclude is not None) << 5)
    b += [flags, relax << 2 | (n_lambdas - 1) << 4, ALPHA[alpha] + 6 * TOL[tol]]
    if weights:
        b += [rng.randrange(1, 5) for _ in range(n)]
    if offset:
        classes = K if family == "multinomial" else 1
        b += [128 + rng.randrange(-32, 33) for _ in range(n * classes)]
    if penalty_factor is not None:
        b += [round(f * 2) for f in penalty_factor]
    if lower is not None:
        b += [LOWER[v] for v in lower]
    if upper is not None:
        b += [UPPER[v] for v in upper]
    if exclude is not None:
        b += [len(exclude) - 1] + exclude
    if spoil is not None:
        b += [3, 0] + list(spoil[1])  # row 3, column 0
    return bytes(b)


def seeds():
    return {
        "gaussian-weights-factors-mse": seed("gaussian", 30, 5, measure="mse", weights=True,
                                             penalty_factor=[0.0, 1.0, 0.5, 1.5, 1.0]),
        "binomial-limits-auc": seed("binomial", 30, 4, measure="auc",
                                    lower=[-1.0, 0.0, -0.25, -1.0], upper=[1.0, 0.25, 1.0, 0.0],
                                    tol=1e-7),
        "poisson-offset-relax": seed("poisson", 30, 4, measure="deviance", offset=True, relax=True),
        "multinomial-elastic-net-exclude": seed("multinomial", 24, 3, K=3, alpha=0.5,
                                                measure="class", exclude=[1]),
        "cox-status-strata-efron-c": seed("cox", 30, 4, measure="c", status=True, strata=True,
                                          efron=True),
        "cox-breslow-deviance-weights": seed("cox", 20, 3, weights=True, status=True, data_seed=2),
        # Refused: a binomial y of 1.5, a cox status of 2.
        "binomial-y-outside-0-1-refused": seed("binomial", 12, 2, spoil=("y", [1])),
        "cox-status-2-refused": seed("cox", 12, 2, status=True, spoil=("status", [1])),
    }


if __name__ == "__main__":
    directory = os.path.join(HERE, "corpus_families")
    os.makedirs(directory, exist_ok=True)
    for name, data in seeds().items():
        with open(os.path.join(directory, name), "wb") as f:
            f.write(data)

"""Ctrl-C: a real SIGINT, sent at random moments to a subprocess running fits
that would otherwise take many seconds, ends each with a clean
KeyboardInterrupt within a few seconds, and nothing is ignored on the way."""

import os
import queue
import random
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path

import numpy as np
import pytest

import morvane

TRIALS = 20
LATENCY = 5.0   # seconds from the signal to the KeyboardInterrupt, on a loaded machine
LONGEST_DELAY = 0.3   # the signal comes at a random moment up to this far into a fit

FITTING = """
import sys, warnings
import numpy as np
import morvane

warnings.simplefilter("ignore")
rng = np.random.default_rng(0)
X = np.asfortranarray(rng.normal(size=(300, 3000)))
y = X[:, :30] @ rng.normal(size=30) + rng.normal(size=300)
grid = dict(n_lambdas=200, lambda_min_ratio=1e-4, early_stop=False, tol=1e-14)
fits = {
    "path": lambda: morvane.fit_path(X, y, **grid),
    "cv": lambda: morvane.cv_path(X, y, n_folds=10, n_threads=2, **grid),
    "paths": lambda: morvane.fit_paths(X, np.column_stack([y, -y, 2 * y]), n_threads=2, **grid),
    "Lasso": lambda: morvane.Lasso(alpha=1e-4, tol=1e-9, max_iter=10**6).fit(X, y),
    "LassoCV": lambda: morvane.LassoCV(cv=5, n_alphas=200, eps=1e-4, tol=1e-9,
                                       max_iter=10**6, n_jobs=2).fit(X, y),
}
fit = fits[sys.argv[1]]
for _ in range(int(sys.argv[2])):
    try:
        print("start", flush=True)
        fit()
        print("finished", flush=True)
    except KeyboardInterrupt:
        print("interrupted", flush=True)
"""


def lines_of(process):
    """A queue of the process's stdout lines (None at the end), read on a thread."""
    lines = queue.Queue()

    def read():
        for line in process.stdout:
            lines.put(line.strip())
        lines.put(None)

    threading.Thread(target=read, daemon=True).start()
    return lines


@pytest.mark.parametrize("entry", ["path", "cv", "paths", "Lasso", "LassoCV"])
def test_sigint_at_any_moment_stops_the_fit_with_keyboard_interrupt(entry):
    package = str(Path(morvane.__file__).resolve().parents[1])
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(
        [package] + [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p]))
    process = subprocess.Popen([sys.executable, "-c", FITTING, entry, str(TRIALS)], env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    lines, moments = lines_of(process), random.Random(entry)
    try:
        for trial in range(TRIALS):
            assert lines.get(timeout=60) == "start", process.stderr.read()
            time.sleep(moments.uniform(0.0, LONGEST_DELAY))
            sent = time.monotonic()
            process.send_signal(signal.SIGINT)
            outcome = lines.get(timeout=60)
            latency = time.monotonic() - sent
            assert outcome == "interrupted", f"trial {trial}: {outcome}"
            assert latency < LATENCY, f"trial {trial}: the fit stopped after {latency:.1f} s"
        _out, errors = process.communicate(timeout=60)
    finally:
        process.kill()
    assert process.returncode == 0, errors
    assert "Exception ignored" not in errors and "Traceback" not in errors, errors


def test_handler_and_wakeup_fd_are_restored_and_fits_run_off_the_main_thread(rng):
    X = np.asfortranarray(rng.normal(size=(40, 6)))
    y = X[:, 0] + 0.1 * rng.normal(size=40)
    before = signal.getsignal(signal.SIGINT)
    on_main = morvane.cv_path(X, y, n_folds=4)
    assert signal.getsignal(signal.SIGINT) is before
    assert signal.set_wakeup_fd(-1) == -1   # none was set before the fit, none after
    off_main = []
    worker = threading.Thread(target=lambda: off_main.append(morvane.cv_path(X, y, n_folds=4)))
    worker.start()
    worker.join()
    assert off_main and np.array_equal(off_main[0].cv_mean, on_main.cv_mean)

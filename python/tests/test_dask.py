"""morvane.dask.fit_paths on a LocalCluster of four worker processes (one
thread each) over loopback: the same bits as the local fit_paths for X
scattered, X opened from a shared file and sparse X; errors named for the
whole Y; a worker killed in the middle of a call."""

import json
import os
import pickle
import subprocess
import sys
import threading
import time

import numpy as np
import pytest
import scipy.sparse as sp

import morvane
from conftest import regression
from test_responses import assert_same_path

distributed = pytest.importorskip("distributed")
import morvane.dask  # noqa: E402


def local_cluster(**config):
    import dask
    with dask.config.set(config):
        return distributed.LocalCluster(n_workers=4, threads_per_worker=1, processes=True,
                                        dashboard_address=None, host="127.0.0.1")


@pytest.fixture(scope="module")
def client():
    with local_cluster() as cluster, distributed.Client(cluster) as c:
        yield c


@pytest.fixture
def data(rng):
    X, _, _ = regression(rng, 60, 30)
    Y = X[:, :5] @ rng.normal(size=(5, 13)) + rng.normal(size=(60, 13))
    return X, Y


@pytest.mark.parametrize("layout", ["scattered", "shared file", "sparse"])
@pytest.mark.parametrize("per_task", [1, 5, None])
def test_paths_are_the_local_ones(client, data, tmp_path, layout, per_task):
    X, Y = data
    if layout == "sparse":
        X = sp.csc_matrix(np.where(np.abs(X) > 1.0, X, 0.0))
    given = X
    if layout == "shared file":
        given = tmp_path / "X.npy"
        np.save(given, X)
    options = dict(n_lambdas=15, weights=np.linspace(0.5, 2.0, 60))
    paths = morvane.dask.fit_paths(client, given, Y, responses_per_task=per_task, **options)
    local = morvane.fit_paths(X, Y, **options)
    assert len(paths) == len(local) == 13
    for ours, theirs in zip(paths, local):
        assert_same_path(ours, theirs)


def test_labels_names_and_pickles_come_back(client, rng, diabetes):
    X, _ = diabetes
    n = len(X)
    Y = np.column_stack([rng.choice(["a", "b", "c"], n), rng.choice([5, 7], n)])
    paths = morvane.dask.fit_paths(client, X, Y, family="multinomial", n_lambdas=5,
                                   lambda_min_ratio=0.1,
                                   responses_per_task=1)
    local = morvane.fit_paths(X, Y, family="multinomial", n_lambdas=5, lambda_min_ratio=0.1)
    for ours, theirs in zip(paths, local):
        assert_same_path(ours, theirs)
        assert ours.feature_names == theirs.feature_names == list(X.columns)
        np.testing.assert_array_equal(ours.predict(X[:4], type="class"),
                                      theirs.predict(X[:4], type="class"))
        assert_same_path(pickle.loads(pickle.dumps(ours)), theirs)


def test_bad_input_is_named_for_the_whole_y(client, data, tmp_path):
    X, Y = data
    Y = Y.copy()
    Y[7, 11] = np.nan
    with pytest.raises(ValueError, match=r"^Y\[7, 11\] "):
        morvane.dask.fit_paths(client, X, Y, responses_per_task=2)
    np.save(tmp_path / "C.npy", np.ascontiguousarray(X))
    cases = [((tmp_path / "C.npy", Y), {}, ValueError, "Fortran-ordered float64"),
             ((X, Y), {"responses_per_task": 0}, ValueError, "responses_per_task"),
             ((X, Y), {"family": "cox"}, ValueError, "Cox"),
             ((X, Y[:-1]), {}, ValueError, "shape"),
             ((X, Y), {"alpha": -1.0}, ValueError, "alpha")]
    for args, options, error, text in cases:
        with pytest.raises(error, match=text):
            morvane.dask.fit_paths(client, *args, **options)
    with pytest.raises(TypeError, match="distributed.Client"):
        morvane.dask.fit_paths("tcp://127.0.0.1:8786", X, Y)


def kill_a_busy_worker(client, cluster, started):
    """Kills the process of a worker that is running a task, once tasks run."""
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        busy = [w for w, tasks in client.processing().items() if tasks]
        if busy and started.is_set():
            nanny = next(n for n in cluster.workers.values() if n.worker_address == busy[0])
            nanny.process.process.kill()
            return True
        time.sleep(0.01)
    return False


def run_while_killing(cluster, X, Y, **options):
    """fit_paths on the cluster with one worker killed in the middle; the
    result, or the error it raised, and whether a worker was killed."""
    outcome = {}
    started = threading.Event()
    with distributed.Client(cluster) as c:
        def call():
            started.set()
            try:
                outcome["paths"] = morvane.dask.fit_paths(c, X, Y, responses_per_task=1,
                                                          **options)
            except Exception as error:  # noqa: BLE001 - the test looks at it
                outcome["error"] = error
        thread = threading.Thread(target=call)
        thread.start()
        killed = kill_a_busy_worker(c, cluster, started)
        thread.join(300)
    return outcome, killed


@pytest.fixture
def slow_problem(rng):
    """Responses whose paths take a while each, so that tasks are in flight."""
    X, _, _ = regression(rng, 300, 400)
    Y = X[:, :20] @ rng.normal(size=(20, 80)) + rng.normal(size=(300, 80))
    return X, Y


def test_a_worker_killed_mid_call_leaves_the_same_bits(slow_problem):
    X, Y = slow_problem
    with local_cluster() as cluster:
        outcome, killed = run_while_killing(cluster, X, Y, tol=1e-10)
    assert killed and "error" not in outcome
    for ours, theirs in zip(outcome["paths"], morvane.fit_paths(X, Y, tol=1e-10)):
        assert_same_path(ours, theirs)


def test_a_task_the_cluster_gives_up_on_is_an_error(slow_problem):
    X, Y = slow_problem
    with local_cluster(**{"distributed.scheduler.allowed-failures": 0}) as cluster:
        outcome, killed = run_while_killing(cluster, X, Y, tol=1e-10)
    assert killed and "paths" not in outcome
    assert isinstance(outcome["error"], RuntimeError)
    assert "the workers that ran them died" in str(outcome["error"])


def written(scheduler_file):
    """Whether the scheduler has written its address, whole."""
    try:
        return "address" in json.loads(scheduler_file.read_text())
    except (OSError, ValueError):
        return False


def test_workers_started_by_hand(data, tmp_path):
    # dask-scheduler and dask-worker processes, as on several machines.
    X, Y = data
    np.save(tmp_path / "X.npy", X)
    env = dict(os.environ)
    scheduler_file = tmp_path / "scheduler.json"
    processes = [subprocess.Popen([sys.executable, "-m", "distributed.cli.dask_scheduler",
                                   "--host", "127.0.0.1", "--port", "0", "--no-dashboard",
                                   "--scheduler-file", str(scheduler_file)],
                                  env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)]
    try:
        deadline = time.monotonic() + 60
        while not written(scheduler_file) and processes[0].poll() is None:
            assert time.monotonic() < deadline, "the scheduler did not start"
            time.sleep(0.1)
        assert processes[0].poll() is None, "the scheduler stopped"
        processes += [subprocess.Popen([sys.executable, "-m", "distributed.cli.dask_worker",
                                        "--scheduler-file", str(scheduler_file),
                                        "--host", "127.0.0.1", "--nthreads", "1",
                                        "--no-dashboard"],
                                       env=env, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL) for _ in range(2)]
        with distributed.Client(scheduler_file=str(scheduler_file), timeout=60) as c:
            c.wait_for_workers(2, timeout=60)
            paths = morvane.dask.fit_paths(c, tmp_path / "X.npy", Y, n_lambdas=10)
        for ours, theirs in zip(paths, morvane.fit_paths(X, Y, n_lambdas=10)):
            assert_same_path(ours, theirs)
    finally:
        for process in processes:
            process.terminate()
        for process in processes:
            process.wait(30)


def test_one_path_over_column_blocks_is_the_local_one(client, rng):
    import dask.array as da
    X, y, w = regression(rng, 90, 40)
    w[::7] = 0.0
    blocks = da.from_array(X, chunks=(45, 9))   # rows gathered, columns kept in blocks
    options = dict(weights=w, n_lambdas=20)
    assert_same_path(morvane.dask.fit_path(client, blocks, y, **options),
                     morvane.fit_path(X, y, **options))
    with pytest.raises(TypeError, match="dask.array.Array"):
        morvane.dask.fit_path(client, X, y)

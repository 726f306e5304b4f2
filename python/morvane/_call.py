"""Calls of the engine: its errors in the caller's names, and fits that a
progress bar follows and Ctrl-C stops.

The engine checks every value and reports a rejected one in parts (the
argument by its name in morvane_path.h, the element, the column, the fold,
the problem). Each Python entry point has a small `Names` map from the
engine's argument names to its own, and the message is composed from the
parts as the header documents it, with 0-based positions as Python's.

Ctrl-C: for the duration of a fit, on the main thread, SIGINT is recorded
instead of raised, and a watcher thread woken through signal.set_wakeup_fd
sets the engine's cancel flag the moment the signal arrives (the main thread
is inside the C call, where no Python handler can run). The engine stops
within a kernel sweep and writes nothing; the previous handler is then
restored and the signal delivered to it again, so the default handler raises
KeyboardInterrupt. The progress callback lets no exception escape into
ctypes: it remembers it, cancels the fit, and it is raised after the call.
"""

import ctypes
import os
import signal
import socket
import threading
import warnings
from contextlib import contextmanager
from dataclasses import dataclass, field
from typing import Callable, Iterator, Mapping, Optional, Sequence

import numpy as np

from . import _native

try:
    from sklearn.exceptions import ConvergenceWarning
except ImportError:
    class ConvergenceWarning(UserWarning):
        """A fit reached its sweep cap before converging."""


@dataclass(frozen=True)
class Names:
    """How an entry point names the engine's arguments.

    renamed: engine name -> the entry point's own name (others keep theirs).
    scalar: engine names of arrays the entry point took as one scalar (the
        element index is left out of the message).
    positions: engine name -> the caller's index of each element the engine
        sees (for an array reordered before it was handed over).
    columns: engine name -> the caller's index of each column the engine
        sees (for a block of the caller's columns).
    """

    renamed: Mapping[str, str] = field(default_factory=dict)
    scalar: frozenset = frozenset()
    positions: Mapping[str, Sequence[int]] = field(default_factory=dict)
    columns: Mapping[str, Sequence[int]] = field(default_factory=dict)

    def of(self, argument: str) -> str:
        return self.renamed.get(argument, argument)

    def with_positions(self, argument: str, positions: Sequence[int]) -> "Names":
        return Names(self.renamed, self.scalar, {**self.positions, argument: positions},
                     self.columns)

    def with_columns(self, argument: str, columns: Sequence[int]) -> "Names":
        return Names(self.renamed, self.scalar, self.positions,
                     {**self.columns, argument: columns})

    def with_names(self, renamed: Mapping[str, str], scalar=()) -> "Names":
        """These names, some arguments renamed and some taken as scalars."""
        return Names({**self.renamed, **renamed}, self.scalar | frozenset(scalar),
                     self.positions, self.columns)


def _text(raw: Optional[bytes]) -> str:
    return "" if raw is None else raw.decode("utf-8", "replace")


def message(error: _native.MorvaneError, names: Names) -> str:
    """The engine's error composed from its parts as morvane_error documents
    it, in the caller's names."""
    argument, index, column = _text(error.argument), error.index, error.column
    problem = _text(error.problem).replace("{fold}", str(error.fold))
    if not argument:
        return problem
    if argument in names.scalar:
        index = -1
    elif index >= 0 and argument in names.positions:
        index = int(names.positions[argument][index])
    if column >= 0 and argument in names.columns:
        column = int(names.columns[argument][column])
    name = names.of(argument)
    if index >= 0 and column >= 0:
        subject = f"{name}[{index}, {column}]"
    elif index >= 0:
        subject = f"{name}[{index}]"
    elif column >= 0:
        subject = f"column {column} of {name}"
    else:
        subject = name
    return f"{subject} {problem}"


def check(status: int, names: Names) -> None:
    """Raises the Python error of a status other than MORVANE_OK."""
    if status == _native.OK:
        return
    if status == _native.CANCELLED:
        raise KeyboardInterrupt("the fit was cancelled")
    error = _native.last_error()
    text = message(error, names)
    if status == _native.INVALID_ARGUMENT:
        raise ValueError(text)
    if status == _native.OUT_OF_MEMORY:
        raise MemoryError(text or "the engine ran out of memory")
    raise RuntimeError(f"morvane internal error (please report it): {text}")


def warn_unconverged(lambdas: np.ndarray, converged: np.ndarray, names: Names,
                     subject: str = "") -> None:
    """ConvergenceWarning when a fit reached the sweep cap, in the caller's
    names; `subject` leads the message (which response, say)."""
    if converged.all():
        return
    missed = np.flatnonzero(~converged)
    cap = names.of("max_sweeps")
    warnings.warn(
        f"{subject}{len(missed)} of {len(lambdas)} fits reached {cap} before converging (the first "
        f"at the penalty {lambdas[missed[0]]:.6g}); raise {cap} or tol",
        ConvergenceWarning, stacklevel=4)


# ---- Ctrl-C ----

def _watch(reader: socket.socket, cancel: ctypes.c_int, forward: int) -> None:
    """Sets `cancel` when SIGINT's number comes through the wakeup socket, and
    passes every signal number on to the wakeup fd that was there before; a
    0 byte ends the watch."""
    while True:
        received = reader.recv(64)
        if signal.SIGINT in received:
            cancel.value = 1
        numbers = received.replace(b"\0", b"")
        if numbers and forward >= 0:
            try:
                os.write(forward, numbers)
            except OSError:
                pass
        if not received or 0 in received:
            return


@contextmanager
def _sigint_cancels(cancel: ctypes.c_int) -> Iterator[None]:
    """SIGINT sets `cancel` while the block runs, and is delivered to the
    previous handler afterwards. Only on the main thread, where Python
    delivers signals, and only when SIGINT is not ignored."""
    previous = signal.getsignal(signal.SIGINT)
    if (threading.current_thread() is not threading.main_thread()
            or previous in (signal.SIG_IGN, None)):
        yield
        return
    received = []

    def record(_signum, _frame):
        received.append(True)
        cancel.value = 1

    reader, writer = socket.socketpair()
    writer.setblocking(False)   # as set_wakeup_fd requires
    signal.signal(signal.SIGINT, record)
    try:
        forward = signal.set_wakeup_fd(writer.fileno(), warn_on_full_buffer=False)
        watcher = threading.Thread(target=_watch, args=(reader, cancel, forward),
                                   name="morvane SIGINT watcher", daemon=True)
        watcher.start()
        try:
            yield
        finally:
            writer.send(b"\0")
            watcher.join()
            signal.set_wakeup_fd(forward)
    finally:
        signal.signal(signal.SIGINT, previous)
        reader.close()
        writer.close()
    if received:
        signal.raise_signal(signal.SIGINT)   # the previous handler's turn


def fit(function: Callable[..., int], args: Sequence, options: _native.MorvanePathOptions,
        report: Callable[[int, int], None], names: Names) -> None:
    """Runs the engine's `function(*args)`, whose options are `options`, with
    report(done, total) told the progress and Ctrl-C cancelling the fit;
    raises what went wrong: the callback's exception, KeyboardInterrupt, or
    the engine's error in `names`."""
    cancel = ctypes.c_int(0)
    failures = []

    def on_progress(_user, progress) -> int:
        try:
            report(progress.contents.done, progress.contents.total)
            return 0
        except BaseException as failure:   # nothing may escape into ctypes
            failures.append(failure)
            return 1

    callback = _native.PROGRESS_FN(on_progress)   # alive until the engine returns
    options.progress, options.cancel = callback, ctypes.pointer(cancel)
    try:
        with _sigint_cancels(cancel):
            status = function(*args)
    finally:
        options.progress, options.cancel = _native.PROGRESS_FN(), None
    if failures:
        raise failures[0]
    check(status, names)

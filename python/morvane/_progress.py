"""The progress bar of a fit: tqdm when it is installed, else nothing."""

from typing import Callable, Optional


class _Silent:
    """Stands in for a tqdm bar when no bar is shown."""

    total: Optional[int] = None
    n = 0

    def update(self, _count: int) -> None:
        pass

    def refresh(self) -> None:
        pass

    def close(self) -> None:
        pass


def bar(verbose: bool, description: str):
    """A tqdm bar when verbose and tqdm is importable, else a silent one."""
    if not verbose:
        return _Silent()
    try:
        from tqdm.auto import tqdm
    except ImportError:
        return _Silent()
    return tqdm(desc=description, unit="fit", leave=False)


def reporter(progress_bar) -> Callable[[int, int], None]:
    """report(done, total) moving `progress_bar` to done out of total."""
    def report(done: int, total: int) -> None:
        if progress_bar.total != total:
            progress_bar.total = total
            progress_bar.refresh()
        # Folds finish on worker threads: a report may arrive after a later one.
        if done > progress_bar.n:
            progress_bar.update(done - progress_bar.n)
    return report

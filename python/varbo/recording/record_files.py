"""Where a process's record files go while it runs, and finding the ones a
process left when it ended without saving.

Each recorded thread's log is appended to a record file (``THREAD.vrec``,
the layout in the README) as the program runs: the traced program's own
process writes them into its hidden staging folder ``OUT/.varbo-new-PID``,
any other process into ``OUT/processes/.varbo-rec-RUN-PID``. A process
that saves its files removes its record files; one that was killed, crashed
or left through a raw ``_exit`` leaves them, and ``show`` reads them. The
writer holds a lock on each of its files while it lives, so a reader tells
a finished writer from a running one.

Like `varbo.recording`, this module imports nothing that a bare
interpreter has not already loaded (others only when they are needed)."""

import os

from ..file_names_and_units import RECORD_SUFFIX
from .outputs import (
    _CHILD_PREFIX,
    PROCESSES_FOLDER,
    child_record_prefix,
    staging_folder,
)

TYPE_CHECKING = False
if TYPE_CHECKING:
    from .._types import StrPath

__all__ = [
    "child_record_prefix",
    "left_records",
    "left_record_folders",
    "writer_is_gone",
]

_OWN_PREFIX = os.path.basename(staging_folder("", 0))[:-1]  # ".varbo-new-"


def writer_is_gone(path: str) -> bool:
    """Whether the process that wrote the record file `path` has ended
    (its lock is free)."""
    import fcntl

    try:
        fd = os.open(path, os.O_RDONLY | os.O_CLOEXEC)
    except OSError:
        return False
    try:
        fcntl.flock(fd, fcntl.LOCK_SH | fcntl.LOCK_NB)
    except OSError:
        return False
    finally:
        os.close(fd)  # the lock, if taken, goes with it
    return True


def _record_files(folder: str) -> "list[str]":
    try:
        names = sorted(e.name for e in os.scandir(folder) if e.name.endswith(RECORD_SUFFIX))
    except OSError:
        return []
    return [os.path.join(folder, name) for name in names]


def left_record_folders(out_dir: "StrPath", keep_run: str = "") -> "list[str]":
    """The folders in `out_dir` holding record files whose writers ended
    without saving (those of `keep_run`'s processes aside)."""
    out = os.fspath(out_dir)
    candidates = []
    for base, prefix in ((out, _OWN_PREFIX), (os.path.join(out, PROCESSES_FOLDER), _CHILD_PREFIX)):
        try:
            entries = sorted(os.scandir(base), key=lambda e: e.name)
        except OSError:
            continue
        for entry in entries:
            if entry.name.startswith(prefix) and entry.is_dir(follow_symlinks=False):
                if keep_run and entry.name.startswith(f"{_CHILD_PREFIX}{keep_run}-"):
                    continue
                candidates.append(entry.path)
    found = []
    for folder in candidates:
        files = _record_files(folder)
        if files and all(map(writer_is_gone, files)):
            found.append(folder)
    return found


def left_records(paths: "list[str]") -> "list[str]":
    """The record files left by processes that ended without saving, in the
    output directories among `paths`."""
    found: list[str] = []
    for path in paths:
        if os.path.isdir(path):
            for folder in left_record_folders(path):
                found += _record_files(folder)
    return found

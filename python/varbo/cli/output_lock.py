"""The lock of an output directory: one ``varbo trace`` run writes into a
folder at a time.

The lock is an ``flock`` on ``DIR/.varbo-lock``, which holds the pid of the
run and what it runs. The command takes it and hands the open file to the
fresh interpreter that runs the program (see `varbo.recording.outputs`), so
it is held for as long as that process lives and vanishes when it dies,
even by SIGKILL: a stale lock file never blocks the next run."""

from __future__ import annotations

import fcntl
import os

from ..recording.outputs import LOCK

__all__ = ["FolderBusy", "claim"]

# Where the lock's descriptor goes, above those a program commonly has.
_HIGH_FD = 200
# How often to read a lock file whose holder has not written it yet.
_READS = 100


class FolderBusy(Exception):
    """Another run holds the folder's lock."""

    def __init__(self, folder: str, pid: str, what: str) -> None:
        super().__init__(
            f"{folder} is in use by another run (pid {pid or '?'}, tracing {what or '?'}); "
            "wait for it to end or give another folder with -o"
        )


def claim(out_dir: str, what: str) -> int:
    """Takes the lock of `out_dir` for this process and its exec'd
    successor; returns the open file, inheritable across exec. Raises
    FolderBusy when another run holds it, OSError when the folder cannot
    be written."""
    path = os.path.join(out_dir, LOCK)
    while True:
        fd = os.open(path, os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o644)
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            holder = _holder(fd)
            os.close(fd)
            raise FolderBusy(out_dir, *holder) from None
        except BaseException:
            os.close(fd)
            raise
        try:
            # The holder before may have removed the file on leaving: a lock
            # on that file locks nothing.
            if os.path.samestat(os.fstat(fd), os.stat(path)):
                break
        except FileNotFoundError:
            pass
        os.close(fd)
    try:
        os.ftruncate(fd, 0)
        os.write(fd, f"{os.getpid()}\n{what}\n".encode("utf-8", "backslashreplace"))
        fd = _out_of_the_way(fd)
    except BaseException:
        os.close(fd)
        raise
    os.set_inheritable(fd, True)
    return fd


def _out_of_the_way(fd: int) -> int:
    """The lock moved to a high descriptor (the lock is the open file's, not
    the descriptor's), so that the program's own files get the numbers they
    would get untraced."""
    try:
        high = fcntl.fcntl(fd, fcntl.F_DUPFD_CLOEXEC, _HIGH_FD)
    except OSError:  # a low limit on open files: it stays where it is
        return fd
    os.close(fd)
    return high


def _holder(fd: int) -> tuple[str, str]:
    """(pid, what it runs) as the holder wrote them; it writes them right
    after taking the lock, so an empty file is read again a little later."""
    import time

    for _ in range(_READS):
        text = os.pread(fd, 65536, 0).decode("utf-8", "replace")
        pid, _, rest = text.partition("\n")
        if rest.endswith("\n"):
            return pid, rest[:-1]
        time.sleep(0.01)
    return "", ""

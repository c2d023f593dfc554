"""What ``varbo attach`` refuses to do, each with its own exit status: the
one table the command, its help and the README's list follow."""

from __future__ import annotations

__all__ = ["REFUSALS", "Refusal", "status_of"]


class Refusal(Exception):
    """The attach cannot go on; `kind` names the row of REFUSALS."""

    def __init__(self, kind: str, message: str) -> None:
        super().__init__(message)
        self.kind = kind
        self.status = status_of(kind)


# kind -> (exit status, what it means). The target is left untouched by
# every refusal but the last two, which happen once the window is open.
REFUSALS: dict[str, tuple[int, str]] = {
    "no-process": (3, "no such process"),
    "not-python": (4, "the process is not a Python program"),
    "no-remote-exec": (5, "its Python has no sys.remote_exec (before 3.14) and it was not armed"),
    "not-permitted": (6, "not permitted to attach to it (ptrace)"),
    "no-varbo": (7, "varbo cannot be imported in the target's environment"),
    "busy": (8, "the target records already (a profiler, a tracer or another window)"),
    "folder": (9, "the output folder cannot be used"),
    "exited": (10, "the target exited during the window (what it recorded is kept when it could)"),
    "failed": (11, "the target could not open or write the window"),
}


def status_of(kind: str) -> int:
    return REFUSALS[kind][0]

"""The output directory of ``varbo trace``: the names of what a run writes
there, the manifest of what varbo wrote, and the folder's lock.

A run writes its own process's files into a hidden staging folder and the
other processes' into ``processes/`` (each folder with a manifest of its
own), so the earlier run's files stay in place while the program runs;
`varbo.recording.replacing` then moves them in.

Like `varbo.recording`, this module imports nothing that a bare interpreter
has not already loaded."""

import os

from ..file_names_and_units import TREES_FOLDER

TYPE_CHECKING = False
if TYPE_CHECKING:
    from collections.abc import Callable, Iterable
    from typing import Any

    from .._types import StrPath
    from . import RecorderOptions

__all__ = [
    "PROCESSES_FOLDER",
    "PAGE",
    "CALLGRAPH",
    "CALLGRAPH_SVG",
    "MANIFEST",
    "LOCK",
    "UNFINISHED",
    "write_unfinished_note",
    "staging_folder",
    "child_record_prefix",
    "check_room",
    "read_manifest",
    "write_manifest",
    "files_below",
    "hold_lock",
    "release",
]

PROCESSES_FOLDER = "processes"  # the other processes of the run, a folder each
PAGE = "index.html"
CALLGRAPH = "callgraph.dot"
CALLGRAPH_SVG = "callgraph.svg"
# The paths (relative, '/'-separated) varbo wrote in a folder, after a first
# line naming the run; a run replaces only what a manifest lists.
MANIFEST = ".varbo-manifest"
_MANIFEST_HEADER = "varbo-manifest 1 run="
_TEMPORARY = f"{MANIFEST}."  # a manifest being written, then renamed
# Held (flock) by the running tracer; holds its pid and what it runs.
LOCK = ".varbo-lock"
# A visible note while a run records (its files are in a hidden folder until
# it saves them): what is left if the program is killed says what happened.
UNFINISHED = "UNFINISHED-RUN.txt"
# Hidden folders: the files a run is writing, and those waiting to be removed.
_STAGING = ".varbo-new-"
_ASIDE = ".varbo-earlier-"


# The hidden prefix of the record files of a run's other processes (see
# `varbo.recording.record_files`). Named here, where the traced program's
# process finds them without loading that module.
_CHILD_PREFIX = ".varbo-rec-"


def child_record_prefix(out_dir: "StrPath", run: str) -> str:
    """The folder of the record files of a process of `run` other than the
    traced program's own (whose go into its staging folder), but for the
    process's pid, which is added to it."""
    return os.path.join(os.fspath(out_dir), PROCESSES_FOLDER, f"{_CHILD_PREFIX}{run}-")


def staging_folder(out_dir: "StrPath", pid: int) -> str:
    return os.path.join(os.fspath(out_dir), f"{_STAGING}{pid}")


def write_unfinished_note(out_dir: "StrPath", staging: str, what: str) -> None:
    """Writes the note a run keeps in its folder until it has saved its
    files: the files are in the hidden `staging` folder meanwhile."""
    from ..terminal import shell_word  # in the command, before the program starts

    out = os.path.abspath(out_dir)
    shown = os.path.basename(staging)
    page = shell_word(os.path.join(out, PAGE))
    text = (
        f"varbo is recording {what} into this folder (process {os.getpid()}).\n"
        "This note goes when the run has saved its files. If it is still here and\n"
        "the run is over, the program ended without saving (killed, or crashed):\n"
        f"what it recorded until then is in the hidden folder {shown}{os.sep}.\n"
        "Read it, and make the flame graph page, with\n\n"
        f"    python -m varbo show {shell_word(out)} --html {page}\n\n"
        "The next run in this folder replaces it.\n"
    )
    with open(os.path.join(out, UNFINISHED), "w", encoding="utf-8") as f:
        f.write(text)


def check_room(out_dir: "StrPath") -> None:
    """Raises OSError when a folder a run writes into is in its way (not a
    folder, or not writable), before any program runs."""
    import errno

    for name in (TREES_FOLDER, PROCESSES_FOLDER):
        path = os.path.join(out_dir, name)
        if os.path.lexists(path) and not os.path.isdir(path):
            raise NotADirectoryError(errno.ENOTDIR, "not a folder", path)
        if os.path.isdir(path) and not os.access(path, os.W_OK | os.X_OK):
            raise PermissionError(errno.EACCES, "not writable", path)


def read_manifest(folder: "StrPath") -> "tuple[str, list[str]] | None":
    """(run, relative paths) of the manifest in `folder`, None without one.
    Paths that would leave the folder or name varbo's own files are left
    out, whoever wrote the file."""
    try:
        with open(os.path.join(folder, MANIFEST), encoding="utf-8") as f:
            lines = f.read().splitlines()
    except (OSError, UnicodeDecodeError):
        return None
    if not lines or not lines[0].startswith(_MANIFEST_HEADER):
        return None
    paths = []
    for line in lines[1:]:
        parts = line.split("/")
        if (
            line
            and all(p not in ("", ".", "..") for p in parts)
            and not parts[0].startswith((MANIFEST, LOCK, _STAGING, _ASIDE))
        ):
            paths.append(line)
    return lines[0][len(_MANIFEST_HEADER) :], paths


def write_manifest(folder: "StrPath", run: str, paths: "Iterable[str]") -> None:
    """Replaces the manifest of `folder` at once (never half written)."""
    folder = os.fspath(folder)
    temporary = os.path.join(folder, f"{_TEMPORARY}{os.getpid()}")
    with open(temporary, "w", encoding="utf-8") as f:
        f.write("".join(f"{line}\n" for line in [_MANIFEST_HEADER + run, *sorted(set(paths))]))
    os.replace(temporary, os.path.join(folder, MANIFEST))


def files_below(folder: str) -> "list[str]":
    """Every file below `folder`, as '/'-separated relative paths."""
    found = []
    pending = [""]
    while pending:
        relative = pending.pop()
        for entry in os.scandir(os.path.join(folder, relative)):
            path = f"{relative}{entry.name}"
            if entry.is_dir(follow_symlinks=False):
                pending.append(path + "/")
            elif entry.name != MANIFEST or relative:
                found.append(path)
    return found


# The lock is taken by the command before it starts the fresh interpreter,
# which inherits it; these keep it to that one process.


def hold_lock(options: "RecorderOptions") -> None:
    """Keeps the folder's lock from the programs this process runs (closed
    on exec) and from the processes it forks (closed in the child, so that
    a forked process that outlives the run does not hold it)."""
    fd = options.lock_fd
    if fd < 0:
        return
    os.set_inheritable(fd, False)
    own = os.fstat(fd)

    def _close_in_child() -> None:
        try:
            if os.path.samestat(os.fstat(fd), own):
                os.close(fd)
        except OSError:
            pass

    os.register_at_fork(after_in_child=_close_in_child)


def release(options: "RecorderOptions", keep_folder: bool = True) -> None:
    """Removes the lock file, while still holding its lock (if the program
    has not closed it), and the empty staging folder; with `keep_folder`
    False also the output directory, made by this run, when empty."""
    out = options.output_dir
    fd = options.lock_fd
    staged = options.staging
    if staged:
        _quietly(os.rmdir, staged)
        _quietly(os.unlink, os.path.join(out, UNFINISHED))
    try:
        if fd >= 0 and os.path.samestat(os.fstat(fd), os.stat(os.path.join(out, LOCK))):
            os.unlink(os.path.join(out, LOCK))
    except OSError:
        pass
    if not keep_folder:
        _quietly(os.rmdir, out)


def _quietly(action: "Callable[..., object]", *args: "Any", **kwargs: "Any") -> None:
    # For what may fail without harm (the tidying of what is left).
    try:
        action(*args, **kwargs)
    except OSError:
        return

"""The files of the processes a traced program starts.

The traced program's own process writes into the output directory OUT as
always. Every other process of the run, forked or started as a new
interpreter, writes into a folder of its own, ``OUT/processes/NAME-PID/``
(its trees in ``trees/``, and ``problems.txt`` only when something could
not be written), so no process can overwrite another's files.

New interpreters find the recorder through the package's
``varbo/startup/`` folder: the traced process puts it first on
their PYTHONPATH, and the ``sitecustomize`` module there starts recording
before their main code runs (it runs the interpreter's own
``sitecustomize`` first, if there is one)."""

from __future__ import annotations

import os

from .outputs import PROCESSES_FOLDER, read_manifest

TYPE_CHECKING = False
if TYPE_CHECKING:
    from .._types import StrPath

__all__ = [
    "PROBLEMS_FILE",
    "STARTUP",
    "process_folder",
    "publish",
    "finished_processes",
]

PROBLEMS_FILE = "problems.txt"

# What new interpreters find first on their PYTHONPATH: a folder that holds
# only the sitecustomize module that starts recording (beside the launcher it
# calls, named by path: this module imports nothing above its room).
STARTUP = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "startup")


def process_folder(out_dir: StrPath, label: str, pid: int) -> str:
    """A new hidden folder ``OUT/processes/.NAME-PID`` for a process to write
    into; `publish` gives it its name once its files are complete, so that
    no reader sees them half written."""
    folder = os.path.join(out_dir, PROCESSES_FOLDER, f".{_stem(label, pid)}")
    try:
        os.makedirs(folder)
    except FileExistsError:  # left by a process that had this pid and died writing
        from .._recorder import FolderRemoval

        FolderRemoval(folder).wait()
        os.mkdir(folder)
    return folder


def _stem(label: str, pid: int) -> str:
    from .threads import file_stem

    return file_stem(f"{os.path.splitext(os.path.basename(label))[0]}-{pid}", set())


def publish(folder: StrPath) -> str:
    """Renames a complete process folder to ``NAME-PID`` (with a suffix
    should a pid come back within the run); returns the new path."""
    parent, name = os.path.split(os.fspath(folder))
    stem = name.lstrip(".")
    number = 1
    while True:
        target = os.path.join(parent, stem if number == 1 else f"{stem}-{number}")
        try:
            os.rename(folder, target)  # fails on a folder already there
            return target
        except OSError:
            if not os.path.exists(target):
                raise
            number += 1


def finished_processes(out_dir: StrPath, run: str) -> list[str]:
    """The folders of the processes of `run` that have written their files,
    in a stable order (those of earlier runs wait there to be replaced)."""
    base = os.path.join(out_dir, PROCESSES_FOLDER)
    if not os.path.isdir(base):
        return []
    found = []
    for entry in os.scandir(base):
        if not entry.name.startswith(".") and entry.is_dir():
            listed = read_manifest(entry.path)
            if listed is not None and listed[0] == run:
                found.append(entry.path)
    return sorted(found)

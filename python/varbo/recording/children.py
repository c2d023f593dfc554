"""The files of the processes a traced program starts.

The traced program's own process writes into the output directory OUT as
always. Every other process of the run, forked or started as a new
interpreter, writes into a folder of its own, ``OUT/processes/NAME-PID/``
(its trees in ``trees/``, and ``problems.txt`` only when something could
not be written), so no process can overwrite another's files.

New interpreters find the recorder through ``OUT/processes/startup/``: the
traced process puts that folder first on their PYTHONPATH, and the
``sitecustomize`` module written there starts recording before their main
code runs (it runs the interpreter's own ``sitecustomize`` first, if there
is one)."""

from __future__ import annotations

import os
import sys

TYPE_CHECKING = False
if TYPE_CHECKING:
    from .._types import StrPath

__all__ = [
    "PROCESSES_FOLDER",
    "STARTUP_FOLDER",
    "PROBLEMS_FILE",
    "prepare",
    "process_folder",
    "publish",
    "finished_processes",
    "remove_if_unused",
]

PROCESSES_FOLDER = "processes"
STARTUP_FOLDER = "startup"
PROBLEMS_FILE = "problems.txt"

STARTUP_CODE = '''\
"""Written by `python -m varbo trace`: records this interpreter as a process
of the traced program, then runs the sitecustomize module it would have run
anyway."""
import sys

_HOMES = {homes!r}
_TAG = {tag!r}


def _chain():
    # The interpreter's own sitecustomize, found past this folder.
    import os
    here = os.path.dirname(os.path.abspath(__file__))
    sys.path[:] = [p for p in sys.path if os.path.abspath(p or os.curdir) != here]
    own = sys.modules.pop(__name__)
    try:
        import sitecustomize  # noqa: F401
    except ModuleNotFoundError as e:
        if e.name != __name__:
            raise
        sys.modules[__name__] = own


def _record():
    if sys.implementation.cache_tag != _TAG:
        return  # another interpreter: varbo's recorder is not built for it
    saved = sys.path[:]
    sys.path[:0] = _HOMES
    try:
        from varbo.recording.launch import start_child
    except ImportError as e:
        print(f"varbo: this process is not recorded: {{e}}", file=sys.stderr)
        return
    finally:
        sys.path[:] = saved
    start_child()


try:
    _chain()
finally:
    _record()
'''


def _homes() -> list[str]:
    # Where varbo and the tree engine it writes with are imported from (the
    # engine found, not imported: the command that calls this stays light).
    import importlib.util

    found = importlib.util.find_spec("_varbo")
    here = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
    places = [here]
    if found is not None and found.origin:
        places.append(os.path.dirname(os.path.realpath(found.origin)))
    return list(dict.fromkeys(places))


def _remove_tree(path: str) -> None:
    # What is left of a folder is removed as far as it can be (shutil would
    # cost its imports on every run).
    for root, folders, files in os.walk(path, topdown=False):
        for name in files + folders:
            inner = os.path.join(root, name)
            try:
                if name in folders and not os.path.islink(inner):
                    os.rmdir(inner)
                else:
                    os.unlink(inner)
            except OSError:
                pass
    try:
        os.rmdir(path)
    except OSError:
        pass


def prepare(out_dir: StrPath, children: bool = True) -> str | None:
    """Makes ``OUT/processes`` afresh (the processes of an earlier run in the
    same directory are removed); with `children`, writes the startup folder
    there and returns it."""
    processes = os.path.join(out_dir, PROCESSES_FOLDER)
    if os.path.isdir(processes) and not os.path.islink(processes):
        import shutil

        shutil.rmtree(processes)
    if not children:
        return None
    startup = os.path.join(processes, STARTUP_FOLDER)
    os.makedirs(startup)
    code = STARTUP_CODE.format(homes=_homes(), tag=sys.implementation.cache_tag)
    with open(os.path.join(startup, "sitecustomize.py"), "w", encoding="utf-8") as f:
        f.write(code)
    return startup


def process_folder(out_dir: StrPath, label: str, pid: int) -> str:
    """A new hidden folder ``OUT/processes/.NAME-PID`` for a process to write
    into; `publish` gives it its name once its files are complete, so that
    no reader sees them half written."""
    folder = os.path.join(out_dir, PROCESSES_FOLDER, f".{_stem(label, pid)}")
    try:
        os.makedirs(folder)
    except FileExistsError:  # left by a process that had this pid and died writing
        _remove_tree(folder)
        os.mkdir(folder)
    return folder


def _stem(label: str, pid: int) -> str:
    from ..files import file_stem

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


def finished_processes(out_dir: StrPath) -> list[str]:
    """The folders of the processes that have written their files, in a
    stable order."""
    base = os.path.join(out_dir, PROCESSES_FOLDER)
    if not os.path.isdir(base):
        return []
    return sorted(
        entry.path
        for entry in os.scandir(base)
        if entry.name != STARTUP_FOLDER and not entry.name.startswith(".") and entry.is_dir()
    )


def remove_if_unused(out_dir: StrPath) -> None:
    """Removes ``OUT/processes`` when no process has written into it (a
    process still running makes its folder again when it ends)."""
    base = os.path.join(out_dir, PROCESSES_FOLDER)
    if os.path.isdir(base) and all(name == STARTUP_FOLDER for name in os.listdir(base)):
        _remove_tree(base)

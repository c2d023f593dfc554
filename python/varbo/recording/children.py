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
import pathlib
import shutil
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
    # Where varbo and the tree engine it writes with are imported from.
    import _varbo

    here = pathlib.Path(__file__).resolve().parents[2]
    engine = pathlib.Path(_varbo.__file__).resolve().parent
    return list(dict.fromkeys([str(here), str(engine)]))


def prepare(out_dir: StrPath, children: bool = True) -> pathlib.Path | None:
    """Makes ``OUT/processes`` afresh (the processes of an earlier run in the
    same directory are removed); with `children`, writes the startup folder
    there and returns it."""
    processes = pathlib.Path(out_dir) / PROCESSES_FOLDER
    if processes.is_dir() and not processes.is_symlink():
        shutil.rmtree(processes)
    if not children:
        return None
    startup = processes / STARTUP_FOLDER
    startup.mkdir(parents=True)
    (startup / "sitecustomize.py").write_text(
        STARTUP_CODE.format(homes=_homes(), tag=sys.implementation.cache_tag), encoding="utf-8"
    )
    return startup


def process_folder(out_dir: StrPath, label: str, pid: int) -> pathlib.Path:
    """A new hidden folder ``OUT/processes/.NAME-PID`` for a process to write
    into; `publish` gives it its name once its files are complete, so that
    no reader sees them half written."""
    folder = pathlib.Path(out_dir) / PROCESSES_FOLDER / f".{_stem(label, pid)}"
    try:
        folder.mkdir(parents=True)
    except FileExistsError:  # left by a process that had this pid and died writing
        shutil.rmtree(folder)
        folder.mkdir()
    return folder


def _stem(label: str, pid: int) -> str:
    from ..files import file_stem

    return file_stem(f"{os.path.splitext(os.path.basename(label))[0]}-{pid}", set())


def publish(folder: StrPath) -> pathlib.Path:
    """Renames a complete process folder to ``NAME-PID`` (with a suffix
    should a pid come back within the run); returns the new path."""
    folder = pathlib.Path(folder)
    stem = folder.name.lstrip(".")
    number = 1
    while True:
        target = folder.with_name(stem if number == 1 else f"{stem}-{number}")
        try:
            os.rename(folder, target)  # fails on a folder already there
            return target
        except OSError:
            if not target.exists():
                raise
            number += 1


def finished_processes(out_dir: StrPath) -> list[pathlib.Path]:
    """The folders of the processes that have written their files, in a
    stable order."""
    base = pathlib.Path(out_dir) / PROCESSES_FOLDER
    if not base.is_dir():
        return []
    return sorted(
        p
        for p in base.iterdir()
        if p.name != STARTUP_FOLDER and not p.name.startswith(".") and p.is_dir()
    )


def remove_if_unused(out_dir: StrPath) -> None:
    """Removes ``OUT/processes`` when no process has written into it (a
    process still running makes its folder again when it ends)."""
    base = pathlib.Path(out_dir) / PROCESSES_FOLDER
    if base.is_dir() and all(p.name == STARTUP_FOLDER for p in base.iterdir()):
        shutil.rmtree(base, ignore_errors=True)

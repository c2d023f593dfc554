"""How a run's files replace the earlier run's in the output directory of
``varbo trace`` (the names and the manifest are `varbo.recording.outputs`).

Only once the new files exist does `commit` move them in, then take away
what the manifests say varbo wrote before and this run did not write again.
Files varbo did not write (none in a manifest) are never touched.

Freeing a large file takes the file system a while (tens of milliseconds for
a tree file of tens of megabytes): replaced files are moved into a hidden
folder and removed from there by the native folder removal."""

import os

from .outputs import (
    _ASIDE,
    _STAGING,
    _TEMPORARY,
    MANIFEST,
    PROCESSES_FOLDER,
    _quietly,
    files_below,
    read_manifest,
    write_manifest,
)
from .record_files import left_record_folders

TYPE_CHECKING = False
if TYPE_CHECKING:
    from .._types import StrPath

__all__ = ["set_aside", "commit"]


def set_aside(out_dir: "StrPath") -> "str | None":
    """Moves the hidden files and folders that runs ended early left in
    `out_dir` (their unfinished new files, earlier files they had not
    finished removing, a manifest not yet in place) into one hidden folder
    there; returns that folder, or None when there was nothing. Only for the
    holder of the folder's lock."""
    out = os.fspath(out_dir)
    # Records a run left when it ended hard stay readable until the new
    # files replace them (`commit`).
    left = {os.path.basename(f) for f in left_record_folders(out)}
    found = [
        e.name
        for e in os.scandir(out)
        if e.name.startswith((_ASIDE, _STAGING, _TEMPORARY)) and e.name not in left
    ]
    if not found:
        return None
    aside = os.path.join(out, f"{_ASIDE}{os.getpid()}")
    if os.path.basename(aside) in found:
        found.remove(os.path.basename(aside))  # left by a run that had this pid
    else:
        os.mkdir(aside)
    for name in found:
        os.rename(os.path.join(out, name), os.path.join(aside, name))
    return aside


class _Aside:
    """The hidden folder replaced files are moved into, made when needed."""

    def __init__(self, out: str) -> None:
        self.path = os.path.join(out, f"{_ASIDE}{os.getpid()}")
        self.count = 0

    def next_name(self) -> str:
        if self.count == 0:
            os.makedirs(self.path, exist_ok=True)
        self.count += 1
        return os.path.join(self.path, str(self.count))


def _prune(out: str, relative: str) -> None:
    # Removes the folders of `relative` that are empty now, deepest first.
    parts = relative.split("/")[:-1]
    while parts:
        try:
            os.rmdir(os.path.join(out, *parts))
        except OSError:
            return  # not empty: the user's files, or another run's
        parts.pop()


def _earlier_processes(out: str, run: str) -> "list[tuple[str, list[str]]]":
    # The process folders (relative to `out`) whose manifest names another run.
    base = os.path.join(out, PROCESSES_FOLDER)
    if not os.path.isdir(base):
        return []
    found = []
    for entry in os.scandir(base):
        if entry.is_dir(follow_symlinks=False) and not entry.name.startswith("."):
            listed = read_manifest(entry.path)
            if listed is not None and listed[0] != run:
                found.append((f"{PROCESSES_FOLDER}/{entry.name}", listed[1]))
    return found


def commit(out_dir: "StrPath", staged: str, run: str, complete: bool = True) -> "list[str]":
    """Moves the files of `staged` into `out_dir`, then (when the run wrote
    all of its files, `complete`) removes what varbo wrote there before and
    did not write again; returns the problems met. The manifest lists the
    old files and the new ones until the new ones are in place, so a run
    ended on the way leaves nothing of varbo's unlisted."""
    out = os.fspath(out_dir)
    new = files_below(staged)
    listed = read_manifest(out)
    fresh = set(new)
    old = [p for p in (listed[1] if listed else []) if p not in fresh]
    problems: list[str] = []
    write_manifest(out, run, [*old, *new])
    aside = _Aside(out)
    for relative in new:
        target = os.path.join(out, *relative.split("/"))
        try:
            os.makedirs(os.path.dirname(target), exist_ok=True)
            if os.path.lexists(target):
                # A second name keeps the old file's space from being freed
                # here; the removal below frees it.
                _quietly(os.link, target, aside.next_name(), follow_symlinks=False)
            os.replace(os.path.join(staged, *relative.split("/")), target)
        except OSError as e:
            problems.append(f"could not write {relative}: {e}")
    replaced = complete and not problems
    if replaced:
        removed = list(old)
        for folder, files in _earlier_processes(out, run):
            removed += [f"{folder}/{relative}" for relative in files] + [f"{folder}/{MANIFEST}"]
        for relative in removed:
            path = os.path.join(out, *relative.split("/"))
            try:
                if os.path.lexists(path) and not os.path.isdir(path):
                    os.rename(path, aside.next_name())
            except OSError as e:
                problems.append(f"could not remove the earlier {relative}: {e}")
        for relative in [*removed, *new]:
            _prune(out, relative)

        for folder in left_record_folders(out, keep_run=run):
            _remove_folder(folder)
    kept = new if replaced else [*old, *new]
    write_manifest(out, run, [p for p in kept if os.path.lexists(os.path.join(out, p))])
    _remove_folder(staged)
    if aside.count:
        _remove_folder(aside.path)
    return problems


def _remove_folder(path: str) -> None:
    from .._recorder import FolderRemoval

    FolderRemoval(path).wait()

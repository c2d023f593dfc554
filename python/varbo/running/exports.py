"""The files `varbo trace --pstats FILE --callgrind FILE --speedscope FILE`
writes at the end of the run, beside its output folder, from the same trees
as the report (and for speedscope's timelines, from the run's record
files): the output formats' rows (`varbo.views.formats`) that trace writes,
an aggregate view through the writer show uses, a timeline through its
writer here."""

from __future__ import annotations

import os

from ..views.formats import AGGREGATE, trace_exports, writer_of

TYPE_CHECKING = False
if TYPE_CHECKING:
    from collections.abc import Callable, Sequence

    from ..recording import RecorderOptions
    from ..reports.calltree import CallTree
    from ..views.formats import OutputFormat

__all__ = ["EXPORTS", "TIMELINE_EXPORTS", "write_exports", "unwritable"]


def _view(fmt: OutputFormat) -> Callable[[Sequence[CallTree], str, Sequence[str]], None]:
    """The writer of a view that `show` writes too, through the same entry."""

    def write(trees: Sequence[CallTree], path: str, folders: Sequence[str]) -> None:
        from ..recording import LOCATIONS
        from ..views.renderers import RenderOptions

        writer_of(fmt)(trees, path, RenderOptions(LOCATIONS, "varbo trace"))

    return write


def _speedscope(trees: Sequence[CallTree], path: str, folders: Sequence[str]) -> None:
    from ..recording import LOCATIONS
    from ..reports.sources import earliest_start_ns, read_tree_files, tree_files_in
    from ..views.speedscope import finish_speedscope, open_speedscope

    files = tree_files_in(folders)
    trace = open_speedscope(path, "varbo trace", earliest_start_ns(files))
    problems: list[str] = []
    _, names = read_tree_files(files, longest=0, timelines=[trace], problems=problems)
    finish_speedscope(trace, names, trees, LOCATIONS)
    if problems:
        raise OSError("; ".join(problems))


# The timelines trace writes, by format: made from the run's tree files.
TIMELINE_EXPORTS: dict[str, Callable[[Sequence[CallTree], str, Sequence[str]], None]] = {
    "speedscope": _speedscope,
}

# The option (its key in the packed options) -> its writer, given the trees
# of the report, the file to write and the folders of the run's tree files;
# in the order they are written.
EXPORTS: dict[str, Callable[[Sequence[CallTree], str, Sequence[str]], None]] = {
    fmt.key: _view(fmt) if fmt.kind == AGGREGATE else TIMELINE_EXPORTS[fmt.key]
    for fmt in trace_exports()
}


def unwritable(path: str) -> str | None:
    """Why `path` cannot be written, checked before the program runs (None
    when it can)."""
    folder = os.path.dirname(os.path.abspath(path))
    if os.path.isdir(path):
        return f"cannot write {path}: it is a directory"
    if not os.path.isdir(folder):
        return f"cannot write {path}: no directory {folder}"
    if not os.access(folder, os.W_OK):
        return f"cannot write {path}: the directory {folder} is not writable"
    return None


def write_exports(
    trees: Sequence[CallTree], options: RecorderOptions, folders: Sequence[str]
) -> tuple[list[str], list[str]]:
    """Writes each export the options ask for (`folders` hold the run's
    tree files); returns the paths written and the problems met."""
    written: list[str] = []
    problems: list[str] = []
    for key, write in EXPORTS.items():
        path = options.export_path(key)
        if not path:
            continue
        try:
            write(trees, path, folders)
            written.append(path)
        except OSError as e:
            problems.append(f"could not write the {key} file: {e}")
    return written, problems

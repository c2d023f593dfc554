"""The output directory of ``varbo trace``: the names of what a run writes
there, and the files of the run before, set aside when a new run starts.

Freeing a large file takes the file system a while (tens of milliseconds for
a tree file of tens of megabytes), and a run that overwrote the old files
would wait for that while writing its own. Instead the old files are moved
into a hidden folder at the start, and removed on a thread of their own
while the program runs.

Like `varbo.recording`, this module imports nothing that a bare interpreter
has not already loaded."""

import os

TYPE_CHECKING = False
if TYPE_CHECKING:
    from .._types import StrPath

__all__ = [
    "TREES_FOLDER",
    "SUMMARY",
    "PROCESSES_FOLDER",
    "PAGE",
    "CALLGRAPH",
    "CALLGRAPH_SVG",
    "set_aside",
]

TREES_FOLDER = "trees"  # one tree file per thread, tidy however many threads ran
SUMMARY = "summary.vpaths"  # every call counted by path, beside the trees
PROCESSES_FOLDER = "processes"  # the other processes of the run, a folder each
PAGE = "index.html"
CALLGRAPH = "callgraph.dot"
CALLGRAPH_SVG = "callgraph.svg"
_WRITTEN = (TREES_FOLDER, SUMMARY, PROCESSES_FOLDER, PAGE, CALLGRAPH, CALLGRAPH_SVG)
# The hidden folders the files of earlier runs wait in to be removed.
_ASIDE = ".varbo-earlier-"


def set_aside(out_dir: "StrPath") -> "str | None":
    """Moves what an earlier run wrote in `out_dir` (and any folder an
    earlier run set aside and did not finish removing) into one hidden
    folder there; returns that folder, or None when there was nothing."""
    out = os.fspath(out_dir)
    found = [name for name in _WRITTEN if os.path.lexists(os.path.join(out, name))]
    found += [entry.name for entry in os.scandir(out) if entry.name.startswith(_ASIDE)]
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

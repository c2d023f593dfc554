"""A stopped Tracer's recording written as ``varbo trace`` writes its own:
FOLDER/trees/THREAD.vtree (or THREAD.vrec, the record files of a tracer
that recorded into them), the path summary FOLDER/summary.vpaths (every
call counted, the short ones too, for ``varbo show``) and the flame graph
page FOLDER/index.html, with a one-paragraph summary for the user."""

from __future__ import annotations

import os

from ..file_names_and_units import SUMMARY, TREES_FOLDER
from ..recording.outputs import PAGE

TYPE_CHECKING = False
if TYPE_CHECKING:
    from ..reports.calltree import CallTree
    from ..running.tracer import Tracer

__all__ = ["record_folder", "write_folder", "write_record_folder", "summary"]


def record_folder(folder: str) -> str:
    """A hidden folder in `folder` (both made) for this process's record
    files while it records: `varbo show` leaves hidden folders alone."""
    staging = os.path.join(folder, f".varbo-recording-{os.getpid()}")
    os.makedirs(staging, exist_ok=True)
    return staging


def write_folder(tracer: Tracer, folder: str, title: str) -> list[CallTree]:
    """Writes the tree files, the path summary and the page of `tracer` into
    `folder` (made if missing); returns the CallTrees the page was made of."""
    from ..reports.summaries import write_summary
    from ..views.html import write_html

    paths = tracer.save(os.path.join(folder, TREES_FOLDER))
    trees = tracer.calltrees()
    write_summary(os.path.join(folder, SUMMARY), [(p.name, t) for p, t in zip(paths, trees)])
    write_html(trees, os.path.join(folder, PAGE), title=title)
    return trees


def write_record_folder(
    tracer: Tracer, folder: str, title: str, process: str
) -> tuple[list[CallTree], list[str]]:
    """Writes a stopped tracer's record files (see `Tracer.record_into`),
    its path summary and its page into `folder`; returns the CallTrees the
    page was made of and the problems met."""
    from ..views.html import write_html

    trees, problems = tracer.write_records(folder, process)
    note = write_html(trees, os.path.join(folder, PAGE), title=title)
    return trees, problems + ([note] if note else [])


def summary(trees: list[CallTree], folder: str, top: int = 5) -> str:
    """Where the files are, how many calls were recorded and the heaviest
    functions by self time, as one paragraph."""
    from ..reports.profile import build_profile
    from ..reports.tables import format_time, plural

    profile = build_profile(trees)
    heaviest = ", ".join(
        f"{row.name} ({format_time(row.self_time)})" for row in profile.top(top, "self_time")
    )
    return (
        f"varbo recorded {plural(profile.calls, 'call')} in {plural(len(trees), 'thread')}:"
        f" tree files in {os.path.join(folder, TREES_FOLDER)},"
        f" the flame graph in {os.path.join(folder, PAGE)}."
        + (f" Most self time: {heaviest}." if heaviest else "")
    )

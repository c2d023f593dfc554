"""What ``varbo trace`` writes and prints once the program has ended, all
streamed from the recorder's log: one record file per thread (and its tree
text when asked), the path summary, the flame graph page, the call graph,
and the report on standard error."""

from __future__ import annotations

import contextlib
import os
import sys

from ..file_names_and_units import TREES_FOLDER
from ..recording import LOCATIONS
from ..recording.outputs import (
    CALLGRAPH,
    CALLGRAPH_SVG,
    PAGE,
    PROCESSES_FOLDER,
    files_below,
    write_manifest,
)
from ..recording.replacing import commit
from ..recording.threads import file_stem, task_of, tree_extra, tree_id
from ..reports.sources import calltree_of_pass, flag_texts, record_tree_text
from ..reports.tables import count_trees, format_thread_summary, plural, unlabel_lone_process
from ..terminal import say

TYPE_CHECKING = False
if TYPE_CHECKING:
    from .._recorder import Recorder
    from ..recording import RecorderOptions
    from ..reports.calltree import CallTree


__all__ = ["drop_records", "export_trees", "write_results", "write_process_results"]


def export_trees(
    recorder: Recorder,
    folder: str,
    unit: str,
    process: str,
    background: bool = False,
    vtree: bool = False,
    mode: int = 0,
    last: bool = False,
) -> tuple[list[CallTree], list[str]]:
    """Moves each recorded thread's record file, completed, to
    FOLDER/trees/THREAD.vrec and reads it back for the reports (a thread
    without one gets its tree text, FOLDER/trees/THREAD.vtree, from the log
    instead; with `vtree`, every thread gets it too), and writes the path
    summary of them all (with what `show` prints of each thread: its
    header and longest intervals); returns their CallTrees and the problems
    met. In
    the `background`, the log's tree texts are written while the caller
    goes on: `recorder.wait_writes()` then waits. With `last`, each
    thread's path counts are freed as soon as its pass has taken them: the
    recorder then reports no paths of its own (the end of a run)."""
    from .. import _recorder
    from ..file_names_and_units import RECORD_SUFFIX, SUMMARY
    from ..reports.summaries import ThreadView, write_summary

    trees_dir = os.path.join(folder, TREES_FOLDER)
    os.makedirs(trees_dir, exist_ok=True)
    records = recorder.finish_record_files()
    names = recorder.names()
    unfinished, inherited, both = flag_texts()
    taken: set[str] = set()
    problems: list[str] = []
    trees: list[CallTree] = []
    stems: list[str] = []
    views: list[ThreadView | None] = []
    entries = zip(recorder.threads, recorder.tasks, recorder.folded)
    for index, ((name, ident), task, folded) in enumerate(entries):
        tid = tree_id(name)
        stem = file_stem(tid, taken)
        task_extra = tree_extra(name, ident, unit, task, folded)
        extra = str({**task_extra, "process": process})
        text = os.path.join(trees_dir, f"{stem}.vtree")
        kept = os.path.join(trees_dir, stem + RECORD_SUFFIX) if records[index] else ""
        if kept:
            try:
                os.replace(records[index], kept)
            except OSError as e:
                problems.append(f"could not keep the record file of {name}: {e}")
                kept = records[index]
        # A thread whose records are in its record file is reported from
        # what the recorder kept as its calls ended; its tree text, when
        # asked, is made from the file.
        options = _recorder.ExportOptions(
            path="" if kept else text,
            tid=tid,
            extra=extra,
            unfinished=unfinished,
            inherited=inherited,
            inherited_unfinished=both,
            longest=_recorder.LONGEST_KEPT,
            background=background,
            last=last,
        )
        info = recorder.export(index, options)
        if kept and vtree:
            try:
                record_tree_text(kept, text)
            except (OSError, ValueError) as e:
                problems.append(f"could not write {text}: {e}")
        if info.error:
            problems.append(info.error)
        trees.append(calltree_of_pass(info, names, name, process, unit, task_of(task_extra)))
        stems.append(os.path.basename(kept or text))
        header = {
            "tid": tid,
            "tag": "",
            "mode": mode,
            "count": info.count,
            "depth": info.depth,
            "monotonic": True,
            "extra": extra,
        }
        longest = [(s, level, names[n]) for s, level, n in info.longest]
        views.append(ThreadView(header, longest))
    try:
        write_summary(os.path.join(folder, SUMMARY), list(zip(stems, trees)), LOCATIONS, views)
    except OSError as e:
        problems.append(f"could not write the path summary: {e}")
    return trees, problems


def write_process_results(recorder: Recorder, options: RecorderOptions, label: str) -> None:
    """What a process other than the traced program's own writes, quietly
    (its output is the program's): its trees in a folder of its own under
    OUT/processes, and the problems met in a file there."""
    from ..recording.children import PROBLEMS_FILE, process_folder, publish

    pid = os.getpid()
    folder = process_folder(options.output_dir, label, pid)
    folders = _record_folders(recorder)
    try:
        _, problems = export_trees(
            recorder,
            folder,
            options.unit,
            f"{label} (pid {pid})",
            vtree=options.vtree,
            mode=options.mode,
            last=True,
        )
        if recorder.failure:
            problems.append(f"recording stopped early: {recorder.failure}")
    except (OSError, ValueError) as e:
        problems = [f"could not write the trees: {e}"]
    if problems:
        with open(os.path.join(folder, PROBLEMS_FILE), "w", encoding="utf-8") as f:
            f.write("".join(p + "\n" for p in problems))
    drop_records(recorder, folders)
    # What this run wrote there, for the next run to replace.
    write_manifest(folder, options.run, files_below(folder))
    publish(folder)


def _other_processes(out_dir: str, unit: str, run: str) -> tuple[list[CallTree], list[str], int]:
    """The trees of the processes of this `run` that have written their
    folders under OUT/processes, and the problems they or their reading met."""
    from ..recording.children import PROBLEMS_FILE, finished_processes
    from ..reports.sources import read_tree_files, tree_files_in
    from ..reports.summaries import exact_calltrees

    trees: list[CallTree]
    problems: list[str]
    trees, problems, count = [], [], 0
    for folder in finished_processes(out_dir, run):
        count += 1
        noted = os.path.join(folder, PROBLEMS_FILE)
        if os.path.exists(noted):
            with open(noted, encoding="utf-8") as f:
                problems += [
                    f"{os.path.basename(folder)}: {line}" for line in f.read().splitlines()
                ]
        files, _ = read_tree_files(tree_files_in([folder]), longest=0, unit=unit, problems=problems)
        exact, unread = exact_calltrees(files)
        trees += exact
        problems += unread
    return trees, problems, count


def write_results(
    recorder: Recorder, options: RecorderOptions, label: str, ending: str = ""
) -> int:
    """Writes the files and prints the report on stderr, merged with the
    processes that have written theirs by now; `ending` says how the program
    ended. Returns 0, or 1 when something could not be written."""
    err = sys.stderr
    # This process's files are written aside, then replace the earlier run's.
    out_dir = options.staging
    shown = os.path.normpath(options.display_dir or options.output_dir)
    unit, top = options.unit, options.top
    process = f"{label} (pid {os.getpid()})"
    folders = _record_folders(recorder)
    trees, problems = export_trees(
        recorder,
        out_dir,
        unit,
        process,
        background=True,
        vtree=options.vtree,
        mode=options.mode,
        last=True,
    )
    others, noted, count = _other_processes(options.output_dir, unit, options.run)
    processes = f" in {plural(count + 1, 'process')}" if count else ""
    say(
        err,
        f"varbo: recorded {label} ({count_trees([*trees, *others])}{processes})"
        f"{': ' + ending if ending else ''}; files in {shown}{os.sep}",
    )
    if recorder.failure:
        say(err, f"varbo: recording stopped early: {recorder.failure}")
    from .. import _recorder

    folded = [t for t in trees if _recorder.DEEPER_PATHS in t.names]
    if folded:
        problems.append(
            f"{plural(len(folded), 'thread')} met more than --max-paths "
            f"{options.max_paths:,} call paths: the calls on the paths past them are "
            f'counted under "{_recorder.DEEPER_PATHS}" below their callers'
        )
    written = [f"{os.path.join(shown, TREES_FOLDER)}{os.sep} ({count_trees(trees)})"]
    if count:
        written.append(
            f"{os.path.join(shown, PROCESSES_FOLDER)}{os.sep} ({plural(count, 'process')}, "
            f"{count_trees(others)})"
        )
    trees += others
    unlabel_lone_process(trees)
    say(err, "")
    say(err, format_thread_summary(trees, top=top).rstrip())
    try:
        from ..views.html import write_html

        note: str | None = write_html(
            trees, os.path.join(out_dir, PAGE), title=f"varbo: {label}", ending=ending
        )
        written.append(os.path.join(shown, PAGE))
        if note:
            problems.append(note)
    except OSError as e:
        problems.append(f"could not write the flame graph page: {e}")
    try:
        from ..views.callgraph import callgraph_profile, write_callgraph

        svg = None if not options.svg else os.path.join(out_dir, CALLGRAPH_SVG)
        note = write_callgraph(callgraph_profile(trees), os.path.join(out_dir, CALLGRAPH), svg)
        written.append(os.path.join(shown, CALLGRAPH))
        if svg is not None and note is None:
            written.append(os.path.join(shown, CALLGRAPH_SVG))
        if note:
            say(err, "  " + note)
    except OSError as e:
        problems.append(f"could not write the call graph: {e}")
    from ..recording.children import finished_processes
    from .exports import write_exports

    own = os.path.join(out_dir, TREES_FOLDER)
    exported, failed = write_exports(
        trees, options, [own, *finished_processes(options.output_dir, options.run)]
    )
    written += exported
    problems += failed
    problems += recorder.wait_writes()  # the tree texts, written meanwhile
    drop_records(recorder, folders)
    try:
        # A run that could not write all of its files leaves the earlier ones.
        complete = not any(map(_failed, problems))
        problems += commit(options.output_dir, out_dir, options.run, complete)
    except OSError as e:
        problems.append(f"could not replace the earlier files: {e}")
    say(err, "")
    say(err, "  wrote " + ", ".join(written))
    for problem in problems + noted:  # the other processes' do not change the exit status
        say(err, f"  varbo trace: {problem}")
    return 1 if any(map(_failed, problems)) else 0


def _record_folders(recorder: Recorder) -> set[str]:
    """The folders this process's record files are written into."""
    return {os.path.dirname(path) for path in recorder.record_files()}


def drop_records(recorder: Recorder, folders: set[str]) -> None:
    """Removes what is left of this process's record files in `folders`
    (and the folder of a process other than the program's own): its files
    are saved now."""
    recorder.close_record_files(remove=True)
    for folder in folders:
        with contextlib.suppress(OSError):  # the staging folder holds the new files
            os.rmdir(folder)


def _failed(problem: str) -> bool:
    """Whether a problem met is a file not written (not merely a note)."""
    return "could not" in problem or "cannot" in problem

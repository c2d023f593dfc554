"""``varbo show``: reads recorded tree files as streams (never
building the trees), reports on them and exports them."""

from __future__ import annotations

import argparse
import os
import sys

from ..file_names_and_units import PER_SECOND
from ..reports.tree_report import longest_lines, tree_summary
from ..terminal import say
from ..views.callgraph import DEFAULT_CUTOFF, DEFAULT_MAX_NODES
from ..views.formats import FORMATS, TIMELINE, TREE_TEXTS, show_option, writer_of, written_views
from ..views.stacks import DEFAULT_MAX_DEPTH, LEAST_MAX_DEPTH
from .option_table import PROG, synopsis
from .option_types import whole

TYPE_CHECKING = False
if TYPE_CHECKING:
    from collections.abc import Sequence
    from typing import Any, TextIO

    from .._recorder import ChromeTrace
    from ..reports.calltree import CallTree
    from ..reports.sources import TreeFile
    from ..views.native_out import NativeOut

__all__ = ["show_main"]

SHOW_DESCRIPTION = """\
Reads recordings (record files, .vrec, and tree texts, .vtree; a directory
stands for every one below it, such as a whole `varbo trace` output
directory), prints the tables `varbo trace` prints (the threads of each
process, the functions that took the most time), or with --text each
tree's summary and longest intervals, and exports them together: one
profile, one flame graph page, one Chrome trace with a process per
directory and a thread per tree. OUT may be '-' for standard output (the
report then goes to standard error)."""

# What `show` reads: record files and tree texts.
READ_KINDS = "record files (.vrec) or tree texts (.vtree)"


# The show options: (flags, keyword arguments of add_argument), after the
# paths: the reports', then each output format's (views.formats) with the
# options that tune it after it, then those of every output.
_REPORT_OPTIONS: list[tuple[tuple[str, ...], dict[str, Any]]] = [
    (
        ("--profile",),
        dict(
            action="store_true",
            help="print the profile: the top functions by self and cumulative time",
        ),
    ),
    (
        ("--text",),
        dict(
            action="store_true",
            help="print each tree's summary line, as its tree text gives it, and its "
            "longest intervals instead of the tables",
        ),
    ),
    (
        ("--top",),
        dict(
            type=whole(0),
            default=10,
            metavar="N",
            help="how many intervals or functions to list (default: 10)",
        ),
    ),
]
# By format: the options that tune it (the call graph's, after the last of its views).
_SETTINGS: dict[str, list[tuple[tuple[str, ...], dict[str, Any]]]] = {
    "svg": [
        (
            ("--cutoff",),
            dict(
                type=float,
                default=DEFAULT_CUTOFF * 100,
                metavar="PERCENT",
                help="leave functions and calls below this share of the total out of the "
                f"call graph (default: {DEFAULT_CUTOFF * 100:g})",
            ),
        ),
        (
            ("--max-nodes",),
            dict(
                type=whole(1),
                default=DEFAULT_MAX_NODES,
                metavar="N",
                help=f"draw at most N functions in the call graph (default: {DEFAULT_MAX_NODES})",
            ),
        ),
    ],
}
_OUTPUT_OPTIONS: list[tuple[tuple[str, ...], dict[str, Any]]] = [
    (
        ("--max-stack-depth",),
        dict(
            type=whole(LEAST_MAX_DEPTH),
            default=DEFAULT_MAX_DEPTH,
            metavar="N",
            help="cut deeper stacks in the folded and pprof outputs "
            f"(default: {DEFAULT_MAX_DEPTH})",
        ),
    ),
    (
        ("--unit",),
        dict(
            choices=list(PER_SECOND),
            default=None,
            help="time unit of the values shown and exported (default: the one "
            "recorded in each tree, else seconds)",
        ),
    ),
]
OPTIONS: list[tuple[tuple[str, ...], dict[str, Any]]] = [
    *_REPORT_OPTIONS,
    *(row for fmt in FORMATS for row in [show_option(fmt), *_SETTINGS.get(fmt.key, [])]),
    *_OUTPUT_OPTIONS,
]
SHOW_USAGE = f"{PROG} show PATH [PATH ...] " + synopsis(OPTIONS)


def _show_parser() -> argparse.ArgumentParser:
    p = argparse.ArgumentParser(prog=f"{PROG} show", description=SHOW_DESCRIPTION)
    p.add_argument("files", nargs="+", metavar="PATH", help="tree files or directories to read")
    for flags, kw in OPTIONS:
        p.add_argument(*flags, **kw)
    return p


def _check(parser: argparse.ArgumentParser, args: argparse.Namespace) -> None:
    if not 0 <= args.cutoff < 100:
        parser.error("--cutoff must be a percentage from 0 to 100")
    for fmt in FORMATS:  # (tree texts go into a folder, which '-' may name)
        if getattr(args, fmt.key) == "-" and not fmt.to_stdout and fmt.kind != TREE_TEXTS:
            parser.error(f"--{fmt.key} needs a file name")
    if sum(getattr(args, fmt.key) == "-" for fmt in FORMATS if fmt.to_stdout) > 1:
        parser.error("only one output can go to standard output")


def show_main(argv: Sequence[str]) -> int:
    parser = _show_parser()
    args = parser.parse_args(argv)
    _check(parser, args)
    from .._recorder import LONGEST_KEPT
    from ..reports.sources import earliest_start_ns, read_tree_files, read_unit, tree_files_in
    from ..reports.summaries import stored_tree_files, with_stored

    to_stdout = [getattr(args, fmt.key) for fmt in FORMATS if fmt.to_stdout]
    report = sys.stderr if "-" in to_stdout else sys.stdout
    from ..recording.record_files import left_records

    # With the records of processes that ended without saving their files.
    paths = tree_files_in(args.files) + left_records(args.files)
    if not paths:
        say(sys.stderr, f"varbo show: no {READ_KINDS} found in " + ", ".join(args.files))
        return 1
    chrome = None
    chrome_out = None  # standard output, behind "--chrome -"
    if args.chrome:
        from .. import _recorder
        from ..views.native_out import NativeOut
        from ..views.tree_exports import args_json

        chrome_out = NativeOut(sys.stdout) if args.chrome == "-" else None
        try:
            chrome = _recorder.ChromeTrace(
                chrome_out.target if chrome_out else args.chrome,
                earliest_start_ns(paths, args.unit),
                "CLOCK_MONOTONIC",
                args.unit or read_unit(paths[0]),
                args_json,
            )
        except (OSError, ValueError) as e:
            say(sys.stderr, f"varbo show: {e}")
            return 1
    speedscope = None
    if args.speedscope:
        from ..views.speedscope import open_speedscope

        try:
            speedscope = open_speedscope(
                args.speedscope,
                "varbo: " + " ".join(args.files),
                earliest_start_ns(paths, args.unit),
            )
        except (OSError, ValueError) as e:
            say(sys.stderr, f"varbo show: {e}")
            return 1
    # The longest intervals name calls by their ids in the table of every file read.
    unreadable: list[str] = []
    # What the path summaries hold of a file is not read again from it, unless
    # an output needs its every interval.
    timelines = args.unit or any(
        getattr(args, fmt.key) for fmt in FORMATS if fmt.kind in (TIMELINE, TREE_TEXTS)
    )
    longest = args.top if args.text else 0  # only the tree texts' report lists them
    stored = {} if timelines or longest > LONGEST_KEPT else stored_tree_files(paths)
    try:
        texts = _tree_text_targets(args.vtree, paths) if args.vtree else None
    except OSError as e:
        say(sys.stderr, f"varbo show: {e}")
        return 1
    read, names = read_tree_files(
        [p for p in paths if p not in stored],
        longest=longest,
        unit=args.unit,
        timelines=[t for t in (chrome, speedscope) if t is not None],
        problems=unreadable,
        tree_texts=texts.__getitem__ if texts is not None else None,
    )
    files, names = with_stored(paths, read, names, stored, longest)
    for problem in unreadable:
        say(sys.stderr, f"varbo show: {problem}")
    _say_left(files)
    try:
        if chrome is not None:
            _finish_chrome(chrome, chrome_out)
        if not files:
            if speedscope is not None:  # a whole file, however empty
                from ..views.speedscope import finish_speedscope

                finish_speedscope(speedscope, names, [])
            return 1
        # The aggregates from the path summaries, which count every call.
        from ..reports.summaries import exact_calltrees

        trees, unread = exact_calltrees(files)
        for problem in unread:
            say(sys.stderr, f"varbo show: {problem}")
        if speedscope is not None:
            from ..reports.summaries import locations_of
            from ..views.speedscope import finish_speedscope

            note = finish_speedscope(
                speedscope, names, trees, locations_of(files), args.max_stack_depth
            )
            if note:
                say(sys.stderr, f"varbo show: {note}")
        status = _exports(args, trees, files)
    except OSError as e:
        say(sys.stderr, f"varbo show: {e}")
        return 1
    if args.text:
        _say_tree_texts(report, files, names, args.top)
    else:
        from ..reports.tables import format_thread_summary, unlabel_lone_process

        ordered = _own_first(files, trees)
        unlabel_lone_process(ordered)  # as trace prints them
        say(report, format_thread_summary(ordered, top=args.top).rstrip())
    if args.profile:
        from ..reports.profile import build_profile
        from ..reports.tables import format_profile_tables

        say(report, "")
        say(report, format_profile_tables(build_profile(trees), top=args.top or 10).rstrip())
    return 1 if unreadable else status


def _say_tree_texts(report: TextIO, files: list[TreeFile], names: list[str], top: int) -> None:
    """Each tree's summary line, as its tree text gives it, and its `top`
    longest intervals."""
    # Tasks may be thousands: they are shown grouped, in one table.
    tasks = [f.calltree for f in files if f.calltree.task is not None]
    for number, f in enumerate(f for f in files if f.calltree.task is None):
        if number:
            say(report, "")
        say(report, tree_summary(f.header))
        if top:
            for line in longest_lines(f.longest, names, f.calltree.span, f.calltree.unit):
                say(report, line)
    if tasks:
        from ..reports.profile import ThreadRow
        from ..reports.tables import format_task_table

        say(report, "")
        for line in format_task_table([ThreadRow(t) for t in tasks]):
            say(report, line)


def _own_first(files: list[TreeFile], trees: list[CallTree]) -> list[CallTree]:
    """The trees of the files, those of a program's own process (not in a
    processes/ folder of an output directory) before those of the processes
    it started, each in the order read: the report shows the first one's
    process first."""
    from ..reports.sources import profile_name

    inner = [0 if "/" not in profile_name(f.path) else 1 for f in files]
    return [tree for _, tree in sorted(zip(inner, trees), key=lambda pair: pair[0])]


def _say_left(files: list[Any]) -> None:
    """Says, once per process, which processes ended without saving."""
    said: set[int] = set()
    for f in files:
        pid = f.header.get("pid")
        if pid is not None and pid not in said:
            said.add(pid)
            say(
                sys.stderr,
                f"varbo show: process {pid} ({f.header['program']}) ended without finishing "
                "its recording; shown as far as it was written, calls left open marked unfinished",
            )


def _cut_short(files: list[Any]) -> str:
    """How the run ended, for the page, when processes ended without
    saving (their record files were read): else ""."""
    pids = sorted({f.header["pid"] for f in files if f.header.get("pid") is not None})
    if not pids:
        return ""
    which = ", ".join(map(str, pids))
    return f"cut short: process{'es' if len(pids) > 1 else ''} {which} ended without saving"


def _finish_chrome(chrome: ChromeTrace, stdout: NativeOut | None) -> None:
    """Closes the Chrome trace and, when it goes to standard output, sends
    it there if it is not there yet."""
    try:
        chrome.close()
        if stdout is not None:
            stdout.finish()
            sys.stdout.flush()
    finally:
        if stdout is not None:
            stdout.discard()


def _exports(args: argparse.Namespace, trees: list[CallTree], files: list[TreeFile]) -> int:
    """Writes the views the options ask for, one table of them; returns 1
    when the call graph's picture could not be drawn."""
    from ..views.renderers import RenderOptions

    locations = None
    if args.pstats or args.callgrind:
        from ..reports.summaries import locations_of

        locations = locations_of(files)
    options = RenderOptions(
        locations,
        "varbo show " + " ".join(args.files),
        args.max_stack_depth,
        args.cutoff / 100.0,
        args.max_nodes,
        ending=_cut_short(files),
    )
    status = 0
    for fmt in written_views():
        target = getattr(args, fmt.key)
        if not target:
            continue
        note = writer_of(fmt)(trees, target, options)
        if note:
            say(sys.stderr, f"varbo show: {note}")
            if fmt.key == "svg":  # the other views' notes say what was cut, not what failed
                status = 1
    return status


def _tree_text_targets(folder: str, paths: list[str]) -> dict[str, str]:
    """Where each file's tree text goes in `folder` (THREAD.vtree, a folder
    per other process), the folders made."""
    from ..recording.threads import file_stem
    from ..reports.sources import profile_name

    taken: dict[str, set[str]] = {}
    targets: dict[str, str] = {}
    for path in paths:
        parts = profile_name(path).split("/")
        where = os.path.join(folder, *parts[:-1])
        os.makedirs(where, exist_ok=True)
        stem = file_stem(parts[-1], taken.setdefault(where, set()))
        targets[path] = os.path.join(where, stem + ".vtree")
    return targets

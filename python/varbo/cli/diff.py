"""``varbo diff BASE NEW``: two runs side by side, and gates for CI
on what changed."""

from __future__ import annotations

import argparse
import os
import sys

from ..terminal import say
from .option_table import PROG, synopsis
from .option_types import percent, whole

TYPE_CHECKING = False
if TYPE_CHECKING:
    from collections.abc import Sequence
    from typing import Any

    from ..reports.calltree import CallTree
    from ..reports.diff import Change, Figures

__all__ = ["diff_main", "DIFF_USAGE"]

DIFF_DESCRIPTION = """\
Compares two runs, per function (or per call path with --paths): the calls
and the self and cumulative time in each, the change and the ratio, the
functions whose call counts changed first. BASE and NEW are each a
recording (an output directory of `varbo trace`, or .vtree files in a
directory) or a pstats file (`python -m cProfile -o`). Call counts of a
recording are exact, so a changed count is a real change; the gates below
make the exit status 1 when a change passes them."""


# The diff options: (flags, keyword arguments of add_argument), after BASE and NEW.
OPTIONS: list[tuple[tuple[str, ...], dict[str, Any]]] = [
    (
        ("--paths",),
        dict(action="store_true", help="compare call paths instead of functions"),
    ),
    (
        ("--top",),
        dict(
            type=whole(0),
            default=20,
            metavar="N",
            help="how many rows to list, the largest changes first (default: 20)",
        ),
    ),
    (
        ("--only",),
        dict(
            action="append",
            default=[],
            metavar="PATTERN",
            help="list and gate only functions whose name matches PATTERN (fnmatch-style, "
            "such as 'toolz.*'); repeatable",
        ),
    ),
    (
        ("--html",),
        dict(
            metavar="OUT",
            help="write a differential flame graph page: the new run's call paths, red where "
            "they grew, blue where they shrank",
        ),
    ),
    (
        ("--fail-on-calls",),
        dict(
            action="store_true",
            help="exit with status 1 when the call count of a function changed",
        ),
    ),
    (
        ("--calls-tolerance",),
        dict(
            type=percent,
            default=0.0,
            metavar="PCT",
            help="with --fail-on-calls, let counts change by up to PCT percent (default: 0)",
        ),
    ),
    (
        ("--fail-on-time",),
        dict(
            type=percent,
            default=None,
            metavar="PCT",
            help="exit with status 1 when the cumulative time of a function grew by more "
            "than PCT percent",
        ),
    ),
]
DIFF_USAGE = f"{PROG} diff BASE NEW " + synopsis(OPTIONS)


def _parser() -> argparse.ArgumentParser:
    p = argparse.ArgumentParser(prog=f"{PROG} diff", description=DIFF_DESCRIPTION)
    p.add_argument("base", metavar="BASE", help="the run to compare against")
    p.add_argument("new", metavar="NEW", help="the run to compare")
    for flags, kw in OPTIONS:
        p.add_argument(*flags, **kw)
    return p


class _Run:
    """One side of the comparison: a recording's CallTrees and where its
    functions are defined, or a pstats file (no trees)."""

    def __init__(
        self,
        path: str,
        trees: list[CallTree] | None,
        locations: dict[str, tuple[str, int, str]] | None = None,
    ) -> None:
        self.path, self.trees, self.locations = path, trees, locations or {}


def _run(path: str) -> _Run:
    """A recording (a folder, a record file or a tree text) or a pstats
    file; ValueError or OSError saying what is wrong."""
    from ..file_names_and_units import RECORD_SUFFIX
    from ..reports.sources import read_tree_files, tree_files_in
    from ..reports.summaries import exact_calltrees, locations_of, stored_tree_files, with_stored

    if not os.path.exists(path):
        raise OSError(f"cannot read {path}: No such file or directory")
    if os.path.isfile(path) and not path.endswith((".vtree", RECORD_SUFFIX)):
        return _Run(path, None)
    problems: list[str] = []
    paths = tree_files_in([path])
    # What the path summaries hold is not read again from the files.
    stored = stored_tree_files(paths)
    read, names = read_tree_files(
        [p for p in paths if p not in stored], longest=0, problems=problems
    )
    files, _ = with_stored(paths, read, names, stored, 0)
    if problems:
        raise ValueError("; ".join(problems))
    if not files:
        raise ValueError(f"no tree files (.vrec, .vtree) found in {path}")
    trees, unread = exact_calltrees(files)
    for problem in unread:
        say(sys.stderr, f"varbo diff: {problem}")
    return _Run(path, trees, locations_of(files))


def _figures(run: _Run, other: _Run, paths: bool) -> dict[str, Figures]:
    """The figures of `run`; a recording compared with a pstats file names
    its functions as pstats does, by where they are defined."""
    from ..reports import diff

    if run.trees is None:
        if paths:
            raise ValueError(f"{run.path}: a pstats file has no call paths; compare functions")
        return diff.pstats_figures(run.path)
    if paths:
        return diff.path_figures(run.trees)
    figures = diff.function_figures(run.trees)
    if other.trees is None:
        return diff.by_pstats_name(figures, run.locations, other.path)
    return figures


def _page(
    args: argparse.Namespace, base: list[CallTree] | None, new: list[CallTree] | None
) -> None:
    """The differential flame graph; ValueError or OSError saying what is wrong."""
    from ..reports.diff import path_figures
    from ..views.html import write_html

    if base is None or new is None:
        raise ValueError("--html needs two recordings: a pstats file has no call paths")
    cumulative = {key: f.cumulative for key, f in path_figures(base).items()}
    write_html(new, args.html, title=f"varbo diff: {args.base} -> {args.new}", base=cumulative)


def _matches(name: str, patterns: Sequence[str]) -> bool:
    """Whether the function (a path's last function) matches a pattern."""
    from fnmatch import fnmatchcase

    last = name.rsplit(";", 1)[-1]
    return not patterns or any(fnmatchcase(last, p) for p in patterns)


def _grew_calls(c: Change, tolerance: float) -> bool:
    base = c.base.calls if c.base else 0
    return c.calls_change != 0 and abs(c.calls_change) > base * tolerance / 100


def _grew_time(c: Change, pct: float) -> bool:
    ratio = c.ratio
    return ratio is not None and ratio > 1 + pct / 100


def _row(c: Change) -> tuple[str, ...]:
    from ..reports.tables import format_time

    base, new = c.base, c.new
    ratio = c.ratio
    return (
        f"{base.calls:,}" if base else "-",
        f"{new.calls:,}" if new else "-",
        f"{c.calls_change:+,}" if c.calls_change else "0",
        format_time(base.cumulative) if base else "-",
        format_time(new.cumulative) if new else "-",
        ("+" if c.time_change >= 0 else "-") + format_time(abs(c.time_change)),
        f"{ratio:.2f}x" if ratio is not None else "new" if not base else "-",
        c.name,
    )


def diff_main(argv: Sequence[str]) -> int:
    parser = _parser()
    args = parser.parse_args(argv)
    from ..reports.diff import compare

    try:
        base_run, new_run = _run(args.base), _run(args.new)
        base = _figures(base_run, new_run, args.paths)
        new = _figures(new_run, base_run, args.paths)
        if args.html:
            _page(args, base_run.trees, new_run.trees)
    except (OSError, ValueError) as e:
        say(sys.stderr, f"varbo diff: {e}")
        return 1
    changes = [c for c in compare(base, new) if _matches(c.name, args.only)]
    counted = [c for c in changes if c.calls_change]
    what = "call paths" if args.paths else "functions"
    say(
        sys.stdout,
        f"{len(changes):,} {what} in either run; {len(counted):,} with a changed call count",
    )
    from ..reports.tables import plural, table

    header = ("base calls", "new calls", "change", "base cum", "new cum", "change", "ratio")
    shown = changes[: args.top]
    if shown:
        for line in table((*header, "path" if args.paths else "function"), [*map(_row, shown)]):
            say(sys.stdout, line)
    if len(changes) > len(shown):
        say(sys.stdout, f"  ... and {len(changes) - len(shown):,} more")
    failed = []
    if args.fail_on_calls:
        failed += [
            f"{c.name}: {c.base.calls if c.base else 0:,} -> "
            f"{plural(c.new.calls if c.new else 0, 'call')}"
            for c in changes
            if _grew_calls(c, args.calls_tolerance)
        ]
    if args.fail_on_time is not None:
        failed += [
            f"{c.name}: cumulative time {c.ratio:.2f}x the base's"
            for c in changes
            if _grew_time(c, args.fail_on_time)
        ]
    for problem in failed:
        say(sys.stderr, f"varbo diff: {problem}")
    return 1 if failed else 0

"""Chrome Trace Event JSON and folded stacks of `_varbo.Tree` objects.

Both go through the same streaming writers as ``varbo show``: each tree's
text is read as a stream of intervals, so nothing is built per interval
and trees of any depth are fine."""

from __future__ import annotations

import json

from ..file_names_and_units import PER_SECOND
from ..reports.tree_report import unit_of
from .native_out import NativeOut
from .stacks import DEFAULT_MAX_DEPTH

TYPE_CHECKING = False
if TYPE_CHECKING:
    from collections.abc import Iterable
    from typing import TextIO

    import _varbo

__all__ = ["write_chrome_trace", "write_folded", "args_json"]


def args_json(display: str) -> str:
    """The Chrome "args" object for an extra dictionary's display: the
    dictionary itself, its values that JSON cannot hold (sets, NaN, objects)
    written as their text; a display that is not a dictionary literal is
    kept whole as text under "extra"."""
    import ast

    try:
        extra = ast.literal_eval(display)
        if isinstance(extra, dict):
            return json.dumps(_jsonable(extra), ensure_ascii=False, allow_nan=False)
    except (ValueError, TypeError, SyntaxError, MemoryError, RecursionError):
        pass
    return json.dumps({"extra": display}, ensure_ascii=False)


def _jsonable(value: object) -> object:
    """`value` with what JSON cannot hold replaced by its text."""
    if value is None or isinstance(value, (str, bool, int)):
        return value
    if isinstance(value, float):
        return value if value - value == 0 else repr(value)  # inf and nan are not JSON
    if isinstance(value, dict):
        return {k if isinstance(k, str) else repr(k): _jsonable(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [_jsonable(v) for v in value]
    return repr(value)


def _first_start(tree: _varbo.Tree) -> float | None:
    from ..walk import is_finite_interval, top_level

    for node in top_level(tree):
        if is_finite_interval(node):
            return node.start
    return None


def write_chrome_trace(
    trees: Iterable[_varbo.Tree], out: TextIO, unit: str | None = None, pid: int = 1
) -> int:
    """Writes the trees to the text stream `out` as Chrome Trace Event JSON:
    one complete ("X") event per interval, with ``ts`` and ``dur`` in
    microseconds from the earliest top-level interval, a thread per tree
    (``tid`` 1, 2, ... named after the tree) and non-empty extra
    dictionaries as ``args``. Intervals without finite values (virtual
    nodes) or with a negative span are left out. Returns the number of
    interval events written.

    `unit` overrides the unit each tree records in its ``extra``."""
    import _varbo

    from .. import _recorder

    trees = list(trees)
    starts = [
        (s * 1e9 / PER_SECOND[unit or unit_of(t)])
        for t in trees
        for s in [_first_start(t)]
        if s is not None
    ]
    target = NativeOut(out)
    try:
        chrome = _recorder.ChromeTrace(
            target.target,
            min(starts, default=0.0),
            "CLOCK_MONOTONIC",
            unit or (unit_of(trees[0]) if trees else "s"),
            args_json,
        )
        chrome.process(pid, "varbo", pid)
        scan = _recorder.TreeTextScan()
        for number, tree in enumerate(trees, 1):
            chrome.thread(pid, number, tree.tid, number)
            scan.read(
                text=_varbo.serialize_tree_(tree),
                options=_recorder.ScanOptions(
                    longest=0,
                    timelines=[chrome],
                    pid=pid,
                    chrome_tid=number,
                    ns_per_unit=1e9 / PER_SECOND[unit or unit_of(tree)],
                ),
            )
        written = chrome.events - 2 - 2 * len(trees)
        chrome.close()
        target.finish()
    finally:
        target.discard()
    return written


def write_folded(
    trees: Iterable[_varbo.Tree],
    out: TextIO,
    unit: str | None = None,
    max_depth: int = DEFAULT_MAX_DEPTH,
) -> int:
    """Writes the trees to the text stream `out` as merged folded stacks:
    one line ``top;...;leaf <weight>`` per distinct stack, the weight being
    its self time in whole microseconds, summed, rounded so that the
    weights add up to the total span of the top-level intervals. Stacks
    deeper than `max_depth` are cut (their last frame says how many frames
    were cut). Returns the sum of the weights.

    `unit` overrides the unit each tree records in its ``extra``."""
    import _varbo

    from .. import _recorder
    from ..reports.sources import calltree_of_pass
    from .folded import write_folded_merged

    scan = _recorder.TreeTextScan()
    calltrees = []
    for tree in trees:
        info = scan.read(
            text=_varbo.serialize_tree_(tree), options=_recorder.ScanOptions(longest=0)
        )
        calltrees.append(calltree_of_pass(info, scan.names(), tree.tid, "", unit or unit_of(tree)))
    return write_folded_merged(calltrees, out, max_depth=max_depth).total_us

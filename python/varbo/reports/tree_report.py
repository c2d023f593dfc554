"""The terminal report of a tree: its one-line summary and its longest
intervals, in the unit it was recorded in (`unit_of`)."""

from __future__ import annotations

import heapq
import math

import _varbo

from ..file_names_and_units import PER_SECOND
from ..walk import iter_nodes, total_span

TYPE_CHECKING = False
if TYPE_CHECKING:
    from collections.abc import Mapping, Sequence
    from typing import Any

__all__ = [
    "unit_of",
    "longest_intervals",
    "format_report",
    "longest_table",
    "longest_lines",
    "tree_summary",
]


def unit_of(tree: _varbo.Tree, default: str = "s") -> str:
    """The time unit a tree was recorded in (its ``extra["unit"]``, as the
    tracer stores it), or `default`."""
    unit = tree.extra.get("unit", default) if tree.extra is not None else default
    return unit if unit in PER_SECOND else default


def longest_intervals(tree: _varbo.Tree, n: int = 10) -> list[tuple[float, int, _varbo.Node]]:
    """The `n` longest intervals of a tree as (span, level, node), longest
    first; among equal spans the one met first in pre-order comes first.
    Intervals whose span is not a finite number are left out."""
    if n <= 0:
        return []
    # A min-heap of (span, -order, level, node), at most n long.
    best: list[tuple[float, int, int, _varbo.Node]] = []
    floor = -math.inf
    for order, (node, level) in enumerate(iter_nodes(tree)):
        span = node.span()
        # A later interval with an equal span ranks below: only longer ones enter.
        if span > floor and span < math.inf:
            entry = (span, -order, level, node)
            if len(best) < n:
                heapq.heappush(best, entry)
            else:
                heapq.heappushpop(best, entry)
            if len(best) == n:
                floor = best[0][0]
    best.sort(reverse=True)
    return [(span, level, node) for span, _, level, node in best]


def _number(value: float) -> str:
    return f"{value:.6g}"


def format_report(tree: _varbo.Tree, n: int = 10, unit: str | None = None) -> list[str]:
    """The lines that describe one tree: its summary, then a table of its
    `n` longest intervals with their share of the total span of the
    top-level intervals, in `unit` (by default the one the tree records)."""
    if unit is None:
        unit = unit_of(tree)
    lines = [f"{tree.tid or '(no id)'}: {tree!r}"]
    if n <= 0:
        return lines
    rows = [(span, level, node.name) for span, level, node in longest_intervals(tree, n)]
    return lines + longest_table(rows, total_span(tree), unit)


def longest_table(rows: Sequence[tuple[float, int, str]], total: float, unit: str) -> list[str]:
    """The table of the longest intervals: rows of (span, level, name),
    longest first, with their share of `total` (the top-level intervals'
    summed span)."""
    if not rows:
        return ["  no intervals recorded"]
    lines = [
        f"  the {len(rows)} longest intervals, as shares of {_number(total)} {unit}"
        " (the top-level intervals' total):"
    ]
    spans = [_number(span) for span, _, _ in rows]
    width = max(len(f"span ({unit})"), *(len(s) for s in spans))
    lines.append(f"  {f'span ({unit})':>{width}}   share  level  name")
    for text, (span, level, name) in zip(spans, rows):
        share = f"{100.0 * span / total:5.1f}%" if total > 0 else "    -"
        lines.append(f"  {text:>{width}}  {share:>6}  {level:>5}  {name}")
    return lines


def longest_lines(
    rows: Sequence[tuple[float, int, int]], names: Sequence[str], total: float, unit: str
) -> list[str]:
    """The table of the longest intervals: rows of (span, level, name id),
    longest first."""
    return longest_table([(span, level, names[name]) for span, level, name in rows], total, unit)


def tree_summary(header: Mapping[str, Any]) -> str:
    """A tree file's one-line summary, as the tree's own text form gives it."""
    tid = header["tid"]
    return (
        f"{tid or '(no id)'}: (🌳 id={tid},c={header['count']},x={len(header['extra_dict'])},"
        f"d={header['depth']},m={header['mode']},o={int(header['monotonic'])})"
    )

"""The interactive flame graph page: one self-contained HTML file (styles,
script and data inline; nothing fetched) with, per thread, a flame graph of
the aggregated call paths with click-to-zoom and search, a timeline of the
top levels and a sortable table of functions.

The page holds aggregated call paths only, and draws only bars wider than
half a pixel, so a run of millions of calls stays responsive. When the
threads have more than `max_paths` distinct call paths in all, the smallest
are folded into one "(other)" path under their caller before embedding, and
the page says so. The file is written as it is made, array by array.

Timeline moments are written relative to the recording's start (the
earliest start among the page's threads, so that threads line up), rounded
to the nanosecond: clock readings are large numbers (the machine's uptime),
and only their differences mean anything to a reader."""

from __future__ import annotations

import os

from ..reports.calltree import PER_SECOND, CallTree, PathColumns
from ..reports.imports import is_import_machinery

TYPE_CHECKING = False
if TYPE_CHECKING:
    from collections.abc import Callable, Iterable, Iterator, Mapping, Sequence
    from typing import Any, TextIO

    from .._types import StrPath

__all__ = ["DEFAULT_MAX_PATHS", "write_html"]

DEFAULT_MAX_PATHS = 200_000
MAX_TIMELINE = 50_000
OTHER = "(other)"
DIFF_NOTE = (
    "Colours show how each call path's cumulative time changed from the base run, beyond"
    " the change of the whole run: red grew, blue shrank, grey stayed; the shape is the"
    " new run's."
)


def _number(x: float) -> str:
    text = f"{x:.6g}"
    return text if text[-1].isdigit() else "0"  # inf and nan are not JSON


try:  # the json package's own string encoder, without loading the package
    from _json import encode_basestring as _quote
except ImportError:  # pragma: no cover (interpreters without the C helpers)
    from json.encoder import py_encode_basestring as _quote


def _json(value: str | float) -> str:
    """A string or number as JSON (non-finite numbers as null)."""
    if isinstance(value, str):
        # "</script>" inside a name must not end the data block.
        return str(_quote(value)).replace("<", "\\u003c")
    if isinstance(value, float) and value - value != 0:
        return "null"
    return repr(value)


def _numbers(part: Sequence[float]) -> str:
    text = ",".join(map("{:.6g}".format, part))
    return text if "n" not in text else ",".join(map(_number, part))  # inf or nan


def _entries(part: Sequence[tuple[int, int, float, float]]) -> str:
    """Timeline moments and function rows: two integers and two numbers each."""
    text = ",".join(map("[{0[0]},{0[1]},{0[2]:.6g},{0[3]:.6g}]".format, part))
    if "n" not in text:
        return text
    return ",".join(f"[{e[0]},{e[1]},{_number(e[2])},{_number(e[3])}]" for e in part)


def _moment(x: float, ns: float) -> str:
    """A time from the recording's start (never below 0), to the nanosecond
    (`ns` nanoseconds a unit)."""
    if x - x != 0:
        return "0"  # inf and nan are not JSON
    return repr(round(x * ns) / ns) if x > 0 else "0"


def _moments(part: Sequence[tuple[int, int, float, float]], origin: float, ns: float) -> str:
    """Timeline entries with their start and end from `origin`."""
    return ",".join(
        f"[{d},{i},{_moment(s - origin, ns)},{_moment(e - origin, ns)}]" for d, i, s, e in part
    )


def _origins(trees: Sequence[CallTree]) -> list[float]:
    """Per tree, the recording's start in the tree's unit: the earliest
    timeline start over the trees. Trees of one unit share the very number,
    so their times from it are exact differences."""
    firsts = [min((e[2] for e in t.timeline), default=None) for t in trees]
    by_unit: dict[str, float] = {}
    for tree, first in zip(trees, firsts):
        if first is not None and first == first:  # not nan
            by_unit[tree.unit] = min(by_unit.get(tree.unit, first), first)
    if not by_unit:
        return [0.0] * len(trees)
    earliest = min(v / PER_SECOND[u] for u, v in by_unit.items())
    unit_origin = {
        u: v if v / PER_SECOND[u] == earliest else earliest * PER_SECOND[u]
        for u, v in by_unit.items()
    }
    return [unit_origin.get(t.unit, earliest * PER_SECOND[t.unit]) for t in trees]


def _write_array(
    out: TextIO,
    values: Sequence[Any],
    text: Callable[[Sequence[Any]], str] = lambda part: ",".join(map(str, part)),
    chunk: int = 20_000,
) -> None:
    """Writes `values` as a JSON array, `text` making each slice's items."""
    out.write("[")
    for k in range(0, len(values), chunk):
        if k:
            out.write(",")
        out.write(text(values[k : k + chunk]))
    out.write("]")


def _threshold(trees: list[CallTree], keep: int) -> tuple[float, int]:
    """The smallest total (seconds) among the `keep` largest path totals, and
    how many paths of exactly that total may still be kept."""
    import heapq

    def totals() -> Iterator[float]:
        for tree in trees:
            s = tree.seconds
            for t in tree.total:
                yield t * s

    best = heapq.nlargest(keep, totals())
    if len(best) < keep:
        return 0.0, 0
    floor = best[-1]
    return floor, sum(1 for t in best if t == floor)


class _Pruned(PathColumns):
    """A tree's paths whose total reaches `floor` seconds (with their callers
    kept; of the paths of exactly `floor`, only as many as `ties[0]` allows,
    which it counts down); each caller's smaller callees become one "(other)"
    path after its kept ones, so the pre-order stays intact."""

    dropped: int
    timeline: list[tuple[int, int, float, float]]

    def __init__(self, tree: CallTree, floor: float, ties: list[int]) -> None:
        names = list(tree.names)
        other = len(names)
        names.append(OTHER)
        parent: list[int]
        func: list[int]
        calls: list[int]
        total: list[float]
        own: list[float]
        parent, func, calls, total, own = [], [], [], [], []
        where: dict[int, int] = {}  # old index -> new index
        rest: dict[int, list[Any]] = {}  # new parent index (-1 for the top level) -> [calls, total]
        stack: list[int] = []  # kept old indices, the current path

        def close(old: int) -> None:
            new = where[old]
            spill = rest.pop(new, None)
            if spill:
                add(new, other, spill[0], spill[1], spill[1])

        def add(up: int, f: int, n: int, t: float, s: float) -> None:
            parent.append(up)
            func.append(f)
            calls.append(n)
            total.append(t)
            own.append(s)

        scale = tree.seconds
        for i, p in enumerate(tree.parent):
            if p >= 0 and p not in where:
                continue  # below a pruned path
            while stack and stack[-1] != p:
                close(stack.pop())
            spent = tree.total[i] * scale
            keep = spent > floor or (spent == floor and ties[0] > 0)
            if spent == floor and keep:
                ties[0] -= 1
            if keep:
                where[i] = len(parent)
                add(
                    where[p] if p >= 0 else -1,
                    tree.func[i],
                    tree.calls[i],
                    tree.total[i],
                    tree.self_time[i],
                )
                stack.append(i)
            else:
                spill = rest.setdefault(where[p] if p >= 0 else -1, [0, 0.0])
                spill[0] += tree.calls[i]
                spill[1] += tree.total[i]
        while stack:
            close(stack.pop())
        if -1 in rest:
            close_top = rest.pop(-1)
            add(-1, other, close_top[0], close_top[1], close_top[1])
        self.names, self.parent, self.func = names, parent, func
        self.calls, self.total, self.self_time = calls, total, own
        self.dropped = len(tree.parent) - len(where)
        self.timeline = [(d, where[i], s, e) for d, i, s, e in tree.timeline if i in where]


def _path_changes(trees: list[CallTree], base: Mapping[str, float]) -> dict[str, float]:
    """Per call path of `trees` (names joined by ';', all threads summed),
    how its cumulative time changed from `base` beyond what the whole run
    did (a run 10 % slower all over shows no change): (new - old) /
    max(new, old) with `old` scaled by the whole run's ratio, from -1 (almost
    gone) to 1 (new)."""
    from ..reports.diff import PATH_SEPARATOR, path_figures

    figures = path_figures(trees)
    new_total = sum(f.cumulative for key, f in figures.items() if PATH_SEPARATOR not in key)
    old_total = sum(t for key, t in base.items() if PATH_SEPARATOR not in key)
    scale = new_total / old_total if old_total > 0 and new_total > 0 else 1.0
    changes = {}
    for key, f in figures.items():
        new, old = f.cumulative, base.get(key, 0.0) * scale
        largest = max(new, old)
        changes[key] = (new - old) / largest if largest > 0 else 0.0
    return changes


def _changes(source: PathColumns, changes: Mapping[str, float]) -> list[float]:
    """The change of each path of `source`, as `_path_changes` found it (0
    for what it does not know, such as an "(other)" bar)."""
    keys: list[str] = []
    for p, f in zip(source.parent, source.func):
        name = source.names[f]
        keys.append(name if p < 0 else keys[p] + ";" + name)
    return [changes.get(key, 0.0) for key in keys]


def _write_view(
    out: TextIO,
    tree: CallTree,
    floor: float,
    ties: list[int] | None,
    origin: float,
    changes: Mapping[str, float] | None = None,
) -> float:
    """Writes one thread's view; returns the end of its last timeline entry,
    in seconds from the recording's start (0.0 without a timeline)."""
    from ..reports.profile import build_profile

    pruned = _Pruned(tree, floor, ties) if ties else None
    source = pruned or tree
    note = ""
    if pruned and pruned.dropped:
        note = (
            f"{pruned.dropped:,} of this thread's {len(tree.parent):,} call paths took"
            f' {floor:.3g} s or less in all and are shown as "{OTHER}" bars.'
        )
    index = {name: k for k, name in enumerate(source.names)}
    functions = [
        (index[r.name], r.calls, r.self_time / tree.seconds, r.cumulative / tree.seconds)
        for r in build_profile(tree).functions.values()
    ]
    out.write(
        "{"
        + ",".join(
            f"{_json(k)}:{_json(v)}"
            for k, v in (
                ("thread", tree.thread),
                ("process", tree.process),
                ("unit", tree.unit),
                ("seconds", tree.seconds),
                ("span", tree.span),
                ("start", max(tree.start - origin, 0.0)),
                ("pruned", note),
            )
        )
    )
    out.write(',"names":')
    _write_array(out, source.names, lambda part: ",".join(map(_json, part)))
    out.write(',"imports":')
    _write_array(out, [k for k, name in enumerate(source.names) if is_import_machinery(name)])
    for key, ints in (("parent", source.parent), ("func", source.func), ("calls", source.calls)):
        out.write(f',"{key}":')
        _write_array(out, ints)
    for key, floats in (("total", source.total), ("self", source.self_time)):
        out.write(f',"{key}":')
        _write_array(out, floats, _numbers)
    if changes is not None:
        out.write(',"change":')
        _write_array(out, _changes(source, changes), _numbers)
    out.write(',"timeline":')
    timeline = (pruned.timeline if pruned else tree.timeline)[:MAX_TIMELINE]
    ns = 1e9 / PER_SECOND[tree.unit]
    _write_array(out, timeline, lambda part: _moments(part, origin, ns))
    out.write(',"functions":')
    _write_array(out, functions, _entries)
    out.write("}")
    last = max((e[3] for e in timeline), default=origin)
    end = (last - origin) * tree.seconds
    return end if end > 0 else 0.0


def _escape(text: str) -> str:
    """`text` as HTML text or attribute value."""
    for plain, entity in (
        ("&", "&amp;"),
        ("<", "&lt;"),
        (">", "&gt;"),
        ('"', "&quot;"),
        ("'", "&#x27;"),
    ):
        text = text.replace(plain, entity)
    return text


def _asset(name: str) -> str:
    # The page's parts ship beside this module.
    with open(os.path.join(os.path.dirname(__file__), name), encoding="utf-8") as f:
        return f.read()


def write_html(
    trees: Iterable[CallTree],
    out_path: StrPath | TextIO,
    title: str = "varbo flame graph",
    max_paths: int = DEFAULT_MAX_PATHS,
    *,
    ending: str = "",
    base: Mapping[str, float] | None = None,
) -> str:
    """Writes the page for `trees` (CallTrees, one view per thread) to
    `out_path`, a file name or a text stream. `ending` says how the program
    ended ("exited normally", "exited with status 3", ...), shown in the
    page's header when given. With `base` (cumulative seconds per call path
    of another run, the names joined by ';'), the bars are coloured by how
    each path changed from it: red grew, blue shrank. Returns a sentence for
    the user when paths were folded into "(other)", else ""."""
    trees = list(trees)
    count = sum(len(t.parent) for t in trees)
    floor, tied = _threshold(trees, max_paths // 2) if count > max_paths else (0.0, 0)
    ties = [tied] if tied else None  # counted down across the trees
    note = ""
    if ties:
        note = (
            f"The {len(trees)} thread(s) have {count:,} distinct call paths; the page keeps"
            f' the {max_paths // 2:,} largest and folds the rest into "{OTHER}" bars.'
        )
    shown = note
    changes = None
    if base is not None:
        shown = (note + " " if note else "") + DIFF_NOTE
        changes = _path_changes(trees, base)
    if isinstance(out_path, (str, os.PathLike)):
        with open(out_path, "w", encoding="utf-8") as out:
            _write_page(out, trees, title, shown, ending, floor, ties, changes)
    else:
        _write_page(out_path, trees, title, shown, ending, floor, ties, changes)
    return note


def _write_page(
    out: TextIO,
    trees: list[CallTree],
    title: str,
    note: str,
    ending: str,
    floor: float,
    ties: list[int] | None,
    changes: Mapping[str, float] | None,
) -> None:
    page = _asset("flame_page.html").replace("<!--TITLE-->", _escape(title))
    head, rest = page.split("<!--DATA-->")
    before_script, after_script = rest.split("<!--SCRIPT-->")
    out.write(head.replace("<!--STYLE-->", _asset("flame_page.css")))
    out.write('{"note":' + _json(note) + ',"ending":' + _json(ending) + ',"views":[')
    end = 0.0
    for k, (tree, origin) in enumerate(zip(trees, _origins(trees))):
        if k:
            out.write(",\n")
        end = max(end, _write_view(out, tree, floor, ties, origin, changes))
    # The recording's end, in seconds from its start: every thread's timeline spans it.
    out.write('],"end":' + _json(end) + "}")
    out.write(before_script)
    out.write(_asset("flame_page.js").replace("</", "<\\/"))
    out.write(after_script)

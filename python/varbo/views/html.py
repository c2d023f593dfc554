"""The interactive flame graph page: one self-contained HTML file (styles,
script and data inline; nothing fetched) with, per thread, a flame graph of
the aggregated call paths with click-to-zoom and search, a timeline of the
top levels and a sortable table of functions.

The page holds aggregated call paths only, and draws only bars wider than
half a pixel, so a run of millions of calls stays responsive. When the
threads have more than `max_paths` distinct call paths in all, the smallest
are folded into one "(other)" path under their caller before embedding, and
a quiet note under the flame graph says so. The file is written as it is
made, array by array.

Each view names the functions the page folds: the import machinery
("imports", see `varbo.reports.imports`) and a test runner's or an event
loop's plumbing ("plumbing", pairs of a name's index and the runner's
name, see `varbo.reports.plumbing`).

Asyncio tasks (and coroutines driven by hand) come as trees of their own,
"tracks", and a program may run thousands: the tracks of one outermost
coroutine in one process make one view, their paths merged, with a
timeline of one row per task (the first `MAX_TASK_ROWS` by start).

Timeline moments are written relative to the recording's start (the
earliest start among the page's threads and tasks, so that they line up),
rounded to the nanosecond: clock readings are large numbers (the machine's
uptime), and only their differences mean anything to a reader."""

from __future__ import annotations

import os

from ..file_names_and_units import PER_SECOND
from ..recording.threads import FOLDED, tracks_held
from ..reports.calltree import CallTree, PathColumns, own_part
from ..reports.imports import is_import_machinery
from ..reports.json_text import quote as _quote
from ..reports.plumbing import plumbing_of
from ..reports.profile import AWAIT

TYPE_CHECKING = False
if TYPE_CHECKING:
    from collections.abc import Callable, Iterable, Iterator, Mapping, Sequence
    from typing import Any, TextIO

    from .._recorder import PathTable
    from .._types import StrPath

__all__ = ["DEFAULT_MAX_PATHS", "write_html"]

DEFAULT_MAX_PATHS = 200_000
MAX_TIMELINE = 50_000
MAX_TASK_ROWS = 2_000
OTHER = "(other)"
DIFF_NOTE = (
    "Colours show how each call path's cumulative time changed from the base run, beyond"
    " the change of the whole run: red grew, blue shrank, grey stayed; the shape is the"
    " new run's."
)


def _number(x: float) -> str:
    text = f"{x:.6g}"
    return text if text[-1].isdigit() else "0"  # inf and nan are not JSON


def _json(value: str | float) -> str:
    """A string or number as JSON (non-finite numbers as null)."""
    if isinstance(value, str):
        # "</script>" inside a name must not end the data block.
        return str(_quote(value)).replace("<", "\\u003c")
    if isinstance(value, float) and value - value != 0:
        return "null"
    return repr(value)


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
    from .. import _recorder

    columns = [t.total if t.table is None else t.table for t in trees]
    found = _recorder.largest_floor(columns, [t.seconds for t in trees], keep)
    if found is not None:
        return found
    import heapq  # a total that is not a number: as Python orders it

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


class _Pruned:
    """A tree's paths whose total reaches `floor` seconds (with their callers
    kept; of the paths of exactly `floor`, only as many as `ties[0]` allows,
    which it counts down); each caller's smaller callees become one "(other)"
    path after its kept ones, so the pre-order stays intact. `paths` holds
    them as a CallTree, native when the tree is."""

    paths: CallTree
    dropped: int
    timeline: list[tuple[int, int, float, float]]
    kept: Sequence[int]  # per old index its new index, -1 when folded

    def __init__(self, tree: CallTree, floor: float, ties: list[int]) -> None:
        from .. import _recorder

        names = list(tree.names)
        other = len(names)
        names.append(OTHER)
        # A million paths are folded natively: no Python object per path.
        table = tree.table
        if table is not None:
            folded, kept, dropped, ties[0] = _recorder.table_fold_paths(
                table, tree.seconds, floor, ties[0], other
            )
            self.paths = _tree_of(tree, names, table=folded)
        else:
            parent, func, calls, total, own, cpu, kept, dropped, ties[0] = _recorder.fold_paths(
                *tree.columns(),
                tree.seconds,
                floor,
                ties[0],
                other,
            )
            cpu_total = cpu if tree.cpu_total is not None else None
            self.paths = _tree_of(tree, names, parent, func, calls, total, own, cpu_total)
        where = memoryview(kept).cast("q")
        self.dropped = dropped
        self.kept = where
        self.timeline = [(d, where[i], s, e) for d, i, s, e in tree.timeline if where[i] >= 0]


def _tree_of(
    tree: CallTree,
    names: list[str],
    parent: list[int] | None = None,
    func: list[int] | None = None,
    calls: list[int] | None = None,
    total: list[float] | None = None,
    own: list[float] | None = None,
    cpu_total: list[float] | None = None,
    table: PathTable | None = None,
) -> CallTree:
    """Folded paths of `tree` as a CallTree of its labels, from lists or a table."""
    return CallTree(
        tree.thread,
        names,
        parent or [],
        func or [],
        calls or [],
        total or [],
        own or [],
        process=tree.process,
        unit=tree.unit,
        span=tree.span,
        validate=False,
        cpu_total=cpu_total,
        table=table,
    )


def _column(out: TextIO, key: str, source: CallTree, name: str) -> None:
    """Writes `,"key":[...]`: a column of `source`'s paths, from its native
    table when it has one."""
    from .. import _recorder

    out.write(f',"{key}":')
    table = source.table
    if table is not None:
        out.write("[" + _recorder.table_column_json(table, name) + "]")
        return
    values = getattr(source, name)
    ints = name in ("parent", "func", "calls")
    _write_array(out, values, _recorder.ints_json if ints else _recorder.numbers_json)


class _Group:
    """The tracks of one outermost coroutine in one process, as one view:
    `tree` holds their paths merged (calls and times summed per call path,
    in the first track's unit), `maps` each track's path index -> `tree`'s."""

    def __init__(self, tracks: list[CallTree]) -> None:
        self.tracks = tracks
        self.coroutine = (tracks[0].task or {}).get("coroutine") or tracks[0].thread
        # The tasks, a fold's counted as many as it holds.
        self.held = sum(tracks_held(t.task) for t in tracks)
        self.folds = sum(1 for t in tracks if FOLDED in (t.task or {}))
        label = f"tasks: {self.coroutine} \u00d7{self.held:,}"
        self.tree, self.maps = _merge(tracks, label)


def _task_groups(tracks: Iterable[CallTree]) -> list[_Group]:
    """The tracks by (process, outermost coroutine), the largest total first."""
    by_key: dict[tuple[str, str], list[CallTree]] = {}
    for track in tracks:
        coroutine = (track.task or {}).get("coroutine") or track.thread
        by_key.setdefault((track.process, coroutine), []).append(track)
    groups = [_Group(members) for members in by_key.values()]
    groups.sort(key=lambda g: -g.tree.span * g.tree.seconds)
    return groups


def _merge(tracks: list[CallTree], label: str) -> tuple[CallTree, list[list[int]]]:
    """One CallTree of the tracks' paths summed per call path, and per
    track its path index -> the merged tree's."""
    unit = tracks[0].unit
    names: list[str] = []
    index: dict[str, int] = {}
    # A trie of the paths in the order first met; node 0 stands for the top level.
    kids: list[dict[int, int]] = [{}]
    func, calls, total, own, cpu = [-1], [0], [0.0], [0.0], [0.0]
    timed_cpu = all(t.cpu_total is not None for t in tracks)
    dropped: dict[int, int] = {}
    nodes_of: list[list[int]] = []
    for track in tracks:
        scale = track.seconds * PER_SECOND[unit]
        ids = []
        for name in track.names:
            if name not in index:
                index[name] = len(names)
                names.append(name)
            ids.append(index[name])
        nodes: list[int] = []
        for i, p in enumerate(track.parent):
            up, f = nodes[p] if p >= 0 else 0, ids[track.func[i]]
            k = kids[up].get(f)
            if k is None:
                k = kids[up][f] = len(func)
                kids.append({})
                func.append(f)
                calls.append(0)
                total.append(0.0)
                own.append(0.0)
                cpu.append(0.0)
            calls[k] += track.calls[i]
            total[k] += track.total[i] * scale
            own[k] += track.self_time[i] * scale
            if timed_cpu and track.cpu_total is not None:
                cpu[k] += track.cpu_total[i] * scale
            nodes.append(k)
        nodes_of.append(nodes)
        for f, n in track.dropped_calls.items():
            dropped[ids[f]] = dropped.get(ids[f], 0) + n
    seq, parent, rank = _pre_order(kids)
    timed = [t for t in tracks if t.timeline]
    tree = CallTree(
        label,
        names,
        parent,
        [func[k] for k in seq],
        [calls[k] for k in seq],
        [total[k] for k in seq],
        [own[k] for k in seq],
        process=tracks[0].process,
        unit=unit,
        dropped_calls=dropped,
        start=min((t.start * t.seconds * PER_SECOND[unit] for t in timed), default=0.0),
        span=sum(t.span * t.seconds for t in tracks) * PER_SECOND[unit],
        validate=False,
        cpu_total=[cpu[k] for k in seq] if timed_cpu else None,
    )
    return tree, [[rank[k] for k in nodes] for nodes in nodes_of]


def _pre_order(kids: list[dict[int, int]]) -> tuple[list[int], list[int], list[int]]:
    """The trie's nodes in pre-order (its top level left out), each one's
    parent's place in that order (-1 at the top level), and per node its
    place."""
    seq: list[int] = []
    parent: list[int] = []
    rank = [-1] * len(kids)
    stack = [(k, -1) for k in reversed(kids[0].values())]
    while stack:
        k, up = stack.pop()
        rank[k] = len(seq)
        seq.append(k)
        parent.append(up)
        stack.extend((c, rank[k]) for c in reversed(kids[k].values()))
    return seq, parent, rank


def _task_rows(
    group: _Group, origins: Sequence[float], kept: Sequence[int] | None
) -> tuple[list[list[str]], list[tuple[int, int, int, float, float]], int]:
    """The group's timeline: per task drawn (the first `MAX_TASK_ROWS` by
    start, within `MAX_TIMELINE` entries) its label, parent task and thread,
    and its entries as (row, depth, path index, start, end), the times from
    the recording's start in the group's unit: its top-level intervals and
    its waits. Also how many tasks with a timeline were left out."""
    unit = group.tree.unit
    timed = [k for k, t in enumerate(group.tracks) if t.timeline]
    timed.sort(key=lambda k: group.tracks[k].start)
    rows: list[list[str]] = []
    entries: list[tuple[int, int, int, float, float]] = []
    for k in timed[:MAX_TASK_ROWS]:
        track, where = group.tracks[k], group.maps[k]
        scale, origin = track.seconds * PER_SECOND[unit], origins[k]
        mine = []
        waits = [name.startswith(AWAIT) for name in track.names]
        for d, i, s, e in track.timeline:
            j = where[i] if kept is None else kept[where[i]]
            if j >= 0 and (d == 1 or waits[track.func[i]]):
                mine.append((len(rows), d, j, (s - origin) * scale, (e - origin) * scale))
        if len(entries) + len(mine) > MAX_TIMELINE:
            break
        task = track.task or {}
        rows.append(
            [
                task.get("task") or track.thread,
                task.get("parent_task", ""),
                task.get("task_thread", ""),
            ]
        )
        entries.extend(mine)
    return rows, entries, len(timed) - len(rows)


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
    group: tuple[_Group, Sequence[float]] | None = None,
) -> float:
    """Writes one view (a thread's, or with `group` a task group's with its
    tracks' origins); returns the end of its last timeline entry, in seconds
    from the recording's start (0.0 without a timeline)."""
    from .. import _recorder
    from ..reports.profile import build_profile

    pruned = _Pruned(tree, floor, ties) if ties else None
    source = pruned.paths if pruned else tree
    note = ""
    if pruned and pruned.dropped:
        whose = "group" if group else "thread"
        note = (
            f"{pruned.dropped:,} of this {whose}'s {len(tree):,} call paths took"
            f' {floor:.3g} s or less in all and are shown as "{OTHER}" bars.'
        )
    index = {name: k for k, name in enumerate(source.names)}
    profile = build_profile(tree)
    functions = [
        (index[r.name], r.calls, r.self_time / tree.seconds, r.cumulative / tree.seconds)
        for r in profile.functions.values()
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
                ("paths", len(tree)),
                ("pruned", note),
            )
        )
    )
    out.write(',"names":')
    _write_array(out, source.names, lambda part: ",".join(map(_json, part)))
    out.write(',"imports":')
    _write_array(out, [k for k, name in enumerate(source.names) if is_import_machinery(name)])
    out.write(',"plumbing":')
    runners = ((k, plumbing_of(name)) for k, name in enumerate(source.names))
    _write_array(out, [f"[{k},{_json(r)}]" for k, r in runners if r])
    for key, name in (
        ("parent", "parent"),
        ("func", "func"),
        ("calls", "calls"),
        ("total", "total"),
        ("self", "self_time"),
    ):
        _column(out, key, source, name)
    cpu_total = source.cpu_total
    if cpu_total is not None:  # the page's wall / CPU switch
        _column(out, "cpuTotal", source, "cpu_total")
        out.write(',"cpuSelf":')
        _write_array(out, own_part(source.parent, cpu_total), _recorder.numbers_json)
        out.write(',"cpuFunctions":')
        cpu_rows = [
            (index[r.name], r.calls, r.cpu_self / tree.seconds, r.cpu_cumulative / tree.seconds)
            for r in profile.functions.values()
        ]
        _write_array(out, cpu_rows, _entries)
    if changes is not None:
        out.write(',"change":')
        _write_array(out, _changes(source, changes), _recorder.numbers_json)
    ns = 1e9 / PER_SECOND[tree.unit]
    if group:
        last = _write_task_rows(out, group[0], group[1], pruned.kept if pruned else None, ns)
    else:
        out.write(',"timeline":')
        timeline = (pruned.timeline if pruned else tree.timeline)[:MAX_TIMELINE]
        _write_array(out, timeline, lambda part: _moments(part, origin, ns))
        last = max((e[3] for e in timeline), default=origin) - origin
    out.write(',"functions":')
    _write_array(out, functions, _entries)
    out.write("}")
    end = last * tree.seconds
    return end if end > 0 else 0.0


def _write_task_rows(
    out: TextIO,
    group: _Group,
    origins: Sequence[float],
    kept: Sequence[int] | None,
    ns: float,
) -> float:
    """Writes a group's timeline of tasks; returns its last entry's end, in
    the group's unit from the recording's start."""
    rows, entries, left_out = _task_rows(group, origins, kept)
    out.write(',"timeline":[],"group":{')
    out.write(
        ",".join(
            f"{_json(k)}:{_json(v)}"
            for k, v in (
                ("coroutine", group.coroutine),
                ("tasks", group.held),
                ("leftOut", left_out),
                # Tasks folded into a track of their coroutine: no row of their own.
                ("folded", group.held - len(group.tracks) + group.folds),
            )
        )
    )
    out.write('},"rows":')
    _write_array(
        out, rows, lambda part: ",".join("[" + ",".join(map(_json, r)) + "]" for r in part)
    )
    out.write(',"lanes":')
    _write_array(
        out,
        entries,
        lambda part: ",".join(
            f"[{r},{d},{i},{_moment(s, ns)},{_moment(e, ns)}]" for r, d, i, s, e in part
        ),
    )
    return max((e[4] for e in entries), default=0.0)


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
    """Writes the page for `trees` (CallTrees: one view per thread, and one
    per group of tracks of one outermost coroutine) to `out_path`, a file
    name or a text stream. `ending` says how the program ended ("exited
    normally", "exited with status 3", ...), shown in the page's header when
    given. With `base` (cumulative seconds per call path of another run, the
    names joined by ';'), the bars are coloured by how each path changed
    from it: red grew, blue shrank. Returns a sentence for the user when
    paths were folded into "(other)", else ""."""
    trees = list(trees)
    threads = [t for t in trees if t.task is None]
    groups = _task_groups(t for t in trees if t.task is not None)
    views = threads + [g.tree for g in groups]
    count = sum(map(len, views))
    floor, tied = _threshold(views, max_paths // 2) if count > max_paths else (0.0, 0)
    ties = [tied] if tied else None  # counted down across the views
    note = ""
    if ties:
        whose = f"{len(threads)} thread(s)"
        if groups:
            whose += f" and {len(groups)} task group(s)"
        note = (
            f"The {whose} have {count:,} distinct call paths; the page keeps"
            f' the {max_paths // 2:,} largest and folds the rest into "{OTHER}" bars.'
        )
    shown = ""
    changes = None
    if base is not None:
        shown = DIFF_NOTE
        changes = _path_changes(trees, base)
    page = _Page(threads, groups, floor, ties, changes)
    # The cap is a quiet note beside the flame graph: it changes little of what is seen.
    notes = (shown, note)
    if isinstance(out_path, (str, os.PathLike)):
        with open(out_path, "w", encoding="utf-8") as out:
            _write_page(out, page, title, notes, ending)
    else:
        _write_page(out_path, page, title, notes, ending)
    return note


class _Page:
    """What the page's views are made of: the threads, the task groups, and
    the folding of small paths (`floor`, `ties`) and colouring (`changes`)
    shared by all of them."""

    def __init__(
        self,
        threads: list[CallTree],
        groups: list[_Group],
        floor: float,
        ties: list[int] | None,
        changes: Mapping[str, float] | None,
    ) -> None:
        self.threads, self.groups = threads, groups
        self.floor, self.ties, self.changes = floor, ties, changes

    def views(self) -> Iterator[tuple[CallTree, float, tuple[_Group, Sequence[float]] | None]]:
        """Per view, threads first: its tree, its origin and for a group, the
        group with its tracks' origins."""
        tracks = [t for g in self.groups for t in g.tracks]
        origins = _origins(self.threads + tracks)
        yield from ((t, o, None) for t, o in zip(self.threads, origins))
        k = len(self.threads)
        for g in self.groups:
            mine = origins[k : k + len(g.tracks)]
            k += len(g.tracks)
            yield g.tree, mine[0], (g, mine)


def _write_page(out: TextIO, page: _Page, title: str, notes: tuple[str, str], ending: str) -> None:
    text = _asset("flame_page.html").replace("<!--TITLE-->", _escape(title))
    head, rest = text.split("<!--DATA-->")
    before_script, after_script = rest.split("<!--SCRIPT-->")
    out.write(head.replace("<!--STYLE-->", _asset("flame_page.css")))
    out.write(
        '{"note":' + _json(notes[0]) + ',"cap":' + _json(notes[1]) + ',"ending":' + _json(ending)
    )
    out.write(',"views":[')
    end = 0.0
    for k, (tree, origin, group) in enumerate(page.views()):
        if k:
            out.write(",\n")
        end = max(end, _write_view(out, tree, page.floor, page.ties, origin, page.changes, group))
    # The recording's end, in seconds from its start: every view's timeline spans it.
    out.write('],"end":' + _json(end) + "}")
    out.write(before_script)
    out.write(_asset("flame_page.js").replace("</", "<\\/"))
    out.write(after_script)

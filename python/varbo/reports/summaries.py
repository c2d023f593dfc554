"""The path summary of a process (``summary.vpaths``, beside its ``trees/``
folder): every thread's calls counted by call path, the calls too short to
keep in the tree files included, so that the views made after the run are as
exact as the report made at its end.

The file is UTF-8 text, one record a line::

    varbo-paths 3
    where ["name", "file", first line, "function"]     (any number, before the threads)
    thread {"name": .., "tree": .., "process": .., "unit": .., "clock": .., "ticks": T,
            "names": N, "paths": M}
    N lines: a function name each, as a JSON string
    M lines: up func calls total [self]
    M lines: cpu total                                 (only when "cpu_times" is true)

A ``where`` line tells where a function of the run is defined, as cProfile
keys its functions (file, first line, the code's own name). A ``thread``
block comes per thread. ``tree`` is the file name of the
thread's tree file in ``trees/``; ``unit`` the unit of every time, ``clock``
the clock they were read from, ``ticks`` the clock's ticks per unit (1e9
for seconds: nanoseconds). A thread header may also hold ``view``: what
``show`` prints and draws of the thread besides its paths, so that it need
not read the tree file again: ``header`` (the tree's ``tid``, ``count``,
``depth``, ``mode`` and ``extra``), ``start`` and ``span`` (of its top-level
intervals), ``longest`` (its longest intervals, longest first, as
``[span, level, name index]``) and ``timeline`` (its intervals down to the
third level, as ``[depth, row, start, end]``, at most 20,000 of them).
Rows are the call paths in pre-order (a parent before its children):
``up`` says where the parent path is, as how many levels above the row
before it (0: that row is the parent; as many as that row's path is long:
the top level), ``func`` an index into the block's names, ``calls`` the
calls on the path, ``total`` their summed span and ``self`` that less the
children's totals, never below 0; ``self`` is left out where it is exactly
that, as it mostly is (the children's totals taken from the last row back).
A time (``total``, ``self``, a CPU time) that is a whole number of ticks is
written as that number (``230`` for 2.3e-07 s), the time being the number
divided by ``ticks``; any other is written as Python's repr writes it, with a
``.`` or an ``e`` (or ``inf``, ``nan``). Version 2 files (``varbo-paths
2``), still read, wrote every time as its repr and their headers have no
``ticks``. Version 1 files (``varbo-paths 1``), still read, wrote every row as
``parent func calls total self``, ``parent`` the row index of the parent
path (-1 at the top level). A recording that timed its calls' CPU time says
``"cpu_times": true`` in its thread headers; a block's rows are then
followed by one line per row: the CPU time of the path's calls, in the
unit."""

from __future__ import annotations

import json
import os

from ..file_names_and_units import PER_SECOND, SUMMARY, TREES_FOLDER
from .calltree import CallTree
from .json_text import quote

TYPE_CHECKING = False
if TYPE_CHECKING:
    from collections.abc import Iterable, Iterator, Mapping, Sequence
    from typing import Any, TextIO

    from .sources import TreeFile

__all__ = [
    "MAGIC",
    "MAGIC_1",
    "MAGIC_2",
    "ThreadView",
    "read_views",
    "stored_tree_files",
    "with_stored",
    "write_summary",
    "read_summary",
    "read_locations",
    "exact_calltrees",
    "locations_of",
]

MAGIC = "varbo-paths 3"
# The second version, whose times are all written as repr writes them.
MAGIC_2 = "varbo-paths 2"
# The first version, whose rows give each parent's row index and every self time.
MAGIC_1 = "varbo-paths 1"
_READ = (MAGIC, MAGIC_2, MAGIC_1)
WHERE = "where"


# Rows written at a time.
_ROWS = 65_536

# Where a header's timeline goes, written apart.
_TIMELINE = "\0timeline"
_TIMELINE_JSON = json.dumps(_TIMELINE)


class ThreadView:
    """What a summary holds of one thread's tree file beyond its paths: the
    tree's header fields and its longest intervals (span, level, name)."""

    def __init__(self, header: dict[str, Any], longest: list[tuple[float, int, str]]) -> None:
        self.header = header
        self.longest = longest


def write_summary(
    path: str,
    trees: Sequence[tuple[str, CallTree]],
    locations: Mapping[str, tuple[str, int, str]] | None = None,
    views: Sequence[ThreadView | None] = (),
) -> None:
    """Writes the summary of (tree file name, CallTree) pairs to `path`,
    streamed row by row, with the `locations` (name -> (file, first line,
    function)) of the functions the trees name; the file appears whole or
    not at all."""
    from .. import _recorder

    part = path + ".part"
    with open(part, "w", encoding="utf-8", newline="\n") as out:
        out.write(MAGIC + "\n")
        if locations:
            named = sorted({name for _, tree in trees for name in tree.names})
            out.writelines(_where(name, *locations[name]) for name in named if name in locations)
        for number, (tree_file, tree) in enumerate(trees):
            header: dict[str, Any] = {
                "name": tree.thread,
                "tree": tree_file,
                "process": tree.process,
                "unit": tree.unit,
                "clock": "monotonic",
                "ticks": _ticks(tree.unit),
                "names": len(tree.names),
                "paths": len(tree),
            }
            if tree.cpu is not None:
                header["cpu"] = tree.cpu
            if tree.task is not None:
                header["task"] = tree.task
            if tree.cpu_total is not None:
                header["cpu_times"] = True
            view = views[number] if number < len(views) else None
            text = ""
            if view is not None:
                index = {name: i for i, name in enumerate(tree.names)}
                header["view"] = {
                    "header": view.header,
                    "start": tree.start,
                    "span": tree.span,
                    "longest": [[s, lv, index[n]] for s, lv, n in view.longest if n in index],
                    "timeline": _TIMELINE,
                }
                # The timeline may hold thousands of entries: written natively.
                columns = tuple(zip(*tree.timeline)) or ((), (), (), ())
                text = _recorder.timeline_json(*columns)
            line = json.dumps(header, ensure_ascii=False)
            out.write("thread " + (line.replace(_TIMELINE_JSON, text, 1) if text else line) + "\n")
            if tree.names:
                out.write("\n".join(map(quote, tree.names)) + "\n")
            _write_rows(out, tree, _ticks(tree.unit))
    os.replace(part, path)


def _where(name: str, file: str, first: int, function: str) -> str:
    """A ``where`` line, as json.dumps writes its list (thousands of them
    in a large program's summary: quoted natively)."""
    return f"{WHERE} [{quote(name)}, {quote(file)}, {int(first)}, {quote(function)}]\n"


def _ticks(unit: str) -> float:
    """The recording clock's ticks (nanoseconds) per `unit`."""
    return 1e9 / PER_SECOND[unit]


def _time(text: str, ticks: float) -> float:
    """A time as a summary writes it: whole `ticks` (when above 0) or a repr."""
    if ticks > 0:
        try:
            return int(text) / ticks
        except ValueError:
            pass
    return float(text)


def _write_rows(out: TextIO, tree: CallTree, ticks: float) -> None:
    """A thread's rows, then its CPU times when it has them: in slices, so
    that a million rows are never one string, and from the native table
    when the tree has one, with no Python object per row."""
    from .. import _recorder

    table = tree.table
    if table is None:
        table = _recorder.path_table(
            tree.parent, tree.func, tree.calls, tree.total, tree.self_time, tree.cpu_total
        )
    for k in range(0, len(table), _ROWS):
        text = _recorder.table_compact_rows(table, k, k + _ROWS, ticks)
        if text is None:
            raise ValueError(f"the paths of {tree.thread!r} are not in pre-order")
        out.write(text)
    if table.timed:
        for k in range(0, len(table), _ROWS):
            out.write(_recorder.table_cpu_rows(table, k, k + _ROWS, ticks))


def _lines(path: str) -> Iterator[tuple[int, str]]:
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            yield number, line.rstrip("\n")


def read_summary(path: str) -> dict[str, CallTree]:
    """The CallTrees of a summary file by tree file name, read as a stream.
    Raises ValueError naming the file and line when it is not a summary,
    OSError when it cannot be read."""
    return {name: tree for name, (tree, _) in read_views(path).items()}


def read_views(path: str) -> dict[str, tuple[CallTree, ThreadView | None]]:
    """As `read_summary`, each CallTree with what the summary holds of its
    tree file (then with its start, span and timeline too), or None."""
    from .. import _recorder

    lines = _lines(path)
    where = f"{path}: line 1"
    trees: dict[str, tuple[CallTree, ThreadView | None]] = {}
    try:
        number, line = next(lines, (1, ""))
        if line not in _READ:
            raise ValueError(f"{path} is not a path summary (no {MAGIC!r} line)")
        compact = line != MAGIC_1
        timed_in_ticks = line == MAGIC
        for number, line in lines:
            where = f"{path}: line {number}"
            kind, _, rest = line.partition(" ")
            if kind == WHERE and not trees:
                continue  # read by read_locations
            if kind != "thread":
                raise ValueError(f"{where}: expected a thread header")
            header = json.loads(rest)
            ticks = float(header["ticks"]) if timed_in_ticks else 0.0
            if timed_in_ticks and not ticks > 0:
                raise ValueError(f"{where}: ticks must be above 0")
            names = [str(json.loads(next(lines)[1])) for _ in range(int(header["names"]))]
            columns: tuple[list[int], list[int], list[int], list[float], list[float]] = (
                [],
                [],
                [],
                [],
                [],
            )
            first = number + len(names) + 1  # the line of the first row
            rows = [next(lines)[1] for _ in range(int(header["paths"]))]
            text = "\n".join(rows) + "\n"
            if compact:
                parsed = _recorder.parse_compact_rows(text, len(names), ticks)
            else:
                parsed = _recorder.parse_path_rows(text, len(names))
            if parsed is not None:  # and checked as CallTree checks them
                columns = parsed
            elif compact:
                _wrong_compact_row(path, rows, first, len(names), ticks)
            else:  # read one by one, to say where and what is wrong
                for number, line in enumerate(rows, first):
                    where = f"{path}: line {number}"
                    p, f, n, t, s = line.split(" ")
                    columns[0].append(int(p))
                    columns[1].append(int(f))
                    columns[2].append(int(n))
                    columns[3].append(float(t))
                    columns[4].append(float(s))
            parent, func, calls, total, self_time = columns
            number = first + len(rows) - 1
            cpu_total = None
            if header.get("cpu_times"):
                cpu_total = []
                for _ in rows:
                    number, line = next(lines)
                    where = f"{path}: line {number}"
                    cpu_total.append(_time(line, ticks))
            where = f"{path}: line {number}"
            view = header.get("view")
            tree = CallTree(
                str(header["name"]),
                names,
                parent,
                func,
                calls,
                total,
                self_time,
                process=str(header.get("process", "")),
                unit=str(header.get("unit", "s")),
                cpu=float(header["cpu"]) if header.get("cpu") is not None else None,
                task={str(k): str(v) for k, v in header["task"].items()}
                if header.get("task")
                else None,
                timeline=[(int(d), int(p), float(s), float(e)) for d, p, s, e in view["timeline"]]
                if view
                else None,
                start=float(view["start"]) if view else 0.0,
                span=float(view["span"]) if view else None,
                validate=parsed is None,
                cpu_total=cpu_total,
            )
            shown = None
            if view:
                longest = [(float(s), int(lv), names[int(n)]) for s, lv, n in view["longest"]]
                shown = ThreadView(dict(view["header"]), longest)
            trees[str(header["tree"])] = (tree, shown)
    except StopIteration:
        raise ValueError(f"{path} ends early") from None
    except (ValueError, KeyError, TypeError, AttributeError) as e:
        if str(e).startswith(path):
            raise
        raise ValueError(f"{where}: {e}") from None
    return trees


def _wrong_compact_row(path: str, rows: list[str], first: int, names: int, ticks: float) -> None:
    """Raises ValueError saying which of the compact `rows` (the first on
    line `first`) cannot be read, and why."""
    depth = 0  # how long the path to the row before is
    for number, line in enumerate(rows, first):
        where = f"{path}: line {number}"
        fields = line.split(" ")
        if len(fields) not in (4, 5):
            raise ValueError(f"{where}: expected 4 or 5 values, got {len(fields)}")
        try:
            up, func = int(fields[0]), int(fields[1])
            int(fields[2])
            for t in fields[3:]:
                _time(t, ticks)
        except ValueError as e:
            raise ValueError(f"{where}: {e}") from None
        if not 0 <= up <= depth:
            raise ValueError(f"{where}: the row climbs {up} levels from a path {depth} deep")
        if not 0 <= func < names:
            raise ValueError(f"{where}: a function index is outside names")
        depth += 1 - up
    raise ValueError(f"{path}: line {first}: the rows cannot be read")


def read_locations(path: str) -> dict[str, tuple[str, int, str]]:
    """The ``where`` lines of a summary: function name -> (file, first line,
    function). Raises ValueError or OSError as `read_summary` does."""
    found: dict[str, tuple[str, int, str]] = {}
    lines = _lines(path)
    number, line = next(lines, (1, ""))
    if line not in _READ:
        raise ValueError(f"{path} is not a path summary (no {MAGIC!r} line)")
    for number, line in lines:
        kind, _, rest = line.partition(" ")
        if kind != WHERE:
            break
        try:
            name, file, first, function = json.loads(rest)
            found[str(name)] = (str(file), int(first), str(function))
        except (ValueError, TypeError) as e:
            raise ValueError(f"{path}: line {number}: {e}") from None
    return found


def locations_of(files: Iterable[TreeFile]) -> dict[str, tuple[str, int, str]]:
    """The locations that the summaries beside the files' folders hold
    (empty for tree files with no summary, or a summary that cannot be read:
    `exact_calltrees` says so)."""
    from contextlib import suppress

    found: dict[str, tuple[str, int, str]] = {}
    for summary in {s for s in map(_summary_of, (f.path for f in files)) if s}:
        with suppress(OSError, ValueError):
            found.update(read_locations(summary))
    return found


def _summary_of(tree_path: str) -> str | None:
    folder = os.path.dirname(os.path.abspath(tree_path))
    if os.path.basename(folder) != TREES_FOLDER:
        return None
    found = os.path.join(os.path.dirname(folder), SUMMARY)
    return found if os.path.isfile(found) else None


def _path_map(walked: CallTree, exact: CallTree) -> list[int]:
    """Each path of `walked` as a path of `exact` (the same names from the
    top), -1 where `exact` lacks it."""
    child = {(p, exact.names[f]): i for i, (p, f) in enumerate(zip(exact.parent, exact.func))}
    mapped: list[int] = []
    for p, f in zip(walked.parent, walked.func):
        up = mapped[p] if p >= 0 else -1
        mapped.append(child.get((up, walked.names[f]), -1) if p < 0 or up >= 0 else -1)
    return mapped


def _exact(walked: CallTree, exact: CallTree) -> CallTree:
    """`exact`'s paths with what only the tree file has: the thread's
    labels, unit, start, span and timeline (renumbered to `exact`'s paths)."""
    mapped = _path_map(walked, exact) if walked.timeline else []
    return CallTree(
        walked.thread,
        exact.names,
        exact.parent,
        exact.func,
        exact.calls,
        exact.total,
        exact.self_time,
        process=walked.process,
        unit=walked.unit,
        timeline=[(d, mapped[i], s, e) for d, i, s, e in walked.timeline if mapped[i] >= 0],
        start=walked.start,
        span=walked.span,
        validate=False,
        cpu=exact.cpu,
        task=exact.task or walked.task,
        cpu_total=exact.cpu_total,
    )


def exact_calltrees(files: Iterable[TreeFile]) -> tuple[list[CallTree], list[str]]:
    """The CallTree of each tree file read: from the path summary beside its
    ``trees/`` folder when there is one that has the thread, else the tree
    file's own. Returns them and the problems met reading summaries."""
    read: dict[str, dict[str, CallTree]] = {}
    problems: list[str] = []
    out: list[CallTree] = []
    for f in files:
        if f.exact:
            out.append(f.calltree)
            continue
        summary = _summary_of(f.path)
        if summary is not None and summary not in read:
            try:
                read[summary] = read_summary(summary)
            except (OSError, ValueError) as e:
                read[summary] = {}
                problems.append(f"{e}; the tree files alone are used")
        exact = read.get(summary or "", {}).get(os.path.basename(f.path))
        out.append(f.calltree if exact is None else _exact(f.calltree, exact))
    return out, problems


def stored_tree_files(paths: Iterable[str]) -> dict[str, tuple[CallTree, ThreadView]]:
    """The files among `paths` whose summary holds all that `show` prints
    and draws of them, by path, with it; a summary that cannot be read is
    left to `exact_calltrees` to name."""
    read: dict[str, dict[str, tuple[CallTree, ThreadView | None]]] = {}
    found: dict[str, tuple[CallTree, ThreadView]] = {}
    for path in paths:
        summary = _summary_of(path)
        if summary is None:
            continue
        if summary not in read:
            try:
                read[summary] = read_views(summary)
            except (OSError, ValueError):
                read[summary] = {}
        tree, view = read[summary].get(os.path.basename(path), (None, None))
        if tree is not None and view is not None:
            found[path] = (tree, view)
    return found


def with_stored(
    paths: Sequence[str],
    read: list[TreeFile],
    names: Sequence[str],
    stored: Mapping[str, tuple[CallTree, ThreadView]],
    top: int,
) -> tuple[list[TreeFile], list[str]]:
    """The TreeFiles of `paths` in their order: those `read` from the files
    and those `stored` in summaries, with one name table for the longest
    intervals of all (the read ones' `names` first)."""
    from .sources import TreeFile, extra_dict_of

    table = list(names)
    index = {name: i for i, name in enumerate(table)}
    by_path = {f.path: f for f in read}
    files: list[TreeFile] = []
    for path in paths:
        if path in by_path:
            files.append(by_path[path])
        elif path in stored:
            tree, view = stored[path]
            header = dict(view.header)
            header["extra_dict"] = extra_dict_of(str(header.get("extra", "")))
            longest = []
            for span, level, name in view.longest[:top]:
                if name not in index:
                    index[name] = len(table)
                    table.append(name)
                longest.append((span, level, index[name]))
            files.append(TreeFile(path, header, tree, longest, exact=True))
    return files, table

"""`CallTree`: one thread's calls aggregated by call path.

A call path is the list of function names from a top-level call down to a
call. Each distinct path is one *path node*; path nodes are kept in
pre-order (a parent comes before its children, so ``parent[i] < i``) in
parallel lists, which keeps a tree of millions of paths compact and lets
every walk be a loop over indices instead of a recursion."""

from __future__ import annotations

from ..file_names_and_units import PER_SECOND

TYPE_CHECKING = False
if TYPE_CHECKING:
    from collections.abc import Iterable, Mapping, Sequence
    from typing import Any

    from .._recorder import PathTable

__all__ = ["CallTree", "FunctionSums", "PathColumns", "from_nested", "own_part"]


class PathColumns:
    """The parallel lists that describe path nodes in pre-order (see
    `CallTree`); the views' pruned copies of a tree have them too."""

    __slots__ = ()

    names: list[str]
    parent: list[int]
    func: list[int]
    calls: list[int]
    total: list[float]
    self_time: list[float]
    cpu_total: list[float] | None


class FunctionSums:
    """What the profile sums per function of one CallTree, made with its
    paths: calls, self time and cumulative time (in the tree's unit) per
    function index, and the caller -> callee edges as (caller, callee,
    calls, time), in the order first met; the CPU self and cumulative times
    likewise when the tree has them (else None)."""

    __slots__ = ("calls", "self_time", "cumulative", "edges", "cpu_self", "cpu_cumulative")

    def __init__(
        self,
        calls: Sequence[int],
        self_time: Sequence[float],
        cumulative: Sequence[float],
        edges: Sequence[tuple[int, int, int, float]],
        cpu_self: Sequence[float] | None = None,
        cpu_cumulative: Sequence[float] | None = None,
    ) -> None:
        self.calls, self.self_time, self.cumulative, self.edges = (
            calls,
            self_time,
            cumulative,
            edges,
        )
        self.cpu_self, self.cpu_cumulative = cpu_self, cpu_cumulative


def own_part(parent: Sequence[int], total: Sequence[float]) -> list[float]:
    """Per path node: its total less its children's totals, never below 0."""
    own = list(total)
    for i, p in enumerate(parent):
        if p >= 0:
            own[p] -= total[i]
    return [t if t > 0 else 0.0 for t in own]


def _check_order(parent: Sequence[int], func: Sequence[int], names: Sequence[str]) -> None:
    stack: list[int] = []  # the path to the previous node: a parent must be on it (pre-order)
    for i, p in enumerate(parent):
        while stack and stack[-1] != p:
            stack.pop()
        if p != -1 and not stack:
            raise ValueError(
                f"path node {i} has parent {p}, which is not on the path to"
                f" node {i - 1}: path nodes must be in pre-order"
            )
        stack.append(i)
    if func and not 0 <= min(func) <= max(func) < len(names):
        raise ValueError("a function index is outside names")


class CallTree(PathColumns):
    """One thread's calls aggregated by call path.

    thread         the thread's name (tree id), e.g. "MainThread"
    process        e.g. "myprog (pid 1234)"; "" when unknown
    unit           "s", "ms", "us" or "ns": the unit of every time below
    names          distinct function names, "module:qualified_name"
    parent         per path node: index of its parent path node, -1 at top level
    func           per path node: index into names
    calls          per path node: number of calls on this path
    total          per path node: summed span of those calls
    self_time      per path node: total less the children's totals (never below 0)
    dropped_calls  func index -> calls counted apart from the paths (a tree
                   that has them without their paths); empty for the trees
                   of a recording and of a path summary, whose paths count
                   every call, the short ones too
    timeline       (depth 1..3, path node index, start, end), start-sorted
    start          earliest start of any interval
    span           summed span of the top-level intervals
    cpu            seconds of CPU time the thread used while recorded, when
                   known (None otherwise: tree files do not hold it)
    cpu_total      per path node: the CPU time of its calls, in the unit,
                   when the recording timed it (``--cpu``); else None.
                   ``cpu_self`` is that less the children's, never below 0
    task           for a track of an asyncio task (or of a coroutine driven
                   by hand) rather than a thread: its "task" ("" for a
                   coroutine driven by hand), "coroutine" (the outermost
                   one's qualified name), "parent_task" (the task it was
                   made in, or "") and "task_thread" (the thread it ran on);
                   None for a thread
    sums           the per-function sums of the profile: calls, self time
                   and cumulative time per function index, and (caller,
                   callee, calls, time) edges; made by the native pass with
                   the paths, else by the first profile of the tree (None
                   until then)
    """

    __slots__ = (
        "thread",
        "process",
        "unit",
        "names",
        "_parent",
        "_func",
        "_calls",
        "_total",
        "_self_time",
        "_table",
        "dropped_calls",
        "timeline",
        "start",
        "span",
        "cpu",
        "sums",
        "task",
        "_cpu_total",
        "_cpu_self",
    )

    thread: str
    process: str
    unit: str
    dropped_calls: dict[int, int]
    timeline: list[tuple[int, int, float, float]]
    start: float
    span: float
    cpu: float | None
    sums: FunctionSums | None
    task: dict[str, str] | None

    def __init__(
        self,
        thread: str,
        names: list[str],
        parent: list[int],
        func: list[int],
        calls: list[int],
        total: list[float],
        self_time: list[float] | None = None,
        *,
        process: str = "",
        unit: str = "s",
        dropped_calls: Mapping[int, int] | None = None,
        timeline: Iterable[tuple[int, int, float, float]] | None = None,
        start: float = 0.0,
        span: float | None = None,
        sums: FunctionSums | None = None,
        validate: bool = True,
        cpu: float | None = None,
        task: Mapping[str, str] | None = None,
        cpu_total: list[float] | None = None,
        table: PathTable | None = None,
    ) -> None:
        """Keeps the lists as given (no copy). `self_time` defaults to each
        node's total less its children's totals, never below 0; `span` to the
        summed total of the top-level nodes. Raises ValueError when the lists
        differ in length, a parent does not come before its child, a function
        index is out of range or the unit is unknown (checked unless
        `validate` is false, for lists made by the native pass). With a
        native `table` (a pass's paths), the columns given are empty and
        each is read from the table when first used: the writers that take
        the table itself make no Python object per path."""
        if unit not in PER_SECOND:
            raise ValueError(f"unknown unit {unit!r}; expected one of {', '.join(PER_SECOND)}")
        self._table = table
        self._parent: list[int] | None = None
        self._func: list[int] | None = None
        self._calls: list[int] | None = None
        self._total: list[float] | None = None
        self._self_time: list[float] | None = None
        self._cpu_total: list[float] | None = None
        self._cpu_self: list[float] | None = None
        if table is not None:
            self._set_labels(thread, process, unit, names, dropped_calls, timeline, start, sums)
            self._set_labels_after(span, cpu, task)
            return
        n = len(parent)
        columns: list[tuple[str, Sequence[object]]] = [
            ("func", func),
            ("calls", calls),
            ("total", total),
        ]
        if cpu_total is not None:
            columns.append(("cpu_total", cpu_total))
        for label, values in columns:
            if len(values) != n:
                raise ValueError(f"{label} has {len(values)} entries for {n} path nodes")
        if validate:
            _check_order(parent, func, names)
        if self_time is None:
            self_time = own_part(parent, total)
        elif len(self_time) != n:
            raise ValueError(f"self_time has {len(self_time)} entries for {n} path nodes")
        self._parent, self._func, self._calls = parent, func, calls
        self._total, self._self_time, self._cpu_total = total, self_time, cpu_total
        self._set_labels(thread, process, unit, names, dropped_calls, timeline, start, sums)
        self._set_labels_after(span, cpu, task)

    def _set_labels(
        self,
        thread: str,
        process: str,
        unit: str,
        names: list[str],
        dropped_calls: Mapping[int, int] | None,
        timeline: Iterable[tuple[int, int, float, float]] | None,
        start: float,
        sums: FunctionSums | None,
    ) -> None:
        self.thread = thread
        self.process = process
        self.unit = unit
        self.names = names
        self.dropped_calls = dict(dropped_calls or {})
        self.timeline = list(timeline or [])
        self.start = start
        self.sums = sums

    def _set_labels_after(
        self, span: float | None, cpu: float | None, task: Mapping[str, str] | None
    ) -> None:
        if span is None:
            span = sum(t for t, p in zip(self.total, self.parent) if p < 0)
        self.span = span
        self.cpu = cpu
        self.task = dict(task) if task is not None else None

    @property
    def table(self) -> PathTable | None:
        """The native table the columns are read from, while none of them
        has been replaced; None for a tree made of lists."""
        return self._table

    def _read(self, name: str) -> list[Any]:
        assert self._table is not None
        return self._table.column(name)

    def _detach(self) -> None:
        """Reads every column not read yet: one is about to be replaced."""
        if self._table is not None:
            _ = self.parent, self.func, self.calls, self.total, self.self_time, self.cpu_total
            self._table = None

    @property
    def parent(self) -> list[int]:
        if self._parent is None:
            self._parent = self._read("parent")
        return self._parent

    @parent.setter
    def parent(self, value: list[int]) -> None:
        self._detach()
        self._parent = value

    @property
    def func(self) -> list[int]:
        if self._func is None:
            self._func = self._read("func")
        return self._func

    @func.setter
    def func(self, value: list[int]) -> None:
        self._detach()
        self._func = value

    @property
    def calls(self) -> list[int]:
        if self._calls is None:
            self._calls = self._read("calls")
        return self._calls

    @calls.setter
    def calls(self, value: list[int]) -> None:
        self._detach()
        self._calls = value

    @property
    def total(self) -> list[float]:
        if self._total is None:
            self._total = self._read("total")
        return self._total

    @total.setter
    def total(self, value: list[float]) -> None:
        self._detach()
        self._total = value

    @property
    def self_time(self) -> list[float]:
        if self._self_time is None:
            self._self_time = self._read("self_time")
        return self._self_time

    @self_time.setter
    def self_time(self, value: list[float]) -> None:
        self._detach()
        self._self_time = value

    @property
    def cpu_total(self) -> list[float] | None:
        if self._cpu_total is None and self._table is not None and self._table.timed:
            self._cpu_total = self._read("cpu_total")
        return self._cpu_total

    @cpu_total.setter
    def cpu_total(self, value: list[float] | None) -> None:
        self._detach()
        self._cpu_total = value
        self._cpu_self = None

    def columns(
        self,
    ) -> tuple[list[int], list[int], list[int], list[float], list[float], list[float]]:
        """The path columns as the native builders take them: parent, func,
        calls, total, self time and CPU total ([] when not counted)."""
        return self.parent, self.func, self.calls, self.total, self.self_time, self.cpu_total or []

    def calls_sum(self) -> int:
        """The calls of every path, summed (not counting `dropped_calls`)."""
        if self._calls is None and self._table is not None:
            return self._table.calls_sum()
        return sum(self.calls)

    @property
    def cpu_self(self) -> list[float] | None:
        """Per path node, the CPU time of its calls less their callees'
        (None without CPU times)."""
        if self._cpu_self is None and self.cpu_total is not None:
            self._cpu_self = own_part(self.parent, self.cpu_total)
        return self._cpu_self

    @property
    def seconds(self) -> float:
        """How many seconds one unit of this tree's times is."""
        return 1.0 / PER_SECOND[self.unit]

    def __len__(self) -> int:
        if self._parent is None and self._table is not None:
            return len(self._table)
        return len(self.parent)

    def __repr__(self) -> str:
        where = f" of {self.process}" if self.process else ""
        return (
            f"<CallTree {self.thread!r}{where}: {len(self)} paths, "
            f"{len(self.names)} functions, span {self.span:g} {self.unit}>"
        )


def from_nested(thread: str, nested: Sequence[Sequence[Any]], **options: Any) -> CallTree:
    """Builds a CallTree from a nested literal: a list of top-level calls,
    each ``(name, calls, total)`` or ``(name, calls, total, [children...])``.
    Options go to the constructor; ``timeline`` entries may name a path by
    its names joined with ``/`` (e.g. ``(1, "main/load", 0.0, 2.5)``)."""
    names: list[str] = []
    index: dict[str, int] = {}
    parent: list[int] = []
    func: list[int] = []
    calls: list[int] = []
    total: list[float] = []
    where: dict[str, int] = {}  # path -> its first path node
    todo = [(entry, -1, "") for entry in reversed(nested)]
    while todo:
        entry, up, prefix = todo.pop()
        name, n, spent, *rest = entry
        if name not in index:
            index[name] = len(names)
            names.append(name)
        node = len(parent)
        path = f"{prefix}/{name}" if prefix else name
        where.setdefault(path, node)
        parent.append(up)
        func.append(index[name])
        calls.append(n)
        total.append(float(spent))
        for kid in reversed(rest[0] if rest else []):
            todo.append((kid, node, path))
    timeline = [
        (d, where[p] if isinstance(p, str) else p, s, e)
        for d, p, s, e in options.pop("timeline", [])
    ]
    dropped: dict[int, int] = {}
    for key, n in options.pop("dropped_calls", {}).items():
        if isinstance(key, str):
            if key not in index:
                index[key] = len(names)
                names.append(key)
            key = index[key]
        dropped[key] = n
    return CallTree(
        thread,
        names,
        parent,
        func,
        calls,
        total,
        timeline=timeline,
        dropped_calls=dropped,
        **options,
    )

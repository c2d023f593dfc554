"""The profile: calls, self time and cumulative time per function and per
call path, from one or many CallTrees (threads of one or many processes).

All times are in seconds. A recursive function's time is counted once, as
cProfile counts it: a path node adds its total to its function's cumulative
time only when no path node above it is the same function. Calls include the
calls too short to keep: the trees of a recording and of a path summary count
them at their paths, and a tree's ``CallTree.dropped_calls`` (calls counted
apart from the paths) are added to their functions."""

from __future__ import annotations

from ..recording.threads import is_fold, tracks_held

TYPE_CHECKING = False
if TYPE_CHECKING:
    from collections.abc import Iterable, Iterator, Sequence

    from .calltree import CallTree, FunctionSums

__all__ = [
    "AWAIT",
    "MARKERS",
    "Profile",
    "FunctionRow",
    "PathRow",
    "TaskGroup",
    "ThreadRow",
    "build_profile",
    "is_marker",
    "task_groups",
]

# The name (or its start) of the calls that record a coroutine's waits.
AWAIT = "<await>"
# The starts of the names of the calls that mark, in a thread's tree, where
# it ran a task (or a coroutine driven by hand) whose calls are in a track
# of their own.
MARKERS = ("<task> ", "<coroutine> ")


def is_marker(name: str) -> bool:
    """Whether `name` marks where a track ran: its time is its calls' own,
    so profiles by function leave it out."""
    return name.startswith(MARKERS)


class FunctionRow:
    """One function over every tree of the profile."""

    __slots__ = (
        "name",
        "calls",
        "dropped_calls",
        "self_time",
        "cumulative",
        "cpu_self",
        "cpu_cumulative",
    )

    name: str
    calls: int
    dropped_calls: int
    self_time: float
    cumulative: float
    cpu_self: float  # CPU times: 0 unless the profile has them (Profile.cpu)
    cpu_cumulative: float

    def __init__(self, name: str) -> None:
        self.name = name
        self.calls = 0  # kept + dropped calls
        self.dropped_calls = 0  # of which too short to keep
        self.self_time = 0.0
        self.cumulative = 0.0
        self.cpu_self = 0.0
        self.cpu_cumulative = 0.0

    def __repr__(self) -> str:
        return (
            f"FunctionRow({self.name!r}, calls={self.calls}, self_time={self.self_time:g},"
            f" cumulative={self.cumulative:g})"
        )


class PathRow:
    """One call path of one tree; `names()` spells the path out."""

    __slots__ = ("tree", "node")

    tree: CallTree
    node: int

    def __init__(self, tree: CallTree, node: int) -> None:
        self.tree, self.node = tree, node

    @property
    def calls(self) -> int:
        return self.tree.calls[self.node]

    @property
    def self_time(self) -> float:
        return self.tree.self_time[self.node] * self.tree.seconds

    @property
    def cumulative(self) -> float:
        return self.tree.total[self.node] * self.tree.seconds

    @property
    def cpu_self(self) -> float:
        own = self.tree.cpu_self
        return own[self.node] * self.tree.seconds if own is not None else 0.0

    @property
    def cpu_cumulative(self) -> float:
        total = self.tree.cpu_total
        return total[self.node] * self.tree.seconds if total is not None else 0.0

    def names(self) -> list[str]:
        """The function names from the top-level call down to this one."""
        tree, out, i = self.tree, [], self.node
        while i >= 0:
            out.append(tree.names[tree.func[i]])
            i = tree.parent[i]
        out.reverse()
        return out

    def __repr__(self) -> str:
        return f"PathRow({self.tree.thread!r}, node {self.node})"


class ThreadRow:
    """One tree: its thread and process, its calls, its span and the CPU
    time it used (seconds; None when not known)."""

    __slots__ = ("tree", "thread", "process", "calls", "span", "cpu")

    tree: CallTree
    thread: str
    process: str
    calls: int
    span: float
    cpu: float | None

    def __init__(self, tree: CallTree) -> None:
        self.tree = tree
        self.thread, self.process = tree.thread, tree.process
        self.calls = tree.calls_sum() + sum(tree.dropped_calls.values())
        self.span = tree.span * tree.seconds
        self.cpu = tree.cpu

    def __repr__(self) -> str:
        return f"ThreadRow({self.thread!r}, calls={self.calls}, span={self.span:g})"


def awaiting(tree: CallTree) -> float:
    """The seconds a track's coroutines spent waiting (its `<await>` calls,
    which never hold one another)."""
    waits = {f for f, name in enumerate(tree.names) if name.startswith(AWAIT)}
    return sum(t for f, t in zip(tree.func, tree.total) if f in waits) * tree.seconds


class TaskGroup:
    """The tracks of one outermost coroutine in one process: how many
    (`tasks`), their calls, the seconds they ran and waited (summed), and
    the longest one's span."""

    __slots__ = ("coroutine", "process", "tasks", "calls", "running", "awaiting", "longest")

    def __init__(self, coroutine: str, process: str) -> None:
        self.coroutine, self.process = coroutine, process
        self.tasks = self.calls = 0
        self.running = self.awaiting = self.longest = 0.0

    def add(self, row: ThreadRow) -> None:
        waited = awaiting(row.tree)
        self.tasks += tracks_held(row.tree.task)
        self.calls += row.calls
        self.awaiting += waited
        self.running += max(row.span - waited, 0.0)
        # A fold's span is its tracks' summed; the longest tracks are kept whole.
        if not is_fold(row.tree.task):
            self.longest = max(self.longest, row.span)

    def __repr__(self) -> str:
        return f"TaskGroup({self.coroutine!r}, tasks={self.tasks}, running={self.running:g})"


def task_groups(tasks: Iterable[ThreadRow]) -> list[TaskGroup]:
    """Tracks grouped by their outermost coroutine, longest running first."""
    groups: dict[tuple[str, str], TaskGroup] = {}
    for row in tasks:
        coroutine = (row.tree.task or {}).get("coroutine", "") or row.thread
        key = (coroutine, row.process)
        group = groups.get(key)
        if group is None:
            group = groups[key] = TaskGroup(*key)
        group.add(row)
    return sorted(groups.values(), key=lambda g: (-g.running, -g.tasks, g.coroutine))


class Profile:
    """Per-function rows (`functions`, by name), per-thread rows (`threads`),
    per-track rows (`tasks`: asyncio tasks and coroutines driven by hand),
    caller -> callee edges (`edges`), and the call paths (`paths()`).

    `total` is the summed span of the threads' trees (seconds; of the
    tracks' when there are only those): the 100 % of every share. Tracks
    ran within their threads' time, so their coroutines' cumulative times,
    which count their waits, can exceed it. An edge's time is the callee's
    time under that caller, counted once where the same caller -> callee
    pair recurses.

    `cpu` says whether every tree timed its calls' CPU time too (the
    functions' and paths' ``cpu_self`` and ``cpu_cumulative``)."""

    def __init__(self, trees: Iterable[CallTree]) -> None:
        self.trees = list(trees)
        self.cpu = bool(self.trees) and all(t.cpu_total is not None for t in self.trees)
        self.functions: dict[str, FunctionRow] = {}
        # (caller name, callee name) -> [calls, seconds]
        self.edges: dict[tuple[str, str], list[float]] = {}
        rows = [ThreadRow(t) for t in self.trees]
        self.threads = [r for r in rows if r.tree.task is None]
        self.tasks = [r for r in rows if r.tree.task is not None]
        self.total = sum(t.span for t in self.threads or self.tasks)
        for tree in self.trees:
            self._add(tree)
        # A track's time is in its own calls: counted once, there.
        for name in [name for name in self.functions if is_marker(name)]:
            del self.functions[name]
        self.edges = {k: v for k, v in self.edges.items() if not is_marker(k[1])}

    def _add(self, tree: CallTree) -> None:
        scale = tree.seconds
        rows: list[FunctionRow] = []
        for name in tree.names:
            row = self.functions.get(name)
            if row is None:
                row = self.functions[name] = FunctionRow(name)
            rows.append(row)
        sums = tree.sums
        if sums is None:
            sums = tree.sums = _function_sums(tree)
        for f, (n, own, cum) in enumerate(zip(sums.calls, sums.self_time, sums.cumulative)):
            row = rows[f]
            row.calls += n
            row.self_time += own * scale
            row.cumulative += cum * scale
        cpu_total, cpu_self = tree.cpu_total, tree.cpu_self
        if cpu_total is not None and cpu_self is not None:
            if sums.cpu_self is None or sums.cpu_cumulative is None:
                cpu = _sums_of(tree, cpu_total, cpu_self)
                sums.cpu_self, sums.cpu_cumulative = cpu.self_time, cpu.cumulative
            for f, (own, cum) in enumerate(zip(sums.cpu_self, sums.cpu_cumulative)):
                rows[f].cpu_self += own * scale
                rows[f].cpu_cumulative += cum * scale
        for f, n in tree.dropped_calls.items():
            rows[f].calls += n
            rows[f].dropped_calls += n
        names = tree.names
        for caller, callee, count, t in sums.edges:
            pair = (names[caller], names[callee])
            edge = self.edges.get(pair)
            if edge is None:
                edge = self.edges[pair] = [0, 0.0]
            edge[0] += count
            edge[1] += t * scale

    def share(self, seconds: float) -> float:
        """`seconds` as a fraction of the profile's total (0 when it is 0)."""
        return seconds / self.total if self.total > 0 else 0.0

    def top(self, n: int, key: str = "self_time", waits: bool = True) -> list[FunctionRow]:
        """The `n` functions with the most `key` ("self_time", "cumulative",
        "calls", "cpu_self" or "cpu_cumulative"), most first; ties by name.
        Without `waits`, leaving out the coroutines' waits."""
        rows = [r for r in self.functions.values() if waits or not r.name.startswith(AWAIT)]
        return sorted(rows, key=lambda r: (-getattr(r, key), r.name))[:n]

    def waited(self) -> tuple[int, float]:
        """How many waits the coroutines made and the seconds they took."""
        rows = [r for r in self.functions.values() if r.name.startswith(AWAIT)]
        return sum(r.calls for r in rows), sum(r.self_time for r in rows)

    def paths(self) -> Iterator[PathRow]:
        """Every call path of every tree, tree by tree in pre-order."""
        for tree in self.trees:
            for i in range(len(tree.parent)):
                yield PathRow(tree, i)

    @property
    def calls(self) -> int:
        return sum(t.calls for t in self.threads) + sum(t.calls for t in self.tasks)


def _function_sums(tree: CallTree) -> FunctionSums:
    """The per-function sums of a tree that came without them (the native
    pass makes the same ones, in the same order of additions)."""
    return _sums_of(tree, tree.total, tree.self_time)


def _sums_of(tree: CallTree, total: Sequence[float], own: Sequence[float]) -> FunctionSums:
    """The per-function sums of `tree`'s paths with these totals and own
    times per path (its wall times, or its CPU times)."""
    from .. import _recorder
    from .calltree import FunctionSums

    n_funcs = len(tree.names)
    try:  # a million paths are summed natively: no Python object per path
        found = _recorder.path_sums(tree.parent, tree.func, tree.calls, total, own, n_funcs)
    except TypeError:  # columns of other numbers (hand-made trees): summed below
        found = None
    if found is not None:
        return FunctionSums(*found)
    self_sum = [0.0] * n_funcs
    cum_sum = [0.0] * n_funcs
    call_sum = [0] * n_funcs
    # caller func * n_funcs + callee func -> [calls, time]
    edges: dict[int, list[float]] = {}
    active = [0] * n_funcs  # per func: path nodes on the current stack that are it
    pairs: dict[int, int] = {}  # edge key -> how many times it is on the current stack
    stack: list[int] = []  # path nodes from the top level down to the current one
    keys: list[int] = []  # the edge key of each node on the stack (-1 at the top level)
    parent, func, calls = tree.parent, tree.func, tree.calls
    pop, push, pop_key, push_key = stack.pop, stack.append, keys.pop, keys.append
    for i, f in enumerate(func):
        p = parent[i]
        while stack and stack[-1] != p:
            active[func[pop()]] -= 1
            key = pop_key()
            if key >= 0:
                pairs[key] -= 1
        call_sum[f] += calls[i]
        self_sum[f] += own[i]
        if not active[f]:
            cum_sum[f] += total[i]
        active[f] += 1
        push(i)
        if p >= 0:
            key = func[p] * n_funcs + f
            push_key(key)
            edge = edges.get(key)
            if edge is None:
                edge = edges[key] = [0, 0.0]
            edge[0] += calls[i]
            on = pairs.get(key, 0)
            if not on:
                edge[1] += total[i]
            pairs[key] = on + 1
        else:
            push_key(-1)
    return FunctionSums(
        call_sum,
        self_sum,
        cum_sum,
        [(k // n_funcs, k % n_funcs, int(c), t) for k, (c, t) in edges.items()],
    )


def build_profile(trees: CallTree | Iterable[CallTree]) -> Profile:
    """The Profile of one CallTree or a list of them. Each tree's
    per-function sums are made once and kept on the tree (`CallTree.sums`),
    so a profile built again of the same trees costs what their functions
    and edges number, not their paths."""
    from .calltree import CallTree

    return Profile([trees] if isinstance(trees, CallTree) else list(trees))

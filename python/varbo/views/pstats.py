"""The profile as a pstats file: the marshal format that ``pstats.Stats``
loads and that ``python -m cProfile -o`` writes, so snakeviz, tuna,
gprof2dot and IDEs read a recording as they read cProfile's output.

Each function is keyed as cProfile keys it, ``(file, first line, name)``,
where the recording knows where the function is defined (the path summary
of a `varbo trace` folder, or a live recording); otherwise
``(module, 0, qualified name)``, and a name without a module as cProfile
keys built-ins, ``("~", 0, name)``. Per function: primitive calls (those not
made from inside the same function, as cProfile counts them), all calls,
self time and cumulative time (recursion counted once), and its callers
with the same four figures per caller."""

from __future__ import annotations

from ..reports.profile import is_marker

TYPE_CHECKING = False
if TYPE_CHECKING:
    from collections.abc import Iterable, Mapping

    from .._types import StrPath
    from ..reports.calltree import CallTree

__all__ = ["write_pstats", "pstats_key"]


def pstats_key(name: str, locations: Mapping[str, tuple[str, int, str]]) -> tuple[str, int, str]:
    """cProfile's key for the function `name` ("module:qualified_name").
    With `locations` known, a name they lack is a built-in, keyed as
    cProfile keys built-ins."""
    where = locations.get(name)
    if where is not None:
        return where
    module, colon, qualname = name.partition(":")
    if not colon:  # a name of a tree made by hand
        return ("~", 0, name)
    if module == "builtins" or locations:
        owner, dot, method = qualname.rpartition(".")
        if dot:
            return ("~", 0, f"<method '{method}' of '{owner}' objects>")
        return ("~", 0, f"<built-in method {module}.{qualname}>")
    return (module, 0, qualname)


class _Figures:
    """Calls, primitive calls and times of a function, or of a function
    under one caller; cumulative time counts only the outermost calls."""

    __slots__ = ("primitive", "calls", "self_time", "cumulative")

    def __init__(self) -> None:
        self.primitive = 0
        self.calls = 0
        self.self_time = 0.0
        self.cumulative = 0.0

    def add(self, calls: int, own: float, total: float, outermost: bool) -> None:
        self.calls += calls
        self.self_time += own
        if outermost:  # recursion: calls from inside count once
            self.primitive += calls
            self.cumulative += total


def write_pstats(
    trees: Iterable[CallTree],
    path: StrPath,
    locations: Mapping[str, tuple[str, int, str]] | None = None,
) -> int:
    """Writes the trees' profile to `path` as a pstats file; returns the
    number of functions written."""
    import marshal

    locations = locations or {}
    functions: dict[tuple[str, int, str], _Figures] = {}
    callers: dict[tuple[str, int, str], dict[tuple[str, int, str], _Figures]] = {}
    for tree in trees:
        keys = [pstats_key(name, locations) for name in tree.names]
        marked = [is_marker(name) for name in tree.names]
        func, parent, scale = tree.func, tree.parent, tree.seconds
        # A walk in pre-order that counts what is on the stack: a function
        # (cProfile's primitive calls) and a caller -> callee pair (its
        # primitive calls per caller), with no walk up the path.
        stack: list[int] = []
        functions_open: dict[int, int] = {}
        pairs_open: dict[tuple[int, int], int] = {}
        for i, (p, f) in enumerate(zip(parent, func)):
            while stack and stack[-1] != p:
                j = stack.pop()
                functions_open[func[j]] -= 1
                if parent[j] >= 0:
                    pairs_open[func[parent[j]], func[j]] -= 1
            if marked[f]:  # a leaf whose time is a track's own calls'
                continue
            n, own, total = tree.calls[i], tree.self_time[i] * scale, tree.total[i] * scale
            key = keys[f]
            figures = functions.get(key)
            if figures is None:
                figures = functions[key] = _Figures()
                callers[key] = {}
            figures.add(n, own, total, not functions_open.get(f))
            functions_open[f] = functions_open.get(f, 0) + 1
            if p >= 0:
                pair = (func[p], f)
                caller = keys[pair[0]]
                edge = callers[key].get(caller)
                if edge is None:
                    edge = callers[key][caller] = _Figures()
                edge.add(n, own, total, not pairs_open.get(pair))
                pairs_open[pair] = pairs_open.get(pair, 0) + 1
            stack.append(i)
    # As cProfile writes them: (primitive, calls, ...) per function, and
    # (calls, primitive, ...) per caller.
    stats = {
        key: (
            figures.primitive,
            figures.calls,
            figures.self_time,
            figures.cumulative,
            {c: (e.calls, e.primitive, e.self_time, e.cumulative) for c, e in callers[key].items()},
        )
        for key, figures in functions.items()
    }
    with open(path, "wb") as out:
        marshal.dump(stats, out)
    return len(stats)

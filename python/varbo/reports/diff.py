"""Two runs side by side: per function (or per call path), the calls and
the self and cumulative time in each, the change and the ratio.

A deterministic recording counts every call, so two runs of the same code
give the same counts: a changed count is a real change, never noise. Times
do vary from run to run, which is why the gates on them take a tolerance."""

from __future__ import annotations

TYPE_CHECKING = False
if TYPE_CHECKING:
    from collections.abc import Iterable, Mapping, Sequence

    from .calltree import CallTree

__all__ = ["Figures", "Change", "function_figures", "path_figures", "pstats_figures", "compare"]

PATH_SEPARATOR = ";"  # between the names of a call path, as folded stacks join them


class Figures:
    """One function or call path in one run: calls, self and cumulative
    time (seconds)."""

    __slots__ = ("calls", "self_time", "cumulative")

    def __init__(self, calls: int = 0, self_time: float = 0.0, cumulative: float = 0.0) -> None:
        self.calls, self.self_time, self.cumulative = calls, self_time, cumulative

    def __repr__(self) -> str:
        return f"Figures({self.calls}, {self.self_time:g}, {self.cumulative:g})"


class Change:
    """A function (or path) in the base run and the new one; either side is
    None where the run lacks it."""

    __slots__ = ("name", "base", "new")

    def __init__(self, name: str, base: Figures | None, new: Figures | None) -> None:
        self.name, self.base, self.new = name, base, new

    @property
    def calls_change(self) -> int:
        return (self.new.calls if self.new else 0) - (self.base.calls if self.base else 0)

    @property
    def time_change(self) -> float:
        """The change of cumulative time, in seconds."""
        return (self.new.cumulative if self.new else 0.0) - (
            self.base.cumulative if self.base else 0.0
        )

    @property
    def ratio(self) -> float | None:
        """New cumulative time over the base's (None without a base time)."""
        if not self.base or not self.base.cumulative:
            return None
        return (self.new.cumulative if self.new else 0.0) / self.base.cumulative

    def __repr__(self) -> str:
        return f"Change({self.name!r}, {self.base!r}, {self.new!r})"


def function_figures(trees: Iterable[CallTree]) -> dict[str, Figures]:
    """Per function name over every tree, as the profile counts them."""
    from .profile import build_profile

    return {
        name: Figures(row.calls, row.self_time, row.cumulative)
        for name, row in build_profile(trees).functions.items()
    }


def path_figures(trees: Iterable[CallTree]) -> dict[str, Figures]:
    """Per call path (names from the top-level call down, joined by ';'),
    summed over the trees: a thread's name does not make a path of its own."""
    out: dict[str, Figures] = {}
    for tree in trees:
        keys: list[str] = []
        for i, (p, f) in enumerate(zip(tree.parent, tree.func)):
            name = tree.names[f]
            keys.append(name if p < 0 else keys[p] + PATH_SEPARATOR + name)
            row = out.get(keys[i])
            if row is None:
                row = out[keys[i]] = Figures()
            row.calls += tree.calls[i]
            row.self_time += tree.self_time[i] * tree.seconds
            row.cumulative += tree.total[i] * tree.seconds
    return out


def pstats_figures(path: str) -> dict[str, Figures]:
    """Per function of a pstats file (what ``python -m cProfile -o`` and
    ``pstats.Stats.dump_stats`` write), named ``file:line(function)`` as
    pstats prints them. ValueError when the file is not one."""
    import marshal

    try:
        with open(path, "rb") as f:
            stats = marshal.load(f)
        return {
            _pstats_name(key): Figures(int(value[1]), float(value[2]), float(value[3]))
            for key, value in stats.items()
        }
    except (EOFError, ValueError, TypeError, IndexError, AttributeError) as e:
        raise ValueError(f"{path} is neither a recording nor a pstats file ({e})") from None


def _pstats_name(key: Sequence[object]) -> str:
    file, line, function = key
    return str(function) if file == "~" else f"{file}:{line}({function})"


def compare(base: Mapping[str, Figures], new: Mapping[str, Figures]) -> list[Change]:
    """Every function of either run, those whose calls changed first (the
    largest change first), then by the largest change of cumulative time."""
    changes = [Change(name, base.get(name), new.get(name)) for name in {*base, *new}]
    changes.sort(key=lambda c: (-abs(c.calls_change), -abs(c.time_change), c.name))
    return changes

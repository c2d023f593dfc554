"""Two runs side by side: per function (or per call path), the calls and
the self and cumulative time in each, the change and the ratio.

A deterministic recording counts every call, so two runs of the same code
give the same counts: a changed count is a real change, never noise. Times
do vary from run to run, which is why the gates on them take a tolerance."""

from __future__ import annotations

import os

TYPE_CHECKING = False
if TYPE_CHECKING:
    from collections.abc import Iterable, Mapping, Sequence
    from typing import Any

    from .calltree import CallTree

__all__ = [
    "Figures",
    "Change",
    "function_figures",
    "path_figures",
    "pstats_figures",
    "by_pstats_name",
    "compare",
]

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


def _pstats(path: str) -> dict[tuple[str, int, str], tuple[Any, ...]]:
    import marshal

    try:
        with open(path, "rb") as f:
            stats = marshal.load(f)
        if not isinstance(stats, dict):
            raise TypeError("not a dict of functions")
        return stats
    except (EOFError, ValueError, TypeError) as e:
        raise ValueError(f"{path} is neither a recording nor a pstats file ({e})") from None


def _pstats_keys(path: str) -> list[tuple[str, int, str]]:
    return [(str(k[0]), int(k[1]), str(k[2])) for k in _pstats(path)]


def pstats_figures(path: str) -> dict[str, Figures]:
    """Per function of a pstats file (what ``python -m cProfile -o`` and
    ``pstats.Stats.dump_stats`` write), named ``file:line(function)`` as
    pstats prints them. ValueError when the file is not one."""
    try:
        return {
            _pstats_name(key): Figures(int(value[1]), float(value[2]), float(value[3]))
            for key, value in _pstats(path).items()
        }
    except (ValueError, TypeError, IndexError, AttributeError) as e:
        if str(e).startswith(path):
            raise
        raise ValueError(f"{path} is neither a recording nor a pstats file ({e})") from None


def by_pstats_name(
    figures: Mapping[str, Figures],
    locations: Mapping[str, tuple[str, int, str]],
    pstats_path: str | None = None,
) -> dict[str, Figures]:
    """`figures` named as `pstats_figures` names a function, by where it is
    defined (`locations`: name -> (file, first line, function)); a function
    with no location keeps its name, and two names at one place add up.
    With the pstats file they meet, a file it names relative to where it
    was made (as ``python -m cProfile script.py`` names the script) is
    taken for the recording's absolute one that ends with it."""
    relative: dict[tuple[int, str], list[str]] = {}
    for file, line, function in _pstats_keys(pstats_path) if pstats_path else ():
        if not os.path.isabs(file):
            relative.setdefault((line, function), []).append(file)
    out: dict[str, Figures] = {}
    for name, f in figures.items():
        where = locations.get(name)
        if where is not None:
            file, line, function = where
            for short in relative.get((line, function), ()):
                if file.endswith(os.sep + os.path.normpath(short)):
                    file = short
                    break
            where = (file, line, function)
        key = _pstats_name(where) if where is not None else name
        row = out.get(key)
        if row is None:
            out[key] = Figures(f.calls, f.self_time, f.cumulative)
        else:
            row.calls += f.calls
            row.self_time += f.self_time
            row.cumulative += f.cumulative
    return out


def _pstats_name(key: Sequence[object]) -> str:
    file, line, function = key
    return str(function) if file == "~" else f"{file}:{line}({function})"


def compare(base: Mapping[str, Figures], new: Mapping[str, Figures]) -> list[Change]:
    """Every function of either run, those whose calls changed first (the
    largest change first), then by the largest change of cumulative time."""
    changes = [Change(name, base.get(name), new.get(name)) for name in {*base, *new}]
    changes.sort(key=lambda c: (-abs(c.calls_change), -abs(c.time_change), c.name))
    return changes

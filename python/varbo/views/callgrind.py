"""The profile in callgrind's text format, for KCachegrind, QCachegrind and
``callgrind_annotate``.

One event, ``Wall_ns``: wall time in nanoseconds. Per function (``fn=``, in
its file ``fl=`` at its first line where the recording knows them) its self
time, then per callee a ``cfn=``/``calls=`` pair with the calls and the time
spent in the callee under it (recursion counted once, as the profile counts
it). Files and functions are named once and then referred to by number
(callgrind's name compression). Self times are rounded along a running sum,
so that they add up to the total that the closing ``totals:`` line gives."""

from __future__ import annotations

TYPE_CHECKING = False
if TYPE_CHECKING:
    from collections.abc import Iterable, Mapping
    from typing import TextIO

    from ..reports.calltree import CallTree

__all__ = ["write_callgrind"]

EVENT = "Wall_ns"


class _Names:
    """callgrind's name compression: ``(n) name`` the first time, ``(n)`` after."""

    def __init__(self) -> None:
        self.ids: dict[str, int] = {}

    def __call__(self, name: str) -> str:
        n = self.ids.get(name)
        if n is not None:
            return f"({n})"
        n = self.ids[name] = len(self.ids) + 1
        return f"({n}) {name}"


def _clean(text: str) -> str:
    # A name is the rest of its line.
    return text.replace("\n", " ").replace("\r", " ")


def write_callgrind(
    trees: Iterable[CallTree],
    out: TextIO,
    locations: Mapping[str, tuple[str, int, str]] | None = None,
    command: str = "",
) -> int:
    """Writes the trees' profile to the text stream `out`; returns the
    total self time written, in nanoseconds."""
    from ..reports.profile import build_profile

    locations = locations or {}
    profile = build_profile(trees)
    callees: dict[str, list[tuple[str, int, float]]] = {}
    for (caller, callee), (calls, seconds) in profile.edges.items():
        callees.setdefault(caller, []).append((callee, int(calls), seconds))
    files, functions = _Names(), _Names()

    def where(name: str) -> tuple[str, int]:
        found = locations.get(name)
        if found is None:
            return (name.partition(":")[0] if ":" in name else "???", 0)
        return (found[0], found[1])

    rows = sorted(profile.functions.values(), key=lambda r: r.name)
    # The header ends with the events line.
    out.write("# callgrind format\nversion: 1\ncreator: varbo\n")
    if command:
        out.write(f"cmd: {_clean(command)}\n")
    out.write(f"positions: line\nevents: {EVENT}\n")
    exact, written = 0.0, 0
    for row in rows:
        file, line = where(row.name)
        out.write(f"\nfl={files(_clean(file))}\nfn={functions(_clean(row.name))}\n")
        exact += row.self_time * 1e9
        own = round(exact) - written
        written += own
        out.write(f"{line} {own}\n")
        for callee, calls, seconds in sorted(callees.get(row.name, ())):
            callee_file, callee_line = where(callee)
            out.write(f"cfl={files(_clean(callee_file))}\ncfn={functions(_clean(callee))}\n")
            out.write(f"calls={calls} {callee_line}\n{line} {round(seconds * 1e9)}\n")
    out.write(f"\ntotals: {written}\n")
    return written

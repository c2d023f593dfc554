"""Folded stacks merged over many trees: one line ``a;b;c weight`` per
distinct stack, the weight being its self time in whole microseconds summed
over every thread. Weights are rounded along a running sum, so they add up to
each tree's self time rounded once rather than drifting by a rounding per
line. Stacks deeper than a cap are cut (see `varbo.views.stacks`)."""

from __future__ import annotations

from .stacks import DEFAULT_MAX_DEPTH

TYPE_CHECKING = False
if TYPE_CHECKING:
    from collections.abc import Iterable
    from typing import TextIO

    from ..reports.calltree import CallTree
    from .stacks import CutStacks

__all__ = ["FoldedSummary", "write_folded_merged"]


class FoldedSummary:
    """What `write_folded_merged` wrote: `lines`, `total_us` (the weights'
    sum), `cut_paths` (path nodes deeper than the cap), `deepest`,
    `max_depth`; `message()` is a sentence for the user ("" if nothing to
    say)."""

    lines: int
    total_us: int
    cut_paths: int
    deepest: int
    max_depth: int
    _note: str

    def __init__(self, lines: int, total_us: int, stacks: CutStacks) -> None:
        self.lines, self.total_us = lines, total_us
        self.cut_paths, self.deepest = stacks.cut_paths, stacks.deepest
        self.max_depth = stacks.max_depth
        self._note = stacks.note()

    def message(self) -> str:
        return f"folded stacks: {self._note}" if self._note else ""

    def __repr__(self) -> str:
        return (
            f"FoldedSummary(lines={self.lines}, total_us={self.total_us},"
            f" cut_paths={self.cut_paths}, deepest={self.deepest})"
        )


# How many characters of stack texts the folded writer keeps at most.
_KEPT_CHARS = 1 << 25


def _frame(text: str) -> str:
    # Frames are separated by ';' and the line ends with ' <weight>'.
    return text.replace(";", ",").replace("\n", " ").replace("\r", " ")


def write_folded_merged(
    trees: Iterable[CallTree], out: TextIO, max_depth: int = DEFAULT_MAX_DEPTH
) -> FoldedSummary:
    """Writes the merged folded stacks of `trees` (CallTrees) to the text
    stream `out`, in the order the stacks are first met; stacks of zero
    weight are left out. Returns a FoldedSummary."""
    from .stacks import CutStacks

    stacks = CutStacks(max_depth)
    weights: dict[int, int] = {}  # cut-stack key -> microseconds
    for tree in trees:
        to_us = tree.seconds * 1e6
        exact, rounded = 0.0, 0
        for key, spent in zip(stacks.keys(tree), tree.self_time):
            exact += spent * to_us
            weight = round(exact) - rounded
            rounded += weight
            weights[key] = weights.get(key, 0) + weight
    frames: dict[int, str] = {}  # key -> its frame text, made once
    up = stacks.up
    # The keys from the top down to the last line written, and their stack
    # texts: keys come mostly in pre-order, so a line is its parent's text
    # and one frame more. The texts kept are bounded (a stack 200,000 deep
    # would hold its depth squared): past the bound a line joins its deeper
    # frames onto the deepest text kept.
    path_keys: list[int] = []
    path_texts: list[str] = []  # as long as path_keys or shorter
    kept_chars = 0
    on_path: dict[int, int] = {}  # key -> its place in path_keys
    lines = total = 0
    for key, weight in weights.items():
        if weight <= 0:
            continue
        chain: list[int] = []
        k = key
        while k >= 0 and k not in on_path:
            chain.append(k)
            k = up[k]
        depth = on_path[k] + 1 if k >= 0 else 0
        for gone in path_keys[depth:]:
            del on_path[gone]
        kept_chars -= sum(map(len, path_texts[depth:]))
        del path_keys[depth:], path_texts[depth:]
        for k in reversed(chain):
            text = frames.get(k)
            if text is None:
                text = frames[k] = _frame(stacks.label(k))
            if len(path_texts) == len(path_keys):
                made = path_texts[-1] + ";" + text if path_texts else text
                if kept_chars + len(made) <= _KEPT_CHARS:
                    path_texts.append(made)
                    kept_chars += len(made)
            on_path[k] = len(path_keys)
            path_keys.append(k)
        line = path_texts[-1] if path_texts else ""
        if len(path_texts) < len(path_keys):
            rest = ";".join(frames[k] for k in path_keys[len(path_texts) :])
            line = line + ";" + rest if line else rest
        out.write(f"{line} {weight}\n")
        lines += 1
        total += weight
    return FoldedSummary(lines, total, stacks)

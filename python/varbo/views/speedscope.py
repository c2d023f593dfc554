"""speedscope's JSON file format (the speedscope page reads it): per thread
an "evented" profile, an open and a close event per interval of its tree
file (in nanoseconds from the recording's start; the calls too short to keep
in the trees are not there, as in the trees), then one "sampled" profile of
every call path with its self time as weight, all threads merged, the short
calls included. The profiles share one table of frames.

The evented profiles are written natively while the tree files are read
(`varbo.reports.sources.read_tree_files`); this module opens the file and
adds the aggregate and the frames."""

from __future__ import annotations

import json

from .stacks import DEFAULT_MAX_DEPTH

TYPE_CHECKING = False
if TYPE_CHECKING:
    from collections.abc import Iterable, Mapping, Sequence

    from .._recorder import SpeedscopeTrace
    from ..reports.calltree import CallTree

__all__ = ["open_speedscope", "finish_speedscope"]

AGGREGATE = "all threads, by call path (self time)"


def open_speedscope(path: str, name: str, origin_ns: float) -> SpeedscopeTrace:
    from .. import _recorder

    return _recorder.SpeedscopeTrace(path, name, origin_ns)


def finish_speedscope(
    trace: SpeedscopeTrace,
    names: Sequence[str],
    trees: Iterable[CallTree],
    locations: Mapping[str, tuple[str, int, str]] | None = None,
    max_depth: int = DEFAULT_MAX_DEPTH,
) -> str:
    """Adds the aggregate of `trees` (paths deeper than `max_depth` cut as
    the folded stacks are) and the frames, then closes `trace`. `names` are
    the frames the evented profiles used, by index. Returns a note about cut
    paths ("" when none were cut)."""
    from .stacks import CutStacks

    frames = {name: k for k, name in enumerate(names)}
    stacks = CutStacks(max_depth)
    merged: dict[int, int] = {}  # stack key -> self ns; cut paths share a key
    for tree in trees:
        exact, rounded = 0.0, 0
        to_ns = tree.seconds * 1e9
        for key, spent in zip(stacks.keys(tree), tree.self_time):
            exact += spent * to_ns
            ns = round(exact) - rounded
            rounded += ns
            merged[key] = merged.get(key, 0) + ns
    frame_of: dict[int, str] = {}  # stack key -> its frame index, as text
    samples: list[str] = []
    weights: list[str] = []
    for key, ns in merged.items():
        if ns <= 0:
            continue
        ids = []
        for k in stacks.stack(key):
            frame = frame_of.get(k)
            if frame is None:
                frame = frame_of[k] = str(frames.setdefault(stacks.label(k), len(frames)))
            ids.append(frame)
        samples.append("[" + ",".join(ids) + "]")
        weights.append(str(ns))
    trace.profile(
        '{"type":"sampled","name":'
        + json.dumps(AGGREGATE)
        + ',"unit":"nanoseconds","startValue":0,"endValue":'
        + str(sum(merged.values()))
        + ',"samples":['
        + ",".join(samples)
        + '],"weights":['
        + ",".join(weights)
        + "]}"
    )
    locations = locations or {}
    trace.close([_frame(name, locations.get(name)) for name in frames])
    return stacks.note()


def _frame(name: str, where: tuple[str, int, str] | None) -> str:
    frame: dict[str, object] = {"name": name}
    if where is not None:
        frame["file"], frame["line"] = where[0], where[1]
    return json.dumps(frame, ensure_ascii=False)

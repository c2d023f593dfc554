"""pprof's profile.proto, gzip-compressed, encoded by hand with the standard
library (no protobuf package needed).

Two sample types, ``calls/count`` and ``wall/nanoseconds`` (the default);
one Function and one Location per function name; one sample per call path
and thread, its locations leaf first and its values [calls, self time in ns];
the thread and the process as string labels, and for an asyncio task's
track the task and its outermost coroutine too. Paths deeper than the cap are
cut as the folded stacks are (`varbo.views.stacks`). Calls too short to keep
have no call path, so they are not in the file."""

from __future__ import annotations

from .stacks import CUT, DEFAULT_MAX_DEPTH

TYPE_CHECKING = False
if TYPE_CHECKING:
    from collections.abc import Iterable

    from .._types import StrPath
    from ..reports.calltree import CallTree
    from .stacks import CutStacks

__all__ = ["write_pprof"]

# Field numbers of profile.proto's messages.
PROFILE_SAMPLE_TYPE, PROFILE_SAMPLE, PROFILE_LOCATION, PROFILE_FUNCTION = 1, 2, 4, 5
PROFILE_STRING_TABLE, PROFILE_TIME_NANOS, PROFILE_DURATION_NANOS = 6, 9, 10
PROFILE_PERIOD_TYPE, PROFILE_PERIOD, PROFILE_COMMENT, PROFILE_DEFAULT_SAMPLE_TYPE = 11, 12, 13, 14


_ONE_BYTE = [bytes((n,)) for n in range(0x80)]
# Written to the compressor in blocks of about this many bytes: a call per
# sample costs more than the compression itself.
_BLOCK = 1 << 20


def _labels(tree: CallTree) -> list[tuple[str, str]]:
    """A sample's string labels: its thread (a task's: the thread it ran
    on) and process, and the task and coroutine of a task's track."""
    task = tree.task
    labels = [("thread", task["task_thread"] if task else tree.thread)]
    if tree.process:
        labels.append(("process", tree.process))
    if task:
        labels += [("task", task["task"] or tree.thread), ("coroutine", task["coroutine"])]
    return labels


def _varint(n: int) -> bytes:
    if 0 <= n < 0x80:
        return _ONE_BYTE[n]
    if n < 0:
        n += 1 << 64  # int64 as two's complement
    out = bytearray()
    while n > 0x7F:
        out.append((n & 0x7F) | 0x80)
        n >>= 7
    out.append(n)
    return bytes(out)


def _field(number: int, payload: bytes) -> bytes:
    """A length-delimited field."""
    return _varint(number << 3 | 2) + _varint(len(payload)) + payload


def _int(number: int, n: int) -> bytes:
    """A varint field; zero values are left out, as proto3 does."""
    return _varint(number << 3) + _varint(n) if n else b""


def _message(*pairs: tuple[int, int]) -> bytes:
    return b"".join(_int(k, v) for k, v in pairs)


class _Strings:
    index: dict[str, int]

    def __init__(self) -> None:
        self.index = {"": 0}

    def __call__(self, text: str) -> int:
        i = self.index.get(text)
        if i is None:
            i = self.index[text] = len(self.index)
        return i


def _location_ids(
    key: int,
    stacks: CutStacks,
    encoded: dict[int, bytes],
    by_name: dict[int | tuple[str, int], int],
) -> bytes:
    """The encoded location ids of `key`'s stack, leaf first, kept in
    `encoded` for it and the keys above it; a location per function (or
    per cut marker), numbered in `by_name` as first met."""
    chain: list[int] = []
    k = key
    while k >= 0 and k not in encoded:
        chain.append(k)
        k = stacks.up[k]
    tail = encoded[k] if k >= 0 else b""
    for k in reversed(chain):  # from the top-most new one down
        f = stacks.frame[k]
        ident: int | tuple[str, int] = ("cut", k) if f == CUT else f
        number = by_name.get(ident)
        if number is None:
            number = by_name[ident] = len(by_name) + 1
        tail = encoded[k] = _varint(number) + tail
    return tail


def write_pprof(
    trees: Iterable[CallTree],
    path: StrPath,
    max_depth: int = DEFAULT_MAX_DEPTH,
    time_nanos: int | None = None,
) -> str:
    """Writes `trees` (CallTrees) to `path` as gzip-compressed profile.proto.
    `time_nanos` is the recording's start (ns since the epoch) when known;
    the duration is the longest thread's span. Returns a note about cut
    paths ("" when none were cut)."""
    import gzip

    from .stacks import CutStacks

    trees = list(trees)
    strings = _Strings()
    stacks = CutStacks(max_depth)
    # Stack key -> the location ids of its stack, leaf first, encoded: made
    # once per key from its parent's.
    encoded: dict[int, bytes] = {}

    by_name: dict[int | tuple[str, int], int] = {}  # name id, or ("cut", key) -> location id
    with (
        open(path, "wb") as raw,
        # The fastest level, as pprof's own writers use.
        gzip.GzipFile(fileobj=raw, mode="wb", filename="", mtime=0, compresslevel=1) as out,
    ):
        buffer = bytearray(_field(PROFILE_STRING_TABLE, b""))  # string_table[0] must be ""
        for kind, unit in (("calls", "count"), ("wall", "nanoseconds")):
            buffer += _field(PROFILE_SAMPLE_TYPE, _message((1, strings(kind)), (2, strings(unit))))
        one, sample_tag = _ONE_BYTE, _varint(PROFILE_SAMPLE << 3 | 2)
        for tree in trees:
            labels = b"".join(
                _field(3, _message((1, strings(key)), (2, strings(value))))
                for key, value in _labels(tree)
            )
            merged: dict[
                int, list[int]
            ] = {}  # stack key -> [calls, self ns]; cut paths share a key
            to_ns = tree.seconds * 1e9
            exact, rounded = 0.0, 0
            for key, n, spent in zip(stacks.keys(tree), tree.calls, tree.self_time):
                exact += spent * to_ns
                ns = round(exact) - rounded
                rounded += ns
                values = merged.get(key)
                if values is None:
                    merged[key] = [n, ns]
                else:
                    values[0] += n
                    values[1] += ns
            for key, (n, ns) in merged.items():
                ids = encoded.get(key)
                if ids is None:
                    ids = _location_ids(key, stacks, encoded, by_name)
                # _field(1, ids) + _field(2, counts) + labels, inside
                # _field(PROFILE_SAMPLE, ...): the hottest loop, spelt out.
                counts = (one[n] if 0 <= n < 0x80 else _varint(n)) + _varint(ns)
                sample = (
                    b"\x0a"
                    + (one[len(ids)] if len(ids) < 0x80 else _varint(len(ids)))
                    + ids
                    + b"\x12"
                    + one[len(counts)]
                    + counts
                    + labels
                )
                buffer += sample_tag
                buffer += one[len(sample)] if len(sample) < 0x80 else _varint(len(sample))
                buffer += sample
                if len(buffer) >= _BLOCK:
                    out.write(buffer)
                    buffer.clear()
        out.write(buffer)
        for ident, number in by_name.items():
            name = stacks.label(ident[1]) if isinstance(ident, tuple) else stacks.names[ident]
            out.write(
                _field(
                    PROFILE_FUNCTION,
                    _message((1, number), (2, strings(name)), (3, strings(name))),
                )
            )
            out.write(_field(PROFILE_LOCATION, _int(1, number) + _field(4, _message((1, number)))))
        duration = max((round(t.span * t.seconds * 1e9) for t in trees), default=0)
        wall = strings("wall")
        out.write(_field(PROFILE_PERIOD_TYPE, _message((1, wall), (2, strings("nanoseconds")))))
        out.write(
            _message(
                (PROFILE_PERIOD, 1),
                (PROFILE_DURATION_NANOS, duration),
                (PROFILE_TIME_NANOS, time_nanos or 0),
                (PROFILE_DEFAULT_SAMPLE_TYPE, wall),
            )
        )
        note = stacks.note()
        out.write(_message((PROFILE_COMMENT, strings("recorded by varbo"))))
        if note:
            out.write(_message((PROFILE_COMMENT, strings(note))))
        table = sorted(strings.index.items(), key=lambda item: item[1])
        for text, _ in table[1:]:
            out.write(_field(PROFILE_STRING_TABLE, text.encode("utf-8")))
    return note

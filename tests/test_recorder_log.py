"""The native log against the tree it stands for: events run through the
recorder's log write exactly the text that `Tree.discover`/`finish` build
from the same events, whatever the nesting, the drops, the unit and the
memory budget (spilling every completed chunk included), and so does the
record file written from them, read back."""
import os
import random
import tempfile

import pytest
from hypothesis import given, settings, strategies as st

import _varbo
from varbo import _recorder

PER_SECOND_TICKS = {"s": 1e9, "ms": 1e6, "us": 1e3, "ns": 1.0}
UNFINISHED = str({"unfinished": True})


def value(ticks, unit):
    return float(ticks) if unit == "ns" else ticks / PER_SECOND_TICKS[unit]


def tree_text(events, unit, mode, threshold, stop_at=None):
    """The text of the tree that discover/finish build from the events; calls
    still open at `stop_at` are closed then, marked unfinished."""
    tree = _varbo.Tree("t", {}, True, 1024, threshold)
    tree.mode = mode
    stack = []
    for name, ticks in events:
        if name is None:
            if stack:
                tree.finish(stack.pop(), value(ticks, unit), {})
        else:
            tree.discover(name, value(ticks, unit), {})
            stack.append(name)
    if stop_at is not None:
        while stack:
            tree.finish(stack.pop(), value(stop_at, unit), {"unfinished": True})
    return _varbo.serialize_tree_(tree)


def log_text(events, unit, mode, threshold, stop_at=None, max_memory=512 << 20, spill_dir="."):
    """The log's tree text; once recording stopped (`stop_at`), the tree text
    read back from the record file of the same events must be the same."""
    if stop_at is None:
        return _recorder._replay(events, unit, mode, threshold, max_memory, str(spill_dir), "t",
                                 UNFINISHED, stop_at)
    text = _recorder._replay(events, unit, mode, threshold, max_memory, str(spill_dir), "t",
                             UNFINISHED, stop_at)
    with tempfile.TemporaryDirectory() as scratch:
        # The log frees what it has written to its record file.
        record = os.path.join(scratch, "t.vrec")
        _recorder._replay(events, unit, mode, threshold, max_memory, str(spill_dir), "t",
                          UNFINISHED, stop_at, record)
        tree = os.path.join(scratch, "t.vtree")
        options = _recorder.ScanOptions(unfinished=UNFINISHED, tree_path=tree, tid="t")
        info = _recorder.TreeTextScan().read_records(record, options)
        assert info.error == "" and info.finished
        with open(tree, encoding="utf-8") as f:
            assert f.read() == text
    return text


def random_events(rng, count, start):
    """Calls and returns with gaps around the default threshold (100 ns)."""
    events, ticks, depth = [], start, 0
    for _ in range(count):
        if depth and rng.random() < 0.5:
            events.append((None, ticks))
            depth -= 1
        else:
            events.append((rng.choice("abcdef"), ticks))
            depth += 1
        ticks += rng.choice([0, 0, 1, 50, 99, 100, 101, 150, 1000, 10**6])
    return events, ticks


@pytest.mark.parametrize("unit", ["s", "ms", "us", "ns"])
@pytest.mark.parametrize("mode", [0, 1])
def test_random_event_programs(unit, mode, tmp_path):
    rng = random.Random(f"{unit}{mode}")
    default = 1e-7 * {"s": 1, "ms": 1e3, "us": 1e6, "ns": 1e9}[unit]
    for _ in range(300):
        events, end = random_events(rng, rng.randrange(1, 300), rng.randrange(10**13))
        threshold = rng.choice([default, 0.0, default / 2, default * 3])
        stop_at = rng.choice([None, end])
        expected = tree_text(events, unit, mode, threshold, stop_at)
        assert log_text(events, unit, mode, threshold, stop_at) == expected


@settings(max_examples=200, deadline=None)
@given(st.lists(st.one_of(st.sampled_from(["a", "b", "c"]), st.none()), max_size=80),
       st.lists(st.integers(0, 300), min_size=1), st.integers(0, 2**40), st.booleans())
def test_any_nesting_and_timing(names, gaps, start, close_at_stop):
    events, ticks = [], start
    for i, name in enumerate(names):
        events.append((name, ticks))
        ticks += gaps[i % len(gaps)]
    stop_at = ticks if close_at_stop else None
    assert log_text(events, "s", 0, 1e-7, stop_at) == tree_text(events, "s", 0, 1e-7, stop_at)


def deep_then_dropped(depth):
    # Every call zero-span and childless once its child is dropped: the whole
    # chain goes, popping back across chunk boundaries.
    return [("x", 10**9)] * depth + [(None, 10**9)] * depth


def deep_with_dropped_leaves(depth):
    events, ticks = [], 10**9
    for _ in range(depth):
        events.append(("y", ticks))
        ticks += 1000
    for _ in range(depth):
        events += [("z", ticks), (None, ticks), (None, ticks)]
        ticks += 1
    return events


@pytest.mark.parametrize("make", [deep_then_dropped, deep_with_dropped_leaves])
@pytest.mark.parametrize("max_memory", [1, 200_000, 512 << 20])
@pytest.mark.parametrize("mode", [0, 1])
def test_long_logs_across_chunks_and_spills(make, max_memory, mode, tmp_path):
    events = make(9000)
    end = events[-1][1] + 5
    for stop_at in (None, end):
        expected = tree_text(events, "s", mode, 1e-7, stop_at)
        assert log_text(events, "s", mode, 1e-7, stop_at, max_memory, tmp_path) == expected
    assert list(tmp_path.iterdir()) == []  # the spill file never shows


def test_random_long_logs_with_every_chunk_spilled(tmp_path):
    rng = random.Random(7)
    for _ in range(4):
        events, end = random_events(rng, rng.randrange(20_000, 50_000), 10**12)
        for mode in (0, 1):
            expected = tree_text(events, "s", mode, 1e-7, end)
            assert log_text(events, "s", mode, 1e-7, end, 1, tmp_path) == expected


@pytest.mark.parametrize("unit, ticks", [
    ("s", t) for t in (0, 1, 99_999, 100_000, 123_456_789, 10**9, 1234567890123456,
                       7_999_999_999_999_999, 8 * 10**15, 2**53, 2**62)
] + [("ms", t) for t in (1, 99, 100, 1_500_000, 2**62)] + [("us", t) for t in (1, 7, 10**17)]
  + [("ns", t) for t in (0, 5, 2**53 + 1, 10**16, 2**62)])
def test_times_are_written_as_python_writes_them(unit, ticks):
    text = log_text([("a", ticks), (None, ticks)], unit, 1, 0.0)
    assert text == tree_text([("a", ticks), (None, ticks)], unit, 1, 0.0)


def test_times_from_ticks_at_random(tmp_path):
    rng = random.Random(3)
    for _ in range(2000):
        unit = rng.choice(["s", "ms", "us", "ns"])
        ticks = rng.choice([rng.randrange(10**6), rng.randrange(10**16), rng.randrange(2**63)])
        events = [("a", ticks), (None, ticks + rng.randrange(10**6))]
        assert log_text(events, unit, 1, 0.0) == tree_text(events, unit, 1, 0.0)

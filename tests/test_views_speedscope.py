"""``show --speedscope``: speedscope's JSON, an evented profile per thread
that is the tree's intervals, and an aggregate of every call path."""
import json

import pytest

from varbo import iter_nodes, load_tree
from varbo.reports.sources import read_tree_files, tree_files_in
from varbo.reports.summaries import exact_calltrees
from varbo_cli import varbo, write

UNITS = {"none", "nanoseconds", "microseconds", "milliseconds", "seconds", "bytes"}


def check_structure(doc):
    """What speedscope's reader needs of a file."""
    assert doc["$schema"] == "https://www.speedscope.app/file-format-schema.json"
    frames = doc["shared"]["frames"]
    assert all(isinstance(f["name"], str) for f in frames)
    for profile in doc["profiles"]:
        assert profile["unit"] in UNITS and profile["startValue"] <= profile["endValue"]
        if profile["type"] == "evented":
            open_frames, last = [], profile["startValue"]
            for e in profile["events"]:
                assert 0 <= e["frame"] < len(frames) and e["at"] >= last
                last = e["at"]
                if e["type"] == "O":
                    open_frames.append(e["frame"])
                else:  # closes the innermost open frame
                    assert e["type"] == "C" and open_frames.pop() == e["frame"]
            assert not open_frames and last <= profile["endValue"]
        else:
            assert profile["type"] == "sampled"
            assert len(profile["samples"]) == len(profile["weights"])
            assert all(0 <= f < len(frames) for s in profile["samples"] for f in s)


def intervals_of(profile, frames):
    """(name, depth, open at, close at) of each evented interval, in pre-order."""
    out, stack = [], []
    for e in profile["events"]:
        if e["type"] == "O":
            stack.append(len(out))
            out.append([frames[e["frame"]]["name"], len(stack), e["at"], None])
        else:
            out[stack.pop()][3] = e["at"]
    return [tuple(i) for i in out]


@pytest.fixture(scope="module")
def recorded(tmp_path_factory):
    tmp = tmp_path_factory.mktemp("speedscope")
    write(tmp / "prog.py", """\
        import threading
        def leaf(x):
            return x
        def work(n):
            return [leaf(i) for i in range(n)]
        t = threading.Thread(target=work, args=(300,), name="worker")
        t.start()
        work(100)
        t.join()
    """)
    done = varbo(["trace", "-o", "out", "--no-svg", "--mode", "1", "prog.py"], tmp)
    assert done.returncode == 0, done.stderr
    done = varbo(["show", "out", "--top", "0", "--speedscope", "out.json"], tmp)
    assert done.returncode == 0, done.stderr
    return tmp, json.loads((tmp / "out.json").read_text(encoding="utf-8"))


def test_the_file_is_what_speedscope_reads(recorded):
    _, doc = recorded
    check_structure(doc)
    assert [p["type"] for p in doc["profiles"]] == ["evented", "evented", "sampled"]
    assert sorted(p["name"] for p in doc["profiles"][:2]) == ["MainThread", "worker"]
    assert any("file" in f and f["line"] >= 1 for f in doc["shared"]["frames"])


def test_each_evented_profile_is_its_trees_intervals(recorded):
    tmp, doc = recorded
    frames = doc["shared"]["frames"]
    trees = {p.stem: load_tree(p) for p in (tmp / "out" / "trees").glob("*.vrec")}
    origin = min(node.start for tree in trees.values() for node, _ in iter_nodes(tree))
    for profile in doc["profiles"][:2]:
        tree = trees[profile["name"]]
        expected = [(n.name, level, round((n.start - origin) * 1e9), round((n.end - origin) * 1e9))
                    for n, level in iter_nodes(tree)]
        got = intervals_of(profile, frames)
        assert [(name, level) for name, level, _, _ in got] == \
            [(name, level) for name, level, _, _ in expected]
        for (_, _, o, c), (_, _, s, e) in zip(got, expected):
            assert abs(o - s) <= 1 and abs(c - e) <= 1  # one rounding of the ns


def test_the_aggregate_weighs_every_path_by_its_self_time(recorded):
    tmp, doc = recorded
    files, _ = read_tree_files(tree_files_in([str(tmp / "out")]), longest=0)
    trees, _ = exact_calltrees(files)
    sampled = doc["profiles"][2]
    expected = sum(t.self_time[i] * t.seconds * 1e9 for t in trees for i in range(len(t.parent)))
    assert sum(sampled["weights"]) == pytest.approx(expected, abs=len(trees))
    assert sampled["endValue"] == sum(sampled["weights"])
    names = [f["name"] for f in doc["shared"]["frames"]]
    leaf_paths = [s for s in sampled["samples"] if names[s[-1]] == "__main__:leaf"]
    # Under the comprehension, a frame of its own before 3.12 and inlined after.
    assert leaf_paths and {names[s[-2]] for s in leaf_paths} <= {
        "__main__:work.<locals>.<listcomp>", "__main__:work"}


def test_an_output_that_cannot_be_written(recorded):
    tmp, _ = recorded
    done = varbo(["show", "out", "--speedscope", "/nonexistent/s.json"], tmp)
    assert done.returncode == 1 and done.stderr.count("/nonexistent/s.json") == 1
    assert "Traceback" not in done.stderr


def test_trace_writes_the_file_show_writes_of_its_recording(recorded):
    tmp, doc = recorded
    done = varbo(["trace", "-o", "again", "--no-svg", "--mode", "1", "--speedscope", "t.json",
                  "prog.py"], tmp)
    assert done.returncode == 0, done.stderr
    assert "t.json" in done.stderr.splitlines()[-1]  # the list of files written
    traced = json.loads((tmp / "t.json").read_text(encoding="utf-8"))
    check_structure(traced)
    done = varbo(["show", "again", "--top", "0", "--speedscope", "s.json"], tmp)
    assert done.returncode == 0, done.stderr
    shown = json.loads((tmp / "s.json").read_text(encoding="utf-8"))
    assert traced["profiles"] == shown["profiles"]
    assert traced["shared"] == shown["shared"]

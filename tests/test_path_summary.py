"""The path summary file (summary.vpaths): its text, read back as written,
and what reading a damaged one says."""
import pytest

from calltrees import check_golden, request_tree, worker_tree
from varbo.reports.summaries import read_summary, write_summary

AWKWARD = "mod:f\n\"x\" \u00e9 \\"


def written(tmp_path):
    worker = worker_tree(thread=AWKWARD)
    worker.names[1] = AWKWARD
    trees = [("MainThread.vtree", request_tree()), ("Worker-1.vtree", worker)]
    path = tmp_path / "summary.vpaths"
    write_summary(str(path), trees)
    return path, trees


def test_the_summary_text_golden(tmp_path):
    path, _ = written(tmp_path)
    check_golden("summary_vpaths_3.txt", path.read_text(encoding="utf-8"))
    assert sorted(p.name for p in tmp_path.iterdir()) == ["summary.vpaths"]


@pytest.mark.parametrize("golden", ["summary_vpaths.txt", "summary_vpaths_2.txt"])
def test_an_earlier_version_summary_reads_as_the_new_one(tmp_path, golden):
    import pathlib

    path, _ = written(tmp_path)
    old = tmp_path / "old.vpaths"
    old.write_bytes((pathlib.Path(__file__).parent / "golden" / golden).read_bytes())
    columns = ("thread", "process", "unit", "names", "parent", "func", "calls", "total",
               "self_time", "cpu_total")

    def content(trees):
        return {name: [getattr(t, c) for c in columns] for name, t in trees.items()}

    assert content(read_summary(str(old))) == content(read_summary(str(path)))


def test_a_summary_reads_back_as_written(tmp_path):
    path, trees = written(tmp_path)
    read = read_summary(str(path))
    assert list(read) == [name for name, _ in trees]
    for name, tree in trees:
        back = read[name]
        assert (back.thread, back.process, back.unit) == (tree.thread, tree.process, tree.unit)
        assert back.names == tree.names
        columns = ("parent", "func", "calls", "total", "self_time")
        assert [getattr(back, c) for c in columns] == [getattr(tree, c) for c in columns]


HEADER_2 = 'varbo-paths 2\nthread {"name": "t", "tree": "t.vtree", "names": 1, "paths": %d}\n"m:f"\n'


def test_compact_rows_find_their_parents_from_the_row_before(tmp_path):
    path = tmp_path / "summary.vpaths"
    path.write_text(HEADER_2 % 4 + "0 0 1 1.0\n0 0 1 0.5\n2 0 2 0.25 0.125\n0 0 1 0.0625\n",
                    encoding="utf-8")
    tree = read_summary(str(path))["t.vtree"]
    assert tree.parent == [-1, 0, -1, 2]
    assert tree.self_time == [0.5, 0.5, 0.125, 0.0625]  # left out: the total less the children's


@pytest.mark.parametrize("text, message", [
    ("0 0 1 1.0\n2 0 1 1.0\n", "line 5: the row climbs 2 levels from a path 1 deep"),
    ("0 0 one 1.0\n", "line 4: invalid literal"),
    ("0 0 1\n", "line 4: expected 4 or 5 values, got 3"),
    ("0 0 1 1.0 1.0 1.0\n", "line 4: expected 4 or 5 values, got 6"),
    ("0 1 1 1.0\n", "line 4: a function index is outside names"),
    ("0 0 1 1.0\n0 0 1 1.0\n3 0 1 1.0\n", "line 6: the row climbs 3 levels from a path 2 deep"),
])
def test_a_damaged_compact_row_says_where(tmp_path, text, message):
    path = tmp_path / "summary.vpaths"
    path.write_text(HEADER_2 % text.count("\n") + text, encoding="utf-8")
    with pytest.raises(ValueError, match="summary.vpaths") as caught:
        read_summary(str(path))
    assert message in str(caught.value)


@pytest.mark.parametrize("text, message", [
    ("", "is not a path summary"),
    ("varbo-paths 4\n", "is not a path summary"),
    ("varbo-paths 1\nprocess {}\n", "line 2: expected a thread header"),
    ("varbo-paths 1\nthread {\"names\": 1, \"paths\": 0}\n", "ends early"),
    ('varbo-paths 1\nthread {"name": "t", "tree": "t.vtree", "names": 1, "paths": 1}\n'
     '"m:f"\n-1 0 one 1.0 1.0\n', "line 4: invalid literal"),
    ('varbo-paths 1\nthread {"name": "t", "tree": "t.vtree", "names": 1, "paths": 1}\n'
     '"m:f"\n-1 0 1 1.0\n', "line 4: not enough values"),
    ('varbo-paths 1\nthread {"name": "t", "tree": "t.vtree", "names": 1, "paths": 1}\n'
     '"m:f"\n3 0 1 1.0 1.0\n', "line 4: path node 0 has parent 3"),
])
def test_a_damaged_summary_says_where(tmp_path, text, message):
    path = tmp_path / "summary.vpaths"
    path.write_text(text, encoding="utf-8")
    with pytest.raises(ValueError, match="summary.vpaths") as caught:
        read_summary(str(path))
    assert message in str(caught.value)


@pytest.mark.parametrize("unit", ["s", "ms", "ns"])
def test_times_read_back_bit_for_bit_whole_ticks_or_not(tmp_path, unit):
    from varbo.reports.calltree import CallTree

    # Whole nanoseconds in the unit (as the recorder divides them), and
    # times that are not: sums of doubles, fractions of a tick, a negative
    # zero, huge and non-finite.
    ticks = {"s": 1e9, "ms": 1e6, "ns": 1.0}[unit]
    per_ns = 1 / ticks
    totals = [230 / ticks, 0.1 + 0.2, per_ns / 3, 0.0, 5e20, float("inf"), 1e-300]
    parent = [-1, 0, 1, 2, -1, 4, 4]
    tree = CallTree("t", ["m:f"], parent, [0] * 7, [1] * 7, totals,
                    [-0.0, 0.25, per_ns / 7, 0.0, 1.5, float("nan"), 0.0], unit=unit,
                    cpu_total=[230 / ticks, 1e-7, per_ns / 3, -0.0, 0.0, 2.0, 3.0],
                    validate=False)
    path = tmp_path / "summary.vpaths"
    write_summary(str(path), [("t.vrec", tree)])
    back = read_summary(str(path))["t.vrec"]
    for column in ("total", "self_time", "cpu_total"):
        assert list(map(repr, getattr(back, column))) == list(map(repr, getattr(tree, column)))
    assert path.read_text(encoding="utf-8").splitlines()[3] == "0 0 1 230 -0.0"


def test_a_damaged_tick_row_says_where(tmp_path):
    path = tmp_path / "summary.vpaths"
    header = 'varbo-paths 3\nthread {"name": "t", "tree": "t.vtree", "ticks": 1e9, "names": 1, "paths": 2}\n'
    path.write_text(header + '"m:f"\n0 0 1 230\n0 0 1 2x0\n', encoding="utf-8")
    with pytest.raises(ValueError, match="summary.vpaths: line 5"):
        read_summary(str(path))


def test_where_lines_read_back_as_written(tmp_path):
    import json

    from varbo.reports.summaries import read_locations

    path, trees = written(tmp_path)
    places = {AWKWARD: ("/src/\u00e9 \"odd\".py", 7, "f\n"), "db:query": ("<string>", 0, "query")}
    write_summary(str(path), trees, places)
    assert read_locations(str(path)) == places
    lines = path.read_text(encoding="utf-8").splitlines()
    assert lines[1:3] == ["where " + json.dumps([name, *places[name]], ensure_ascii=False)
                          for name in sorted(places)]

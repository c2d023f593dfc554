"""A pass's call paths stay in a native table until a column is used: the
path summary, the page (folded past its cap) and the call graph made from
the table are byte for byte the ones made from the same paths as lists."""
import io

import pytest

from varbo.reports.calltree import CallTree
from varbo.reports.sources import read_tree_files, tree_files_in
from varbo.reports.summaries import write_summary
from varbo.views.callgraph import callgraph_profile, write_dot
from varbo.views.html import write_html

# Six functions (six code objects) each calling all six: 1,554 paths four
# levels deep.
exec("".join(f"def f{i}(d):\n    if d:\n        for g in FUNCS:\n            g(d - 1)\n"
             for i in range(6)))
FUNCS = [globals()[f"f{i}"] for i in range(6)]


def recorded(cpu):
    """The trees of a run of FUNCS that also imports a module (folded in
    the call graph), as the end of a run makes them."""
    import importlib
    import sys

    from varbo import Tracer

    tracer = Tracer(cpu=cpu)
    tracer.start()
    sys.modules.pop("json.scanner", None)
    importlib.import_module("json.scanner")
    for f in FUNCS:
        f(3)
    tracer.stop()
    return tracer.calltrees()


def as_lists(tree):
    """The same tree with its columns as plain lists."""
    return CallTree(tree.thread, list(tree.names), list(tree.parent), list(tree.func),
                    list(tree.calls), list(tree.total), list(tree.self_time),
                    process=tree.process, unit=tree.unit, timeline=tree.timeline,
                    start=tree.start, span=tree.span, validate=False, cpu=tree.cpu,
                    task=tree.task,
                    cpu_total=None if tree.cpu_total is None else list(tree.cpu_total))


def outputs(trees, folder):
    summary = folder / "summary.vpaths"
    write_summary(str(summary), [("t.vrec", t) for t in trees])
    page = io.StringIO()
    note = write_html(trees, page, max_paths=400)
    dot = io.StringIO()
    write_dot(callgraph_profile(trees), dot, cutoff=0.0, max_nodes=1000)
    return summary.read_bytes(), page.getvalue(), note, dot.getvalue()


@pytest.mark.parametrize("cpu", [False, True], ids=["wall", "cpu"])
def test_the_table_writes_what_the_lists_write(tmp_path, cpu):
    native = recorded(cpu)
    assert [t.table is not None for t in native] == [True]
    assert len(native[0]) > 1500 and (native[0].cpu_total is not None) == cpu
    (tmp_path / "a").mkdir()
    (tmp_path / "b").mkdir()
    made = outputs(native, tmp_path / "a")
    assert native[0].table is not None  # read, never replaced: still the table's
    listed = outputs([as_lists(t) for t in native], tmp_path / "b")
    assert made == listed
    assert "[imports]" in made[3] and made[2]  # the page folded past its cap


def test_a_replaced_column_leaves_the_table():
    tree = recorded(False)[0]
    parent, total, calls = list(tree.parent), list(tree.total), tree.calls_sum()
    tree.calls = [2 * n for n in tree.calls]  # the table no longer says what the tree holds
    assert tree.table is None
    assert (tree.parent, tree.total, tree.calls_sum()) == (parent, total, 2 * calls)


@pytest.mark.parametrize("values", [
    [0.0, -0.0, 1.0, 1e-05, 0.0001, 1e16, 123456.5, 1234567.0, 999999.5, 2.5e-310, -3.14159265],
    [1.7976931348623157e308, 5e-324, 0.1, 100.0, 1e-7, 12345678901234.0],
], ids=["rounding", "extremes"])
def test_the_pages_numbers_are_pythons(values):
    from varbo import _recorder

    assert _recorder.numbers_json(values) == ",".join(map("{:.6g}".format, values))
    assert _recorder.numbers_json([float("inf"), float("nan"), 2.0]) == "0,0,2"
    assert _recorder.ints_json([-1, 0, 2**40]) == "-1,0,1099511627776"

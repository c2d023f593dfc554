"""The terminal report: the longest intervals and their shares."""
import math

import pytest

import _varbo
from varbo import format_report, longest_intervals


def flat(spans):
    tree = _varbo.Tree("flat")
    for i, span in enumerate(spans):
        node = _varbo.Node(f"n{i}", 0.0, 1.0)
        node.end = node.start + span if math.isfinite(span) else span
        tree.root.append(node)
    return tree


def test_longest_first_and_ties_in_the_order_met():
    tree = flat([1.0, 3.0, 2.0, 3.0, 0.5, 2.0])
    assert [(node.name, span) for span, _, node in longest_intervals(tree, 4)] == [
        ("n1", 3.0), ("n3", 3.0), ("n2", 2.0), ("n5", 2.0)]


def test_spans_that_are_not_finite_are_left_out():
    tree = flat([math.nan, 1.0, math.inf, 2.0])
    assert [node.name for _, _, node in longest_intervals(tree, 10)] == ["n3", "n1"]


def test_levels_and_nesting():
    tree = _varbo.Tree()
    tree.discover("a", 0.0, {})
    tree.discover("b", 1.0, {})
    tree.finish("b", 9.0, {})
    tree.finish("a", 10.0, {})
    assert [(span, level, node.name) for span, level, node in longest_intervals(tree)] == [
        (10.0, 1, "a"), (8.0, 2, "b")]


@pytest.mark.parametrize("n", [0, -1])
def test_nothing_asked_for(n):
    assert longest_intervals(flat([1.0]), n) == []


def test_report_lines():
    tree = flat([4.0, 1.0])
    lines = format_report(tree, 1, "ms")
    assert lines == ["flat: (🌳 id=flat,c=0,x=0,d=1,m=0,o=1)",
                     "  the 1 longest intervals, as shares of 5 ms (the top-level intervals' total):",
                     "  span (ms)   share  level  name",
                     "          4   80.0%      1  n0"]
    assert format_report(_varbo.Tree(), 3) == ["(no id): (🌳 id=,c=0,x=0,d=1,m=0,o=1)",
                                               "  no intervals recorded"]


def test_the_report_speaks_the_unit_the_tree_was_recorded_in():
    tree = _varbo.Tree("t", {"unit": "us"})
    tree.add_node(_varbo.Node("a", 0.0, 2088.52))
    lines = format_report(tree, 1)
    assert "2088.52 us" in lines[1] and "span (us)" in lines[2]

"""One-line summaries printed by repr() and str()."""
import math

import pytest

from _varbo import Node, Tree

INF = math.inf


def test_default_tree_summary():
    t = Tree()
    assert repr(t) == str(t) == "(🌳 id=,c=0,x=0,d=1,m=0,o=1)"
    t.non_mono()
    assert repr(t) == "(🌳 id=,c=0,x=0,d=1,m=0,o=0)"


def test_tree_summary_fields():
    t = Tree("run-1", {"a": 1, "b": 2})
    t.mode = 2
    t.discover("a", 1.0, {})
    t.discover("b", 2.0, {})
    t.finish("b", 3.0, {})
    assert str(t) == "(🌳 id=run-1,c=2,x=2,d=3,m=2,o=1)"


def with_children(node, n):
    for i in range(n):
        node.append(Node(f"c{i}"))
    return node


@pytest.mark.parametrize("node, text", [
    (Node("load", 1.0, 3.5, {"a": 1, "b": 2}), "[🍁 n=load,s=1.00,e=3.50,x=2,c=0]"),
    (with_children(Node("load", 1.0, 3.5, {"a": 1, "b": 2}), 3), "[🟢 n=load,s=1.00,e=3.50,x=2,c=3]"),
    (with_children(Node("load", 2.0, 2.0, {"a": 1}), 2), "[🔵 n=load]"),
    (Node("z", -0.0, 0.0), "[🔵 n=z]"),
    (Node("None", INF, INF), "[🍁 n=None,s=inf,e=inf,x=0,c=0]"),
    (Node("neg", 5, 2), "[🍁 n=neg,s=5.00,e=2.00,x=0,c=0]"),
    (Node("r", 2, 1234.5678), "[🍁 n=r,s=2.00,e=1234.57,x=0,c=0]"),
    (Node("名", 0, 1), "[🍁 n=名,s=0.00,e=1.00,x=0,c=0]"),
])
def test_node_summaries(node, text):
    assert repr(node) == str(node) == text


def test_names_print_up_to_a_nul():
    n = Node("ab\0cd", 0, 1)
    assert n.name == "ab\0cd"
    assert str(n) == "[🍁 n=ab,s=0.00,e=1.00,x=0,c=0]"
    t = Tree("x\0y")
    assert str(t).startswith("(🌳 id=x,")

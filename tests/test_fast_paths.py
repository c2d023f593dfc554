"""The per-event calls take a fast route for common argument types and the
binding layer's route for everything else; both must behave the same."""
import fractions
import sys

import pytest

import _varbo
from _varbo import Node, Tree


class MyFloat:
    def __init__(self, v):
        self.v = v

    def __float__(self):
        return self.v


class MyStr(str):
    pass


class MyTree(Tree):
    pass


class MyNode(Node):
    pass


# (fast-route value, binding-route value) pairs that must convert alike.
NAMES = [("query", b"query"), ("名前", "名前".encode()), ("query", MyStr("query"))]
VALUES = [(1.5, MyFloat(1.5)), (2, 2.0), (2, fractions.Fraction(2)), (-0.0, MyFloat(-0.0))]


def build(tree, name, start, end):
    tree.discover(name, start, {"k": 1})
    tree.finish(name, end, {"j": 2})
    return tree


def shape(tree):
    (n,) = tree.root.nodes
    return (n.name, n.start, n.end, n.extra, tree.count, tree.depth, len(tree.stk))


@pytest.mark.parametrize("fast_name, slow_name", NAMES)
@pytest.mark.parametrize("fast_value, slow_value", VALUES)
def test_both_routes_build_the_same_tree(fast_name, slow_name, fast_value, slow_value):
    fast = build(Tree(), fast_name, fast_value, 10)
    slow = build(MyTree(), slow_name, slow_value, 10.0)
    assert shape(fast) == shape(slow)


@pytest.mark.parametrize("method", ["discover", "finish"])
@pytest.mark.parametrize("args, kwargs", [
    (("a", 10**400, {}), {}),      # an int with no double form
    (("a", True, {}), {}),         # bool converts like any number
    (("a", 1.0), {"extra": {}}),   # keywords
    (("a", 1.0), {}),              # too few
    (("a", 1.0, {}, 1), {}),       # too many
    (("a", "1.0", {}), {}),
    ((1, 1.0, {}), {}),
    (("a", 1.0, []), {}),
    (("\ud800", 1.0, {}), {}),     # no UTF-8 form
])
def test_errors_are_the_binding_layers(method, args, kwargs):
    def outcome(tree):
        try:
            getattr(tree, method)(*args, **kwargs)
            return "ok", shape_or_none(tree)
        except Exception as e:  # noqa: BLE001 - comparing whatever each route raises
            return type(e), str(e).replace("MyTree", "Tree")

    assert outcome(Tree()) == outcome(MyTree())


def shape_or_none(tree):
    return [(n.name, n.start) for n in tree.stk]


def test_native_errors_match_across_routes(capfd):
    for tree, name in ((Tree(), "a,b"), (Tree(), b"a,b")):
        with pytest.raises(RuntimeError, match="^name cannot contain comma$"):
            tree.discover(name, 1.0, {})
    outputs = []
    for tree, name in ((Tree(), "zz"), (Tree(), b"zz")):
        tree.discover("a", 1.0, {})
        with pytest.raises(RuntimeError, match="^stk should be non-empty and name should match!$"):
            tree.finish(name, 2.0, {})
        outputs.append(capfd.readouterr().out)
    assert outputs == ["💀 debug info: 2, a, zz\n"] * 2


def test_python_errors_raised_during_a_merge_pass_through():
    class Bad:
        calls = 0

        def __hash__(self):
            Bad.calls += 1
            if Bad.calls > 1:
                raise KeyError("from hash")
            return 7

    t = Tree()
    t.discover("a", 1.0, {})
    extra = {Bad(): 1}
    with pytest.raises(KeyError, match="from hash"):
        t.finish("a", 2.0, extra)


@pytest.mark.parametrize("node", [Node("n", 0, 1), MyNode("n", 0, 1), None, Node("z", 1, 1)])
def test_add_node_routes_agree(node):
    results = []
    for tree in (Tree(), MyTree()):
        results.append((tree.add_node(node), tree.add_node(node=node), tree.count))
    assert results[0] == results[1]
    assert Tree().add_node() is False


def test_add_node_refuses_other_types_like_the_binding_layer():
    with pytest.raises(TypeError, match="incompatible function arguments"):
        Tree().add_node("not a node")
    with pytest.raises(TypeError, match="incompatible function arguments"):
        Tree().add_node(Node(), Node())


def test_reference_counts_match_across_routes():
    def counts(tree, name):
        d = {}
        base_d, base_n = sys.getrefcount(d), sys.getrefcount(name)
        tree.discover(name, 1.0, d)
        tree.finish(name, 2.0, {})
        return sys.getrefcount(d) - base_d, sys.getrefcount(name) - base_n

    name = "refcounted-name"
    assert counts(Tree(), name) == counts(MyTree(), name) == (1, 0)
    node = Node("n", 0, 1)
    base = sys.getrefcount(node)
    Tree().add_node(node)
    assert sys.getrefcount(node) == base


@pytest.mark.parametrize("owner, name, twin", [
    (Tree, "discover", "is_valid"), (Tree, "finish", "is_valid"), (Tree, "add_node", "is_valid"),
    (_varbo, "time_s", "create_tmp_node"), (_varbo, "time_ms", "create_tmp_node"),
    (_varbo, "time_us", "create_tmp_node"), (_varbo, "uuid", "create_tmp_node"),
])
def test_fast_routes_look_like_registered_callables(owner, name, twin):
    entry, other = vars(owner)[name], vars(owner)[twin]
    assert type(entry) is type(other)
    f, g = getattr(owner, name), getattr(owner, twin)
    assert type(f) is type(g) and f.__name__ == name
    assert f.__module__ == g.__module__
    assert type(f.__self__) is type(g.__self__)
    assert f.__doc__.startswith(name + "(")


@pytest.mark.parametrize("clock", [_varbo.time_s, _varbo.time_ms, _varbo.time_us])
def test_clocks_refuse_arguments(clock):
    with pytest.raises(TypeError, match="incompatible function arguments"):
        clock(1)
    with pytest.raises(TypeError, match="incompatible function arguments"):
        clock(x=1)

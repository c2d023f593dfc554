"""Trees built from discover/finish/add_node events."""
import math

import pytest

import _varbo
from _varbo import Node, Tree

INF = math.inf
MISMATCH = "stk should be non-empty and name should match!"


@pytest.fixture
def tree():
    return Tree()


def names(nodes):
    return [n.name for n in nodes]


def test_fresh_tree(tree):
    root = tree.get_root()
    assert tree.is_valid()
    assert (root.name, root.start, root.end) == ("None", INF, INF)
    assert _varbo.is_virtual_node_(root)
    assert tree.stk == [root] and tree.stk[0] is root and tree.root is root
    assert (tree.count, tree.depth, tree.mode) == (0, 1, 0)


def test_trees_share_the_default_extra():
    a, b = Tree(), Tree()
    assert a.extra is b.extra
    assert Tree(extra={}).extra is not a.extra


def test_discover_and_finish_merge_into_the_callers_dict(tree):
    opened = {}
    tree.discover("a", 1.0, opened)
    tree.finish("a", 2.0, {"k": 1})
    (a,) = tree.root.nodes
    assert (a.name, a.start, a.end) == ("a", 1.0, 2.0)
    assert a.extra is opened and opened == {"k": 1}
    assert (tree.count, tree.depth) == (1, 2)
    assert tree.stk == [tree.root]


def test_merge_overwrites_existing_keys_and_appends_new_ones(tree):
    d = {"x": 1, "y": 2}
    tree.discover("a", 1.0, d)
    tree.finish("a", 2.0, {"y": 20, "z": 30})
    assert list(d.items()) == [("x", 1), ("y", 20), ("z", 30)]


def test_nesting_sets_depth_which_never_shrinks(tree):
    tree.discover("a", 1.0, {})
    tree.discover("b", 2.0, {})
    tree.finish("b", 3.0, {})
    tree.finish("a", 4.0, {})
    assert tree.depth == 3
    tree.discover("a", 5.0, {})
    tree.finish("a", 6.0, {})
    assert tree.depth == 3
    assert names(tree.root.nodes) == ["a", "a"]
    assert names(tree.root.nodes[0].nodes) == ["b"]


@pytest.mark.parametrize("start, end, kept", [
    (1.0, 1.0, False),
    (1.0, 1.0 + 5e-8, False),
    (0.0, 1e-7, True),      # a difference equal to the threshold is kept
    (5.0, 1.0, True),       # far below the start: recorded with end < start
    (1.0, math.nan, True),  # a NaN difference never satisfies the test
])
def test_concise_mode_drops_childless_zero_span(tree, start, end, kept):
    tree.discover("a", start, {})
    tree.finish("a", end, {"k": 1})
    assert len(tree.root.nodes) == int(kept)
    assert tree.count == 1
    assert tree.depth == (2 if kept else 1)
    assert tree.stk == [tree.root]


def test_dropped_node_keeps_its_extra_and_gets_the_marker_name(tree):
    d = {"orig": 1}
    tree.discover("a", 1.0, d)
    held = tree.stk[-1]
    tree.finish("a", 1.0, {"ignored": 1})
    assert held.name == "\t" and held.end == 0.0 and d == {"orig": 1}


def test_zero_span_node_with_children_is_recorded(tree):
    tree.discover("a", 1.0, {})
    tree.discover("b", 1.0, {})
    tree.finish("b", 2.0, {})
    tree.finish("a", 1.0, {})
    (a,) = tree.root.nodes
    assert (a.start, a.end, names(a.nodes)) == (1.0, 1.0, ["b"])


@pytest.mark.parametrize("mode", [1, 2, 7, -1])
def test_other_modes_keep_zero_span_nodes(tree, mode):
    tree.mode = mode
    tree.discover("a", 1.0, {})
    tree.finish("a", 1.0, {})
    tree.discover("b", 1.0, {})
    tree.finish("b", 1.0, {"k": 1})
    assert names(tree.root.nodes) == ["a", "b"]
    assert tree.depth == 2


def _renamed(name):
    n = Node("m", 0, 1)
    n.name = name
    return n


def _left_by_a_drop():
    t = Tree()
    t.discover("z", 1.0, {})
    held = t.stk[-1]
    t.finish("z", 1.0, {})
    return held


def _copied_by_add_child():
    holder = Node("h")
    holder.add_child(Node("\t", 0, 1))
    return holder.nodes[0]


# Every way a record comes to carry the marker name.
MARKED = {
    "constructor": lambda: Node("\t", 0, 1),
    "name property": lambda: _renamed("\t"),
    "decoder": lambda: _varbo.deserialize_node_("n1*[\t,0.0,1.0,0$0#]"),
    "tree decoder": lambda: _varbo.deserialize_tree_(
        "t1^,,0,1,2,1,1e-07,0#%n1*[None,inf,inf,0$0#[\t,0.0,1.0,0$0#]]").root.nodes[0],
    "an earlier drop": _left_by_a_drop,
    "add_child": _copied_by_add_child,
}


@pytest.mark.parametrize("make", MARKED.values(), ids=MARKED.keys())
def test_drop_removes_every_child_with_the_marker_name(tree, make):
    marker = make()
    assert marker.name == "\t"
    tree.root.append(Node("x", 0, 1))
    tree.root.append(marker)
    tree.root.append(Node("y", 0, 1))
    tree.root.append(marker)
    tree.discover("z", 1.0, {})
    tree.finish("z", 1.0, {})
    assert names(tree.root.nodes) == ["x", "y"]


@pytest.mark.parametrize("make", [
    lambda: Node("m", 0, 1),
    lambda: _renamed_back(),
    lambda: _varbo.deserialize_node_("n1*[m,0.0,1.0,0$0#]"),
], ids=["never marked", "marked then renamed", "decoded"])
def test_drop_keeps_children_that_no_longer_carry_the_marker_name(tree, make):
    tree.root.append(make())
    tree.discover("z", 1.0, {})
    tree.finish("z", 1.0, {})
    tree.discover("z", 2.0, {})
    tree.finish("z", 2.0, {})
    assert names(tree.root.nodes) == ["m"]


def _renamed_back():
    n = _renamed("\t")
    n.name = "m"
    return n


@pytest.mark.parametrize("hold", ["python", "twice in the list", "other parent"])
def test_drop_removes_the_dropped_node_however_it_is_held(tree, hold):
    tree.root.append(Node("x", 0, 1))
    tree.discover("z", 1.0, {})
    node = tree.stk[-1]
    if hold == "twice in the list":
        tree.root.nodes = [tree.root.nodes[0], node, node]
    elif hold == "other parent":
        Node("other").append(node)
    if hold != "python":
        del node
    tree.finish("z", 1.0, {})
    assert names(tree.root.nodes) == ["x"]


def test_many_drops_among_kept_siblings_keep_the_kept_ones_in_order(tree):
    for i in range(1000):
        tree.discover(f"k{i}", float(i), {})
        tree.finish(f"k{i}", i + 0.5, {})
        tree.discover("d", float(i), {})
        tree.finish("d", float(i), {})
    assert names(tree.root.nodes) == [f"k{i}" for i in range(1000)]
    assert tree.count == 2000


def test_mismatched_finish_reports_and_changes_nothing(tree, capfd):
    tree.discover("a", 1.0, {})
    with pytest.raises(RuntimeError, match="^" + MISMATCH.replace("!", "!$")):
        tree.finish("b", 2.0, {})
    assert capfd.readouterr().out == "💀 debug info: 2, a, b\n"
    assert names(tree.stk) == ["None", "a"]
    assert tree.stk[-1].end == 0.0


def test_finish_on_an_empty_stack_reports_an_empty_top(tree, capfd):
    tree.finish("None", 1.0, {})
    assert tree.stk == [] and not tree.is_valid()
    assert tree.root.end == 1.0 and tree.depth == 1
    with pytest.raises(RuntimeError, match=MISMATCH):
        tree.finish("None", 2.0, {})
    assert capfd.readouterr().out == "💀 debug info: 0, , None\n"


def test_closed_tree_takes_a_new_root(tree):
    tree.finish("None", 1.0, {})
    tree.discover("x", 2.0, {})
    assert tree.root.name == "x" and names(tree.stk) == ["x"] and tree.is_valid()
    tree.finish("x", 3.0, {})
    assert tree.stk == [] and tree.root.end == 3.0


def test_dropping_the_only_entry_leaves_an_empty_stack(tree):
    tree.finish("None", 1.0, {})
    tree.discover("x", 2.0, {})
    tree.finish("x", 2.0, {})
    assert tree.stk == [] and tree.root.name == "\t" and tree.count == 1


def test_discover_refuses_commas_before_changing_anything(tree):
    with pytest.raises(RuntimeError, match="^name cannot contain comma$"):
        tree.discover("a,b", 1.0, {})
    assert tree.count == 0 and tree.stk == [tree.root] and tree.root.nodes == []


@pytest.mark.parametrize("node, added", [
    (Node("a", 0.0, 1.0), True),
    (None, False),
    (Node("a", 1.0, 1.0), False),
    (Node("a", 2.0, 1.0), False),
    (Node("a", 0.0, math.nan), True),
])
@pytest.mark.parametrize("mode", [0, 2])
def test_add_node(tree, node, added, mode):
    tree.mode = mode
    assert tree.add_node(node) is added
    assert tree.count == int(added) and tree.depth == 1
    assert tree.stk == [tree.root]
    assert len(tree.root.nodes) == int(added)


def test_add_node_without_argument_and_by_keyword(tree):
    assert tree.add_node() is False
    assert tree.add_node(node=Node("k", 0, 1)) is True


def test_add_node_goes_under_the_innermost_open_node(tree):
    tree.discover("a", 1.0, {})
    tree.add_node(Node("leaf", 1.0, 2.0))
    tree.finish("a", 3.0, {})
    assert names(tree.root.nodes[0].nodes) == ["leaf"]


def test_add_node_refuses_an_ancestor_of_the_open_node(tree):
    tree.discover("a", 1.0, {})
    a = tree.stk[-1]
    with pytest.raises(ValueError):
        tree.add_node(tree.root)
    a.end = 5.0
    with pytest.raises(ValueError, match="itself"):
        tree.add_node(a)
    assert a.nodes == [] and tree.count == 1


def test_non_mono_changes_only_the_flag(tree):
    before = repr(tree)
    tree.non_mono()
    assert repr(tree) == before.replace("o=1", "o=0")


@pytest.mark.parametrize("capacity", [0, 1, 5000])
def test_capacity_only_reserves(capacity):
    t = Tree(capacity=capacity)
    for i in range(20):
        t.discover(f"n{i}", float(i), {})
    assert len(t.stk) == 21


def test_negative_capacity():
    with pytest.raises(ValueError, match="^vector too long$"):
        Tree(capacity=-1)


def test_properties_are_writable(tree):
    other = Node("r", 0, 1)
    tree.tid = "id"
    tree.root = other
    tree.mode, tree.count, tree.depth = 3, -5, 2**32 - 1
    d = {"x": 1}
    tree.extra = d
    assert (tree.tid, tree.root, tree.mode, tree.count, tree.depth) == ("id", other, 3, -5, 2**32 - 1)
    assert tree.extra is d
    tree.root = None
    assert tree.get_root() is None and not tree.is_valid()


def test_stk_property_is_a_copy_and_assignment_replaces(tree):
    a = Node("a")
    tree.stk.append(a)
    assert len(tree.stk) == 1
    tree.stk = [tree.root, a]
    tree.discover("b", 1.0, {})
    assert names(a.nodes) == ["b"]


def test_stk_refuses_none_entries(tree):
    with pytest.raises(TypeError):
        tree.stk = [tree.root, None]
    assert tree.stk == [tree.root]


def test_nodes_outlive_their_tree():
    t = Tree()
    t.discover("a", 1.0, {"k": 1})
    t.finish("a", 2.0, {})
    a = t.root.nodes[0]
    del t
    assert (a.name, a.end, a.extra) == ("a", 2.0, {"k": 1})


class Touchy:
    """A key whose hashing re-enters the tree being finished."""

    def __init__(self, tree):
        self.tree = tree
        self.calls = 0

    def __hash__(self):
        self.calls += 1
        if self.calls > 1:  # not while the caller builds its dict
            self.tree.stk = [self.tree.root]
            self.tree.root.nodes = []
        return 1

    def __eq__(self, other):
        return self is other


def test_merge_that_reshapes_the_tree_does_not_crash(tree):
    tree.discover("a", 1.0, {})
    tree.finish("a", 2.0, {Touchy(tree): 1})
    assert tree.stk == [tree.root]


class HashOnce:
    """Hashes once (to enter the caller's dict), then raises."""

    def __init__(self):
        self.calls = 0

    def __hash__(self):
        self.calls += 1
        if self.calls > 1:
            raise KeyError("boom")
        return 1


def test_failing_merge_keeps_the_node_open(tree):
    d = {}
    tree.discover("a", 1.0, d)
    given = {"ok": 1}
    given[HashOnce()] = 2
    with pytest.raises(KeyError, match="boom"):
        tree.finish("a", 2.0, given)
    a = tree.stk[-1]
    assert a.name == "a" and a.end == 2.0 and d == {"ok": 1}
    assert tree.depth == 1


def test_deep_chain_builds_and_frees(run_python):
    proc = run_python("""
        import _varbo
        t = _varbo.Tree()
        for i in range(1_000_000):
            t.discover("n", float(i), {})
        assert t.count == 1_000_000 and len(t.stk) == 1_000_001
        for i in range(500_000):
            t.finish("n", 2e6 + i, {})
        assert t.depth == 1_000_001
        del t
        print("freed")
    """)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.strip() == "freed"

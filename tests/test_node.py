"""Node records: construction, children by reference and by copy, shared defaults."""
import math

import pytest

from _varbo import Node, is_virtual_node_, create_virtual_node_

INF = math.inf
NAN = math.nan


def test_defaults_and_the_shared_default_dict():
    a, b = Node(), Node()
    assert (a.nid, a.name, a.start, a.end, a.nodes) == (0, "", 0.0, 0.0, [])
    assert a.extra is b.extra
    a.extra["seen"] = 1
    try:
        assert Node().extra["seen"] == 1
    finally:
        del a.extra["seen"]


def test_extra_is_the_callers_dict_never_copied():
    d = {"k": 1}
    n = Node("n", 0, 1, d)
    assert n.extra is d
    d["j"] = 2
    assert n.extra == {"k": 1, "j": 2}


@pytest.mark.parametrize("name", [",", ",a", "a,b", "ab,"])
def test_constructor_refuses_commas(name):
    with pytest.raises(RuntimeError, match="^name cannot contain comma$"):
        Node(name)


@pytest.mark.parametrize("name", ["a;b", "a\tb", "a[b]$", "名前", ""])
def test_constructor_accepts_other_punctuation(name):
    assert Node(name).name == name


@pytest.mark.parametrize("start, end, span", [
    (5.0, 2.0, -3.0), (1.0, 3.5, 2.5), (0.0, 0.0, 0.0), (-INF, INF, INF),
])
def test_span_keeps_its_sign(start, end, span):
    assert Node("a", start, end).span() == span


def test_span_of_infinite_values_is_nan():
    assert math.isnan(Node("a", INF, INF).span())


def test_append_attaches_the_same_record_each_time():
    p, c = Node("p"), Node("c")
    p.append(c)
    p.append(c)
    c.start = 9.0
    assert [n.start for n in p.nodes] == [9.0, 9.0]
    assert p.nodes[0] is c and p.nodes[1] is c


def test_add_child_attaches_a_shallow_copy():
    c = Node("c", 1.0, 2.0, {"k": 1})
    c.nid = 7
    grandchild = Node("g")
    c.append(grandchild)
    p = Node("p")
    p.add_child(c)
    copy = p.nodes[0]
    assert copy is not c
    assert (copy.nid, copy.name, copy.start, copy.end) == (0, "c", 1.0, 2.0)
    assert copy.extra is c.extra
    assert copy.nodes[0] is grandchild
    copy.start = 5.0
    copy.append(Node("only-in-copy"))
    assert c.start == 1.0 and len(c.nodes) == 1


def test_add_child_rechecks_the_comma_and_changes_nothing():
    n, m = Node("n"), Node("m")
    n.name = "x,y"
    assert n.name == "x,y"
    with pytest.raises(RuntimeError, match="^name cannot contain comma$"):
        m.add_child(n)
    assert m.nodes == []
    m.append(n)
    assert m.nodes[0].name == "x,y"


def test_nodes_property_is_a_copy_and_assignment_replaces():
    p, c, d = Node("p"), Node("c"), Node("d")
    p.nodes.append(c)
    assert p.nodes == []
    p.nodes = [c, d]
    assert [n.name for n in p.nodes] == ["c", "d"]
    p.nodes = (d,)
    assert [n.name for n in p.nodes] == ["d"]


@pytest.mark.parametrize("action", [
    lambda p: p.append(None),
    lambda p: setattr(p, "nodes", [Node("a"), None]),
    lambda p: p.add_child(None),
])
def test_none_children_are_refused(action):
    p = Node("p")
    p.append(Node("kept"))
    with pytest.raises(TypeError):
        action(p)
    assert [n.name for n in p.nodes] == ["kept"]


def chain(depth):
    top = Node("n0")
    cur = top
    nodes = [top]
    for i in range(1, depth):
        nxt = Node(f"n{i}")
        cur.append(nxt)
        cur = nxt
        nodes.append(nxt)
    return nodes


def attach_ref(parent, child):
    parent.append(child)


def attach_copy(parent, child):
    parent.add_child(child)


def attach_list(parent, child):
    parent.nodes = [Node("x"), child]


# A leaf's copy has no children, so a leaf taking a copy of itself is no cycle
# (see below): copying needs a chain of at least two.
@pytest.mark.parametrize("attach, depth", [
    *[(f, d) for f in (attach_ref, attach_list) for d in (1, 2, 5)],
    (attach_copy, 2), (attach_copy, 5),
])
def test_cycles_are_refused(attach, depth):
    nodes = chain(depth)
    top, bottom = nodes[0], nodes[-1]
    before = [len(n.nodes) for n in nodes]
    with pytest.raises(ValueError, match="descendant|itself"):
        attach(bottom, top)
    assert [len(n.nodes) for n in nodes] == before


def test_a_leaf_may_take_a_copy_of_itself():
    n = Node("n")
    n.add_child(n)
    assert n.nodes[0] is not n and n.nodes[0].name == "n"


def test_shared_subtrees_are_not_cycles():
    shared = Node("shared")
    shared.append(Node("leaf"))
    a, b = Node("a"), Node("b")
    a.append(shared)
    b.append(shared)
    b.append(a)
    assert [n.name for n in b.nodes] == ["shared", "a"]


def test_name_property_with_non_utf8_bytes_is_stored():
    n = Node()
    n.name = "é"
    assert n.name == "é"


@pytest.mark.parametrize("start, end, virtual", [
    (INF, INF, True), (-INF, INF, True), (INF, -INF, True),
    (-INF, -INF, False), (0.0, INF, False), (INF, NAN, False), (NAN, NAN, False),
    (0.0, 0.0, False),
])
def test_virtual_node_test(start, end, virtual):
    assert is_virtual_node_(Node("x", start, end)) is virtual


def test_virtual_node_factory():
    v = create_virtual_node_()
    assert (v.name, v.start, v.end, v.nid, v.nodes, v.extra) == ("None", INF, INF, 0, [], {})
    assert v.extra is not create_virtual_node_().extra
    assert is_virtual_node_(v)
    v.end = 1.0
    assert not is_virtual_node_(v)


def test_a_node_outlives_its_parent():
    p = Node("p")
    p.append(Node("c", 0, 1, {"k": 1}))
    c = p.nodes[0]
    del p
    assert (c.name, c.extra) == ("c", {"k": 1})


def test_deep_chain_is_freed_without_overflow(run_python):
    proc = run_python("""
        import _varbo
        top = _varbo.Node("n")
        cur = top
        for _ in range(1_000_000):
            nxt = _varbo.Node("n")
            cur.append(nxt)
            cur = nxt
        del cur
        del top
        print("freed")
    """)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.strip() == "freed"

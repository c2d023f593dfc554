"""Virtual nodes, the blank-node and default-tree factories, and consolidate."""
import math

import pytest

import _varbo
from _varbo import (Node, Tree, consolidate, create_tmp_node, create_tmp_tree,
                    create_virtual_node_, is_virtual_node_)

INF = math.inf
NAN = math.nan


# ---- the virtual-node test ------------------------------------------------

@pytest.mark.parametrize("start, end, virtual", [
    (INF, INF, True),
    (-INF, INF, True),
    (INF, -INF, True),
    (-INF, -INF, False),
    (0.0, INF, False),
    (INF, 0.0, False),
    (INF, NAN, False),
    (NAN, INF, False),
    (NAN, NAN, False),
    (0.0, 0.0, False),
])
def test_is_virtual_node_decides_by_start_and_end(start, end, virtual):
    assert is_virtual_node_(Node("any", start, end)) is virtual
    assert is_virtual_node_(Node("None", start, end)) is virtual


def test_name_children_and_extra_play_no_part():
    n = Node("x", -INF, INF, {"k": 1})
    n.append(Node("c", 0.0, 1.0))
    assert is_virtual_node_(n)
    assert not is_virtual_node_(Node("None", 1.0, 2.0))


def test_none_is_not_virtual():
    assert is_virtual_node_(None) is False


# ---- factories ------------------------------------------------------------

def test_create_virtual_node():
    n = create_virtual_node_()
    assert (n.name, n.start, n.end, n.nid, n.nodes, n.extra) == ("None", INF, INF, 0, [], {})
    assert is_virtual_node_(n)
    n.end = 5.0
    assert not is_virtual_node_(n)


def test_create_tmp_node():
    n = create_tmp_node()
    assert (n.name, n.start, n.end, n.nid, n.nodes, n.extra) == ("", 0.0, 0.0, 0, [], {})
    assert not is_virtual_node_(n)


def test_create_tmp_tree():
    t = create_tmp_tree()
    assert repr(t) == "(\U0001F333 id=,c=0,x=0,d=1,m=0,o=1)"
    assert t.is_valid()
    assert is_virtual_node_(t.root) and t.root.name == "None"
    root = t.root
    assert len(t.stk) == 1 and t.stk[0] is root
    assert (t.mode, t.count, t.depth, t.extra) == (0, 0, 1, {})


@pytest.mark.parametrize("make, extra_of", [
    (create_virtual_node_, lambda n: n.extra),
    (create_tmp_node, lambda n: n.extra),
    (create_tmp_tree, lambda t: t.extra),
])
def test_every_factory_call_has_its_own_extra(make, extra_of):
    a, b = make(), make()
    assert a is not b
    extra_of(a)["k"] = 1
    assert extra_of(b) == {}
    # ... and none of them is the constructors' shared default dictionary.
    assert extra_of(a) is not Node().extra and extra_of(a) is not Tree().extra


def test_tmp_tree_root_is_its_own():
    a, b = create_tmp_tree(), create_tmp_tree()
    a.discover("x", 1.0, {})
    assert b.root.nodes == [] and b.count == 0


@pytest.mark.parametrize("fn", [create_virtual_node_, create_tmp_node, create_tmp_tree])
def test_factories_take_no_arguments(fn):
    with pytest.raises(TypeError):
        fn(1)


# ---- consolidate ----------------------------------------------------------

def virtual(*children):
    n = create_virtual_node_()
    for c in children:
        n.append(c)
    return n


def interval(n):
    return n.start, n.end


def test_non_virtual_node_is_returned_unchanged():
    n = Node("a", 1.0, 2.0)
    n.append(Node("c", -5.0, 9.0))
    assert consolidate(n) is n
    assert interval(n) == (1.0, 2.0)


def test_virtual_node_without_children_stays_virtual():
    n = create_virtual_node_()
    assert consolidate(n) is n
    assert is_virtual_node_(n)


def test_children_intervals_fold_into_the_same_node():
    root = virtual(Node("a", 2.0, 5.0), Node("b", 1.0, 3.0))
    assert consolidate(root) is root
    assert interval(root) == (1.0, 5.0)


def test_tree_root_is_changed_in_place():
    t = Tree()
    t.discover("a", 3.0, {})
    t.finish("a", 4.0, {})
    t.discover("b", 6.0, {})
    t.finish("b", 8.0, {})
    assert consolidate(t.root) is t.root
    assert interval(t.get_root()) == (3.0, 8.0)


def test_chain_of_single_virtual_children_is_descended():
    lowest = virtual(Node("a", 2.0, 4.0), Node("b", 3.0, 7.0))
    middle = virtual(lowest)
    top = virtual(middle)
    assert consolidate(top) is lowest
    assert interval(lowest) == (2.0, 7.0)
    assert interval(top) == interval(middle) == (INF, INF)


def test_single_child_virtual_by_any_pair_is_descended():
    child = Node("c", -INF, INF)
    root = virtual(child)
    assert consolidate(root) is child
    assert interval(child) == (-INF, INF) and interval(root) == (INF, INF)


def test_single_ordinary_child_is_not_descended():
    child = Node("c", 1.0, 2.0)
    child.append(Node("g", 0.0, 9.0))
    root = virtual(child)
    assert consolidate(root) is root
    assert interval(root) == (1.0, 2.0)
    assert interval(child) == (1.0, 2.0)


def test_virtual_with_several_children_is_not_descended():
    inner = virtual(Node("x", 0.0, 1.0))
    root = virtual(inner, Node("a", 5.0, 6.0))
    assert consolidate(root) is root
    # The first child's infinite values are taken outright, then the second's.
    assert interval(root) == (5.0, 6.0)
    assert interval(inner) == (INF, INF)


@pytest.mark.parametrize("children, expected", [
    ([(4.0, 6.0), (INF, INF)], (4.0, INF)),
    ([(4.0, 6.0), (INF, INF), (7.0, 8.0)], (4.0, 8.0)),
    ([(-INF, 3.0), (2.0, 5.0)], (2.0, 5.0)),          # -inf is infinite too
    ([(1.0, NAN), (2.0, 5.0)], (1.0, NAN)),           # an infinite end takes even NaN ...
    ([(NAN, 5.0), (1.0, 3.0)], (NAN, 5.0)),           # ... and a NaN is never replaced
    ([(1.0, 5.0), (NAN, NAN)], (1.0, 5.0)),           # a NaN child never replaces a value
])
def test_fold_rules(children, expected):
    root = virtual(*(Node("c", s, e) for s, e in children))
    consolidate(root)
    got = interval(root)
    assert all((math.isnan(g) and math.isnan(x)) or g == x for g, x in zip(got, expected)), got


def test_children_name_nid_and_extra_stay():
    a, b = Node("a", 2.0, 5.0), Node("b", 1.0, 3.0)
    root = virtual(a, b)
    root.nid = 7
    extra = root.extra
    consolidate(root)
    assert root.nodes == [a, b] and root.name == "None" and root.nid == 7
    assert root.extra is extra and extra == {}


def test_none_gives_none():
    assert consolidate(None) is None


@pytest.mark.parametrize("fn", [consolidate, is_virtual_node_])
@pytest.mark.parametrize("arg", [1, "None", Tree(), {}])
def test_non_node_arguments_are_refused(fn, arg):
    with pytest.raises(TypeError):
        fn(arg)


@pytest.mark.parametrize("fn", [consolidate, is_virtual_node_])
def test_argument_is_positional_only(fn):
    with pytest.raises(TypeError):
        fn(node=create_virtual_node_())


def test_docstrings():
    assert "check if the node is virtual or not" in is_virtual_node_.__doc__
    assert "\nmerge virtual nodes into one\n" in consolidate.__doc__


DEEP_CHAIN = r"""
import _varbo
inf = float("inf")
top = _varbo.Node("None", inf, inf)
cur = top
for _ in range(1_000_000):
    nxt = _varbo.Node("None", inf, inf)     # the shared default extra keeps memory small
    cur.append(nxt)
    cur = nxt
cur.append(_varbo.Node("leaf", 1.0, 2.0))
assert _varbo.consolidate(top) is cur
assert (cur.start, cur.end) == (1.0, 2.0)
print("ok")
"""


def test_million_deep_virtual_chain_in_a_subprocess(run_python):
    proc = run_python(DEEP_CHAIN)
    assert proc.returncode == 0, (proc.returncode, proc.stderr[-2000:])
    assert proc.stdout.strip() == "ok"

"""Pickling and copying of Node, Tree and ForestStats through their texts."""
import copy
import pickle
import subprocess
import sys
import textwrap

import pytest

import _varbo
from _varbo import ForestStats, Node, Tree

PROTOCOLS = range(pickle.HIGHEST_PROTOCOL + 1)


def sample_tree():
    t = Tree("t", {"host": "h"}, monotonic=False, zin_threshold=0.125)
    t.mode = 1
    t.discover("名前", 1.0, {"pid": 7})
    t.discover("b", 1.5, {})
    t.finish("b", 1.5, {"nested": {"l": [1, (2.5, None)], "s": "it's"}})
    t.finish("名前", 2.0, {})
    return t


@pytest.mark.parametrize("protocol", PROTOCOLS)
def test_tree_round_trip(protocol):
    t = sample_tree()
    back = pickle.loads(pickle.dumps(t, protocol=protocol))
    assert type(back) is Tree and back == t
    assert back.root is not t.root and back.extra is not t.extra
    assert _varbo.serialize_tree_(back) == _varbo.serialize_tree_(t)


@pytest.mark.parametrize("protocol", PROTOCOLS)
def test_node_round_trip_keeps_nid_and_new_dictionaries(protocol):
    n = Node("a", 1.0, 2.0, {"k": [1]})
    n.nid = 7
    n.append(Node("c", 1.25, 1.5, {}))
    back = pickle.loads(pickle.dumps(n, protocol=protocol))
    assert back.nid == 7 and back.nodes[0].name == "c"
    assert _varbo.serialize_node_(back) == _varbo.serialize_node_(n)
    back.extra["k"].append(2)
    assert n.extra == {"k": [1]}


@pytest.mark.parametrize("protocol", PROTOCOLS)
def test_forest_round_trip_keeps_stored_time(protocol):
    f = ForestStats()
    f.init_time_us, f.dio_bytes_w, f.enabled, f.varbo_tpl = 1000, -5, True, "tpl\nü"
    back = pickle.loads(pickle.dumps(f, protocol=protocol))
    assert (back.init_time_us, back.dio_bytes_w, back.enabled, back.varbo_tpl) == (1000, -5, True, "tpl\nü")
    assert _varbo.serialize_forest_(back) == _varbo.serialize_forest_(f)


def test_state_is_the_text():
    t, n, f = sample_tree(), Node("a", 0.0, 1.0), ForestStats()
    assert t.__getstate__() == _varbo.serialize_tree_(t)
    assert n.__getstate__() == _varbo.serialize_node_(n)
    assert f.__getstate__() == _varbo.serialize_forest_(f)


@pytest.mark.parametrize("copier", [copy.copy, copy.deepcopy])
def test_copies_are_independent(copier):
    t = sample_tree()
    c = copier(t)
    assert c == t and c.root is not t.root and c.root.nodes[0] is not t.root.nodes[0]
    c.root.nodes[0].extra["pid"] = 8
    assert t.root.nodes[0].extra["pid"] == 7
    n = copier(t.root.nodes[0])
    assert n.nid == t.root.nodes[0].nid and n.extra is not t.root.nodes[0].extra
    f = ForestStats()
    f.init_time_us = 1
    assert copier(f).init_time_us == 1


def test_copied_tree_has_own_stack_with_fresh_virtual_root():
    t = sample_tree()
    c = copy.copy(t)
    assert len(c.stk) == 1 and c.stk[0] is not c.root and _varbo.is_virtual_node_(c.stk[0])


def test_tree_without_root():
    t = Tree(extra={})
    t.root = None
    state = pickle.dumps(t)
    assert t.__getstate__().endswith("%n1*")
    back = pickle.loads(state)
    assert back.root is None and back == t


def test_node_state_without_element_is_refused():
    n = Node.__new__(Node)
    with pytest.raises(TypeError):
        n.__setstate__("n1*")
    # Protocol 0 writes strings without a length, so the state can be swapped.
    blob = pickle.dumps(Node("a"), protocol=0).replace(b"n1*[a,0.0,0.0,0$0#]", b"n1*")
    with pytest.raises(TypeError):
        pickle.loads(blob)


@pytest.mark.parametrize("cls, state, error", [
    (Node, "n2*[a,0,0,0$0#]", ValueError),
    (Node, "[a", ValueError),
    (Tree, "t1^,,0,0,1,1,1e-07,8#{'k': 1}", IndexError),
    (Tree, "x", ValueError),
    (ForestStats, "f1^1", ValueError),
    (Node, b"n1*", TypeError),
    (Tree, None, TypeError),
])
def test_setstate_errors_reach_the_caller(cls, state, error):
    with pytest.raises(error):
        cls.__new__(cls).__setstate__(state)


def test_getstate_errors_reach_the_caller():
    class Bad:
        def __repr__(self):
            raise LookupError("no display")

    with pytest.raises(LookupError):
        pickle.dumps(Node("a", 0.0, 1.0, {"v": Bad()}))


def test_non_literal_extra_comes_back_empty(capfd):
    back = pickle.loads(pickle.dumps(Node("a", 0.0, 1.0, {"o": object()})))
    assert back.extra == {}
    assert capfd.readouterr().out.startswith("warning: {'o': <object object at ")


# ------------------------------------------------------------- Python subclasses

class NodeChild(Node):
    pass


class TreeChild(Tree):
    pass


class ForestChild(ForestStats):
    pass


def _sample(cls):
    if issubclass(cls, Node):
        n = cls("p", 0.0, 3.0, {"k": [1, 2]})
        n.nid = 9
        n.append(Node("c", 1.0, 2.0))
        return n
    if issubclass(cls, Tree):
        t = cls("t")
        t.discover("a", 1.0, {})
        t.finish("a", 2.0, {"k": 1})
        return t
    f = cls()
    f.dio_bytes_r = 5
    f.varbo_tpl = "tpl"
    return f


@pytest.mark.parametrize("cls, protocol", [
    *[(c, p) for c in (Node, Tree, ForestStats) for p in range(pickle.HIGHEST_PROTOCOL + 1)],
    *[(c, p) for c in (NodeChild, TreeChild, ForestChild) for p in range(2, pickle.HIGHEST_PROTOCOL + 1)],
])
def test_pickling_keeps_class_and_record(cls, protocol):
    obj = _sample(cls)
    back = pickle.loads(pickle.dumps(obj, protocol))
    assert type(back) is cls
    assert back.__getstate__() == obj.__getstate__()


@pytest.mark.parametrize("cls", [NodeChild, TreeChild, ForestChild])
@pytest.mark.parametrize("copier", [copy.copy, copy.deepcopy])
def test_copying_a_subclass_keeps_class_and_record(cls, copier):
    obj = _sample(cls)
    back = copier(obj)
    assert type(back) is cls and back is not obj
    assert back.__getstate__() == obj.__getstate__()


def test_pickling_a_subclass_at_protocols_0_and_1_is_refused_in_a_subprocess():
    # The old protocols rebuild a subclass through the binding library's base
    # class, which once aborted the interpreter; it is now a TypeError.
    code = textwrap.dedent("""
        import pickle, _varbo
        class N(_varbo.Node):
            pass
        for p in (0, 1):
            try:
                pickle.dumps(N("x", 1.0, 2.0), p)
            except TypeError as e:
                print(e)
        base = _varbo.Tree.__mro__[1]
        try:
            base()
        except TypeError as e:
            print(e)
    """)
    proc = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.splitlines() == ["cannot create 'pybind11_object' instances"] * 3

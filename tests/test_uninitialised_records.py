"""Instances that hold no record, __setstate__ on live objects, and None as
the object of a method. Calls that once crashed the interpreter run in a
subprocess."""
import json
import subprocess
import sys

import pytest

from _varbo import ForestStats, Node, Tree

NOT_INITIALISED = "is not initialised: its __init__ or __setstate__ has not run"

# Every member of the three classes, called on an instance that holds no
# record, in a fresh interpreter; each outcome is printed as one JSON line.
UNINITIALISED_CALLS = r'''
import copy, json, pickle
import _varbo
from _varbo import ForestStats, Node, Tree

class SubNode(Node):
    pass

class SubTree(Tree):
    pass

def failed_setstate(cls, state):
    obj = cls.__new__(cls)
    try:
        obj.__setstate__(state)
    except Exception:
        pass
    return obj

makers = {
    "Node.__new__": lambda: Node.__new__(Node),
    "Tree.__new__": lambda: Tree.__new__(Tree),
    "ForestStats.__new__": lambda: ForestStats.__new__(ForestStats),
    "subclass __new__ (Node)": lambda: SubNode.__new__(SubNode),
    "subclass __new__ (Tree)": lambda: SubTree.__new__(SubTree),
    "Node after failed __setstate__": lambda: failed_setstate(Node, "n1*"),
    "Tree after failed __setstate__": lambda: failed_setstate(Tree, "t9^"),
    "ForestStats after failed __setstate__": lambda: failed_setstate(ForestStats, "f1^x"),
}

node_calls = {
    "str": str, "repr": repr, "span": lambda o: o.span(),
    "append": lambda o: o.append(Node("c")), "add_child": lambda o: o.add_child(Node("c")),
    "__getstate__": lambda o: o.__getstate__(), "pickle": pickle.dumps,
    "copy": copy.copy, "deepcopy": copy.deepcopy,
    "as child": lambda o: Node().append(o), "as copied child": lambda o: Node().add_child(o),
    "in nodes": lambda o: setattr(Node(), "nodes", [o]),
    "as tree root": lambda o: setattr(Tree(), "root", o),
    "in stk": lambda o: setattr(Tree(), "stk", [o]),
    "add_node": lambda o: Tree().add_node(o),
    "add_node keyword": lambda o: Tree().add_node(node=o),
    "serialize_node_": _varbo.serialize_node_,
    "is_virtual_node_": _varbo.is_virtual_node_, "consolidate": _varbo.consolidate,
}
for prop in ("nid", "name", "start", "end", "extra", "nodes"):
    node_calls["get " + prop] = lambda o, p=prop: getattr(o, p)
for prop, value in (("nid", 1), ("name", "x"), ("start", 1.0), ("end", 2.0), ("extra", {}),
                    ("nodes", [])):
    node_calls["set " + prop] = lambda o, p=prop, v=value: setattr(o, p, v)

tree_calls = {
    "str": str, "repr": repr, "is_valid": lambda o: o.is_valid(),
    "get_root": lambda o: o.get_root(), "add_node": lambda o: o.add_node(Node("a", 0, 1)),
    "add_node none": lambda o: o.add_node(), "discover": lambda o: o.discover("a", 1.0, {}),
    "finish": lambda o: o.finish("None", 1.0, {}), "eq": lambda o: o == Tree(),
    "eq reflected": lambda o: Tree() == o, "eq self": lambda o: o == o,
    "to_dot_string": lambda o: o.to_dot_string(), "non_mono": lambda o: o.non_mono(),
    "deserialize": lambda o: o.deserialize("t1^,,0,0,1,1,1e-07,0#%n1*"),
    "__getstate__": lambda o: o.__getstate__(), "pickle": pickle.dumps,
    "copy": copy.copy, "serialize_tree_": _varbo.serialize_tree_,
}
for prop in ("extra", "tid", "root", "stk", "mode", "count", "depth"):
    tree_calls["get " + prop] = lambda o, p=prop: getattr(o, p)
for prop, value in (("extra", {}), ("tid", "x"), ("root", None), ("stk", []), ("mode", 1),
                    ("count", 1), ("depth", 1)):
    tree_calls["set " + prop] = lambda o, p=prop, v=value: setattr(o, p, v)

forest_calls = {
    "load_tpl": lambda o: o.load_tpl(""), "__getstate__": lambda o: o.__getstate__(),
    "pickle": pickle.dumps, "copy": copy.copy, "serialize_forest_": _varbo.serialize_forest_,
}
for g in ("dio_bytes_r", "dio_bytes_w", "sio_bytes_r", "sio_bytes_w", "nio_bytes_r", "nio_bytes_w"):
    forest_calls["get_" + g] = lambda o, g=g: getattr(o, "get_" + g)()
for prop, value in (("dio_bytes_r", 1), ("dio_bytes_w", 1), ("sio_bytes_r", 1),
                    ("sio_bytes_w", 1), ("nio_bytes_r", 1), ("nio_bytes_w", 1),
                    ("overhead_us", 1), ("enabled", True), ("attach_timestamp", True),
                    ("varbo_tpl", "x"), ("fast_fail", True), ("init_time_us", 1)):
    forest_calls["get " + prop] = lambda o, p=prop: getattr(o, p)
    forest_calls["set " + prop] = lambda o, p=prop, v=value: setattr(o, p, v)

for maker_name, maker in makers.items():
    probe = maker()
    calls = (node_calls if isinstance(probe, Node) else
             tree_calls if isinstance(probe, Tree) else forest_calls)
    for call_name, call in calls.items():
        obj = maker()
        try:
            call(obj)
            outcome = ["returned", ""]
        except Exception as e:
            outcome = [type(e).__name__, str(e)]
        print(json.dumps([maker_name, call_name, *outcome]), flush=True)
'''


def test_instances_without_a_record_refuse_every_member():
    proc = subprocess.run([sys.executable, "-c", UNINITIALISED_CALLS], capture_output=True,
                          text=True, timeout=300)
    assert proc.returncode == 0, proc.stderr[-3000:]
    outcomes = [json.loads(line) for line in proc.stdout.splitlines()]
    assert len(outcomes) > 150
    wrong = [o for o in outcomes if o[2] != "TypeError" or NOT_INITIALISED not in o[3]]
    assert wrong == []


@pytest.mark.parametrize("cls, state", [
    (Node, "n1*[a,1.0,2.0,7$0#]"),
    (Tree, "t1^t,,0,0,1,1,1e-07,0#%n1*[None,inf,inf,0$0#]"),
    (ForestStats, "f1^5🆃0🆃0🆃0🆃0🆃0🆃0🆃0🆃0🆃0🆃🆃0"),
])
def test_an_object_left_by_a_failed_setstate_can_still_be_initialised(cls, state):
    obj = cls.__new__(cls)
    with pytest.raises((TypeError, ValueError, IndexError)):
        obj.__setstate__(state[:3] + "x")
    obj.__setstate__(state)
    assert obj.__getstate__() == state


@pytest.mark.parametrize("obj, state", [
    (Node("a", 1.0, 2.0), "n1*[b,3.0,4.0,0$0#]"),
    (Tree("t"), "t1^u,,0,0,1,1,1e-07,0#%n1*[None,inf,inf,0$0#]"),
    (ForestStats(), "f1^5🆃0🆃0🆃0🆃0🆃0🆃0🆃0🆃0🆃0🆃🆃0"),
])
@pytest.mark.parametrize("keyword", [False, True])
def test_setstate_refuses_an_object_that_already_holds_a_record(obj, state, keyword):
    before = obj.__getstate__()
    with pytest.raises(TypeError, match="already initialised"):
        if keyword:
            obj.__setstate__(state=state)
        else:
            obj.__setstate__(state)
    assert obj.__getstate__() == before


NONE_AS_OBJECT = r'''
import json
from _varbo import ForestStats, Node, Tree

calls = {
    "Node.span": lambda: Node.span(None), "Node.append": lambda: Node.append(None, Node()),
    "Node.add_child": lambda: Node.add_child(None, Node()), "Node.__str__": lambda: Node.__str__(None),
    "Node.__getstate__": lambda: Node.__getstate__(None),
    "Tree.is_valid": lambda: Tree.is_valid(None), "Tree.non_mono": lambda: Tree.non_mono(None),
    "Tree.get_root": lambda: Tree.get_root(None), "Tree.add_node": lambda: Tree.add_node(None),
    "Tree.discover": lambda: Tree.discover(None, "a", 1.0, {}),
    "Tree.finish": lambda: Tree.finish(None, "a", 1.0, {}),
    "Tree.to_dot_string": lambda: Tree.to_dot_string(None),
    "Tree.deserialize": lambda: Tree.deserialize(None, ""),
    "ForestStats.load_tpl": lambda: ForestStats.load_tpl(None, ""),
    "ForestStats.get_dio_bytes_r": lambda: ForestStats.get_dio_bytes_r(None),
    "ForestStats.get_nio_bytes_w": lambda: ForestStats.get_nio_bytes_w(None),
    "Node.name getter": lambda: Node.__dict__["name"].fget(None),
    "Tree.count setter": lambda: Tree.__dict__["count"].fset(None, 1),
}
for name, call in calls.items():
    try:
        call()
        outcome = "returned"
    except Exception as e:
        outcome = type(e).__name__
    print(json.dumps([name, outcome]), flush=True)
'''


def test_none_as_the_object_of_a_method_is_refused():
    # Methods bound from member functions once ran on a null record.
    proc = subprocess.run([sys.executable, "-c", NONE_AS_OBJECT], capture_output=True,
                          text=True, timeout=120)
    assert proc.returncode == 0, proc.stderr[-3000:]
    outcomes = dict(json.loads(line) for line in proc.stdout.splitlines())
    assert len(outcomes) == 18
    assert {k: v for k, v in outcomes.items() if v != "TypeError"} == {}

"""Every public callable of _varbo, called with hostile arguments one position
at a time. Run as a script in its own interpreter (a crash must show as a
signal, not take the test run with it):

    python hostile_calls.py NAME

prints one JSON line per call: [argument position, hostile value name,
outcome], where the outcome is "ok" or the name of the exception raised.
After every call that returned, the records involved are read back (summary,
texts, DOT, pickling) and any error there is reported as "check:<name>".
"""
import json
import math
import pickle
import sys

import _varbo
from _varbo import ForestStats, Node, Tree


class HostileError(Exception):
    """Raised by the hostile objects' own methods."""


class RaisingRepr:
    def __repr__(self):
        raise HostileError("repr")


class CollidingKey:
    """Equal hashes, and an __eq__ that raises: any merge into a dictionary
    holding another one fails inside the dictionary's own code."""

    def __hash__(self):
        return 7

    def __eq__(self, other):
        raise HostileError("eq")


class RaisingHash:
    def __hash__(self):
        raise HostileError("hash")


class NodeSub(Node):
    pass


class DictSub(dict):
    def __repr__(self):
        raise HostileError("dict repr")


def hostile_values():
    nan, inf = math.nan, math.inf
    return {
        "None": None, "object": object(), "list": [1, 2], "tuple": ("a",), "bytes": b"a\xffb",
        "bytearray": bytearray(b"ab"), "int -1": -1, "int 2**31": 2**31, "int 2**32": 2**32,
        "int 2**63": 2**63, "int -2**63-1": -2**63 - 1, "int 10**400": 10**400, "True": True,
        "float nan": nan, "float -nan": -nan, "float inf": inf, "float -inf": -inf,
        "float max": sys.float_info.max, "float tiny": 5e-324, "float -0.0": -0.0,
        "str lone surrogate": "a\ud800b", "str NUL": "a\x00b", "str empty": "",
        "str delimiters": "[]$#%^*,\U0001F183{}'\"\\\n\t", "str huge": "x" * (4 << 20),
        "str non-BMP": "\U0001F333" * 1000, "dict raising repr": {"k": RaisingRepr()},
        "dict colliding key": {CollidingKey(): 1}, "dict subclass": DictSub(a=1),
        "dict huge key": {"k" * (1 << 20): [1] * 1000}, "dict self-referencing": _self_ref(),
        "Node": Node("n", 0.0, 1.0), "Tree": Tree("t"), "ForestStats": ForestStats(),
        "Node subclass": NodeSub("s", 0.0, 1.0),
        "type Node": Node, "float subclass": type("F", (float,), {})(1.5),
        "int subclass": type("I", (int,), {})(3), "str subclass": type("S", (str,), {})("s"),
    }


def _self_ref():
    d = {}
    d["me"] = d
    return d


def node():
    n = Node("p", 0.0, 2.0, {"k": 1})
    n.append(Node("c", 0.5, 1.0))
    return n


def tree():
    t = Tree("t", {"x": 1})
    t.discover("a", 1.0, {CollidingKey(): 0})
    t.discover("b", 2.0, {})
    return t


TREE_TEXT = "t1^t,,0,1,2,1,1e-07,0#%n1*[None,inf,inf,0$0#[a,1.0,2.5,0$8#{'k': 1}]]"
FOREST_TEXT = "f1^" + "\U0001F183".join(["5", "0", "0", "0", "0", "0", "0", "0", "0", "0", "", "0"])

# name -> (callable, default arguments); a method takes its object first.
CALLABLES = {
    "Node": (Node, ["n", 0.0, 1.0, {}]),
    "Node.span": (Node.span, [node()]),
    "Node.append": (Node.append, [node(), Node("c", 0.0, 1.0)]),
    "Node.add_child": (Node.add_child, [node(), node()]),
    "Node.__str__": (Node.__str__, [node()]),
    "Node.__getstate__": (Node.__getstate__, [node()]),
    "Node.__setstate__": (lambda cls, s: cls.__new__(cls).__setstate__(s), [Node, "n1*[a,1.0,2.0,0$0#]"]),
    "Node properties": (lambda n, name, v: Node.__dict__[name].__set__(n, v), [node(), "name", "x"]),
    "Tree": (Tree, ["t", {}, True, 16, 1e-7]),
    "Tree.is_valid": (Tree.is_valid, [tree()]),
    "Tree.get_root": (Tree.get_root, [tree()]),
    "Tree.add_node": (Tree.add_node, [tree(), Node("c", 0.0, 1.0)]),
    "Tree.discover": (Tree.discover, [tree(), "c", 3.0, {}]),
    "Tree.finish": (Tree.finish, [tree(), "b", 3.0, {CollidingKey(): 1, "k": 2}]),
    "Tree.__repr__": (Tree.__repr__, [tree()]),
    "Tree.__eq__": (Tree.__eq__, [tree(), tree()]),
    "Tree.to_dot_string": (Tree.to_dot_string, [tree(), "box"]),
    "Tree.non_mono": (Tree.non_mono, [tree()]),
    "Tree.deserialize": (Tree.deserialize, [tree(), TREE_TEXT]),
    "Tree.__getstate__": (Tree.__getstate__, [tree()]),
    "Tree.__setstate__": (lambda cls, s: cls.__new__(cls).__setstate__(s), [Tree, TREE_TEXT]),
    "Tree properties": (lambda t, name, v: Tree.__dict__[name].__set__(t, v), [tree(), "tid", "x"]),
    "ForestStats": (ForestStats, []),
    "ForestStats.load_tpl": (ForestStats.load_tpl, [ForestStats(), ""]),
    "ForestStats.getters": (lambda f, name: getattr(ForestStats, name)(f), [ForestStats(), "get_dio_bytes_r"]),
    "ForestStats properties": (lambda f, name, v: ForestStats.__dict__[name].__set__(f, v),
                               [ForestStats(), "dio_bytes_r", 1]),
    "ForestStats.__setstate__": (lambda cls, s: cls.__new__(cls).__setstate__(s), [ForestStats, FOREST_TEXT]),
    "zeph_transform": (_varbo.zeph_transform, ["abc"]),
    "zeph_recover": (_varbo.zeph_recover, ["wjJy"]),
    "create_virtual_node_": (_varbo.create_virtual_node_, []),
    "create_tmp_node": (_varbo.create_tmp_node, []),
    "create_tmp_tree": (_varbo.create_tmp_tree, []),
    "is_virtual_node_": (_varbo.is_virtual_node_, [node()]),
    "consolidate": (_varbo.consolidate, [node()]),
    "time_s": (_varbo.time_s, []),
    "time_ms": (_varbo.time_ms, []),
    "time_us": (_varbo.time_us, []),
    "serialize_node_": (_varbo.serialize_node_, [node()]),
    "serialize_tree_": (_varbo.serialize_tree_, [tree()]),
    "serialize_forest_": (_varbo.serialize_forest_, [ForestStats()]),
    "deserialize_node_": (_varbo.deserialize_node_, ["n1*[a,1.0,2.0,0$0#]"]),
    "deserialize_tree_": (_varbo.deserialize_tree_, [TREE_TEXT]),
    "deserialize_forest_": (_varbo.deserialize_forest_, [FOREST_TEXT]),
    "mod": (_varbo.mod, ["json", "dumps", False]),
    "_exe": (_varbo._exe, ["pass", {}]),
    "uuid": (_varbo.uuid, []),
}

NODE_PROPERTIES = ["nid", "name", "start", "end", "extra", "nodes"]
TREE_PROPERTIES = ["tid", "root", "stk", "extra", "mode", "count", "depth"]
FOREST_PROPERTIES = ["dio_bytes_r", "dio_bytes_w", "sio_bytes_r", "sio_bytes_w", "nio_bytes_r",
                     "nio_bytes_w", "overhead_us", "enabled", "attach_timestamp", "varbo_tpl",
                     "fast_fail", "init_time_us"]
FOREST_GETTERS = ["get_dio_bytes_r", "get_dio_bytes_w", "get_sio_bytes_r", "get_sio_bytes_w",
                  "get_nio_bytes_r", "get_nio_bytes_w"]


def variants(name):
    """(position, value name, arguments) for every call to make."""
    func, defaults = CALLABLES[name]
    yield None, "defaults", list(defaults)
    for value_name, value in hostile_values().items():
        for pos in range(len(defaults)):
            args = fresh_defaults(name)
            if name.endswith(("properties", "getters")) and pos == 1:
                continue  # the member name is varied below
            if name.endswith("__setstate__") and pos == 0:
                continue  # the class is not an argument of the module's
            args[pos] = value
            yield pos, value_name, args
    extra_names = {"Node properties": NODE_PROPERTIES, "Tree properties": TREE_PROPERTIES,
                   "ForestStats properties": FOREST_PROPERTIES,
                   "ForestStats.getters": FOREST_GETTERS}.get(name)
    for prop in extra_names or ():
        for value_name, value in hostile_values().items():
            args = fresh_defaults(name)
            args[1] = prop
            if len(args) > 2:
                args[2] = value
            yield prop, value_name, args


def fresh_defaults(name):
    # Records are rebuilt for every call so that one call's damage cannot
    # hide another's.
    fresh = {"Node.span": [node()], "Node.append": [node(), Node("c", 0.0, 1.0)],
             "Node.add_child": [node(), node()], "Node.__str__": [node()],
             "Node.__getstate__": [node()], "Node properties": [node(), "name", "x"],
             "Tree.is_valid": [tree()], "Tree.get_root": [tree()],
             "Tree.add_node": [tree(), Node("c", 0.0, 1.0)], "Tree.discover": [tree(), "c", 3.0, {}],
             "Tree.finish": [tree(), "b", 3.0, {CollidingKey(): 1, "k": 2}],
             "Tree.__repr__": [tree()], "Tree.__eq__": [tree(), tree()],
             "Tree.to_dot_string": [tree(), "box"], "Tree.non_mono": [tree()],
             "Tree.deserialize": [tree(), TREE_TEXT], "Tree.__getstate__": [tree()],
             "Tree properties": [tree(), "tid", "x"],
             "ForestStats.load_tpl": [ForestStats(), ""],
             "ForestStats.getters": [ForestStats(), "get_dio_bytes_r"],
             "ForestStats properties": [ForestStats(), "dio_bytes_r", 1],
             "is_virtual_node_": [node()], "consolidate": [node()],
             "serialize_node_": [node()], "serialize_tree_": [tree()],
             "serialize_forest_": [ForestStats()], "_exe": ["pass", {}]}
    return fresh.get(name, list(CALLABLES[name][1]))


def read_back(obj):
    """Uses a record the way a caller would after the call."""
    if isinstance(obj, Node):
        str(obj), obj.span(), obj.name, obj.extra, obj.nodes
        text = _varbo.serialize_node_(obj)
        pickle.loads(pickle.dumps(obj))
        _varbo.deserialize_node_(text)
    elif isinstance(obj, Tree):
        repr(obj), obj.is_valid(), obj.stk, obj.get_root()
        obj.to_dot_string()
        text = _varbo.serialize_tree_(obj)
        back = _varbo.deserialize_tree_(text)
        back == obj
        pickle.loads(pickle.dumps(obj))
        if obj.is_valid():
            obj.discover("z", 1.0, {})
            obj.finish("z", 2.0, {})
    elif isinstance(obj, ForestStats):
        [getattr(obj, g)() for g in FOREST_GETTERS]
        pickle.loads(pickle.dumps(obj))


def run(name):
    func = CALLABLES[name][0]
    for pos, value_name, args in variants(name):
        try:
            result = func(*args)
        except BaseException as e:  # noqa: B902 - the outcome is what is recorded
            outcome = type(e).__name__
        else:
            outcome = "ok"
            try:
                for obj in [result, *args]:
                    read_back(obj)
            except BaseException as e:
                outcome = "check:" + type(e).__name__
        print(json.dumps([pos, value_name, outcome]), flush=True)


if __name__ == "__main__":
    sys.setrecursionlimit(10000)
    run(sys.argv[1])

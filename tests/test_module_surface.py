"""The module's public surface: attributes, registration order, docstrings, argument kinds."""
import importlib.metadata

import pytest

import _varbo

MODULE_DOC = ("\n    Varbo (A Interval Tree Library for structural time series data)\n\n"
              "    Varbo is a high performance nary Interval Tree library designed for "
              "structural time series data.\n\n    ")
FOREST_DOC = ("\n    ForestStats\n\n    ForestStats contains many trees for system statistics "
              "collection.\n    It is a map like data structure to store all the structural time "
              "series data and cache data.\n    The mapping relation is defined as:\n        "
              "id => key => interval tree\n\n    ")
TREE_DOC = ("\n    Tree\n\n    In Varbo, tree is a nary interval tree, plus a stack and map. "
            "Different from the traditional BS, AVL, RB Tree or interval tree, tree in Varbo is a "
            "strictly insertion-time-ordered tree from top to bottom and from left to right. The "
            "values could be monotonic or not monotonic, which is marked by a `monotonic` member "
            "variable.\n\n    ")
NODE_DOC = ("\n    Node\n\n    Node is a nary interval tree node with the following member "
            "variables:\n        nid - node id, unique in a tree\n        name - node name\n"
            "        start - start value\n        end - end value\n        extra - a dictionary "
            "of extra information\n        nodes - childen of the current node\n\n    When value "
            "is time itself, the start and end are timestamps. When value is not time, for "
            "instance network traffic, the time stamp can be stored in the extra dictionary.\n    ")
MODE_DOC = ("\n        0 - concise mode. do not record zero-span node [default]\n        1 - verbose "
            "mode. record zero-span node when extra is not empty\n        2 - debug mode. always "
            "record zero span node\n        ")

FUNCTIONS = ["zeph_transform", "zeph_recover", "create_virtual_node_", "create_tmp_node",
             "create_tmp_tree", "is_virtual_node_", "consolidate", "time_s", "time_ms", "time_us",
             "serialize_node_", "serialize_tree_", "serialize_forest_", "deserialize_node_",
             "deserialize_tree_", "deserialize_forest_", "mod", "_exe", "uuid"]

FOREST_MEMBERS = ["__init__", "load_tpl", "get_dio_bytes_r", "get_dio_bytes_w", "get_sio_bytes_r",
                  "get_sio_bytes_w", "get_nio_bytes_r", "get_nio_bytes_w", "dio_bytes_r",
                  "dio_bytes_w", "sio_bytes_r", "sio_bytes_w", "nio_bytes_r", "nio_bytes_w",
                  "overhead_us", "enabled", "attach_timestamp", "varbo_tpl", "fast_fail",
                  "init_time_us", "__getstate__", "__setstate__"]
TREE_MEMBERS = ["__init__", "is_valid", "get_root", "add_node", "discover", "finish", "__repr__",
                "__str__", "__eq__", "__hash__", "to_dot_string", "non_mono", "deserialize",
                "extra", "tid", "root", "stk", "mode", "count", "depth", "__getstate__",
                "__setstate__"]
NODE_MEMBERS = ["__init__", "__str__", "__repr__", "nid", "extra", "start", "end", "nodes", "name",
                "span", "append", "add_child", "__getstate__", "__setstate__"]


def own_members(cls):
    return [k for k in cls.__dict__ if k not in ("__doc__", "__module__", "__dict__",
                                                 "__weakref__") and not k.startswith("_pybind11")]


def test_module_attributes_in_order():
    public = [k for k in vars(_varbo) if k not in ("__name__", "__package__", "__loader__",
                                                   "__spec__", "__file__", "__builtins__")]
    assert public == ["__doc__", "__version__", "__author__", "__date__", "__credits__",
                      "ForestStats", "Tree", "Node", *FUNCTIONS]
    assert _varbo.__doc__ == MODULE_DOC
    assert _varbo.__version__ == importlib.metadata.version("varbo")
    assert _varbo.__date__ == "2021-06-01"
    assert isinstance(_varbo.__author__, str) and _varbo.__author__
    assert isinstance(_varbo.__credits__, str) and _varbo.__credits__


@pytest.mark.parametrize("cls, members, doc", [
    (_varbo.ForestStats, FOREST_MEMBERS, FOREST_DOC),
    (_varbo.Tree, TREE_MEMBERS, TREE_DOC),
    (_varbo.Node, NODE_MEMBERS, NODE_DOC),
])
def test_class_members_in_registration_order(cls, members, doc):
    assert own_members(cls) == members
    assert cls.__doc__ == doc


@pytest.mark.parametrize("obj, doc", [
    (_varbo.Tree.is_valid, "check if it is a valid varbo"),
    (_varbo.Tree.add_node,
     "add a new complete node into the tree, and return true if added or false is not"),
    (_varbo.Tree.non_mono, "mark tree as non-monotonic"),
    (_varbo.Tree.deserialize, "deserialize string to a Tree object itself"),
    (_varbo.Node.append, "append as current node's children by referencing"),
    (_varbo.Node.add_child, "add as current node's children by shallow-copying"),
    (_varbo.is_virtual_node_, "check if the node is virtual or not"),
    (_varbo.consolidate, "\nmerge virtual nodes into one\n"),
    (_varbo.mod, "load python module with a string-type module_name, and optionally get its "
                 "attribute(class/function...), without exception(None will be returned in "
                 "case of exception)"),
    (_varbo._exe, "\nexecute python statement s with locals dictionary l, and return l\n"),
    (_varbo.uuid, "\na fast uuid generator by caching.\n\ncall uuid() for the first time will "
                  "pre-generate 10240 uuids in memory\n\ncall it before the business logic "
                  "starts to run\n"),
])
def test_method_docstrings(obj, doc):
    # The binding layer puts its signature line and a blank line in front.
    signature, body = obj.__doc__.split("\n\n", 1)
    assert signature.startswith(obj.__name__ + "(")
    assert body == doc + "\n"


@pytest.mark.parametrize("prop, doc", [
    ("mode", MODE_DOC),
    ("count", "the total number of the childen not including the virtual root node"),
    ("depth", "the max depth of the nary tree, where virtual root has depth 1"),
])
def test_property_docstrings(prop, doc):
    assert _varbo.Tree.__dict__[prop].__doc__ == doc


@pytest.mark.parametrize("obj", [_varbo.Tree(), _varbo.Node(), _varbo.ForestStats()])
def test_instances_accept_no_new_attributes(obj):
    with pytest.raises(AttributeError):
        obj.something = 1


@pytest.mark.parametrize("attr", ["monotonic", "zin_threshold", "capacity", "tag"])
def test_tree_hides_unexposed_fields(attr):
    with pytest.raises(AttributeError):
        getattr(_varbo.Tree(), attr)


@pytest.mark.parametrize("call", [
    lambda: _varbo.Tree().discover(name="a", value=1.0, extra={}),
    lambda: _varbo.Tree().discover("a", 1.0, extra={}),
    lambda: _varbo.Tree().finish("a", 1.0, extra={}),
    lambda: _varbo.Node().append(child=_varbo.Node()),
    lambda: _varbo.Node().add_child(other=_varbo.Node()),
    lambda: _varbo.Tree().discover("a", 1.0),
    lambda: _varbo.Tree().discover("a", 1.0, {}, 4),
])
def test_positional_only_and_counts(call):
    with pytest.raises(TypeError):
        call()


@pytest.mark.parametrize("call", [
    lambda: _varbo.Tree().discover("a", "1.0", {}),
    lambda: _varbo.Tree().discover("a", 1.0, []),
    lambda: _varbo.Tree().discover(3, 1.0, {}),
    lambda: _varbo.Tree(extra=[]),
    lambda: _varbo.Tree(capacity=1.5),
    lambda: _varbo.Tree(capacity=2**31),
    lambda: _varbo.Node(extra=None),
    lambda: setattr(_varbo.Tree(), "mode", 2**31),
    lambda: setattr(_varbo.Tree(), "count", 1.0),
    lambda: setattr(_varbo.Tree(), "depth", -1),
    lambda: setattr(_varbo.Tree(), "depth", 2**32),
    lambda: setattr(_varbo.Node(), "nid", -1),
    lambda: setattr(_varbo.Node(), "nid", 2**32),
    lambda: setattr(_varbo.Node(), "extra", [("a", 1)]),
    lambda: setattr(_varbo.Tree(), "extra", None),
])
def test_values_that_do_not_convert_raise_type_error(call):
    with pytest.raises(TypeError):
        call()


@pytest.mark.parametrize("name", [b"ab", bytearray(b"ab")])
def test_bytes_names_are_taken_byte_for_byte(name):
    t = _varbo.Tree()
    t.discover(name, 1.0, {})
    assert t.stk[-1].name == "ab"


def test_integers_convert_to_doubles():
    n = _varbo.Node("a", 1, 3)
    assert (n.start, n.end) == (1.0, 3.0) and isinstance(n.start, float)


def test_bool_arguments_follow_truth_value():
    t = _varbo.Tree(monotonic=0)
    assert "o=0" in repr(t)
    assert "o=0" in repr(_varbo.Tree(monotonic=None))

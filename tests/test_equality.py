"""Tree equality by value: scalar fields, the display of extra, the root's text."""
import math

import pytest

import _varbo
from _varbo import Node, Tree


def fed(tid="t", extra=None, **kwargs):
    t = Tree(tid, {} if extra is None else extra, **kwargs)
    t.discover("a", 1.0, {})
    t.discover("b", 1.5, {"x": 1})
    t.finish("b", 1.75, {})
    t.finish("a", 2.0, {"k": 1})
    return t


def test_equal_to_itself_and_to_a_tree_fed_the_same_events():
    t = fed()
    assert t == t and not (t != t)
    assert t == fed() and not (t != fed())


@pytest.mark.parametrize("change", [
    lambda t: setattr(t, "tid", "other"),
    lambda t: setattr(t, "mode", 1),
    lambda t: setattr(t, "count", 9),
    lambda t: setattr(t, "depth", 9),
    lambda t: t.non_mono(),
    lambda t: t.extra.update(k=1),
    lambda t: setattr(t.root.nodes[0], "end", 2.5),
    lambda t: setattr(t.root.nodes[0], "nid", 3),
    lambda t: setattr(t.root.nodes[0].nodes[0], "name", "c"),
    lambda t: t.root.nodes[0].nodes[0].extra.update(y=2),
    lambda t: t.root.nodes[0].append(Node("z", 0.0, 1.0)),
    lambda t: setattr(t, "root", None),
], ids=["tid", "mode", "count", "depth", "monotonic", "extra", "end", "nid", "name", "child extra",
        "child added", "root None"])
def test_any_compared_difference_makes_trees_unequal(change):
    a, b = fed(), fed()
    change(b)
    assert a != b and not (a == b)


def test_tag_is_compared():
    a = _varbo.deserialize_tree_("t1^t,tag1,0,0,1,1,1e-07,0#%n1*")
    b = _varbo.deserialize_tree_("t1^t,tag2,0,0,1,1,1e-07,0#%n1*")
    assert a != b and a == _varbo.deserialize_tree_("t1^t,tag1,0,0,1,1,1e-07,0#%n1*")


def test_zin_threshold_is_compared_as_a_double():
    assert fed(zin_threshold=0.5) != fed()
    assert fed(zin_threshold=0.0) == fed(zin_threshold=-0.0)
    t = fed(zin_threshold=math.nan)
    assert not (t == t) and t != t


def test_extra_key_order_and_number_types_matter():
    assert fed(extra={"a": 1, "b": 2}) != fed(extra={"b": 2, "a": 1})
    assert fed(extra={"a": 1}) != fed(extra={"a": 1.0})
    assert fed(extra={"a": 1}) != fed(extra={"a": True})
    assert fed(extra={"a": [1]}) == fed(extra={"a": [1]})


def test_extra_compared_by_display():
    class Shown:
        def __init__(self, text):
            self.text = text

        def __repr__(self):
            return self.text

    assert fed(extra={"a": Shown("x")}) == fed(extra={"a": Shown("x")})
    assert fed(extra={"a": Shown("x")}) != fed(extra={"a": Shown("y")})


def test_stack_is_not_compared():
    a, b = fed(), fed()
    b.stk = [b.root, b.root.nodes[0], Node("open", 3.0, 0.0)]
    assert a == b


def test_root_identity_is_not_compared():
    a, b = fed(), fed()
    b.root = _varbo.deserialize_node_(_varbo.serialize_node_(a.root))
    assert b.root is not a.root and a == b


def test_both_roots_missing():
    a, b = Tree(extra={}), Tree(extra={})
    a.root = b.root = None
    assert a == b


def test_unhashable():
    assert Tree.__hash__ is None
    with pytest.raises(TypeError):
        hash(Tree())
    with pytest.raises(TypeError):
        {Tree()}


def test_comparison_with_none_is_false_and_with_other_types_refused():
    t = Tree()
    assert (t == None) is False  # noqa: E711 - the comparison itself is under test
    assert (t != None) is True  # noqa: E711
    for other in (5, "t", Node()):
        with pytest.raises(TypeError):
            t == other  # noqa: B015
        with pytest.raises(TypeError):
            t != other  # noqa: B015


def test_display_errors_propagate():
    class Bad:
        def __repr__(self):
            raise ArithmeticError("cannot show")

    a, b = fed(extra={"v": Bad()}), fed()
    with pytest.raises(ArithmeticError, match="cannot show"):
        a == b  # noqa: B015
    c, d = fed(), fed()
    c.root.nodes[0].extra["v"] = Bad()
    with pytest.raises(ArithmeticError, match="cannot show"):
        c == d  # noqa: B015


def test_extra_not_displayed_when_scalars_differ():
    class Bad:
        def __repr__(self):
            raise ArithmeticError("should not be shown")

    assert fed("x", extra={"v": Bad()}) != fed("y", extra={"v": Bad()})


def test_comparison_changes_neither_tree():
    a, b = fed(), fed()
    before = (_varbo.serialize_tree_(a), _varbo.serialize_tree_(b))
    a == b  # noqa: B015
    assert before == (_varbo.serialize_tree_(a), _varbo.serialize_tree_(b))

"""The node, tree and forest texts as the writers produce them."""
import pathlib

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import _varbo
from _varbo import ForestStats, Node, Tree

GOLDEN = pathlib.Path(__file__).parent / "golden"
SEP = "\U0001F183"


# Reference writers built the plain way: every field through str.format and
# str(), recursion only over small test trees. An oracle for the native writers.


def extra_field(d):
    if len(d) == 0:
        return "0#"
    text = str(d)
    return "{}#{}".format(len(text), text)


def node_element(node):
    out = "[" + "{},{},{},{}${}".format(node.name, node.start, node.end, node.nid,
                                       extra_field(node.extra))
    for child in node.nodes:
        out += node_element(child)
    return out + "]"


def node_text(node):
    return "n1*" if node is None else "n1*" + node_element(node)


def tree_text(tree, tag="", monotonic=True, zin_threshold=1e-7):
    """The tree's properties do not expose tag, monotonic and zin_threshold:
    the caller passes what the tree was made with."""
    header = "t1^{},{},{},{},{},{},{},{}".format(tree.tid, tag, tree.mode, tree.count, tree.depth,
                                                 int(monotonic), zin_threshold,
                                                 extra_field(tree.extra))
    return "{}%{}".format(header, node_text(tree.root))


def leaf(name, start, end, nid=0, extra=None):
    n = Node(name, start, end, {} if extra is None else extra)
    n.nid = nid
    return n


# ---------------------------------------------------------------- examples


def test_missing_node_is_prefix_alone():
    assert _varbo.serialize_node_(None) == "n1*"


def test_leaf_text():
    assert _varbo.serialize_node_(leaf("a", 1.0, 2.5, 7)) == "n1*[a,1.0,2.5,7$0#]"


def test_children_follow_fields_in_attachment_order():
    p = leaf("p", 0.0, 9.0, 1)
    p.append(leaf("c", 1.0, 2.0, 2))
    p.append(leaf("d", 3.0, 4.0, 3))
    assert _varbo.serialize_node_(p) == "n1*[p,0.0,9.0,1$0#[c,1.0,2.0,2$0#][d,3.0,4.0,3$0#]]"


def test_tree_after_one_event_pair():
    t = Tree("t")
    t.discover("a", 1.0, {})
    t.finish("a", 2.5, {"k": 1})
    assert _varbo.serialize_tree_(t) == (
        "t1^t,,0,1,2,1,1e-07,0#%n1*[None,inf,inf,0$0#[a,1.0,2.5,0$8#{'k': 1}]]")


def test_fresh_tree():
    assert _varbo.serialize_tree_(Tree(extra={})) == "t1^,,0,0,1,1,1e-07,0#%n1*[None,inf,inf,0$0#]"


def test_fresh_forest_stats():
    f = ForestStats()
    f.init_time_us = 1623456789000000
    assert _varbo.serialize_forest_(f) == f"f1^1623456789000000{SEP}0{SEP}0{SEP}0{SEP}0{SEP}0{SEP}0{SEP}0{SEP}0{SEP}0{SEP}{SEP}0"


def test_forest_fields_in_order():
    f = ForestStats()
    for i, name in enumerate(["init_time_us", "dio_bytes_r", "dio_bytes_w", "sio_bytes_r",
                              "sio_bytes_w", "nio_bytes_r", "nio_bytes_w", "overhead_us"]):
        setattr(f, name, -(i + 1) if i % 2 else 2**63 - 1 - i)
    f.enabled, f.attach_timestamp, f.fast_fail = True, False, True
    f.varbo_tpl = "line 1\nline 2, é\n"
    assert _varbo.serialize_forest_(f).split(SEP) == [
        "f1^9223372036854775807", "-2", "9223372036854775805", "-4", "9223372036854775803",
        "-6", "9223372036854775801", "-8", "1", "0", "line 1\nline 2, é\n", "1"]


def test_tree_scalars_and_non_monotonic():
    t = Tree("id 1", {"x": [1, 2]}, monotonic=False, zin_threshold=0.5)
    t.mode, t.count, t.depth = -3, 2**31 - 1, 2**32 - 1
    assert _varbo.serialize_tree_(t) == (
        "t1^id 1,,-3,2147483647,4294967295,0,0.5,13#{'x': [1, 2]}%n1*[None,inf,inf,0$0#]")


@pytest.mark.parametrize("value, text", [
    (-0.0, "-0.0"), (0.0, "0.0"), (1e16, "1e+16"), (1.5e16, "1.5e+16"), (float("nan"), "nan"),
    (float("-nan"), "nan"), (float("inf"), "inf"), (float("-inf"), "-inf"), (1e-7, "1e-07"),
    (1e-5, "1e-05"), (2.5e-5, "2.5e-05"), (0.0001, "0.0001"), (100.0, "100.0"),
    (1e15, "1000000000000000.0"), (1623456789.123456, "1623456789.123456"),
    (1.2345678901234568e17, "1.2345678901234568e+17"), (5e-324, "5e-324"), (-1.5, "-1.5"),
    (1.7976931348623157e308, "1.7976931348623157e+308"), (0.1, "0.1"), (1 / 3, "0.3333333333333333"),
])
def test_double_forms(value, text):
    assert _varbo.serialize_node_(leaf("a", value, 0.0)) == f"n1*[a,{text},0.0,0$0#]"


def test_nid_is_written_in_full():
    assert _varbo.serialize_node_(leaf("a", 0.0, 0.0, 2**32 - 1)) == "n1*[a,0.0,0.0,4294967295$0#]"


# ---------------------------------------------------------------- extra field


@pytest.mark.parametrize("extra, field", [
    ({}, "0#"),
    ({"k": 1}, "8#{'k': 1}"),
    ({"a": "é"}, "10#{'a': 'é'}"),
    ({"who": "x", "k": 1}, "20#{'who': 'x', 'k': 1}"),
    ({"s": "it's"}, "13#{'s': \"it's\"}"),
    ({"s": "say \"hi\" it's"}, "23#{'s': 'say \"hi\" it\\'s'}"),
    ({"c": "\t\n\r\x00\x7f\\"}, "25#{'c': '\\t\\n\\r\\x00\\x7f\\\\'}"),
    ({"u": "\u2028\x85\ud800😀"}, "26#{'u': '\\u2028\\x85\\ud800😀'}"),
    ({1: True, None: False, 2.5: -0.0}, "33#{1: True, None: False, 2.5: -0.0}"),
    ({"big": 10**30, "neg": -(2**63)}, "69#{'big': 1000000000000000000000000000000, 'neg': -9223372036854775808}"),
    ({"nested": {"a": (1,), "b": [None, b"x"]}}, "42#{'nested': {'a': (1,), 'b': [None, b'x']}}"),
    ({"delims": "[]$#%,^*"}, "22#{'delims': '[]$#%,^*'}"),
])
def test_extra_field(extra, field):
    assert _varbo.serialize_node_(leaf("a", 0.0, 0.0, extra=extra)) == f"n1*[a,0.0,0.0,0${field}]"
    assert field == ("0#" if not extra else f"{len(str(extra))}#{extra}")


def test_extra_run_length_counts_characters_not_bytes():
    extra = {"名前": "データ", "e": "😀"}
    text = _varbo.serialize_node_(leaf("a", 0.0, 0.0, extra=extra))
    display = str(extra)
    assert text == f"n1*[a,0.0,0.0,0${len(display)}#{display}]"
    assert len(display) < len(display.encode())


def test_extra_display_of_dict_subclass_and_custom_values_goes_through_str():
    class Shown(dict):
        def __str__(self):
            return "shown"

        __repr__ = __str__

    class Value:
        def __repr__(self):
            return "<value>"

    n = leaf("a", 0.0, 0.0, extra=Shown(k=1))
    assert _varbo.serialize_node_(n) == "n1*[a,0.0,0.0,0$5#shown]"
    n.extra = {"v": Value()}
    assert _varbo.serialize_node_(n) == "n1*[a,0.0,0.0,0$14#{'v': <value>}]"


def test_self_referencing_extra_prints_like_str():
    d = {"a": 1}
    d["self"] = d
    assert _varbo.serialize_node_(leaf("a", 0.0, 0.0, extra=d)) == f"n1*[a,0.0,0.0,0${len(str(d))}#{d}]"


def test_extra_display_error_propagates():
    class Bad:
        def __repr__(self):
            raise KeyError("no display")

    n = leaf("a", 0.0, 0.0, extra={"v": Bad()})
    with pytest.raises(KeyError, match="no display"):
        _varbo.serialize_node_(n)
    t = Tree(extra={"v": Bad()})
    with pytest.raises(KeyError, match="no display"):
        _varbo.serialize_tree_(t)


def test_huge_int_in_extra_raises_like_str():
    import sys
    n = leaf("a", 0.0, 0.0, extra={"v": 10 ** (sys.get_int_max_str_digits() + 1)})
    with pytest.raises(ValueError, match="Exceeds the limit"):
        _varbo.serialize_node_(n)


# ---------------------------------------------------------------- text fields


def test_text_fields_written_unchanged():
    n = leaf("名前 ü😀", 0.0, 0.0)
    n.name = "a[b]$c,d"  # the property does not refuse delimiters
    assert _varbo.serialize_node_(n) == "n1*[a[b]$c,d,0.0,0.0,0$0#]"
    t = Tree("täg^,x", {})
    assert _varbo.serialize_tree_(t).startswith("t1^täg^,x,,0,")


@pytest.mark.parametrize("bad", [b"\xff", b"ok\xc3", b"\xed\xa0\x80", b"\xc0\xaf"])
def test_text_field_that_is_not_utf8(bad):
    n = leaf("a", 0.0, 0.0)
    n.name = bad
    with pytest.raises(UnicodeDecodeError) as exc:
        _varbo.serialize_node_(n)
    with pytest.raises(UnicodeDecodeError) as expected:
        bad.decode()
    assert str(exc.value) == str(expected.value)


# ---------------------------------------------------------------- arguments


def test_refused_arguments():
    with pytest.raises(TypeError):
        _varbo.serialize_tree_(None)
    with pytest.raises(RuntimeError):
        _varbo.serialize_forest_(None)
    for fn in (_varbo.serialize_node_, _varbo.serialize_tree_, _varbo.serialize_forest_):
        with pytest.raises(TypeError):
            fn(5)


def test_writers_change_nothing():
    t = Tree("t", {"a": 1})
    t.discover("x", 1.0, {"b": 2})
    before = (t.tid, dict(t.extra), t.count, t.depth, t.mode, len(t.stk), t.root.nodes[0].extra)
    _varbo.serialize_tree_(t)
    assert before == (t.tid, dict(t.extra), t.count, t.depth, t.mode, len(t.stk), t.root.nodes[0].extra)


# ---------------------------------------------------------------- golden texts


def golden_node():
    root = leaf("root ü", 1623456789.123456, 1623456790.5, 1, {"pid": 42, "cmd": "run --fast"})
    a = leaf("名前", -0.0, 1e16, 2, {"nested": {"t": (1, 2.5, None), "l": [True, "x'y"]}})
    a.append(leaf("leaf", 1e-7, 2.5e-5, 2147483647, {"e": "😀", "n": -12}))
    root.append(a)
    root.append(leaf("b", float("inf"), float("-inf"), 3))
    root.append(leaf("c", 0.1, 5e-324, 0, {"s": "tab\there\nnewline"}))
    return root


def golden_tree():
    t = Tree("trace-1", {"host": "h1", "cores": 2}, monotonic=False, zin_threshold=0.001)
    t.mode = 1
    t.discover("main", 100.0, {"argv": ["a", "b"]})
    t.discover("load", 100.25, {})
    t.finish("load", 101.125, {"bytes": 4096})
    t.discover("zero", 102.0, {})
    t.finish("zero", 102.0, {})
    t.finish("main", 110.0, {"rc": 0})
    return t


def golden_forest():
    f = ForestStats()
    f.init_time_us = 1623456789000000
    f.dio_bytes_r, f.dio_bytes_w, f.sio_bytes_r = 1, 22, 333
    f.sio_bytes_w, f.nio_bytes_r, f.nio_bytes_w, f.overhead_us = 4444, 55555, -1, 2**63 - 1
    f.enabled, f.attach_timestamp, f.fast_fail = True, True, False
    f.varbo_tpl = "{% for t in trees %}\n  {{ t }} ü\n{% endfor %}\n"
    return f


@pytest.mark.parametrize("name, make, write, read", [
    ("node.txt", golden_node, _varbo.serialize_node_, _varbo.deserialize_node_),
    ("tree.txt", golden_tree, _varbo.serialize_tree_, _varbo.deserialize_tree_),
    ("forest.txt", golden_forest, _varbo.serialize_forest_, _varbo.deserialize_forest_),
])
def test_golden_texts(name, make, write, read):
    expected = (GOLDEN / name).read_text(encoding="utf-8")
    assert write(make()) == expected
    assert write(read(expected)) == expected


def test_golden_texts_agree_with_reference_writer():
    assert (GOLDEN / "node.txt").read_text(encoding="utf-8") == node_text(golden_node())
    assert (GOLDEN / "tree.txt").read_text(encoding="utf-8") == tree_text(
        golden_tree(), monotonic=False, zin_threshold=0.001)


# ---------------------------------------------------------------- differential


names = st.text(st.characters(blacklist_characters=",[]$", blacklist_categories=("Cs",)), max_size=8)
plain = st.one_of(st.none(), st.booleans(), st.integers(), st.floats(),
                  st.text(st.characters(blacklist_categories=("Cs",)), max_size=6))
values = st.recursive(plain, lambda inner: st.one_of(
    st.lists(inner, max_size=3), st.lists(inner, max_size=3).map(tuple),
    st.dictionaries(st.text(max_size=3), inner, max_size=3)), max_leaves=8)
extras = st.dictionaries(st.one_of(st.text(max_size=4), st.integers(), st.booleans(), st.none(), st.floats()),
                         values, max_size=4)


@st.composite
def trees_of_nodes(draw):
    nodes = []
    for _ in range(draw(st.integers(1, 12))):
        n = Node(draw(names), draw(st.floats()), draw(st.floats()), draw(extras))
        n.nid = draw(st.integers(0, 2**32 - 1))
        if nodes:
            nodes[draw(st.integers(0, len(nodes) - 1))].append(n)
        nodes.append(n)
    return nodes[0]


@settings(max_examples=200, deadline=None)
@given(trees_of_nodes())
def test_node_text_matches_reference_writer(node):
    assert _varbo.serialize_node_(node) == node_text(node)


@settings(max_examples=100, deadline=None)
@given(st.text(st.characters(blacklist_characters=",^", blacklist_categories=("Cs",))), extras,
       st.booleans(), st.floats(), trees_of_nodes())
def test_tree_text_matches_reference_writer(tid, extra, monotonic, zin, root):
    t = Tree(tid, extra, monotonic=monotonic, zin_threshold=zin)
    t.root = root
    assert _varbo.serialize_tree_(t) == tree_text(t, monotonic=monotonic, zin_threshold=zin)

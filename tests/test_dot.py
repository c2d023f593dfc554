"""Tree.to_dot_string: the DOT text line by line, escaping, odd trees, and
that Graphviz accepts what it writes."""
import json
import math
import pathlib
import shutil
import subprocess

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import _varbo
from _varbo import Node, Tree

GOLDEN = pathlib.Path(__file__).parent / "golden"

HEADER = ("digraph tree{\n"
          "\tnode [shape=circle margin=0 fontcolor=blue fontsize=9 width=0.5 style=filled]\n"
          "\tedge [fontsize=8]\n\trankdir=LR\n\n")
PLUS = '\t"+" [shape="doublecircle" color="orange" style="filled" fillcolor="green"];'


def record(name, span):
    return f'[shape=record color=green style=filled fillcolor=yellow label="{name} | {span} "]'


def body(tree, **kwargs):
    """The lines between the header and the closing brace."""
    text = tree.to_dot_string(**kwargs)
    assert text.startswith(HEADER) and text.endswith("\n}")
    return text[len(HEADER):-1].splitlines()


def tree_with(*children):
    """A fresh tree whose virtual root holds `children`."""
    t = Tree()
    for child in children:
        t.get_root().append(child)
    return t


def node(name, start=0.0, end=1.0, *children):
    n = Node(name, start, end)
    for c in children:
        n.append(c)
    return n


# ---- exact text -----------------------------------------------------------

def worked_example():
    t = Tree()
    t.discover("io", 0.0, {})
    t.finish("io", 1.0, {})
    t.discover("db", 1.0, {})
    t.discover("sql", 1.0, {})
    t.finish("sql", 2.0, {})
    t.finish("db", 3.0, {})
    return t


def awkward_names():
    a = node('say "hi"', 0.0, 1.0, node("C:\\temp\\", 0.0, 5.0))
    return tree_with(a, node('{a|b} <"p">\\', 1.0, 9.0))


def multi_line_names():
    return tree_with(node("two\nlines", 0.0, 1.0, node("a\\\nb", 0.0, 3.0)),
                     node("tab\there", 0.0, 2.0))


@pytest.mark.parametrize("build, golden", [
    (worked_example, "dot_worked_example.txt"),
    (awkward_names, "dot_awkward_names.txt"),
])
def test_matches_golden_text(build, golden):
    expected = (GOLDEN / golden).read_text(encoding="utf-8")
    assert build().to_dot_string() == expected


def test_fresh_tree_has_only_the_virtual_root():
    assert Tree().to_dot_string() == HEADER + PLUS + "\n}"


def test_node_shape_only_changes_the_header():
    t = worked_example()
    assert t.to_dot_string() == t.to_dot_string("circle") == t.to_dot_string(node_shape="circle")
    boxed = t.to_dot_string(node_shape="box")
    assert boxed == t.to_dot_string().replace("node [shape=circle ", "node [shape=box ", 1)


def test_node_lines_and_edge_groups_in_first_met_order():
    # Pre-order: b's subtree comes before c; group "b" is opened before group "c".
    t = tree_with(node("b", 0, 1, node("x", 0, 1), node("y", 0, 1)),
                  node("c", 0, 1, node("z", 0, 1)),
                  node("a", 0, 1))
    assert body(t) == [
        PLUS,
        '\t"b";',
        '\t"x"' + record("x", "1.000000") + ";",
        '\t"y";', '\t"c";', '\t"z";', '\t"a";',
        '\t"+" -> "b";', '\t"+" -> "c";', '\t"+" -> "a";',
        '\t"b" -> "x";', '\t"b" -> "y";',
        '\t"c" -> "z";',
    ]


def test_edges_of_one_name_come_in_the_order_met():
    # A child sharing its parent's name adds to the parent's group before the
    # parent's later children do.
    t = tree_with(node("a", 0, 1, node("a", 0, 1, node("y", 0, 1)), node("x", 0, 1)))
    assert [line for line in body(t) if "->" in line] == [
        '\t"+" -> "a";', '\t"a" -> "a";', '\t"a" -> "y";', '\t"a" -> "x";']


def test_one_line_per_name_and_all_edges_of_that_name():
    t = tree_with(node("p", 0, 1, node("k", 0, 1)),
                  node("q", 0, 1, node("p", 0, 1, node("m", 0, 1))))
    lines = body(t)
    assert sum(line.startswith('\t"p"') and "->" not in line for line in lines) == 1
    assert '\t"p" -> "k";' in lines and '\t"p" -> "m";' in lines


def test_repeated_children_give_repeated_edges():
    shared = node("c", 0, 1)
    t = tree_with(node("p", 0, 1, node("c", 0, 1), shared, shared))
    assert [line for line in body(t) if line.startswith('\t"p" ->')] == ['\t"p" -> "c";'] * 3


def test_names_beginning_with_none_are_drawn_as_the_virtual_root():
    t = tree_with(node("a", 0, 1, node("Nonesuch", 0, 1, node("leaf", 0, 2))), node("Non", 0, 1))
    lines = body(t)
    assert lines.count(PLUS) == 2          # the root "None" and "Nonesuch"
    assert '\t"Non";' in lines             # shorter than four bytes: an ordinary name
    assert '\t"a" -> "Nonesuch";' in lines
    assert '\t"+" -> "leaf";' in lines


# ---- the longest leaf -----------------------------------------------------

@pytest.mark.parametrize("children, winner, span", [
    # a tie keeps the leaf met first
    ([("a", 0.0, 2.0), ("b", 5.0, 7.0)], "a", "2.000000"),
    # a NaN span never wins
    ([("a", 0.0, math.nan), ("b", 0.0, 0.5)], "b", "0.500000"),
    # an infinite span wins and prints as the platform's text for infinity
    ([("a", 0.0, 9.0), ("b", 0.0, math.inf)], "b", "inf"),
    # negative spans above -2^31 still beat the initial value
    ([("a", 5.0, 2.0)], "a", "-3.000000"),
    # six digits after the decimal point
    ([("a", 0.0, 1234.5678)], "a", "1234.567800"),
])
def test_longest_leaf_record(children, winner, span):
    t = tree_with(*(node(*c) for c in children))
    assert f'\t"{winner}"{record(winner, span)};' in body(t)
    assert sum("shape=record" in line for line in body(t)) == 1


def test_only_inner_nodes_are_not_candidates():
    t = tree_with(node("big", 0.0, 100.0, node("small", 0.0, 1.0)))
    assert f'\t"small"{record("small", "1.000000")};' in body(t)


def test_root_without_winning_leaf_carries_the_initial_span():
    t = Tree()
    root = Node("r", 0.0, 0.0)
    root.append(Node("low", 0.0, -3e9))     # span below -2^31
    t.root = root
    assert body(t)[0] == '\t"r"' + record("r", "-2147483648.000000") + ";"


# ---- names that need escaping ---------------------------------------------

@pytest.mark.parametrize("name, quoted, label", [
    ('a"b', r'"a\"b"', r'a\"b'),
    ("a\\b", r'"a\\b"', r"a\\b"),
    ("ends\\", r'"ends\\"', r"ends\\"),
    ("{x|y}", '"{x|y}"', r"\{x\|y\}"),
    ("<port>", '"<port>"', r"\<port\>"),
    ("two words", '"two words"', "two words"),
    ("ünï 🌳", '"ünï 🌳"', "ünï 🌳"),
    ("cut\0here", '"cut"', "cut"),            # written up to the first NUL
])
def test_escaping(name, quoted, label):
    t = tree_with(node(name, 0.0, 1.0))
    assert body(t)[1] == "\t" + quoted + record(label, "1.000000") + ";"
    assert body(t)[2] == '\t"+" -> ' + quoted + ";"


def test_escaping_applies_to_edge_sources():
    t = tree_with(node('p"', 0, 1, node("c", 0, 1)))
    assert '\t"p\\"" -> "c";' in body(t)


# ---- odd trees ------------------------------------------------------------

def test_root_none_gives_an_empty_graph():
    t = Tree()
    t.root = None
    assert t.to_dot_string() == HEADER + "}"


DEEP_CHAIN = r"""
import _varbo
depth = 1_000_000
top = _varbo.Node("n0", 0.0, 1.0)
cur = top
for i in range(1, depth):
    child = _varbo.Node("n%d" % (i % 7), 0.0, 1.0 + i)
    cur.append(child)
    cur = child
t = _varbo.Tree()
t.root = top
text = t.to_dot_string()
lines = text.splitlines()
assert len(lines) == 5 + 7 + (depth - 1) + 1, len(lines)
assert lines[-2] == '\t"n6" -> "n0";', lines[-2]    # the last group is n6's
assert lines[5].startswith('\t"n0"[shape=record'), lines[5]   # the one leaf is named n0
assert 'label="n0 | %.6f "' % float(depth) in text
print("ok")
"""


def test_million_deep_chain_in_a_subprocess(run_python):
    proc = run_python(DEEP_CHAIN)
    assert proc.returncode == 0, (proc.returncode, proc.stderr[-2000:])
    assert proc.stdout.strip() == "ok"


# ---- Graphviz accepts the output ------------------------------------------

DOT = shutil.which("dot")
needs_graphviz = pytest.mark.skipif(DOT is None, reason="Graphviz 'dot' is not installed")


def graphviz_graph(text):
    """Runs Graphviz's layout on `text`, which must go through without a
    complaint; returns ({node id: attributes}, number of edges)."""
    proc = subprocess.run([DOT, "-Tjson0"], input=text.encode("utf-8"), capture_output=True,
                          timeout=60)
    # Graphviz 14 (sid) says when no installed font has a character's width
    # (a measure of the text, not a complaint about the DOT it read).
    complaints = [line for line in proc.stderr.decode("utf-8", "replace").splitlines()
                  if "no value for width of non-ASCII character" not in line]
    assert proc.returncode == 0 and not complaints, complaints
    graph = json.loads(proc.stdout, strict=False)   # control characters are written raw
    return {o["name"]: o for o in graph.get("objects", [])}, len(graph.get("edges", []))


def assert_same_nodes(objects, names):
    """Graphviz keeps identifiers beginning with "%" for its anonymous objects:
    such a name stays one node but is reported under an internal identifier."""
    expected = {graphviz_id(n) for n in names}
    assert len(objects) == len(expected)
    assert {i for i in expected if not i.startswith("%")} <= set(objects)


def graphviz_id(name):
    """The node identifier Graphviz keeps for a name: inside quotes \\" becomes
    a quote and every other byte, backslashes included, stays as written."""
    if name.startswith("None"):
        return "+"
    return name.replace("\\", "\\\\")


@needs_graphviz
@pytest.mark.parametrize("build", [worked_example, awkward_names, multi_line_names])
def test_graphviz_parses_examples(build):
    t = build()
    text = t.to_dot_string()
    objects, edges = graphviz_graph(text)
    assert_same_nodes(objects, [n.name for n in walk(t.get_root())])
    assert edges == text.count(" -> ")


def walk(root):
    todo = [root]
    while todo:
        n = todo.pop()
        yield n
        todo.extend(n.nodes)


# No line breaks: Graphviz 2.43 drops one that stands alone between a quote
# or an escape and another (a quirk of its reader, which DOT cannot avoid);
# line breaks inside a name are covered by test_graphviz_parses_examples.
awkward_text = st.text(
    alphabet=st.one_of(st.sampled_from('"\\{}|<>[]; =-,\t\r#/*@$%&\'`'),
                       st.characters(blacklist_categories=("Cs",),
                                     blacklist_characters="\0\n")),
    max_size=8)


@st.composite
def awkward_trees(draw):
    names = draw(st.lists(awkward_text, min_size=1, max_size=8))
    t = Tree()
    parents = [t.get_root()]
    for i, name in enumerate(names):
        n = Node("", 0.0, float(draw(st.integers(0, 5))))
        n.name = name                      # the property allows commas too
        draw(st.sampled_from(parents)).append(n)
        parents.append(n)
    return t


@needs_graphviz
@settings(max_examples=40, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(awkward_trees(), st.sampled_from(["circle", "box", "ellipse"]))
def test_graphviz_parses_any_names(t, shape):
    text = t.to_dot_string(node_shape=shape)
    objects, edges = graphviz_graph(text)
    nodes = list(walk(t.get_root()))
    assert_same_nodes(objects, [n.name for n in nodes])
    assert edges == len(nodes) - 1
    records = [o for o in objects.values() if o.get("shape") == "record"]
    assert len(records) <= 1
    for r in records:
        # The label's field text, as Graphviz keeps it after reading the quotes.
        field = r["label"].rsplit(" | ", 1)[0]
        unescaped = ""
        chars = iter(field)
        for c in chars:
            unescaped += next(chars) if c == "\\" else c
        if not r["name"].startswith("%"):
            assert unescaped == r["name"].replace("\\\\", "\\")

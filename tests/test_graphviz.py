"""The DOT text varbo writes to files, and SVG pictures Graphviz draws from
it (what goes wrong with `dot` is reported by the call graph, see
test_views_callgraph.py)."""
import shutil
import subprocess
import xml.etree.ElementTree as ET

import _varbo
from varbo.graphviz import dot_text
from varbo_cli import require_dot


def calls_tree():
    # main calls helper three times and <lambda> once; <lambda> is the longest leaf.
    tree = _varbo.Tree("t")
    tree.discover("m:main", 0.0, {})
    for i in range(3):
        tree.discover("m:helper", 1.0 + i, {})
        tree.finish("m:helper", 1.5 + i, {})
    tree.discover("m:<lambda>", 5.0, {})
    tree.finish("m:<lambda>", 9.0, {})
    tree.finish("m:main", 10.0, {})
    return tree


def edge_lines(text):
    return [line for line in text.splitlines() if " -> " in line]


def test_repeated_edges_are_merged_and_counted():
    tree = calls_tree()
    raw = tree.to_dot_string()
    assert len(edge_lines(raw)) == 5
    text = dot_text(tree)
    assert edge_lines(text) == ['\t"+" -> "m:main";', '\t"m:main" -> "m:helper" [label="3"];',
                                '\t"m:main" -> "m:<lambda>";']
    assert text.startswith("digraph tree{\n") and text.endswith("\n}")


def test_names_that_look_like_edges_stay_node_lines():
    tree = _varbo.Tree()
    tree.add_node(_varbo.Node('a" -> "b', 0.0, 1.0))
    tree.add_node(_varbo.Node('a" -> "b', 1.0, 2.0))
    tree.add_node(_varbo.Node("back\\slash", 2.0, 2.5))
    text = dot_text(tree)
    raw = tree.to_dot_string()
    assert len(text.splitlines()) == len(raw.splitlines()) - 1  # only the repeated edge went
    assert '\t"+" -> "a\\" -> \\"b" [label="2"];' in text


def test_a_tree_without_edges_is_left_as_it_is():
    tree = _varbo.Tree()
    assert dot_text(tree) == tree.to_dot_string()
    assert dot_text(tree, "box") == tree.to_dot_string("box")


def test_the_picture_shows_every_name(tmp_path):
    require_dot()
    dot = tmp_path / "t.dot"
    dot.write_text(dot_text(calls_tree()), encoding="utf-8")
    subprocess.run([shutil.which("dot"), "-Tsvg", "-o", tmp_path / "t.svg", dot], check=True)
    texts = {t.text for t in ET.parse(tmp_path / "t.svg").getroot().iter()
             if t.tag.endswith("text")}
    assert {"m:main", "m:helper", "m:<lambda>", "3", "+"} <= texts
    assert "4.000000" in texts  # the longest leaf's record


def test_repeated_node_lines_are_kept():
    # Every name beginning with "None" is drawn as the "+" root, one line each.
    tree = _varbo.Tree()
    tree.add_node(_varbo.Node("Nonesuch", 0.0, 1.0))
    tree.add_node(_varbo.Node("None2", 1.0, 2.0))
    raw = tree.to_dot_string()
    text = dot_text(tree)
    plus = '\t"+" [shape="doublecircle" color="orange" style="filled" fillcolor="green"];'
    assert raw.splitlines().count(plus) == text.splitlines().count(plus) == 3
    assert sorted(text.splitlines()) == sorted(raw.splitlines())

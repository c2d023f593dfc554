"""Deep trees and Python code that reshapes a tree while it is written or
compared. Each case runs in a subprocess so that a crash shows as a signal."""
import subprocess
import sys
import textwrap

import pytest


def run(code, timeout=600):
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True,
                          timeout=timeout)
    assert done.returncode == 0, (done.returncode, done.stdout[-2000:], done.stderr[-2000:])
    return done.stdout.decode()


def test_million_deep_chain():
    out = run("""
        import copy, pickle, _varbo
        DEPTH = 1_000_000
        t = _varbo.Tree("deep", {})
        for i in range(DEPTH):
            t.discover("n", float(i), {"i": i} if i % 100_000 == 0 else {})
        for i in range(DEPTH):
            t.finish("n", float(DEPTH + i), {})
        assert t.depth == DEPTH + 1
        text = _varbo.serialize_tree_(t)
        assert text.endswith("]" * (DEPTH + 1))
        back = _varbo.deserialize_tree_(text)
        assert back == t
        node = _varbo.deserialize_node_(_varbo.serialize_node_(t.root))
        assert _varbo.serialize_node_(node) == _varbo.serialize_node_(t.root)
        again = pickle.loads(pickle.dumps(t, protocol=pickle.HIGHEST_PROTOCOL))
        assert again == t
        assert pickle.loads(pickle.dumps(t.root, protocol=2)).nodes[0].name == "n"
        assert copy.deepcopy(back) == t
        other = _varbo.Tree()
        other.deserialize(text)
        assert other == t
        del t, back, node, again, other
        print("ok")
    """)
    assert out == "ok\n"


CASES = {
    "child list cleared while its first child is written": """
        p = Node("p", 0.0, 1.0)
        def act():
            p.nodes = []
        p.append(Node("a", 0.0, 1.0, {"v": Act(act)}))
        p.append(Node("b", 0.0, 1.0, {"v": 1}))
        text = _varbo.serialize_node_(p)
        assert text == "n1*[p,0.0,1.0,0$0#[a,0.0,1.0,0$10#{'v': act}]]", text
    """,
    "node being written dropped by its only owner": """
        p = Node("p", 0.0, 1.0)
        def act():
            p.nodes[0].nodes = []
            p.nodes = []
        c = Node("c", 0.0, 1.0, {"v": Act(act)})
        c.append(Node("g", 0.0, 1.0, {"v": Act(lambda: None)}))
        p.append(c)
        del c
        _varbo.serialize_node_(p)
    """,
    "children appended while written": """
        p = Node("p", 0.0, 1.0)
        def act():
            for _ in range(1000):
                p.append(Node("x", 0.0, 1.0))
        p.append(Node("a", 0.0, 1.0, {"v": Act(act)}))
        text = _varbo.serialize_node_(p)
        assert text.count("[x,") == 1000
    """,
    "extra dictionary replaced while displayed": """
        n = Node("n", 0.0, 1.0)
        def act():
            n.extra = {}
            import gc; gc.collect()
        n.extra = {"v": Act(act), "w": list(range(5))}
        _varbo.serialize_node_(n)
    """,
    "tree root and extra replaced while the header is written": """
        t = Tree("t", {})
        t.discover("a", 0.0, {})
        t.finish("a", 1.0, {})
        def act():
            t.root = None
            t.extra = {}
            t.tid = "changed"
        t.extra = {"v": Act(act)}
        assert _varbo.serialize_tree_(t).endswith("%n1*")
    """,
    "both trees reshaped during comparison": """
        a, b = Tree("t", {}), Tree("t", {})
        for t in (a, b):
            t.discover("a", 0.0, {})
            t.finish("a", 1.0, {})
        def act():
            a.root = None
            b.root.nodes = []
            b.extra = {}
        a.extra = {"v": Act(act)}
        b.extra = {"v": Act(act)}
        a == b
        a.root = Node("r", 0.0, 1.0, {"v": Act(lambda: setattr(b, "root", None))})
        a == b
    """,
    "tree reshaped during pickling": """
        import pickle
        t = Tree("t", {})
        t.discover("a", 0.0, {})
        t.discover("b", 0.5, {})
        def act():
            t.root.nodes[0].nodes = []
            t.stk = [t.root]
        t.finish("b", 0.75, {"v": Act(act)})
        t.finish("a", 1.0, {})
        pickle.loads(pickle.dumps(t))
    """,
    "display raises after reshaping": """
        p = Node("p", 0.0, 1.0)
        def act():
            p.nodes = []
            raise RuntimeError("stop")
        p.append(Node("a", 0.0, 1.0, {"v": Act(act)}))
        try:
            _varbo.serialize_node_(p)
        except RuntimeError as e:
            assert str(e) == "stop"
        else:
            raise AssertionError("no error")
    """,
    "writer called again from inside a display": """
        p = Node("p", 0.0, 1.0)
        inner = []
        p.append(Node("a", 0.0, 1.0, {"v": Act(lambda: inner.append(_varbo.serialize_node_(p)))}))
        outer = _varbo.serialize_node_(p)
        # The inner display meets the dictionary that is being displayed, and
        # shows it the way str() does: "{...}".
        assert outer == "n1*[p,0.0,1.0,0$0#[a,0.0,1.0,0$10#{'v': act}]]", outer
        assert inner == ["n1*[p,0.0,1.0,0$0#[a,0.0,1.0,0$5#{...}]]"], inner
    """,
}

PRELUDE = """
import _varbo
from _varbo import Node, Tree

class Act:
    # Runs an action the first time it is displayed.
    def __init__(self, action):
        self.action = action
    def __repr__(self):
        action, self.action = self.action, None
        if action:
            action()
        return "act"
"""


@pytest.mark.parametrize("name", list(CASES))
def test_reshaping_during_a_walk(name):
    run(PRELUDE + textwrap.dedent(CASES[name]) + "\nprint('ok')\n", timeout=120)

"""Hostile input for every public callable, and Python code that reshapes or
releases the very records being worked on (during finish's merge, encoding,
equality and decoding). Everything runs in a fresh interpreter: an exception
or a consistent result is fine, a signal is not."""
import json
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import hostile_calls  # noqa: E402

CALL_ERRORS = {"TypeError", "ValueError", "OverflowError", "IndexError", "RuntimeError",
               "MemoryError", "UnicodeEncodeError", "UnicodeDecodeError", "HostileError"}
# _exe runs the text it is given: whatever that raises reaches the caller.
EXE_ERRORS = {"SyntaxError", "NameError"}
# Reading a record back after an accepted hostile value: the hostile objects'
# own errors, text fields that are not UTF-8, and texts that by design do not
# read back (a name with a delimiter, a nid above 2**31 - 1).
CHECK_ERRORS = {"check:HostileError", "check:UnicodeDecodeError", "check:ValueError",
                "check:IndexError"}


@pytest.mark.parametrize("name", list(hostile_calls.CALLABLES))
def test_hostile_arguments(name):
    proc = subprocess.run([sys.executable, str(HERE / "hostile_calls.py"), name],
                          capture_output=True, text=True, errors="replace", timeout=600)
    assert proc.returncode == 0, (proc.returncode, proc.stderr[-3000:])
    # Diagnostic lines of the module (mismatch reports, decoder warnings) are
    # interleaved on the same stream.
    outcomes = [json.loads(line) for line in proc.stdout.splitlines() if line.startswith("[")]
    assert len(outcomes) == len(list(hostile_calls.variants(name)))
    assert outcomes[0] == [None, "defaults", "ok"]
    allowed = {"ok"} | CALL_ERRORS | CHECK_ERRORS | (EXE_ERRORS if name == "_exe" else set())
    assert [o for o in outcomes if o[2] not in allowed] == []


PRELUDE = """
import gc, pickle, _varbo
from _varbo import Node, Tree

class HostileError(Exception):
    pass

class OnDel:
    # Runs an action when released.
    def __init__(self, action):
        self.action = action
    def __del__(self):
        action, self.action = self.action, None
        if action:
            action()

class Colliding:
    # Equal hashes; __eq__ runs an action, then raises or answers False.
    def __init__(self, action=None, fail=False):
        self.action, self.fail = action, fail
    def __hash__(self):
        return 7
    def __eq__(self, other):
        action, self.action = self.action, None
        if action:
            action()
        if self.fail:
            raise HostileError("eq")
        return False

def read_back(t):
    # A tree must stay usable whatever was done to it.
    repr(t), t.is_valid(), t.stk, t.to_dot_string()
    for n in t.stk:
        str(n), n.nodes
    text = _varbo.serialize_tree_(t)
    assert _varbo.deserialize_tree_(text) == _varbo.deserialize_tree_(text)
    pickle.loads(pickle.dumps(t))
    if t.is_valid():
        t.discover("z", 10.0, {})
        t.finish("z", 11.0, {"k": 1})

def opened(*names):
    t = Tree("t", {})
    for i, name in enumerate(names):
        t.discover(name, float(i), {})
    return t
"""

MERGE_ACTIONS = {
    "finish the same node again": "t.finish('b', 5.0, {})",
    "finish the parent": "t.finish('b', 5.0, {}); t.finish('a', 6.0, {})",
    "empty the stack": "t.stk = []",
    "drop the root": "t.root = None",
    "replace the node's dictionary": "t.stk[-1].extra = {}",
    "replace the node's children": "t.stk[-1].nodes = [Node('x', 0.0, 1.0)] * 3",
    "read a text into the tree": "t.deserialize(_varbo.serialize_tree_(Tree('u', {})))",
    "merge into the same dictionary again": "t.finish('b', 5.0, {Colliding(): 9})",
}


@pytest.mark.parametrize("fail", [False, True], ids=["returns", "raises"])
@pytest.mark.parametrize("action", list(MERGE_ACTIONS))
def test_finish_merge_with_keys_that_reshape_the_tree(run_python, action, fail):
    proc = run_python(PRELUDE + textwrap.dedent(f"""
        t = opened("a")
        t.discover("b", 1.0, {{Colliding(lambda: exec({MERGE_ACTIONS[action]!r}), {fail}): 1}})
        try:
            t.finish("b", 2.0, {{Colliding(): 2, "k": 3}})
        except (HostileError, RuntimeError):
            pass
        read_back(t)
        print("ok")
    """), timeout=120)
    assert proc.returncode == 0, proc.stderr[-3000:]
    assert proc.stdout.endswith("ok\n")


RELEASE_CASES = {
    "finish drops a node that only the stack holds": """
        t = opened("a")
        t.discover("b", 1.0, {"v": OnDel(lambda: setattr(t, "stk", [Node("x", 0.0, 1.0)] * 40))})
        t.stk[-2].nodes = []
        t.finish("b", 1.0, {})
    """,
    "finish records a node that only the stack holds": """
        t = opened("a")
        t.discover("b", 1.0, {"v": OnDel(lambda: setattr(t, "stk", []))})
        t.stk[-2].nodes = []
        t.finish("b", 2.0, {})
        assert t.stk == []
    """,
    "finish merges into a node that only the stack holds": """
        t = opened("a")
        t.discover("b", 1.0, {"v": OnDel(lambda: setattr(t, "stk", [t.root]))})
        t.stk[-2].nodes = []
        t.finish("b", 2.0, {"k": 1})
    """,
    "dropped siblings reshape their parent when released": """
        t = opened("a")
        a = t.stk[-1]
        a.append(Node("\\t", 0.0, 0.0, {"v": OnDel(lambda: setattr(a, "nodes", [Node("k", 0.0, 1.0)] * 5))}))
        t.discover("b", 1.0, {"v": OnDel(lambda: a.append(Node("j", 0.0, 1.0)))})
        t.finish("b", 1.0, {})
    """,
    "discover after the stack emptied releases the old root": """
        t = Tree("t", {})
        t.root.extra["v"] = OnDel(lambda: setattr(t, "stk", [Node("x", 0.0, 1.0)] * 3))
        t.finish("None", 1.0, {})
        t.discover("b", 1.0, {})
    """,
    "add_node after the stack emptied releases the old root": """
        t = Tree("t", {})
        t.root.extra["v"] = OnDel(lambda: (setattr(t, "root", None), setattr(t, "stk", [])))
        t.finish("None", 1.0, {})
        assert t.add_node(Node("q", 0.0, 1.0))
    """,
    "children replaced while the old ones reshape the parent": """
        t = opened("a")
        p = t.stk[-1]
        p.append(Node("c", 0.0, 1.0, {"v": OnDel(lambda: setattr(p, "nodes", [Node("w", 0.0, 1.0)] * 3))}))
        p.nodes = [Node("n", 0.0, 1.0)]
        p.append(Node("d", 0.0, 1.0, {"v": OnDel(lambda: p.append(Node("w", 0.0, 1.0)))}))
        p.nodes = []
    """,
    "stack replaced while the old entries reshape the tree": """
        t = opened("a", "b")
        t.stk[-1].extra["v"] = OnDel(lambda: setattr(t, "stk", [t.root]))
        t.root.nodes = []
        t.stk = [Node("n", 0.0, 1.0)]
    """,
    "reading a text releases a root that reshapes the tree": """
        t = opened()
        t.stk = []
        t.root.extra["v"] = OnDel(lambda: (setattr(t, "root", Node("x", 0.0, 1.0)), setattr(t, "stk", [])))
        t.extra = {"w": OnDel(lambda: t.deserialize(_varbo.serialize_tree_(Tree("inner", {}))))}
        t.deserialize(_varbo.serialize_tree_(Tree("u", {})))
    """,
    "a display reads a text into the tree being written": """
        class Rewrite:
            def __repr__(self):
                t.deserialize(_varbo.serialize_tree_(Tree("u", {})))
                t.root = None
                gc.collect()
                return "r"
        t = opened("a")
        t.finish("a", 1.0, {"v": Rewrite()})
        _varbo.serialize_tree_(t)
        pickle.dumps(t)
    """,
    "a display reads a text into the trees being compared": """
        class Rewrite:
            def __repr__(self):
                a.deserialize(_varbo.serialize_tree_(Tree("u", {})))
                b.root = Node("n", 0.0, 1.0, {"r": Rewrite()})
                return "r"
        a, b = opened("a"), opened("a")
        a.finish("a", 1.0, {"v": Rewrite()})
        b.finish("a", 1.0, {"v": Rewrite()})
        a == b
        b == a
    """,
    "unpickling into an object whose old state is released": """
        n = Node.__new__(Node)
        n.__setstate__("n1*[a,1.0,2.0,0$8#{'k': 1}]")
        try:
            n.__setstate__("n1*[b,1.0,2.0,0$0#]")
        except TypeError:
            pass
        assert n.name == "a"
    """,
}


@pytest.mark.parametrize("name", list(RELEASE_CASES))
def test_released_records_run_code_that_reshapes_the_tree(run_python, name):
    body = textwrap.dedent(RELEASE_CASES[name])
    proc = run_python(PRELUDE + body + textwrap.dedent("""
        gc.collect()
        for obj in list(globals().values()):
            if isinstance(obj, Tree):
                read_back(obj)
        print("ok")
    """), timeout=120)
    assert proc.returncode == 0, proc.stderr[-3000:]
    assert proc.stdout.endswith("ok\n")

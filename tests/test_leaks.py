"""Leak checks: every operation repeated thousands of times, on its success
and on its error paths, must leave the reference counts of the dictionaries,
names and other objects it touched, the interpreter's allocated blocks and
the process's resident memory where they were."""
import gc
import os
import pickle
import sys

import pytest

import _varbo
from _varbo import ForestStats, Node, Tree

REPEAT = 4000
SANITIZED = os.environ.get("VARBO_SANITIZED") == "1"


def rss_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def fresh(text):
    # A str object of its own (not interned, not a shared constant), so its
    # reference count is this test's alone.
    return "".join([text, "_"])[:-1] + ""


def refcounts(objects):
    return [sys.getrefcount(o) for o in objects]


def repeat(op, count=REPEAT):
    for _ in range(count):
        op()


def settle():
    """Frees what is only garbage, and empties the interpreter's attribute-lookup
    cache, which keeps a reference to recently looked-up names (so a name's
    count could otherwise differ by one for reasons of the cache alone)."""
    gc.collect()
    # 3.13 added the call that clears every internal cache, the type cache
    # included; 3.14 deprecates the old one.
    if sys.version_info >= (3, 13):
        sys._clear_internal_caches()
    else:
        sys._clear_type_cache()


def assert_no_growth(op, watched=()):
    """Warm up, then run `op` twice as many times again: references, blocks
    and memory must not grow with the number of runs."""
    repeat(op, REPEAT // 4)
    settle()
    refs = refcounts(watched)
    blocks, rss = sys.getallocatedblocks(), rss_bytes()
    repeat(op)
    settle()
    assert refcounts(watched) == refs
    # A leak of one block per run would show REPEAT blocks; caches and free
    # lists of the interpreter move by a few dozen at most.
    assert sys.getallocatedblocks() - blocks < REPEAT // 20
    if not SANITIZED:  # the sanitizer's quarantine keeps freed memory resident
        assert rss_bytes() - rss < 2 << 20


def small_tree(extra, name, merged):
    t = Tree(name, extra)
    t.discover(name, 1.0, extra)
    t.discover("b", 1.5, {})
    t.finish("b", 1.5, {})  # dropped
    t.finish(name, 2.0, merged)
    t.add_node(Node(name, 3.0, 4.0, extra))
    return t


def expect(error, op):
    def run():
        try:
            op()
        except error:
            return
        raise AssertionError("no error")
    return run


@pytest.fixture
def parts():
    extra = {"k": [1, 2], fresh("key"): fresh("value")}
    merged = {fresh("m"): 3.5}
    name = fresh("name")
    return extra, merged, name


def test_building(parts):
    extra, merged, name = parts

    def op():
        small_tree(extra, name, merged)
        n = Node(name, 0.0, 1.0, extra)
        n.append(Node(name, 0.2, 0.4, extra))
        m = Node("m", 0.0, 2.0)
        m.add_child(n)
        m.nodes = [n, n]
        m.nodes
        _varbo.consolidate(_varbo.create_virtual_node_())
        _varbo.create_tmp_tree().stk
    assert_no_growth(op, [extra, merged, name, *extra.values(), *merged])


def test_building_error_paths(parts):
    extra, merged, name = parts
    t = Tree(name, extra)
    t.discover(name, 1.0, extra)
    cyclic = Node(name)

    def op():
        expect(RuntimeError, lambda: Node("a,b", 0.0, 1.0, extra))()
        expect(RuntimeError, lambda: t.discover("a,b", 1.0, extra))()
        expect(RuntimeError, lambda: t.finish("other", 1.0, merged))()
        expect(ValueError, lambda: Tree(name, extra, True, -1))()
        expect(TypeError, lambda: t.discover(name, "x", extra))()
        expect(TypeError, lambda: Node.__new__(Node).span())()
        expect(ValueError, lambda: cyclic.append(cyclic))()
        expect(TypeError, lambda: cyclic.append(None))()
    assert_no_growth(op, [extra, merged, name, t])


def test_finish_merge_that_raises(parts):
    extra, merged, name = parts

    class Colliding:
        def __hash__(self):
            return 7

        def __eq__(self, other):
            raise KeyError("no")

    bad = {**merged, Colliding(): 1}

    def op():
        t = Tree(name, extra)
        t.discover(name, 1.0, {Colliding(): 0})
        expect(KeyError, lambda: t.finish(name, 2.0, bad))()
    assert_no_growth(op, [extra, name, bad, *bad, *bad.values()])


def test_summaries_and_dot(parts):
    extra, merged, name = parts
    t = small_tree(extra, name, merged)
    n = t.root.nodes[0]

    def op():
        repr(t), str(t), repr(n), str(n), n.span()
        t.to_dot_string(), t.to_dot_string("box")
    assert_no_growth(op, [t, n, extra, name])


def test_encoding_decoding_and_equality(parts):
    extra, merged, name = parts
    t = small_tree(extra, name, merged)
    f = ForestStats()
    f.varbo_tpl = name
    tree_text = _varbo.serialize_tree_(t)
    node_text = _varbo.serialize_node_(t.root)
    forest_text = _varbo.serialize_forest_(f)
    other = _varbo.deserialize_tree_(tree_text)

    def op():
        _varbo.serialize_tree_(t), _varbo.serialize_node_(t.root), _varbo.serialize_forest_(f)
        _varbo.deserialize_tree_(tree_text), _varbo.deserialize_node_(node_text)
        _varbo.deserialize_forest_(forest_text)
        other.deserialize(tree_text)
        assert t == other
    assert_no_growth(op, [t, f, tree_text, node_text, forest_text, other, extra, name])


def test_decoding_error_paths():
    texts = ["n2*[a,1,2,3$0#]", "", "n1*[a,x,2,3$0#]", "n1*[a,1,2,99999999999$0#]",
             "t1^a,b", "t1^,,0,0,1,1,1e-07,9#{'a': 1}", "t1^,,0,0,1,1,1e-07,0#x",
             "f1^1\U0001F1832", "f1^x", "t1^,,0,0,1,1,1e-07,-1#%n1*", "n1*[a,1,2,3$5#{1: ]"]
    tree = Tree("kept", {})

    def op():
        for text in texts:
            for decode in (_varbo.deserialize_node_, _varbo.deserialize_tree_,
                           _varbo.deserialize_forest_, tree.deserialize):
                try:
                    decode(text)
                except (ValueError, IndexError):
                    pass
    # The unreadable extra text prints one warning line per decoding.
    assert_no_growth(op, [tree, *texts])


def test_decoding_extras_through_the_interpreter():
    # Texts that the native literal reader leaves to ast.literal_eval.
    text = "n1*[a,1.0,2.0,0$22#{'a': 0o17, 'b': 1e5j}]"
    assert _varbo.deserialize_node_(text).extra == {"a": 15, "b": 1e5j}
    assert_no_growth(lambda: _varbo.deserialize_node_(text), [text])


@pytest.mark.parametrize("protocol", [0, 2, pickle.HIGHEST_PROTOCOL])
def test_pickling(parts, protocol):
    extra, merged, name = parts
    t = small_tree(extra, name, merged)
    f = ForestStats()
    n = t.root.nodes[0]

    def op():
        for obj in (t, f, n):
            pickle.loads(pickle.dumps(obj, protocol))
    assert_no_growth(op, [t, f, n, extra, name])


def test_uuid_and_clocks():
    def op():
        _varbo.uuid(), _varbo.time_s(), _varbo.time_ms(), _varbo.time_us()
    assert_no_growth(op)


def test_mod_and_exe():
    module_name, attr, missing = fresh("json"), fresh("dumps"), fresh("no_such_module_here")
    import json
    local = {}
    source = "x = [1, 2, 3]\ny = len(x)"

    def op():
        assert _varbo.mod(module_name, attr) is json.dumps
        assert _varbo.mod(missing, verbose=False) is None
        assert _varbo.mod(module_name, missing, False) is None
        assert _varbo._exe(source, local) is local
        expect(ZeroDivisionError, lambda: _varbo._exe("1/0", local))()
        expect(SyntaxError, lambda: _varbo._exe("(", local))()
    assert_no_growth(op, [module_name, attr, missing, json, json.dumps, local, source])


def test_zeph():
    text = fresh("naïve ☃ 🌳 " * 20)
    scrambled = _varbo.zeph_transform(text)

    def op():
        assert _varbo.zeph_recover(_varbo.zeph_transform(text)) == text
        _varbo.zeph_transform(text.encode())
        expect(UnicodeDecodeError, lambda: _varbo.zeph_recover(_varbo.zeph_transform(b"\xff\xfe")))()
        _varbo.zeph_recover("abcde")
    assert_no_growth(op, [text, scrambled])


def test_forest_stats_template(tmp_path):
    path = tmp_path / "tpl.txt"
    path.write_bytes(b"line\n" * 100)
    p = str(path)

    def op():
        f = ForestStats()
        f.load_tpl(p)
        f.load_tpl(p + "missing")
        f.varbo_tpl = p
        f.varbo_tpl
    assert_no_growth(op, [p])

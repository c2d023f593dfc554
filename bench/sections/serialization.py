"""Serialization: texts and pickling of a 200,000-node tree, half the nodes with a 1-entry extra."""
import pickle

import _varbo

import pure_text
import pure_tree
from common import best_of, ratio, report

NODES = 200_000
BASE = 1623456789.123456  # timestamps with microseconds, as a collector records them


def drive(discover, finish, nodes=NODES):
    """discover/finish pairs nested 1..8 deep over 64 names; every other node
    carries {'k': i}, the rest an empty dictionary."""
    names = [f"name{i:02d}" for i in range(64)]
    value = BASE
    done = 0
    i = 0
    while done < nodes:
        opened = []
        for level in range(i % 8 + 1):
            if done >= nodes:
                break
            value += 0.000123
            discover(names[(i + level) % 64], value, {"k": done} if done % 2 == 0 else {})
            opened.append(names[(i + level) % 64])
            done += 1
        for name in reversed(opened):
            value += 0.000123
            finish(name, value, {})
        i += 1


def run():
    native = _varbo.Tree("bench")
    drive(native.discover, native.finish)
    pure = pure_tree.PureTree("bench")
    drive(pure.discover, pure.finish)

    text = _varbo.serialize_tree_(native)
    # The baseline must do the same work: the same text, read back equal.
    assert pure_text.serialize_tree(pure) == text
    assert _varbo.deserialize_tree_(text) == native
    assert pure_text.serialize_tree(pure_text.deserialize_tree(text)) == text
    blob = pickle.dumps(pure, protocol=5)
    native_blob = pickle.dumps(native, protocol=5)
    print(f"  tree text: {len(text):,} characters; pure-Python pickle: {len(blob):,} bytes")

    ser = report("serialize_tree_, per node", best_of(lambda: _varbo.serialize_tree_(native)), NODES)
    de = report("deserialize_tree_, per node", best_of(lambda: _varbo.deserialize_tree_(text)), NODES)
    nd = report("pickle.dumps(Tree), per node", best_of(lambda: pickle.dumps(native, protocol=5)), NODES)
    nl = report("pickle.loads(Tree), per node", best_of(lambda: pickle.loads(native_blob)), NODES)
    pd = report("pickle.dumps(pure tree, 5), per node", best_of(lambda: pickle.dumps(pure, protocol=5)), NODES)
    pl = report("pickle.loads(pure tree, 5), per node", best_of(lambda: pickle.loads(blob)), NODES)
    ts = report("pure-Python text writer, per node", best_of(lambda: pure_text.serialize_tree(pure), 3), NODES)
    td = report("pure-Python text reader, per node", best_of(lambda: pure_text.deserialize_tree(text), 1), NODES)
    eq = report("Tree == Tree (equal), per node", best_of(lambda: native == native), NODES)

    ratio("serialize_tree_ / pickle.dumps(pure)", ser, pd, "<= 1.0")
    ratio("deserialize_tree_ / pickle.loads(pure)", de, pl, "<= 1.0")
    ratio("pure text writer / serialize_tree_", ts, ser, ">= 10")
    ratio("pure text reader / deserialize_tree_", td, de, ">= 10")
    ratio("pickle.dumps(Tree) / pickle.dumps(pure)", nd, pd)
    ratio("pickle.loads(Tree) / pickle.loads(pure)", nl, pl)
    ratio("Tree == Tree / serialize_tree_", eq, ser)

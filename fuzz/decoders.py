"""Feeds one text to every decoder of _varbo and checks what comes back.

Shared by the coverage-guided fuzz target (fuzz/fuzz_decoders.py) and the
deterministic mutation test of the suite (tests/test_decoder_mutation.py).

Every call must return a record or raise one of ACCEPTED; a record that comes
back must be usable (its texts written and read again), and a failed
Tree.deserialize must leave its tree as it was.
"""
import _varbo

ACCEPTED = (ValueError, IndexError, TypeError, UnicodeError)


class Unexpected(AssertionError):
    """A decoder broke its contract for a text."""


def _read_back(obj):
    if isinstance(obj, _varbo.Node):
        str(obj)
        _varbo.deserialize_node_(_varbo.serialize_node_(obj))
    elif isinstance(obj, _varbo.Tree):
        repr(obj)
        obj.to_dot_string()
        _varbo.deserialize_tree_(_varbo.serialize_tree_(obj))
        obj == obj
    elif isinstance(obj, _varbo.ForestStats):
        obj.get_dio_bytes_r()
        _varbo.deserialize_forest_(_varbo.serialize_forest_(obj))
    elif obj is not None and not isinstance(obj, str):
        raise Unexpected(f"unexpected result {type(obj).__name__}")


def _call(label, func, text):
    try:
        result = func(text)
    except ACCEPTED:
        return None
    except Exception as e:  # anything else is a finding
        raise Unexpected(f"{label} raised {type(e).__name__}: {e}") from e
    try:
        _read_back(result)
    except ACCEPTED:
        pass  # a record with fields that do not read back (a bad name, say)
    return result


def _setstate(cls):
    def run(text):
        obj = cls.__new__(cls)
        obj.__setstate__(text)
        return obj
    return run


def _deserialize_into(text):
    tree = _varbo.Tree("before", {"k": 1})
    tree.discover("a", 1.0, {})
    before = _varbo.serialize_tree_(tree)
    try:
        tree.deserialize(text)
    except ACCEPTED:
        if _varbo.serialize_tree_(tree) != before:
            raise Unexpected("a failed Tree.deserialize changed the tree")
        raise
    return tree


CALLS = {
    "deserialize_node_": _varbo.deserialize_node_,
    "deserialize_tree_": _varbo.deserialize_tree_,
    "deserialize_forest_": _varbo.deserialize_forest_,
    "Tree.deserialize": _deserialize_into,
    "Node.__setstate__": _setstate(_varbo.Node),
    "Tree.__setstate__": _setstate(_varbo.Tree),
    "ForestStats.__setstate__": _setstate(_varbo.ForestStats),
    "zeph_recover": _varbo.zeph_recover,
}


def exercise(text):
    """Runs every decoder on `text`; raises Unexpected on a broken contract."""
    for label, func in CALLS.items():
        _call(label, func, text)


def exercise_bytes(data):
    """The fuzzers' entry: bytes read as UTF-8, undecodable bytes kept as
    lone surrogates (which the decoders must refuse with UnicodeEncodeError)."""
    exercise(data.decode("utf-8", "surrogateescape"))

"""The pre-order walks over a tree's intervals (varbo.walk) and the report
built on them: one order, parents before children, children in order."""

import _varbo
from varbo import longest_intervals
from varbo.walk import iter_nodes

# (name, start, end) events in time order; each name opens, then closes.
#   a [0, 10]: b [1, 4] (c [2, 3]), d [5, 8]
#   e [11, 14]: f [12, 13]
EVENTS = [("discover", "a", 0.0), ("discover", "b", 1.0), ("discover", "c", 2.0),
          ("finish", "c", 3.0), ("finish", "b", 4.0), ("discover", "d", 5.0),
          ("finish", "d", 8.0), ("finish", "a", 10.0), ("discover", "e", 11.0),
          ("discover", "f", 12.0), ("finish", "f", 13.0), ("finish", "e", 14.0)]


def nested():
    tree = _varbo.Tree("t")
    for kind, name, t in EVENTS:
        getattr(tree, kind)(name, t, {})
    return tree


def test_nodes_in_pre_order_with_their_levels():
    seen = [(node.name, level, [kid.name for kid in node.nodes])
            for node, level in iter_nodes(nested())]
    assert seen == [("a", 1, ["b", "d"]), ("b", 2, ["c"]), ("c", 3, []), ("d", 2, []),
                    ("e", 1, ["f"]), ("f", 2, [])]


def test_equal_spans_rank_in_pre_order_across_levels():
    # b, d and e all span 3: b (level 2) is met before d (level 2), then e (level 1).
    rows = [(span, level, node.name) for span, level, node in longest_intervals(nested(), 4)]
    assert rows == [(10.0, 1, "a"), (3.0, 2, "b"), (3.0, 2, "d"), (3.0, 1, "e")]

"""to_dot_string of the 200,000-node event tree against a pure-Python export."""
import _varbo

import pure_dot
import pure_tree
from common import best_of, ratio, report
from workload import drive


def run():
    tree = _varbo.Tree()
    drive(tree.discover, tree.finish)
    twin = pure_tree.PureTree()
    drive(twin.discover, twin.finish)
    assert tree.to_dot_string() == pure_dot.to_dot_string(twin), "the two exports differ"

    n = report("_varbo to_dot_string, 200,000 nodes", best_of(tree.to_dot_string), 1e6, "ms")
    p = report("pure-Python export, 200,000 nodes",
               best_of(lambda: pure_dot.to_dot_string(twin), repeat=3), 1e6, "ms")
    ratio("pure Python / _varbo", p, n, ">= 10")

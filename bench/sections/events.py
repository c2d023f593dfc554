"""discover/finish: 200,000 pairs, depth cycling 1..8, 64 names."""
import _varbo

import pure_tree
from common import best_of, floor_module, ratio, report
from workload import PAIRS, drive


def run():
    sink = floor_module().Sink()

    def floor():
        drive(sink.noop, sink.noop)

    def native():
        t = _varbo.Tree()
        drive(t.discover, t.finish)
        return t

    def pure():
        t = pure_tree.PureTree()
        drive(t.discover, t.finish)
        return t

    f = report("pybind11 no-op floor, per pair", best_of(floor), PAIRS)
    n = report("_varbo.Tree, per pair", best_of(native), PAIRS)
    p = report("pure-Python tree, per pair", best_of(pure), PAIRS)
    ratio("_varbo / floor", n, f, "<= 1.3")
    ratio("pure Python / _varbo", p, n)

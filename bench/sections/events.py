"""discover/finish: 200,000 pairs, depth cycling 1..8, 64 names."""
import _varbo

import pure_tree
from common import compare, floor_module, ratio, report
from workload import PAIRS, drive


def run():
    floor = floor_module()
    sink = floor.Sink()

    def pybind11_noop():
        drive(sink.noop, sink.noop)

    def raw_noop():
        drive(floor.raw_noop, floor.raw_noop)

    def raw_keep():
        floor.raw_release()
        drive(floor.raw_keep, floor.raw_noop)

    def native():
        t = _varbo.Tree()
        drive(t.discover, t.finish)
        return t

    def pure():
        t = pure_tree.PureTree()
        drive(t.discover, t.finish)
        return t

    best = compare({"floor": pybind11_noop, "raw": raw_noop, "keep": raw_keep,
                    "native": native, "pure": pure})
    floor.raw_release()
    f = report("pybind11 no-op floor (str, float, dict), per pair", best["floor"], PAIRS)
    r = report("raw METH_FASTCALL no-op floor, per pair", best["raw"], PAIRS)
    k = report("raw no-op that keeps each dict alive, per pair", best["keep"], PAIRS)
    n = report("_varbo.Tree, per pair", best["native"], PAIRS)
    p = report("pure-Python tree, per pair", best["pure"], PAIRS)
    ratio("_varbo / pybind11 floor", n, f, "<= 0.75")
    ratio("_varbo / raw floor", n, r)
    ratio("_varbo without keeping dicts / pybind11 floor", n - (k - r), f)
    ratio("pure Python / _varbo", p, n)

"""Dropping zero-span intervals among many siblings: N kept and N dropped children of one parent.

Each dropped interval is removed from its parent's children at finish. The
time per sibling must stay flat as N grows (linear growth of the total); the
baseline, measured in the same run, builds 2N kept siblings and drops none.
"""
from common import best_of

import _varbo

SIZES = (10_000, 40_000, 160_000)


def build(n, drop):
    t = _varbo.Tree("drops", {})
    discover, finish, shared = t.discover, t.finish, {}
    discover("parent", 0.0, shared)
    for i in range(n):
        v = float(i)
        discover("kept", v, shared)
        finish("kept", v + 0.5, shared)
        discover("dropped", v, shared)
        finish("dropped", v if drop else v + 0.5, shared)
    finish("parent", float(n), shared)
    return t


def run():
    first = None
    for n in SIZES:
        t = build(n, True)
        assert len(t.root.nodes[0].nodes) == n and t.count == 2 * n + 1
        del t
        drops = best_of(lambda: build(n, True), repeat=3)
        kept = best_of(lambda: build(n, False), repeat=3)
        per = drops / (2 * n) * 1e9
        first = first or per
        print(f"  {f'{n} kept + {n} dropped siblings':<46} {drops:10.3f} s  {per:8.1f} ns/sibling"
              f"   vs {SIZES[0]}: {per / first:5.2f}x   vs no drops: {drops / kept:5.2f}x")

"""Resident-set growth of a 1,000,000-node flat tree sharing one empty dict."""
import gc

import _varbo


def rss_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * 4096


def run():
    n = 1_000_000
    shared = {}
    gc.collect()
    before = rss_bytes()
    t = _varbo.Tree()
    discover, finish = t.discover, t.finish
    for i in range(n):
        discover("leaf", float(i), shared)
        finish("leaf", i + 0.5, shared)
    after = rss_bytes()
    assert t.count == n and len(t.root.nodes) == n
    print(f"  {'RSS growth per node':<46} {(after - before) / n:10.1f} bytes  (target <= 150)")
    del t

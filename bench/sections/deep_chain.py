"""A 10,000,000-deep chain built with discover: build, summaries, DOT, encode, decode, equality, pickle, free.

Every walk over the chain is iterative, so depth must cost about what
breadth costs: each phase is also timed on a flat tree of as many nodes (all
children of the root), measured in the same run, and the ratio deep/flat is
printed. Takes about a minute and 5 GB of memory.
"""
import gc
import pickle
import resource
import time

import _varbo

N = 10_000_000


def rss_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * 4096


def timed(fn):
    gc.collect()
    gc.disable()
    try:
        t0 = time.perf_counter()
        result = fn()
        return result, time.perf_counter() - t0
    finally:
        gc.enable()


def build_deep():
    t = _varbo.Tree("deep", {})
    discover, finish, shared = t.discover, t.finish, {}
    for i in range(N):
        discover("n", float(i), shared)
    for i in range(N):
        finish("n", float(N + i), shared)
    return t


def build_flat():
    t = _varbo.Tree("flat", {})
    discover, finish, shared = t.discover, t.finish, {}
    for i in range(N):
        discover("n", float(i), shared)
        finish("n", float(N + i), shared)
    return t


def phases(build):
    """Seconds of each phase, in order, for the tree that `build` makes."""
    out = {}
    rss0 = rss_bytes()
    t, out["build (discover + finish)"] = timed(build)
    out["resident memory of the tree"] = rss_bytes() - rss0
    _, out["summaries"] = timed(lambda: (repr(t), str(t.root), str(t.root.nodes[0])))
    _, out["DOT"] = timed(t.to_dot_string)
    text, out["encode (serialize_tree_)"] = timed(lambda: _varbo.serialize_tree_(t))
    back, out["decode (deserialize_tree_)"] = timed(lambda: _varbo.deserialize_tree_(text))
    equal, out["equality (==)"] = timed(lambda: back == t)
    assert equal
    del back
    data, out["pickle.dumps"] = timed(lambda: pickle.dumps(t, pickle.HIGHEST_PROTOCOL))
    again, out["pickle.loads"] = timed(lambda: pickle.loads(data))
    del data, text
    assert again.count == t.count == N
    holder = [t, again]
    del t, again
    _, out["free (last reference dropped)"] = timed(holder.clear)
    return out


def run():
    # A first pass over the deep chain grows the heap (its memory figure is
    # taken there, on a fresh heap); the timed passes then run on the same
    # warm heap, baseline first, so that page faults favour neither.
    first = phases(build_deep)
    gc.collect()
    flat = phases(build_flat)
    gc.collect()
    deep = phases(build_deep)
    for label, seconds in deep.items():
        if label.startswith("resident"):
            print(f"  {'deep: ' + label:<46} {first[label] / N:10.1f} bytes/node")
            continue
        print(f"  {'deep: ' + label:<46} {seconds:10.2f} s  {seconds / N * 1e9:8.1f} ns/node"
              f"   deep/flat {seconds / flat[label]:6.2f}x")
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
    print(f"  {'peak resident memory of the process':<46} {peak / 2**30:10.2f} GiB")

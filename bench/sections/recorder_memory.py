"""The recorder's memory per call, and the tree text writer against orjson."""
import os
import subprocess
import sys
import tempfile
import textwrap
import time

from common import ratio

PER_CALL = textwrap.dedent("""
    import gc, sys
    from varbo import Tracer

    def rss():
        with open("/proc/self/statm") as f:
            return int(f.read().split()[1]) * 4096

    def leaf(i):
        return i

    def work(n):
        for i in range(n):
            leaf(i)

    n = int(sys.argv[1])
    work(1000)
    gc.collect()
    tracer = Tracer(mode=1, max_memory=8 << 30)
    before = rss()
    tracer.start()
    work(n)
    tracer.stop()
    print((rss() - before) / n)
""")

WRITER = textwrap.dedent("""
    import os, sys, time
    import orjson
    from varbo import Tracer

    def leaf(i):
        return i

    def mid(i):
        return leaf(i) + leaf(i)

    n = int(sys.argv[1])
    out = sys.argv[2]
    tracer = Tracer(mode=1)
    tracer.start()
    for i in range(n):
        mid(i)
    tracer.stop()
    best = float("inf")
    for _ in range(3):
        t0 = time.perf_counter()
        [path] = tracer.save(out)
        best = min(best, time.perf_counter() - t0)
    size = os.path.getsize(path)
    # The same intervals as nested lists: [name, start, end, extra, children].
    node = lambda name, s, e, kids: [name, s, e, {}, kids]
    data = [node("__main__:mid", 1000.0 + i * 1e-6, 1000.0 + i * 1e-6 + 5e-7,
                 [node("__main__:leaf", 1000.0 + i * 1e-6 + 1e-7, 1000.0 + i * 1e-6 + 2e-7, []),
                  node("__main__:leaf", 1000.0 + i * 1e-6 + 3e-7, 1000.0 + i * 1e-6 + 4e-7, [])])
            for i in range(n)]
    best_json = float("inf")
    for _ in range(3):
        t0 = time.perf_counter()
        blob = orjson.dumps(data)
        best_json = min(best_json, time.perf_counter() - t0)
    print(size / best, len(blob) / best_json, size, len(blob))
""")


def python(source, *args):
    done = subprocess.run([sys.executable, "-c", source, *map(str, args)], capture_output=True,
                          text=True, check=True)
    return [float(v) for v in done.stdout.split()]


def run():
    calls = 10_000_000
    [per_call] = python(PER_CALL, calls)
    print(f"  {'resident memory per recorded call (10 M calls)':<58} {per_call:9.1f} bytes"
          "  (target <= 32)")
    try:
        import orjson  # noqa: F401
    except ImportError:
        print("  (orjson is not installed: no writer comparison; pip install orjson)")
        return
    with tempfile.TemporaryDirectory() as tmp:
        ours, theirs, size, json_size = python(WRITER, 1_000_000, tmp)
    print(f"  {'tree text writer, 3 M intervals, to a file':<58} {ours / 1e6:9.0f} MB/s"
          f"  ({size / 1e6:.0f} MB)")
    print(f"  {'orjson.dumps of the same as nested lists, in memory':<58} {theirs / 1e6:9.0f} MB/s"
          f"  ({json_size / 1e6:.0f} MB)")
    ratio("writer / orjson (bytes per second)", ours, theirs, ">= 1.0")

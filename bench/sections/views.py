"""Reports from CallTrees: the flame graph page (size, load in headless Chromium), folded stacks of a 50,000-deep recursion, the call graph's layout.

Figures are printed with baselines measured in the same run: a small page's
load, a flat tree of as many paths, a one-node graph. `docs/flame.png`, the
README's picture, is redrawn from the bundled example workload."""
import functools
import io
import os
import pathlib
import random
import sys
import tempfile
import time

from varbo.reports.calltree import CallTree
from varbo.reports.profile import build_profile
from varbo.views.callgraph import write_callgraph
from varbo.views.folded import write_folded_merged
from varbo.views.html import write_html

from common import best_of, ratio, report

HERE = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(HERE.parent / "tests"))
from cdp import Browser  # noqa: E402  (the tests' standard-library Chromium driver)


def synthetic(paths, calls_total, functions=3000, seed=1):
    """A CallTree of `paths` distinct paths and `calls_total` calls, in
    pre-order: a random walk that goes one level deeper or returns a few
    levels (about 40 deep, now and then much deeper), with heavy-tailed self
    times."""
    rng = random.Random(seed)
    parent, func, own, stack = [], [], [], []
    for i in range(paths):
        back = rng.expovariate(1 / (1.2 if len(stack) < 40 else 3.0))  # drifts to ~40 deep
        del stack[max(0, len(stack) - int(back)):]
        parent.append(stack[-1] if stack else -1)
        func.append(rng.randrange(functions))
        own.append(rng.paretovariate(1.2))
        stack.append(i)
    per = calls_total // paths
    calls = [per] * paths
    calls[0] += calls_total - per * paths
    total = list(own)
    for i in range(paths - 1, 0, -1):
        if parent[i] >= 0:
            total[parent[i]] += total[i]
    names = [f"pkg.mod{k % 97}:Class{k % 13}.method_{k}" for k in range(functions)]
    return CallTree("MainThread", names, parent, func, calls, total, own, unit="us",
                    process="synthetic (pid 1)")


def flat(paths):
    return CallTree("MainThread", ["f"], [-1] * paths, [0] * paths, [1] * paths,
                    [1.0] * paths, unit="us")


def deep(paths):
    return CallTree("MainThread", ["deep:rec"], list(range(-1, paths - 1)), [0] * paths,
                    [1] * paths, [float(paths - i) for i in range(paths)], unit="us")


def page_load(browser, path, repeat=3):
    best = float("inf")
    for _ in range(repeat):
        t0 = time.perf_counter()
        browser.open(path)
        browser.js("window.varboView.visibleFrames().length")
        best = min(best, time.perf_counter() - t0)
    assert not browser.errors(), browser.errors()
    return best


def run():
    tmp = tempfile.TemporaryDirectory()
    out = pathlib.Path(tmp.name)
    big = synthetic(100_000, 16_000_000)
    huge = synthetic(400_000, 16_000_000, seed=2)
    small = synthetic(100, 10_000)
    print(f"  synthetic run: {len(big):,} distinct paths, {sum(big.calls):,} calls")
    report("write_html, 100,000 paths", best_of(lambda: write_html([big], out / "big.html"), 3), 1e6, "ms")
    report("write_html, 400,000 paths (folded to 100,000)",
                    best_of(lambda: write_html([huge], out / "huge.html"), 3), 1e6, "ms")
    write_html([small], out / "small.html")
    print(f"  {'page size, 100,000 paths':<46} {(out / 'big.html').stat().st_size / 1e6:10.1f} MB")
    print(f"  {'page size, 400,000 paths folded':<46} {(out / 'huge.html').stat().st_size / 1e6:10.1f} MB")
    with Browser(width=1400, height=1000, timeout=300) as browser:
        s = report("load + first draw, 100 paths", page_load(browser, out / "small.html"), 1e6, "ms")
        b = report("load + first draw, 100,000 paths (16M calls)", page_load(browser, out / "big.html"), 1e6, "ms")
        h = report("load + first draw, 400,000 paths folded", page_load(browser, out / "huge.html"), 1e6, "ms")
        ratio("100,000 paths / 100 paths, page load", b, s)
        ratio("400,000 folded / 100 paths, page load", h, s)
        t0 = time.perf_counter()
        for _ in range(10):
            browser.js("document.getElementById('search').value = 'method_1';"
                       "document.getElementById('search').dispatchEvent(new Event('input'));"
                       "document.getElementById('search').value = '';"
                       "document.getElementById('search').dispatchEvent(new Event('input'))")
        report("search + clear (two redraws), 100,000 paths", (time.perf_counter() - t0) / 10, 1e6, "ms")
        print(f"  {'frames drawn at 1400 px, 100,000 paths':<46} "
              f"{browser.js('window.varboView.visibleFrames().length'):10d}")
        screenshot(browser, out)
    folded_section(out)
    callgraph_section(out)
    tmp.cleanup()


def folded_section(out):
    sink = io.StringIO()
    summary = write_folded_merged([deep(50_000)], sink)
    size = len(sink.getvalue().encode())
    print(f"  {'folded, 50,000-deep recursion: lines':<46} {summary.lines:10d}")
    print(f"  {'folded, 50,000-deep recursion: size':<46} {size / 1e6:10.2f} MB")
    d = best_of(lambda: write_folded_merged([deep(50_000)], io.StringIO()), 3)
    f = best_of(lambda: write_folded_merged([flat(50_000)], io.StringIO()), 3)
    report("write_folded_merged, 50,000-deep", d, 1e6, "ms")
    report("write_folded_merged, 50,000 flat paths", f, 1e6, "ms")
    ratio("deep / flat", d, f)


def callgraph_section(out):
    profile = build_profile([synthetic(100_000, 1_000_000)])
    one = build_profile([flat(1)])
    g = best_of(lambda: write_callgraph(profile, out / "g.dot", out / "g.svg"), 3)
    o = best_of(lambda: write_callgraph(one, out / "o.dot", out / "o.svg"), 3)
    report(f"call graph of {len(profile.functions):,} functions (dot included)", g, 1e6, "ms")
    report("call graph of one function (dot's start-up)", o, 1e6, "ms")
    ratio("3,000 functions / one function", g, o)


def screenshot(browser, out):
    # The page `python -m varbo trace` writes for the example, as a user first sees it.
    import subprocess
    done = subprocess.run([sys.executable, "-m", "varbo", "trace", "--no-svg", "-o",
                           str(out / "example")], capture_output=True, text=True, check=False)
    assert done.returncode == 0, done.stderr
    browser.page("Emulation.setDeviceMetricsOverride", width=1400, height=900,
                 deviceScaleFactor=1, mobile=False)
    browser.open(out / "example" / "index.html")
    target = HERE.parent / "docs" / "flame.png"
    browser.screenshot(target, full=False)
    print(f"  {'README picture':<46} {os.path.relpath(target, HERE.parent)}")

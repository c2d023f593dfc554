"""A forked child's time and calls are its own: the calls it inherits open
are entered at the fork, so their time before it stays the parent's, and
they are not calls it made, so a profile merged over every process counts
each of them once (in the parent, as cProfile there does)."""
import json
import pstats
import re

import pytest

from varbo.reports.summaries import read_summary
from varbo_cli import varbo, write

PARENT_ALONE = 1.0  # seconds the parent runs before it forks
CHILD_SPIN = 0.1    # seconds a forked child (not a pool worker) runs at least
SLACK = 0.05        # clock rounding and the writing of the figures

# Forks from three calls down; "thread" forks from a thread, "nested" has
# the child fork again, "pool" starts a fork pool instead. The parent writes
# the time from just before its fork to the end of its children.
PROGRAM = f"""\
    import multiprocessing, os, sys, threading, time

    def spin(seconds):
        end = time.perf_counter() + seconds
        while time.perf_counter() < end:
            pass

    def square(x):
        spin(0.01)
        return x * x

    def grandchild_work():
        spin({CHILD_SPIN})

    def child_work(mode):
        spin({CHILD_SPIN})
        if mode == "nested":
            pid = os.fork()
            if pid == 0:
                grandchild_work()
                os._exit(0)
            os.waitpid(pid, 0)

    def forks(mode):
        if mode == "pool":
            pool = multiprocessing.get_context("fork").Pool(2)
            pool.map(square, range(8), chunksize=1)
            pool.close()
            pool.join()
            return
        pid = os.fork()
        if pid == 0:
            child_work(mode)
            os._exit(0)
        os.waitpid(pid, 0)

    def level3(mode):
        forks(mode)

    def level2(mode):
        level3(mode)

    def level1(mode):
        spin({PARENT_ALONE})
        began = time.perf_counter()
        level2(mode)
        with open("window", "w") as f:
            f.write(repr(time.perf_counter() - began))

    def main(mode):
        if mode == "thread":
            t = threading.Thread(target=level1, args=(mode,))
            t.start()
            t.join()
        else:
            level1(mode)

    main(sys.argv[1])
"""

CHAIN = ["level1", "level2", "level3", "forks"]


def stats_of(prof):
    """cProfile's figures by function name, of the program's functions only
    (keyed by their file, or by their module when a tree text is all there
    is): name -> (primitive calls, calls, self time, cumulative time)."""
    return {name: figures[:4] for (path, _, name), figures in pstats.Stats(str(prof)).stats.items()
            if path.endswith("prog.py") or path == "__main__"}


def total_self(prof):
    return sum(figures[2] for figures in pstats.Stats(str(prof)).stats.values())


# mode, the program's functions every child inherits open (cumulative time
# in the child: at least its own work), the calls they had in the parent,
# the least life of a child, the processes besides the parent.
CASES = [
    ("deep", ["<module>", "main", *CHAIN], CHILD_SPIN, 1),
    ("thread", CHAIN, CHILD_SPIN, 1),
    ("nested", ["<module>", "main", *CHAIN], CHILD_SPIN, 2),
    ("pool", ["<module>", "main", *CHAIN], 0.0, 2),
]


@pytest.mark.parametrize("mode, inherited, least_life, children", CASES)
def test_a_forked_child_owns_the_time_and_calls_from_its_fork_on(tmp_path, mode, inherited,
                                                                 least_life, children):
    write(tmp_path / "prog.py", PROGRAM)
    traced = varbo(["trace", "--cpu", "--no-svg", "-o", "out", "prog.py", mode], tmp_path)
    assert traced.returncode == 0, traced.stderr
    window = float((tmp_path / "window").read_text())
    folders = sorted((tmp_path / "out" / "processes").glob("prog-*"))
    assert len(folders) == children

    for n, folder in enumerate(folders):
        shown = varbo(["show", str(folder), "--pstats", f"child{n}.prof", "--vtree", f"text{n}"],
                      tmp_path)
        assert shown.returncode == 0, shown.stderr
        # Whatever the child did, it did after the fork.
        assert total_self(tmp_path / f"child{n}.prof") <= window + SLACK
        child = stats_of(tmp_path / f"child{n}.prof")
        for name in inherited:
            primitive, calls, _, cumulative = child[name]
            # Open before the child existed: its time is the child's life, no call of its own.
            assert (primitive, calls) == (0, 0), name
            assert least_life <= cumulative <= window + SLACK, name
        # So is the CPU time it used (the parent's spin before the fork burned a second).
        (tree,) = read_summary(str(folder / "summary.vpaths")).values()
        for name in inherited:
            cpu = sum(c for c, f in zip(tree.cpu_total, tree.func) if tree.names[f] == f"__main__:{name}")
            assert cpu * tree.seconds <= window + SLACK, name
        # Its tree text, read back, says as much.
        shown = varbo(["show", f"text{n}", "--pstats", f"text{n}.prof"], tmp_path)
        assert shown.returncode == 0, shown.stderr
        text = stats_of(tmp_path / f"text{n}.prof")
        assert {name: text[name][:2] for name in inherited} == {name: (0, 0) for name in inherited}

    shown = varbo(["show", "out", "--pstats", "all.prof", "--chrome", "trace.json"], tmp_path)
    assert shown.returncode == 0, shown.stderr
    merged = stats_of(tmp_path / "all.prof")
    assert {name: merged[name][:2] for name in inherited} == {name: (1, 1) for name in inherited}
    if mode == "nested":  # the child made it, the grandchild inherited it
        assert merged["child_work"][:2] == (1, 1)

    # The timeline draws a child's inherited calls from its fork on: after
    # the parent's time alone.
    events = [e for e in json.loads((tmp_path / "trace.json").read_text())["traceEvents"]
              if e["ph"] == "X"]
    parent = min(events, key=lambda e: e["ts"])["pid"]
    alone = max(e["ts"] + e["dur"] for e in events if e["pid"] == parent and e["name"] == "__main__:spin")
    firsts = {}
    for e in events:
        if e["pid"] != parent:
            firsts[e["pid"]] = min(firsts.get(e["pid"], e["ts"]), e["ts"])
    assert len(firsts) == children
    assert all(first >= alone for first in firsts.values())
    # So does the flame graph page, whose times count from the parent's start.
    page = (tmp_path / "out" / "index.html").read_text(encoding="utf-8")
    views = json.loads(re.search(r'id="varbo-data">(.*?)</script>', page, re.S).group(1))["views"]
    first = min(views, key=lambda v: v["start"])["process"]
    begins = [min(m[2] for m in v["timeline"]) for v in views if v["process"] != first]
    assert len(begins) == children and min(begins) >= PARENT_ALONE

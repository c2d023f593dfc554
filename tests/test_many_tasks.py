"""A program that runs many short asyncio tasks: a thread keeps its longest
ended tasks whole (a record file each) and folds the others into one track
per outermost coroutine as they end, so that its output folder holds a
bounded number of files; the calls and waits of every task stay counted,
as cProfile counts the plain functions, in the report, `show` and the page."""
import collections
import json
import pstats
import re
import shutil

import pytest

from varbo._recorder import TRACKS_KEPT
from varbo_cli import run, varbo, write

# `work` tasks by the thousand, all running at once (more than a process
# could hold a file open for each), and one task longer than any of them.
PROGRAM = """\
import asyncio
import sys


def leaf(x):
    return x + 1


async def step(i):
    await asyncio.sleep(0.001)
    return leaf(i)


async def work(i):
    return await step(i) + await step(i + 1)


async def slow(done):
    await done.wait()
    await asyncio.sleep(0.1)


async def main(n):
    done = asyncio.Event()
    works = asyncio.gather(*(work(i) for i in range(n)))
    # Made after the work tasks (past those that get a record file as they
    # start), it ends well after the last of them: the longest.
    longest = asyncio.create_task(slow(done))
    results = await works
    done.set()
    await longest
    print(sum(results))


asyncio.run(main(int(sys.argv[1])))
"""
KEPT = TRACKS_KEPT  # ended tracks a thread keeps whole
FUNCTIONS = ("leaf", "step", "work", "slow", "main")
ROW = re.compile(r"^\s*([\d,]+)\s.*\s(__main__:\S+)$")
AWAITS = re.compile(r"the coroutines' ([\d,]+) waits, ([\d.]+) (\S+) in all")
SECONDS = {"s": 1.0, "ms": 1e-3, "µs": 1e-6, "us": 1e-6, "ns": 1e-9}


def rows_of(text):
    """The calls of the program's functions in printed profile tables."""
    calls = collections.Counter()
    for line in text.splitlines():
        m = ROW.match(line)
        if m and m.group(2).split(":")[1] in FUNCTIONS:
            calls[m.group(2)] = int(m.group(1).replace(",", ""))
    return dict(calls)


def waits_of(text):
    """(waits, seconds) the profile's footnote gives of the coroutines' waits."""
    m = AWAITS.search(text)
    assert m, text
    return int(m.group(1).replace(",", "")), float(m.group(2)) * SECONDS[m.group(3)]


@pytest.fixture(scope="module", params=[40, 3000], ids=["all-kept", "folded"])
def traced(request, tmp_path_factory):
    """(tasks, folder, the trace's stderr, cProfile's calls by function)."""
    n = request.param
    folder = tmp_path_factory.mktemp(f"tasks{n}")
    write(folder / "prog.py", PROGRAM)
    done = run(["-m", "cProfile", "-o", "x.prof", "prog.py", str(n)], folder)
    assert done.returncode == 0, done.stderr
    profiled = {
        f"__main__:{name}": stat[1]
        for (path, _, name), stat in pstats.Stats(str(folder / "x.prof")).stats.items()
        if path.endswith("prog.py") and name in FUNCTIONS
    }
    done = varbo(["trace", "-o", "out", "--no-svg", "prog.py", str(n)], folder)
    assert done.returncode == 0, done.stderr
    assert "stopped early" not in done.stderr
    return n, folder, done.stderr, profiled


def expected_calls(n, profiled):
    """cProfile's counts, but a coroutine is one call however often it was
    resumed (cProfile counts each resumption)."""
    coroutines = {"__main__:step": 2 * n, "__main__:work": n, "__main__:slow": 1, "__main__:main": 1}
    assert all(profiled[name] >= calls for name, calls in coroutines.items())
    return {**profiled, **coroutines}


def test_every_task_is_counted_in_the_report_and_the_task_table(traced, tmp_path):
    n, folder, stderr, _ = traced
    # main, slow, the work tasks, and the two the loop's shutdown runs
    assert f"(1 thread, {n + 4:,} tasks)" in stderr
    heading = f"{n + 4:,} tasks by coroutine"
    table = stderr[stderr.index(heading) :].splitlines()[:6]
    groups = {row.split()[-1]: int(row.split()[0].replace(",", "")) for row in table[2:]}
    assert groups["work"] == n and groups["slow"] == 1 and groups["main"] == 1
    shown = varbo(["show", str(folder / "out")], tmp_path)
    assert shown.returncode == 0, shown.stderr
    assert shown.stdout[shown.stdout.index(heading) :].splitlines()[:6] == table
    # The thread's profile counts the folded tasks too, not the tracks.
    assert f"in 1 thread (and their {n + 4:,} tasks)" in shown.stdout


@pytest.mark.parametrize("view", ["show", "page"])
def test_calls_are_counted_as_cprofile_counts_them(traced, tmp_path, view):
    n, folder, _, profiled = traced
    expected = expected_calls(n, profiled)
    if view == "page":
        assert page_calls_of(folder / "out" / "index.html") == expected
        # Each coroutine's view counts its tasks, the folded ones too.
        groups = {v["group"]["coroutine"]: v["group"]
                  for v in page_data(folder / "out" / "index.html")["views"] if v.get("group")}
        work = groups["work"]
        assert work["tasks"] == n, groups
        # Those past the longest kept are said to be folded, without a row.
        assert work["tasks"] - work["folded"] <= KEPT and (work["folded"] > 0) == (n > KEPT)
        return
    shown = varbo(["show", str(folder / "out"), "--profile", "--top", "1000"], tmp_path)
    assert shown.returncode == 0, shown.stderr
    assert rows_of(shown.stdout) == expected


def page_data(page):
    text = page.read_text(encoding="utf-8")
    data = re.search(r'<script type="application/json" id="varbo-data">(.*?)</script>', text, re.S)
    return json.loads(data.group(1))


def page_calls_of(page):
    """The calls of the program's functions over the page's views."""
    calls = collections.Counter()
    for view in page_data(page)["views"]:
        for f, n, *_ in view["functions"]:
            name = view["names"][f]
            if name.startswith("__main__:") and name.split(":")[1] in FUNCTIONS:
                calls[name] += n
    return dict(calls)


def test_every_wait_is_counted_and_timed(traced, tmp_path):
    n, folder, stderr, _ = traced
    shown = varbo(["show", str(folder / "out"), "--profile"], tmp_path)
    assert shown.returncode == 0, shown.stderr
    waits, seconds = waits_of(shown.stdout)
    # Each work task and slow wait twice, main for the gather and for slow.
    assert waits == 2 * n + 4
    assert waits_of(stderr) == (waits, pytest.approx(seconds, rel=1e-3))
    # Every step sleeps a millisecond at least.
    assert seconds >= 2 * n * 0.001


def test_the_folder_keeps_the_longest_tasks_whole_and_a_bounded_number_of_files(traced, tmp_path):
    n, folder, _, _ = traced
    names = sorted(p.name for p in (folder / "out" / "trees").iterdir())
    (slow,) = [name for name in names if name.endswith("_slow.vrec")]
    # Its record file, written when it ended, reads alone.
    alone = tmp_path / "alone"
    alone.mkdir()
    shutil.copy(folder / "out" / "trees" / slow, alone)
    shown = varbo(["show", str(alone), "--profile"], tmp_path)
    assert shown.returncode == 0, shown.stderr
    assert rows_of(shown.stdout) == {"__main__:slow": 1}
    work = [name for name in names if name.endswith("_work.vrec")]
    if n <= KEPT:
        assert len(work) == n
        assert not any("tasks" in name for name in names)
    else:
        # The kept ones, and a fold of the others per coroutine (a tree
        # text: no record file); the loop's shutdown tasks, shorter than
        # the kept ones, are folded too.
        assert len(work) <= KEPT
        folds = [name for name in names if name.endswith(".vtree")]
        assert "tasks_work.vtree" in folds and all(name.startswith("tasks_") for name in folds)
        assert len(names) <= KEPT + 10
    # A fold's span is its tracks' summed, one track or many.
    from varbo.reports.summaries import read_summary

    trees = read_summary(str(folder / "out" / "summary.vpaths"))
    for name, tree in trees.items():
        if name.startswith("tasks_"):
            assert tree.span == pytest.approx(
                sum(t for t, p in zip(tree.total, tree.parent) if p < 0), rel=1e-9)


# The Tracer in a process of its own: the program runs there as __main__.
TRACED = """\
import json
import runpy
import sys

from varbo import Tracer
from varbo.recording.threads import tracks_held

sys.argv = ["prog.py", sys.argv[1]]
with Tracer() as tracer:
    runpy.run_path("prog.py", run_name="__main__")
work = [t for t in tracer.calltrees() if t.task and t.task["coroutine"] == "work"]
rows = tracer.profile().functions
print(json.dumps({
    "tracks": len(work),
    "tasks": sum(tracks_held(t.task) for t in work),
    "calls": {name: rows[name].calls for name in rows if name.endswith((":leaf", ":work"))},
}))
"""


def test_the_tracer_counts_the_folded_tasks_too(tmp_path):
    n = 3 * KEPT
    write(tmp_path / "prog.py", PROGRAM)
    write(tmp_path / "traced.py", TRACED)
    done = run(["traced.py", str(n)], tmp_path)
    assert done.returncode == 0, done.stderr
    got = json.loads(done.stdout.splitlines()[-1])
    assert got["tasks"] == n
    assert got["tracks"] <= KEPT + 1  # the kept ones and their fold
    assert got["calls"] == {"__main__:leaf": 2 * n, "__main__:work": n}


# A task that has run past a second gets its record file as it next waits,
# as a thread's log has one; a short one ended before, kept whole, has its
# own. Then the process is killed while the long task waits.
LONG_TASK = """\
import asyncio
import os


def leaf(i):
    return i


def tick():
    pass


async def short():
    leaf(-1)


async def long():
    for i in range(1000):
        leaf(i)
    await asyncio.sleep(1.2)
    await asyncio.sleep(0)
    tick()  # the call after the record file is given writes what the log holds
    print("ready", os.getpid(), flush=True)
    await asyncio.sleep(600)


async def main():
    await asyncio.create_task(short())
    await asyncio.create_task(long())


asyncio.run(main())
"""


def test_a_killed_run_keeps_what_its_long_running_tasks_did(tmp_path):
    import os
    import signal
    import subprocess
    import sys

    from child_env import child_environ

    write(tmp_path / "prog.py", LONG_TASK)
    env = child_environ()
    env.pop("PYTHONPATH", None)
    proc = subprocess.Popen(
        [sys.executable, "-m", "varbo", "trace", "-o", "out", "prog.py"],
        cwd=tmp_path, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
    )
    line = proc.stdout.readline()
    assert line.startswith("ready "), (line, proc.stderr.read() if proc.poll() is not None else "")
    os.kill(int(line.split()[1]), signal.SIGKILL)
    proc.communicate(timeout=120)
    shown = varbo(["show", "out", "--profile", "--top", "1000"], tmp_path)
    assert shown.returncode == 0, shown.stderr
    calls = {}
    for row in shown.stdout.splitlines():
        m = ROW.match(row)
        if m:
            calls[m.group(2)] = int(m.group(1).replace(",", ""))
    # Those dropped from the log as too short before the file was given too.
    assert calls["__main__:leaf"] == 1001
    assert calls["__main__:short"] == 1

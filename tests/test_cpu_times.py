"""CPU time per call (``--cpu``, ``Tracer(cpu=True)``): beside each call
path's wall time, the CPU time its calls used, read from the thread's CPU
clock; a task's clock runs only while the task runs. The figures are
checked against what the program did (work that burns CPU, waits that do
not), with wide margins: they are read from real clocks."""

import asyncio
import threading
import time

import pytest

from recorded import namer
from varbo import Tracer
from varbo.reports.profile import build_profile
from varbo.reports.summaries import read_summary
from varbo_cli import varbo, write

HERE = __name__  # only this module's functions are traced
n = namer(HERE)

pytestmark = pytest.mark.usefixtures("no_collector")


def burn(seconds):
    """Uses `seconds` of this thread's CPU time."""
    end = time.thread_time() + seconds
    while time.thread_time() < end:
        pass


def doze(seconds):
    time.sleep(seconds)


def work():
    burn(0.05)
    doze(0.05)


def profile_of(run, **options):
    with Tracer(include=[HERE], **options) as tracer:
        run()
    return build_profile(tracer.calltrees())


def test_cpu_time_is_what_a_call_burned_not_what_it_waited():
    profile = profile_of(work, cpu=True)
    assert profile.cpu
    burned, dozed, outer = (profile.functions[n(f)] for f in ("burn", "doze", "work"))
    assert burned.cpu_self >= 0.045 and burned.cpu_cumulative >= burned.cpu_self
    assert burned.cpu_self <= burned.self_time * 1.05 + 0.002
    assert dozed.self_time >= 0.045 and dozed.cpu_self < 0.01
    # the caller's CPU holds its callees', its own is small
    assert burned.cpu_cumulative + dozed.cpu_cumulative <= outer.cpu_cumulative * 1.02 + 1e-4
    assert outer.cpu_self < 0.01


def test_without_the_option_nothing_is_timed_but_the_wall():
    with Tracer(include=[HERE]) as tracer:
        work()
    (tree,) = tracer.calltrees()
    assert tree.cpu_total is None and tree.cpu_self is None
    profile = build_profile([tree])
    assert not profile.cpu
    assert profile.functions[n("burn")].cpu_self == 0.0


async def burn_and_wait():
    await asyncio.sleep(0.05)
    burn(0.03)
    await asyncio.sleep(0.05)


async def two_tasks():
    await asyncio.gather(burn_and_wait(), burn_and_wait())


def test_a_task_uses_cpu_only_while_it_runs():
    profile = profile_of(lambda: asyncio.run(two_tasks()), cpu=True)
    coroutine = profile.functions[n("burn_and_wait")]
    wait = profile.functions["<await> asyncio.tasks:sleep"]
    # two tasks, each 0.1 s waiting and 0.03 s burning, side by side
    assert coroutine.cumulative >= 0.25
    assert 0.055 <= coroutine.cpu_cumulative <= 0.09
    assert wait.self_time >= 0.18 and wait.cpu_self < 0.005
    # the other task's burning is not counted in this one's wait
    for task in profile.tasks:
        tree = task.tree
        waits = [i for i, f in enumerate(tree.func) if tree.names[f].startswith("<await>")]
        assert all(tree.cpu_total[i] * tree.seconds < 0.005 for i in waits)


def test_each_thread_counts_its_own_cpu():
    spent = {}

    def worker(seconds):
        start = time.thread_time()
        burn(seconds)
        doze(0.02)
        spent[threading.current_thread().name] = time.thread_time() - start

    def run():
        threads = [
            threading.Thread(target=worker, args=(s,), name=f"burn {s}") for s in (0.03, 0.06)
        ]
        for t in threads:
            t.start()
        for t in threads:
            t.join()

    with Tracer(include=[HERE], cpu=True) as tracer:
        run()
    workers = [tree for tree in tracer.calltrees() if tree.thread.startswith("burn")]
    assert sorted(tree.thread for tree in workers) == sorted(spent)
    for tree in workers:
        (top,) = [i for i, p in enumerate(tree.parent) if p < 0]
        cpu = tree.cpu_total[top] * tree.seconds
        assert cpu == pytest.approx(spent[tree.thread], rel=0.1, abs=0.003)


class Stopper:
    """Stops its tracer from within calls still open."""

    tracer = None

    @classmethod
    def outer(cls):
        cls.inner()

    @classmethod
    def inner(cls):
        burn(0.02)
        cls.tracer.stop()


def test_calls_still_open_at_the_stop_end_with_their_thread_reading():
    Stopper.tracer = tracer = Tracer(include=[HERE], cpu=True).start()
    Stopper.outer()
    (tree,) = tracer.calltrees()
    by_name = {tree.names[f]: i for i, f in enumerate(tree.func)}
    cpu = [c * tree.seconds for c in tree.cpu_total]
    assert cpu[by_name[n("burn")]] >= 0.018
    assert all(0 <= c < 1 for c in cpu)
    # closed at the stop, with the CPU the thread had used by then
    assert cpu[by_name[n("Stopper.outer")]] >= cpu[by_name[n("burn")]]


PROGRAM = """
    import time

    def burn(seconds):
        end = time.thread_time() + seconds
        while time.thread_time() < end:
            pass

    def doze(seconds):
        time.sleep(seconds)

    def main():
        burn(0.05)
        doze(0.05)

    main()
"""


def cpu_of(tree, name):
    return sum(c for c, f in zip(tree.cpu_total, tree.func) if tree.names[f] == name) * tree.seconds


def test_trace_cpu_reports_it_and_keeps_it_in_the_summary(tmp_path):
    write(tmp_path / "prog.py", PROGRAM)
    done = varbo(["trace", "--cpu", "--no-svg", "-o", "out", "prog.py"], tmp_path)
    assert done.returncode == 0, done.stderr
    report = done.stderr
    assert "cpu self  cpu cum  function" in report and "Top 10 by CPU self time" in report
    (tree,) = read_summary(str(tmp_path / "out" / "summary.vpaths")).values()
    assert cpu_of(tree, "__main__:burn") >= 0.045 and cpu_of(tree, "__main__:doze") < 0.01
    shown = varbo(["show", "--profile", "out"], tmp_path)
    assert shown.returncode == 0, shown.stderr
    assert "Top 10 by CPU self time" in shown.stdout
    # a run without the option: no CPU columns anywhere
    done = varbo(["trace", "--no-svg", "-o", "plain", "prog.py"], tmp_path)
    assert "cpu self" not in done.stderr
    (tree,) = read_summary(str(tmp_path / "plain" / "summary.vpaths")).values()
    assert tree.cpu_total is None
    assert '"cpu_times"' not in (tmp_path / "plain" / "summary.vpaths").read_text()


def test_a_summary_with_a_damaged_cpu_row_says_where(tmp_path):
    write(tmp_path / "prog.py", PROGRAM)
    assert varbo(["trace", "--cpu", "--no-svg", "-o", "out", "prog.py"], tmp_path).returncode == 0
    summary = tmp_path / "out" / "summary.vpaths"
    lines = summary.read_text().splitlines()
    lines[-1] = "not a number"
    summary.write_text("\n".join(lines) + "\n")
    with pytest.raises(ValueError, match=rf"summary.vpaths: line {len(lines)}: "):
        read_summary(str(summary))
    lines.pop()
    summary.write_text("\n".join(lines) + "\n")
    with pytest.raises(ValueError, match="ends early"):
        read_summary(str(summary))

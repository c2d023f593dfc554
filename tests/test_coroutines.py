"""Coroutines as their authors think of them: one call from start to end,
the waits as "<await>" children, each asyncio task (and each coroutine
driven by hand) on a track of its own. The same program gives the same
shapes on every interpreter."""

import asyncio
import types

import pytest

from recorded import namer, outline
from varbo import Tracer, iter_nodes

# Only this module's functions are traced (include=[HERE]): its workloads,
# `leaf` too, live here.
HERE = __name__
n = namer(HERE)

SLEEP = "<await> asyncio.tasks:sleep"

pytestmark = pytest.mark.usefixtures("no_collector")


def traced(work):
    """The outlines of the thread and of each track, the tracks by their
    outermost coroutine (in the order they were made), and the tracks'
    extras, of `work` traced alone (only this module's functions)."""
    with Tracer(mode=1, include=[HERE]) as tracer:
        work()
    tracks: dict[str, list] = {}
    extras: dict[str, list] = {}
    thread = None
    for tree, (_, extra) in zip(tracer.trees, tracer.threads()):
        if "coroutine" in extra:
            tracks.setdefault(extra["coroutine"], []).append(outline(tree))
            extras.setdefault(extra["coroutine"], []).append(extra)
        elif thread is None:
            thread = outline(tree)
    return thread, tracks, extras


def leaf():
    return 1


async def napper():
    await asyncio.sleep(0.001)
    return leaf()


async def chain():
    return await napper()


async def gathered():
    return await asyncio.gather(napper(), napper())


async def victim():
    await asyncio.sleep(10)


async def canceller():
    task = asyncio.create_task(victim())
    await asyncio.sleep(0.001)
    task.cancel()
    try:
        await task
    except asyncio.CancelledError:
        leaf()


async def thrower():
    await asyncio.sleep(0)
    raise ValueError("through the await")


async def catcher():
    try:
        await thrower()
    except ValueError:
        leaf()


async def items():
    for i in range(2):
        await asyncio.sleep(0)
        yield i


async def consumer():
    async for _ in items():
        leaf()


async def timed_out():
    try:
        async with asyncio.timeout(0.001):
            await asyncio.sleep(10)
    except TimeoutError:
        leaf()


async def child():
    await asyncio.sleep(0)


async def parent():
    await asyncio.create_task(child())


async def shielded_retry():
    # Cancelled inside the inner coroutine, which catches it and waits again:
    # the outer one sees no event until the inner one ends.
    try:
        await asyncio.sleep(10)
    except asyncio.CancelledError:
        await asyncio.sleep(0.001)
    return leaf()


async def retry_outer():
    return await shielded_retry()


async def retry_driver():
    task = asyncio.create_task(retry_outer())
    await asyncio.sleep(0.001)
    task.cancel()
    await task


@types.coroutine
def suspend():
    yield "waiting"


async def handy():
    try:
        await suspend()
    except KeyError:
        leaf()
    await suspend()


def drive_by_hand():
    coro = handy()
    coro.send(None)
    coro.throw(KeyError("thrown in"))
    coro.close()


async def sleeper():
    leaf()


async def awaiting():
    await sleeper()
    return leaf()


def drive_to_the_end():
    coro = awaiting()
    try:
        coro.send(None)
    except StopIteration:
        pass


def run(main):
    def work():
        asyncio.run(main())

    work.__name__ = f"run_{main.__name__}"  # the test's id
    return work


# (work, {outermost coroutine: [outline of each of its tracks]})
CASES = [
    (
        drive_to_the_end,
        {"awaiting": [[(1, n("awaiting")), (2, n("sleeper")), (3, n("leaf")), (2, n("leaf"))]]},
    ),
    (run(chain), {"chain": [[(1, n("chain")), (2, n("napper")), (3, SLEEP), (3, n("leaf"))]]}),
    (
        run(gathered),
        {
            "gathered": [[(1, n("gathered")), (2, "<await>")]],
            "napper": [[(1, n("napper")), (2, SLEEP), (2, n("leaf"))]] * 2,
        },
    ),
    (
        run(canceller),
        {
            "canceller": [[(1, n("canceller")), (2, SLEEP), (2, "<await>"), (2, n("leaf"))]],
            "victim": [[(1, n("victim")), (2, SLEEP)]],
        },
    ),
    (
        run(catcher),
        {"catcher": [[(1, n("catcher")), (2, n("thrower")), (3, SLEEP), (2, n("leaf"))]]},
    ),
    (
        run(consumer),
        {
            "consumer": [
                [(1, n("consumer"))]
                + [(2, n("items")), (3, SLEEP), (2, n("leaf"))] * 2
                + [(2, n("items"))]
            ]
        },
    ),
    (run(timed_out), {"timed_out": [[(1, n("timed_out")), (2, SLEEP), (2, n("leaf"))]]}),
    (
        run(parent),
        {"parent": [[(1, n("parent")), (2, "<await>")]], "child": [[(1, n("child")), (2, SLEEP)]]},
    ),
    (
        run(retry_driver),
        {
            "retry_driver": [[(1, n("retry_driver")), (2, SLEEP), (2, "<await>")]],
            "retry_outer": [
                [
                    (1, n("retry_outer")),
                    (2, n("shielded_retry")),
                    (3, SLEEP),
                    (3, SLEEP),
                    (3, n("leaf")),
                ]
            ],
        },
    ),
    (
        drive_by_hand,
        {
            "handy": [
                [
                    (1, n("handy")),
                    (2, n("suspend")),
                    (2, "<await>"),
                    (2, n("leaf")),
                    (2, n("suspend")),
                    (2, "<await>"),
                ]
            ]
        },
    ),
]


@pytest.mark.parametrize("work, expected", CASES, ids=[work.__name__ for work, _ in CASES])
def test_each_outermost_coroutine_is_one_track_of_whole_calls(work, expected):
    thread, tracks, _ = traced(work)
    assert thread[0][1] == n(work.__qualname__)
    assert tracks == expected


def test_the_thread_keeps_the_time_each_task_ran_and_the_task_its_wait():
    with Tracer(mode=1, include=[HERE]) as tracer:
        run(canceller)()
    ran: dict[str, float] = {}
    for node, level in iter_nodes(tracer.trees[0]):
        if level == 2:
            ran[node.name] = ran.get(node.name, 0.0) + node.end - node.start
    for tree, (_, extra) in zip(tracer.trees, tracer.threads()):
        if extra.get("coroutine") in ("canceller", "victim"):
            top = [node for node, level in iter_nodes(tree) if level == 1]
            waits = [node for node, _ in iter_nodes(tree) if node.name.startswith("<await>")]
            span = sum(node.end - node.start for node in top)
            waited = sum(node.end - node.start for node in waits)
            assert ran[f"<task> {n(extra['coroutine'])}"] == pytest.approx(span - waited, abs=1e-6)
            assert waited > 0


@pytest.mark.parametrize(
    "main, made_in",
    [
        (gathered, {"gathered": "", "napper": "gathered"}),
        (parent, {"parent": "", "child": "parent"}),
    ],
)
def test_a_task_names_its_track_and_the_task_it_was_made_in(main, made_in):
    _, _, extras = traced(run(main))
    tasks = {e["coroutine"]: e["task"] for group in extras.values() for e in group}
    for coroutine, group in extras.items():
        for extra in group:
            assert extra["thread"] == f"{extra['task']} {coroutine}"
            assert extra["task"].startswith("Task-")
            assert extra["task_thread"] == "MainThread"
            assert extra["parent_task"] == (tasks[made_in[coroutine]] if made_in[coroutine] else "")


def test_a_coroutine_driven_by_hand_is_named_by_the_task_that_drives_it():
    async def driver():
        drive_to_the_end()

    _, _, extras = traced(run(driver))
    (hand,) = extras["awaiting"]
    (outer,) = extras[
        "test_a_coroutine_driven_by_hand_is_named_by_the_task_that_drives_it.<locals>.driver"
    ]
    assert hand["thread"] == "awaiting" and hand["task"] == ""
    assert hand["parent_task"] == outer["task"]


SERVER = """
    import asyncio

    async def pause(seconds):
        await asyncio.sleep(seconds)

    async def client(n):
        await pause(0.01 * n)  # a wait 4 levels down: client, pause, sleep, <await>
        return sum(range(1000))

    async def main():
        await asyncio.gather(*(client(n) for n in range(5)))

    asyncio.run(main())
    print("served")
"""


@pytest.fixture(scope="module")
def traced_server(tmp_path_factory):
    from varbo_cli import varbo, write

    tmp = tmp_path_factory.mktemp("server")
    write(tmp / "server.py", SERVER)
    done = varbo(["trace", "-o", "out", "--no-svg", "server.py"], tmp)
    assert done.returncode == 0, done.stderr
    return tmp, done


def test_trace_reports_tasks_grouped_and_keeps_a_file_each(traced_server):
    tmp, done = traced_server
    assert done.stdout == "served\n"
    # main, 5 clients, and the two the loop's shutdown runs
    assert "(1 thread, 8 tasks)" in done.stderr
    table = done.stderr[done.stderr.index("8 tasks by coroutine") :].splitlines()
    tasks = {row.split()[-1]: int(row.split()[0]) for row in table[2:6]}
    assert tasks["client"] == 5 and tasks["main"] == 1
    names = sorted(p.name for p in (tmp / "out" / "trees").iterdir())
    assert names[0] == "MainThread.vrec"
    assert sum(name.endswith("_client.vrec") for name in names) == 5


def test_show_reads_the_tasks_back_from_the_summary(traced_server):
    from varbo_cli import varbo

    tmp, done = traced_server
    shown = varbo(["show", "out"], tmp)
    assert shown.returncode == 0, shown.stderr
    table = shown.stdout[shown.stdout.index("8 tasks by coroutine") :].splitlines()
    assert table[1].split() == ["tasks", "calls", "running", "awaiting", "longest", "coroutine"]
    assert table[2:6] == done.stderr[done.stderr.index("8 tasks by coroutine") :].splitlines()[2:6]
    assert "Task-" not in shown.stdout  # no section per task


def test_the_profile_counts_the_time_a_task_ran_once():
    with Tracer(mode=1, include=[HERE]) as tracer:
        run(canceller)()
    profile = tracer.profile()
    thread = [t for t in tracer.calltrees() if t.task is None][0]
    assert not any(name.startswith(("<task>", "<coroutine>")) for name in profile.functions)
    worked = sum(r.self_time for r in profile.functions.values() if not r.name.startswith("<await>"))
    assert worked == pytest.approx(thread.span * thread.seconds, rel=1e-6)


def test_plain_functions_are_counted_as_cprofile_counts_them():
    import cProfile
    import pstats

    def program():
        asyncio.run(gathered())
        run(consumer)()

    profiler = cProfile.Profile()
    profiler.runcall(program)
    counted = {
        name: calls for (_, _, name), (_, calls, *_) in pstats.Stats(profiler).stats.items()
    }
    with Tracer(mode=1, include=[HERE]) as tracer:
        program()
    rows = tracer.profile().functions
    assert rows[n("leaf")].calls == counted["leaf"] == 4
    # A coroutine is one call however often it was resumed.
    assert rows[n("napper")].calls == 2 < counted["napper"]


def test_a_tasks_timeline_keeps_its_waits_however_deep_read_from_either_file(traced_server):
    from varbo.reports.sources import read_tree_files
    from varbo.reports.summaries import read_summary

    tmp, _ = traced_server
    trees = tmp / "out" / "trees"
    (stem, summarized), *_ = (
        (name, tree) for name, tree in read_summary(str(tmp / "out" / "summary.vpaths")).items()
        if tree.task and tree.task["coroutine"] == "client" and not name.startswith("Task-2_")
    )
    waits = [(d, summarized.names[summarized.func[p]]) for d, p, _, _ in summarized.timeline
             if summarized.names[summarized.func[p]].startswith("<await>")]
    assert waits == [(4, "<await>")]
    (read,), _ = read_tree_files([str(trees / stem)])
    assert read.calltree.task == summarized.task  # the record file says it too (a killed run)
    assert [(d, read.calltree.names[read.calltree.func[p]], s, e) for d, p, s, e in read.calltree.timeline] == [
        (d, summarized.names[summarized.func[p]], s, e) for d, p, s, e in summarized.timeline]

"""The recorder's stack stays in step with the interpreter's on every
backend (the profile hook before 3.12, sys.monitoring from 3.12 on): calls
ended by exceptions, generators and coroutines suspended, resumed, thrown
into and closed, recursion, threads; and on sys.monitoring, other tools
keep their own events."""
import sys
import threading

import pytest

import workloads
from recorded import namer, outline
from varbo import Tracer, _recorder
from workloads import leaf

n = namer(__name__)  # the names of this module's functions
w = workloads.named  # and of the shared workloads
monitoring_only = pytest.mark.skipif(sys.version_info < (3, 12),
                                     reason="sys.monitoring is there from Python 3.12 on")

pytestmark = pytest.mark.usefixtures("no_collector")


def boom(k):
    if k == 0:
        raise LookupError("deep")
    boom(k - 1)


def catch_deep():
    try:
        boom(3)
    except LookupError:
        leaf()


def reraise_in_finally():
    try:
        try:
            boom(0)
        finally:
            leaf()
    except LookupError:
        pass


def inner_gen():
    yield leaf()
    yield leaf()


def outer_gen():
    yield from inner_gen()


def delegate():
    return list(outer_gen())


def raising_gen():
    yield 1
    raise LookupError("in the generator")


def consume_raising():
    try:
        for _ in raising_gen():
            pass
    except LookupError:
        leaf()


def deep_unwind():
    def down(k):
        if k == 0:
            raise LookupError("bottom")
        return down(k - 1)

    try:
        down(300)
    except LookupError:
        leaf()


# (work, the outline expected below the work's own interval at level 1)
CASES = [
    (catch_deep, [(2, n("boom")), (3, n("boom")), (4, n("boom")), (5, n("boom")), (2, w("leaf"))]),
    (reraise_in_finally, [(2, n("boom")), (2, w("leaf"))]),
    (delegate, [(2, n("outer_gen")), (3, n("inner_gen")), (4, w("leaf"))] * 2
     + [(2, n("outer_gen")), (3, n("inner_gen"))]),
    (consume_raising, [(2, n("raising_gen")), (2, n("raising_gen")), (2, w("leaf"))]),
]


@pytest.mark.parametrize("work, below", CASES, ids=[work.__name__ for work, _ in CASES])
def test_calls_ended_every_way_close_in_order(work, below):
    with Tracer(mode=1) as tracer:
        work()
    tree = tracer.trees[0]
    assert outline(tree) == [(1, n(work.__name__))] + below
    assert len(tree.stk) == 1


def test_a_deep_unwind_closes_every_level():
    with Tracer(mode=1) as tracer:
        deep_unwind()
    tree = tracer.trees[0]
    got = outline(tree)
    assert got[0] == (1, n("deep_unwind"))
    assert got[1:-1] == [(level, n("deep_unwind.<locals>.down")) for level in range(2, 303)]
    assert got[-1] == (2, w("leaf"))
    assert tree.depth == 303 and len(tree.stk) == 1


def test_threads_running_before_the_start_are_not_recorded():
    go, done = threading.Event(), threading.Event()

    def early():
        go.wait()
        leaf()
        done.set()

    t = threading.Thread(target=early, name="early")
    t.start()
    with Tracer(mode=1) as tracer:
        go.set()
        done.wait()
        later = threading.Thread(target=leaf, name="later")
        later.start()
        later.join()
    t.join()
    assert [tree.tid for tree in tracer.trees] == ["MainThread", "later"]
    assert outline(tracer.trees[1])[:2] == [(1, "threading:Thread.run"), (2, w("leaf"))]


def test_the_backend_is_the_one_for_this_interpreter():
    assert _recorder.BACKEND == ("monitoring" if sys.version_info >= (3, 12) else "profile")


class CountingTool:
    """Another sys.monitoring tool: counts PY_START per code name, and
    disables the events of one function as soon as it sees them."""

    def __init__(self, tool_id, mute):
        self.tool_id = tool_id
        self.mute = mute
        self.starts = {}

    def __enter__(self):
        mon = sys.monitoring
        mon.use_tool_id(self.tool_id, "counting")
        mon.register_callback(self.tool_id, mon.events.PY_START, self.on_start)
        mon.set_events(self.tool_id, mon.events.PY_START)
        return self

    def on_start(self, code, offset):
        self.starts[code.co_name] = self.starts.get(code.co_name, 0) + 1
        return sys.monitoring.DISABLE if code.co_name == self.mute else None

    def __exit__(self, *exc):
        mon = sys.monitoring
        mon.set_events(self.tool_id, 0)
        mon.register_callback(self.tool_id, mon.events.PY_START, None)
        mon.free_tool_id(self.tool_id)


def tool_work():
    for _ in range(3):
        leaf()
        catch_deep()


@monitoring_only
def test_another_monitoring_tool_sees_the_same_events_with_varbo_recording():
    with CountingTool(sys.monitoring.COVERAGE_ID, mute="catch_deep") as alone:
        tool_work()
    sys.monitoring.restart_events()
    with CountingTool(sys.monitoring.COVERAGE_ID, mute="catch_deep") as beside:
        with Tracer(mode=1, exclude=["threading"]) as tracer:
            tool_work()
        assert sys.monitoring.get_tool(sys.monitoring.COVERAGE_ID) == "counting"
        assert sys.monitoring.get_events(sys.monitoring.COVERAGE_ID) == sys.monitoring.events.PY_START
    ours = ("tool_work", "leaf", "catch_deep", "boom")
    assert {k: beside.starts[k] for k in ours} == {k: alone.starts[k] for k in ours} == {
        "tool_work": 1, "leaf": 6, "catch_deep": 1, "boom": 12}
    names = [name for _, name in outline(tracer.trees[0])]
    assert names.count(n("catch_deep")) == 3 and names.count(w("leaf")) == 6


@monitoring_only
def test_the_profiler_tool_id_is_released_at_the_stop():
    mon = sys.monitoring
    with Tracer():
        assert mon.get_tool(mon.PROFILER_ID) == "varbo"
        assert mon.get_events(mon.PROFILER_ID) != 0
    assert mon.get_tool(mon.PROFILER_ID) is None
    assert mon.get_events(mon.PROFILER_ID) == 0


@monitoring_only
def test_a_taken_profiler_tool_id_is_refused_clearly_and_nothing_is_left_behind():
    mon = sys.monitoring
    mon.use_tool_id(mon.PROFILER_ID, "someone else")
    try:
        tracer = Tracer()
        with pytest.raises(RuntimeError, match="another profiler is active: 'someone else'"):
            tracer.start()
        assert threading._profile_hook is None
    finally:
        mon.free_tool_id(mon.PROFILER_ID)
    with tracer:  # free again: the same tracer can start now
        leaf()
    assert [name for _, name in outline(tracer.trees[0])] == [w("leaf")]

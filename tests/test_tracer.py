"""The Tracer records a running program's calls, in this process."""
import math
import sys
import threading
import time
import types

import pytest

import _varbo
import workloads
from recorded import namer, outline, trace
from varbo import Tracer, _recorder, iter_nodes, top_level
from workloads import catcher, fail, leaf, rec

n = namer(__name__)  # the names of this module's functions
w = workloads.named  # and of the shared workloads

pytestmark = pytest.mark.usefixtures("no_collector")


def middle():
    return leaf() + leaf()


def outer():
    return middle()


def gen(k):
    for i in range(k):
        yield i


def consume():
    return sum(gen(3))


def main_tree(tracer):
    return tracer.trees[0]


def test_nested_calls_become_nested_intervals():
    tree = main_tree(trace(outer))
    assert outline(tree) == [(1, n("outer")), (2, n("middle")), (3, w("leaf")), (3, w("leaf"))]
    assert tree.count == 4
    assert tree.depth == 4  # virtual root, outer, middle, leaf
    assert tree.tid == "MainThread"
    assert len(tree.stk) == 1 and _varbo.is_virtual_node_(tree.stk[0])


def test_intervals_nest_in_time():
    tree = main_tree(trace(outer))
    for node, _ in iter_nodes(tree):
        assert node.start <= node.end
        for kid in node.nodes:
            assert node.start <= kid.start <= kid.end <= node.end
        kids = node.nodes
        for a, b in zip(kids, kids[1:]):
            assert a.end <= b.start


@pytest.mark.parametrize("depth", [0, 1, 25, 400])
def test_recursion_of_known_depth(depth):
    tree = main_tree(trace(lambda: rec(depth)))
    names = outline(tree)
    assert names[0] == (1, n("test_recursion_of_known_depth.<locals>.<lambda>"))
    assert names[1:] == [(level, w("rec")) for level in range(2, depth + 3)]
    assert tree.count == depth + 2
    assert tree.depth == depth + 3


def test_an_exception_raised_and_caught_closes_the_raising_call():
    tree = main_tree(trace(catcher))
    assert outline(tree) == [(1, w("catcher")), (2, w("fail")), (2, w("leaf"))]


def test_an_exception_that_escapes_the_block_closes_every_call():
    def doomed():
        catcher()
        fail()

    with pytest.raises(ValueError):
        with Tracer(mode=1) as tracer:
            doomed()
    tree = main_tree(tracer)
    assert outline(tree) == [(1, n("test_an_exception_that_escapes_the_block_closes_every_call"
                                     ".<locals>.doomed")),
                             (2, w("catcher")), (3, w("fail")), (3, w("leaf")), (2, w("fail"))]


def test_generator_resumptions_are_separate_intervals():
    tree = main_tree(trace(consume))
    # Three yields and the final return each close an interval.
    assert outline(tree) == [(1, n("consume"))] + [(2, n("gen"))] * 4


def gen_with_cleanup(k):
    try:
        yield from range(k)
    finally:
        leaf()


def cprofile_calls(work, function):
    """How many calls of `function` cProfile counts in `work`."""
    import cProfile
    import pstats

    profile = cProfile.Profile()
    profile.runcall(work)
    stats = pstats.Stats(profile).stats
    return sum(v[1] for (file, _, name), v in stats.items()
               if file == function.__code__.co_filename and name == function.__name__)


# Closing a generator suspended outside any try block runs none of its code
# on 3.13 (the interpreter marks it finished), so there is no call to
# record; 3.14 throws GeneratorExit into it again, which the interpreter
# reports as a resumption, and cProfile counts it as a call, as before 3.13.
# One with a `finally` is resumed to run it on every version.
@pytest.mark.parametrize("make, closing_runs", [
    (gen, sys.version_info[:2] != (3, 13)),
    (gen_with_cleanup, True),
])
def test_a_generator_closed_early_and_one_thrown_into(make, closing_runs):
    def work():
        g = make(10)
        next(g)
        g.close()
        h = make(10)
        next(h)
        with pytest.raises(KeyError):
            h.throw(KeyError("x"))

    tree = main_tree(trace(work))
    names = [name for _, name in outline(tree)]
    # next, close (when it runs code), next, throw
    assert names.count(n(make.__name__)) == 3 + closing_runs == cprofile_calls(work, make)
    assert tree.stk == tree.stk[:1]


def test_each_thread_gets_its_own_tree_named_after_it():
    def work():
        t = threading.Thread(target=lambda: rec(3), name="worker-7")
        t.start()
        t.join()
        outer()

    tracer = trace(work)
    assert [t.tid for t in tracer.trees] == ["MainThread", "worker-7"]
    worker = tracer.trees[1]
    names = outline(worker)
    assert names[0] == (1, "threading:Thread.run")
    assert names[1][0] == 2 and names[1][1].endswith("<lambda>")
    assert names[2:6] == [(level, w("rec")) for level in range(3, 7)]
    assert worker.extra["thread"] == "worker-7"
    main_names = [name for _, name in outline(tracer.trees[0])]
    assert n("outer") in main_names and w("rec") not in main_names


def test_threads_started_after_the_tracer_stopped_are_not_traced():
    tracer = trace(outer)
    t = threading.Thread(target=outer)
    t.start()
    t.join()
    assert len(tracer.trees) == 1


def test_a_daemon_thread_still_running_at_stop_gets_its_calls_closed():
    started, release = threading.Event(), threading.Event()

    def blocked():
        started.set()
        release.wait()

    def work():
        threading.Thread(target=blocked, name="sleeper", daemon=True).start()
        started.wait()

    before = time.perf_counter()
    tracer = trace(work)
    release.set()
    sleeper = tracer.trees[1]
    assert sleeper.tid == "sleeper"
    open_chain = [node for node, _ in iter_nodes(sleeper) if node.extra.get("unfinished")]
    assert [node.name for node in open_chain][:2] == ["threading:Thread.run", n(
        "test_a_daemon_thread_still_running_at_stop_gets_its_calls_closed.<locals>.blocked")]
    for node in open_chain:
        assert before <= node.start <= node.end <= time.perf_counter()
    assert len(sleeper.stk) == 1


def test_the_calls_that_stop_the_tracer_are_not_recorded():
    tracer = Tracer(mode=1)
    tracer.start()
    outer()
    tracer.stop()
    tree = main_tree(tracer)
    assert [name for level, name in outline(tree) if level == 1] == [n("outer")]
    assert tree.count == len(outline(tree))


def test_returns_of_calls_made_before_the_start_are_ignored(capfd):
    tracer = Tracer(mode=1)

    def starter():
        tracer.start()  # starter's own return is not a recorded interval

    starter()
    outer()
    tracer.stop()
    assert [name for level, name in outline(main_tree(tracer)) if level == 1] == [n("outer")]
    assert capfd.readouterr().out == ""


def test_builtins_are_recorded_only_when_asked_for():
    def work():
        items = []
        items.append(len("abc"))
        time.perf_counter()
        return dict.fromkeys(items)

    plain = [name for _, name in outline(main_tree(trace(work)))]
    assert plain == [n("test_builtins_are_recorded_only_when_asked_for.<locals>.work")]
    names = [name for _, name in outline(main_tree(trace(work, builtins=True)))]
    assert names[1:] == ["builtins:len", "builtins:list.append", "time:perf_counter",
                         "builtins:dict.fromkeys"]


def test_a_builtin_that_raises_closes_its_interval():
    def work():
        try:
            math.sqrt(-1.0)
        except ValueError:
            pass
        len("")

    names = outline(main_tree(trace(work, builtins=True)))
    assert names[1:] == [(2, "math:sqrt"), (2, "builtins:len")]


def test_a_builtin_bound_as_a_method_is_one_call():
    # Python reports the start of such a call with the bound method and its
    # end with the built-in inside (pybind11's methods are built this way).
    bound = types.MethodType(len, "abc")

    def work():
        bound()
        leaf()

    names = outline(main_tree(trace(work, builtins=True)))
    assert names[1:] == [(2, "builtins:len"), (2, w("leaf"))]


def test_names_never_hold_a_comma():
    code = leaf.__code__.replace(co_name="a,b", co_qualname="x,y.a,b")
    odd = type(leaf)(code, {"__name__": "pkg,mod"})
    tree = main_tree(trace(odd))
    assert outline(tree) == [(1, "pkg_mod:x_y.a_b")]


def test_code_run_without_a_module_name_is_named_after_its_file():
    code = compile("def f():\n    return 1\nf()\n", "<generated>", "exec")
    tree = main_tree(trace(lambda: exec(code, {})))
    assert [name for _, name in outline(tree)][1:] == ["<generated>:<module>", "<generated>:f"]


@pytest.mark.parametrize("unit, per_second", [("s", 1), ("ms", 1e3), ("us", 1e6), ("ns", 1e9)])
def test_values_are_in_the_chosen_unit(unit, per_second):
    before = time.perf_counter()
    tree = main_tree(trace(outer, unit=unit))
    after = time.perf_counter()
    assert tree.extra["unit"] == unit
    for node, _ in iter_nodes(tree):
        assert before * per_second * (1 - 1e-12) <= node.start
        assert node.end <= after * per_second * (1 + 1e-12)


def test_mode_zero_drops_childless_intervals_below_the_threshold():
    # A threshold of an hour drops every leaf, and then every parent left childless.
    tree = main_tree(trace(outer, mode=0, zin_threshold=3600.0))
    assert outline(tree) == []
    assert tree.count == 4  # counted when they opened
    kept = main_tree(trace(outer, mode=2, zin_threshold=3600.0))
    assert len(outline(kept)) == 4


def test_default_threshold_follows_the_unit():
    assert Tracer().zin_threshold == pytest.approx(1e-7)
    assert Tracer(unit="ns").zin_threshold == pytest.approx(100.0)
    tree = main_tree(trace(outer, unit="us"))
    assert tree.mode == 1


def test_the_program_sees_its_own_results_and_exceptions():
    def work():
        values = list(gen(5))
        try:
            fail()
        except ValueError as e:
            return values, str(e)

    with Tracer():
        result = work()
    assert result == ([0, 1, 2, 3, 4], "expected")


@pytest.mark.parametrize("options, error", [
    ({"unit": "minutes"}, ValueError),
    ({"mode": "1"}, TypeError),
    ({"mode": True}, TypeError),
])
def test_bad_options(options, error):
    with pytest.raises(error):
        Tracer(**options)


def test_a_tracer_records_once():
    tracer = trace(outer)
    with pytest.raises(RuntimeError, match="records once"):
        tracer.start()
    with pytest.raises(RuntimeError, match="not running"):
        tracer.stop()
    with pytest.raises(RuntimeError, match="not running"):
        Tracer().stop()


def test_another_profiler_is_not_replaced():
    sys.setprofile(lambda *a: None)
    try:
        with pytest.raises(RuntimeError, match="another profiler"):
            Tracer().start()
    finally:
        sys.setprofile(None)


def test_stop_from_another_thread_is_refused_and_recording_goes_on():
    tracer = Tracer(mode=1)
    errors = []

    def stopper():
        try:
            tracer.stop()
        except RuntimeError as e:
            errors.append(str(e))

    tracer.start()
    t = threading.Thread(target=stopper)
    t.start()
    t.join()
    outer()
    tracer.stop()
    assert errors == ["stop the tracer from the thread that started it"]
    assert n("outer") in [name for _, name in outline(tracer.trees[0])]
    assert sys.getprofile() is None


def test_every_tree_is_consistent_with_its_counts():
    def work():
        outer()
        consume()
        catcher()
        t = threading.Thread(target=consume)
        t.start()
        t.join()

    for tree in trace(work).trees:
        levels = [level for _, level in iter_nodes(tree)]
        assert tree.count == len(levels)
        assert tree.depth == max(levels) + 1
        assert all(math.isfinite(node.span()) for node, _ in iter_nodes(tree))
        assert top_level(tree) == tree.root.nodes


def test_a_function_that_stops_the_tracer_is_closed_as_unfinished():
    tracer = Tracer(mode=1)

    def wrap_up():
        leaf()
        tracer.stop()

    tracer.start()
    wrap_up()
    tree = main_tree(tracer)
    assert outline(tree) == [
        (1, n("test_a_function_that_stops_the_tracer_is_closed_as_unfinished.<locals>.wrap_up")),
        (2, w("leaf"))]
    assert top_level(tree)[0].extra == {"unfinished": True}
    assert len(tree.stk) == 1 and tree.depth == 3


def test_calls_left_open_when_the_program_replaces_the_hook_are_kept():
    def hijack():
        leaf()
        sys.setprofile(None)  # the program takes the hook away
        leaf()

    def work():
        hijack()

    tracer = Tracer(mode=1)
    tracer.start()
    work()
    sys.setprofile(None)
    tracer.stop()
    tree = main_tree(tracer)
    prefix = "test_calls_left_open_when_the_program_replaces_the_hook_are_kept.<locals>."
    if _recorder.BACKEND == "profile":
        assert [name for _, name in outline(tree)] == [n(prefix + "work"), n(prefix + "hijack"),
                                                       w("leaf")]
        assert [node.extra for node, _ in iter_nodes(tree)] == [{"unfinished": True}] * 2 + [{}]
    else:  # sys.monitoring is not the profile hook: the program cannot take it away
        assert [name for _, name in outline(tree)] == [n(prefix + "work"), n(prefix + "hijack"),
                                                       w("leaf"), w("leaf")]
        assert [node.extra for node, _ in iter_nodes(tree)] == [{}] * 4

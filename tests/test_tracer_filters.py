"""Filters: calls into modules left out by --include/--exclude or
--skip-imports, and calls past --max-depth, take no interval; the calls
they make are recorded under the nearest recorded caller."""
import pathlib
import sys

import pytest

import filtered_lib as lib
from recorded import namer, outline, trace
from varbo import Tracer, iter_nodes, load_tree
from varbo.cli.sizes import parse_duration
from varbo.reports.sources import record_tree_text
from varbo_cli import varbo, write

# The filters pick calls by module: the workloads below live in this module,
# which some cases name (include=[HERE]), and call into the library's.
HERE = __name__
LIB = lib.__name__
n = namer(HERE)

pytestmark = pytest.mark.usefixtures("no_collector")


def leaf():
    return 1


def rec(k):
    return 0 if k == 0 else 1 + rec(k - 1)


def twice_leaf():
    lib.twice(leaf)


def deep_leaf():
    lib.deep(3, leaf)


def rec3():
    return rec(3)


def deep_rec():
    lib.deep(2, rec3)


def rec10():
    rec(10)


def catching():
    try:
        lib.fail_through(leaf)
    except KeyError:
        leaf()


def generating():
    return sum(lib.produce(leaf, 3))


def thrown_into():
    g = lib.produce(leaf, 5)
    next(g)
    try:
        g.throw(ValueError("in"))
    except ValueError:
        pass
    h = lib.produce(leaf, 5)
    next(h)
    h.close()


def main_outline(fn, **options):
    return outline(trace(fn, **options).trees[0])


# (work, filter options, expected outline): each filtered library call leaves
# its callees one level up, whatever way it ends.
FILTERED = [
    (twice_leaf, dict(exclude=[LIB]), [(1, n("twice_leaf")), (2, n("leaf")), (2, n("leaf"))]),
    (twice_leaf, dict(exclude=["filtered_*"]), [(1, n("twice_leaf")), (2, n("leaf")), (2, n("leaf"))]),
    (twice_leaf, dict(include=[LIB]), [(1, f"{LIB}:twice")]),
    (twice_leaf, dict(include=[HERE, "nothing.*"]),
     [(1, n("twice_leaf")), (2, n("leaf")), (2, n("leaf"))]),
    (deep_leaf, dict(exclude=[LIB]), [(1, n("deep_leaf")), (2, n("leaf"))]),
    (catching, dict(exclude=[LIB]), [(1, n("catching")), (2, n("leaf")), (2, n("leaf"))]),
    (generating, dict(exclude=[LIB]), [(1, n("generating"))] + [(2, n("leaf"))] * 3),
    (thrown_into, dict(exclude=[LIB]),
     [(1, n("thrown_into")), (2, n("leaf")), (2, n("leaf"))]),
    (rec10, dict(include=[HERE], max_depth=3), [(1, n("rec10")), (2, n("rec")), (3, n("rec"))]),
    (deep_rec, dict(exclude=[LIB], max_depth=2), [(1, n("deep_rec")), (2, n("rec3"))]),
]


@pytest.mark.parametrize("work, options, expected", FILTERED)
def test_filtered_calls_leave_their_callees_to_the_nearest_recorded_caller(work, options, expected):
    assert main_outline(work, **options) == expected


def test_the_first_recording_with_filters_does_not_hide_code_from_the_next():
    # sys.monitoring keeps code disabled for the tool id until it is told
    # otherwise; the next recording must see it again.
    assert main_outline(twice_leaf, exclude=[LIB]) == [(1, n("twice_leaf")), (2, n("leaf")),
                                                       (2, n("leaf"))]
    assert main_outline(twice_leaf) == [(1, n("twice_leaf")), (2, f"{LIB}:twice"), (3, n("leaf")),
                                        (3, n("leaf"))]


def test_a_filtered_call_counts_toward_its_callers_time():
    def caller():
        lib.call(spin)

    def spin():
        total = 0
        for i in range(20000):
            total += i
        return total

    with Tracer(mode=1, exclude=[LIB]) as tracer:
        caller()
    (top, level), (inner, inner_level) = list(iter_nodes(tracer.trees[0]))[:2]
    assert (top.name, level, inner.name, inner_level) == (n(
        "test_a_filtered_call_counts_toward_its_callers_time.<locals>.caller"), 1, n(
        "test_a_filtered_call_counts_toward_its_callers_time.<locals>.spin"), 2)
    assert top.start <= inner.start <= inner.end <= top.end


def test_max_depth_keeps_the_top_levels_of_every_thread_and_the_counts_consistent():
    import threading

    def work():
        t = threading.Thread(target=rec, args=(30,))
        t.start()
        t.join()
        rec(30)

    with Tracer(mode=1, max_depth=4) as tracer:
        work()
    for tree in tracer.trees:
        levels = [level for _, level in iter_nodes(tree)]
        assert max(levels) == 4 and tree.depth == 5 and tree.count == len(levels)


@pytest.fixture
def fresh_module(tmp_path, monkeypatch):
    write(tmp_path / "filtered_fresh.py", "def f():\n    return 1\n\nf()\n")
    monkeypatch.syspath_prepend(str(tmp_path))


def test_skip_imports_leaves_the_import_machinery_out(fresh_module):
    def work():
        sys.modules.pop("filtered_fresh", None)
        import filtered_fresh  # noqa: F401  (made by the test, imported once)

    names = {name.partition(":")[0] for _, name in main_outline(work, skip_imports=True)}
    assert "filtered_fresh" in names
    assert not names & {"importlib._bootstrap", "importlib._bootstrap_external",
                        "_frozen_importlib", "_frozen_importlib_external"}
    plain = {name.partition(":")[0] for _, name in main_outline(work)}
    assert "importlib._bootstrap" in plain


def test_builtins_are_filtered_by_their_module_too():
    def work():
        len([])
        sorted([2, 1])

    names = [name for _, name in main_outline(work, builtins=True, exclude=["builtins"])]
    assert not [name for name in names if name.startswith("builtins:")]
    names = [name for _, name in main_outline(work, builtins=True)]
    assert "builtins:len" in names and "builtins:sorted" in names


@pytest.mark.parametrize("options, error", [
    (dict(include=[1]), TypeError),
    (dict(exclude=[""]), TypeError),
    (dict(max_depth=0), ValueError),
    (dict(max_depth=1.5), TypeError),
    (dict(max_depth=True), TypeError),
])
def test_bad_filter_arguments_are_refused(options, error):
    with pytest.raises(error):
        Tracer(**options)


@pytest.mark.parametrize("text, per_second, value", [
    ("500ns", 1.0, 500e-9), ("10us", 1.0, 1e-5), ("10µs", 1.0, 1e-5), ("1ms", 1.0, 1e-3),
    ("0.2s", 1.0, 0.2), (" 2 MS ", 1.0, 2e-3), ("0s", 1.0, 0.0),
    ("10us", 1e3, 0.01), ("1ms", 1e6, 1000.0), ("0.2s", 1e9, 2e8), ("500ns", 1e6, 0.5),
])
def test_durations_are_read_in_the_wanted_unit(text, per_second, value):
    assert parse_duration(text, per_second) == value


@pytest.mark.parametrize("text", ["10", "ms", "-1ms", "1 hour", "infs", "1e400s", "nan s"])
def test_durations_without_a_usable_unit_or_value_are_refused(text):
    with pytest.raises(ValueError, match="not a duration"):
        parse_duration(text)


PROGRAM = """\
    import gc
    import filtered_lib

    gc.disable()

    def leaf():
        return 1

    def rec(k):
        return 0 if k == 0 else 1 + rec(k - 1)

    def main():
        filtered_lib.twice(leaf)
        rec(5)

    main()
"""


def trace_program(tmp_path, *options):
    write(tmp_path / "p.py", PROGRAM)
    write(tmp_path / "filtered_lib.py", pathlib.Path(lib.__file__).read_text(encoding="utf-8"))
    done = varbo(["trace", "--no-svg", "--mode", "1", "-o", "o", *options, "p.py"], tmp_path)
    assert done.returncode == 0, done.stderr
    # Only the program's own modules: the environment's import hooks (varbo's,
    # setuptools') are other recorded calls, beside these, not above them.
    return [(level, name) for level, name in outline(load_tree(tmp_path / "o" / "trees" / "MainThread.vrec"))
            if name.partition(":")[0] in ("__main__", "filtered_lib")]


@pytest.mark.parametrize("options, expected", [
    (["--exclude", "filtered_lib", "--skip-imports"],
     [(1, "__main__:<module>"), (2, "__main__:main"), (3, "__main__:leaf"), (3, "__main__:leaf")]
     + [(level, "__main__:rec") for level in range(3, 9)]),
    (["--include", "filtered_*", "--include", "nothing"],
     [(1, "filtered_lib:<module>"), (1, "filtered_lib:twice")]),
    (["--include", "__main__", "--max-depth", "3"],
     [(1, "__main__:<module>"), (2, "__main__:main"), (3, "__main__:leaf"), (3, "__main__:leaf"),
      (3, "__main__:rec")]),
    (["--include=__main__", "--exclude", "__main__"], []),
])
def test_trace_filters_from_the_command_line(tmp_path, options, expected):
    assert trace_program(tmp_path, *options) == expected


def test_trace_min_duration_sets_the_threshold_in_the_unit(tmp_path):
    write(tmp_path / "p.py", "pass\n")
    done = varbo(["trace", "--no-svg", "--unit", "ms", "--min-duration", "10us", "-o", "o", "p.py"],
                 tmp_path)
    assert done.returncode == 0, done.stderr
    header = record_tree_text(str(tmp_path / "o" / "trees" / "MainThread.vrec")).splitlines()[0]
    assert header.split("#")[0].split(",")[-2] == "0.01"  # the header's zero-span threshold


@pytest.mark.parametrize("options, message", [
    (["--min-duration", "10"], "not a duration"),
    (["--min-duration", "1ms", "--zin-threshold", "1e-3"], "not both"),
    (["--max-depth", "0"], "not a whole number from 1"),
])
def test_trace_refuses_bad_filter_options(tmp_path, options, message):
    done = varbo(["trace", *options, "p.py"], tmp_path)
    assert done.returncode == 2 and message in done.stderr

"""``python -m varbo diff``: two runs side by side, and its gates for CI."""
import cProfile
import sys

import pytest

import _varbo
from varbo import save_tree
from varbo_cli import run, varbo, write

PROGRAM = """\
def helper(x):
    return x + 1{extra}
def work(n):
    return sum(helper(i) for i in range(n))
for _ in range(10):
    work(100)
"""


@pytest.fixture(scope="module")
def runs(tmp_path_factory):
    """Two recordings of the same program and one of a program whose helper
    calls itself once more per work() call."""
    tmp = tmp_path_factory.mktemp("runs")
    write(tmp / "same.py", PROGRAM.format(extra=""))
    write(tmp / "more.py", PROGRAM.format(extra=" if x else helper(1)"))
    for out, script in (("base", "same.py"), ("again", "same.py"), ("more", "more.py")):
        done = varbo(["trace", "-o", out, "--no-svg", script], tmp)
        assert done.returncode == 0, done.stderr
    return tmp


def changed(stdout):
    return stdout.splitlines()[0].split("; ")[1]


def test_two_runs_of_the_same_code_have_the_same_counts(runs):
    done = varbo(["diff", "base", "again", "--fail-on-calls"], runs)
    assert done.returncode == 0, done.stderr
    assert changed(done.stdout) == "0 with a changed call count"
    assert "__main__:helper" in done.stdout


@pytest.mark.parametrize("options, status, failures", [
    (["--fail-on-calls"], 1, ["varbo diff: __main__:helper: 1,000 -> 1,010 calls"]),
    (["--fail-on-calls", "--only", "*:work"], 0, []),
    (["--fail-on-calls", "--calls-tolerance", "1"], 0, []),
    (["--fail-on-calls", "--calls-tolerance", "0.5"], 1,
     ["varbo diff: __main__:helper: 1,000 -> 1,010 calls"]),
    ([], 0, []),
])
def test_a_changed_count_is_found_and_gated(runs, options, status, failures):
    done = varbo(["diff", "base", "more", *options], runs)
    assert done.returncode == status, done.stderr
    assert done.stderr.splitlines() == failures
    rows = done.stdout.splitlines()
    if "--only" in options:
        assert changed(done.stdout) == "0 with a changed call count"
        assert rows[2].split()[-1] == "__main__:work"
    else:  # the changed function comes first, with the change
        assert changed(done.stdout) == "1 with a changed call count"
        assert rows[2].split()[:3] == ["1,000", "1,010", "+10"]
        assert rows[2].split()[-1] == "__main__:helper"


def test_call_paths(runs):
    done = varbo(["diff", "base", "more", "--paths", "--top", "1"], runs)
    assert done.returncode == 0, done.stderr
    rows = done.stdout.splitlines()
    assert rows[0] == "5 call paths in either run; 1 with a changed call count"
    # The new path of the helper calling itself, 10 calls where there were none.
    assert rows[2].split()[:3] == ["-", "10", "+10"]
    assert rows[2].split()[-1] == (
        "__main__:<module>;__main__:work;__main__:work.<locals>.<genexpr>;"
        "__main__:helper;__main__:helper")


def _timed(folder, seconds):
    """A recording of one thread: main calling step once, taking `seconds`."""
    tree = _varbo.Tree("MainThread", {"thread": "MainThread", "unit": "s"})
    tree.discover("app:main", 0.0, {})
    tree.discover("app:step", 0.0, {})
    tree.finish("app:step", seconds, {})
    tree.finish("app:main", seconds + 1.0, {})
    (folder / "trees").mkdir(parents=True)
    save_tree(tree, folder / "trees" / "MainThread.vtree")


@pytest.mark.parametrize("pct, only, failures", [
    ("40", [], ["app:step: cumulative time 1.50x the base's"]),
    ("60", [], []),
    ("20", ["--only", "app:main"], ["app:main: cumulative time 1.33x the base's"]),
])
def test_time_growth_is_gated_by_a_percentage(tmp_path, pct, only, failures):
    _timed(tmp_path / "base", 2.0)
    _timed(tmp_path / "new", 3.0)  # step 1.5x, main 4 s / 3 s
    done = varbo(["diff", "base", "new", "--fail-on-time", pct, *only], tmp_path)
    assert done.returncode == (1 if failures else 0), done.stderr
    assert done.stderr.splitlines() == [f"varbo diff: {f}" for f in failures]


def test_pstats_files(tmp_path):
    write(tmp_path / "p.py", PROGRAM.format(extra=""))
    for name in ("a.prof", "b.prof"):
        profiler = cProfile.Profile()
        code = compile((tmp_path / "p.py").read_text(), str(tmp_path / "p.py"), "exec")
        namespace = {"__name__": "__main__"}
        profiler.runctx(code, namespace, namespace)
        profiler.dump_stats(tmp_path / name)
    done = varbo(["diff", "a.prof", "b.prof", "--fail-on-calls"], tmp_path)
    assert done.returncode == 0, done.stderr
    assert changed(done.stdout) == "0 with a changed call count"
    assert "p.py:1(helper)" in done.stdout


# From 3.15 on, cProfile is also profiling.tracing: its files are pstats too.
PROFILERS = ["cProfile"] + (["profiling.tracing"] if sys.version_info >= (3, 15) else [])


@pytest.mark.parametrize("profiler", PROFILERS)
@pytest.mark.parametrize("new", ["base", "base/trees/MainThread.vrec"])
def test_a_recording_against_cprofiles_file_of_the_same_program(runs, new, profiler):
    # The recording's functions are named as pstats names them, by where
    # they are defined, so cProfile's counts meet varbo's.
    done = run(["-m", profiler, "-o", "c.prof", "same.py"], runs)
    assert done.returncode == 0, done.stderr
    done = varbo(["diff", "c.prof", new, "--only", "*same.py*", "--fail-on-calls"], runs)
    assert done.returncode == 0, done.stdout + done.stderr
    assert changed(done.stdout) == "0 with a changed call count"
    rows = {line.split()[-1]: line.split()[:3] for line in done.stdout.splitlines()[2:]}
    helper = next(name for name in rows if name.endswith(":1(helper)"))
    assert rows[helper] == ["1,000", "1,000", "0"]


@pytest.mark.parametrize("make, message", [
    (None, "varbo diff: cannot read missing: No such file or directory"),
    (lambda p: p.write_text("hello"), "varbo diff: missing is neither a recording nor a pstats"),
    (lambda p: p.mkdir(), "varbo diff: no tree files (.vrec, .vtree) found in missing"),
])
def test_what_cannot_be_read_is_said(tmp_path, make, message):
    _timed(tmp_path / "base", 1.0)
    if make:
        make(tmp_path / "missing")
    done = varbo(["diff", "base", "missing"], tmp_path)
    assert done.returncode == 1
    assert done.stderr.startswith(message) and "Traceback" not in done.stderr

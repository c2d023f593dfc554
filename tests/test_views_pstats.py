"""``show --pstats``: a recording as the pstats file cProfile writes, read
by pstats and the tools built on it."""
import cProfile
import pstats
import subprocess
import sys

import pytest

from child_env import child_environ
from varbo.reports.calltree import from_nested
from varbo.views.pstats import pstats_key, write_pstats
from varbo_cli import varbo, write

PROGRAM = """\
def fib(n):
    return n if n < 2 else fib(n - 1) + fib(n - 2)
def leaf(x):
    return x
def main():
    total = sum(leaf(i) for i in range(300))
    return total + fib(12) + fib(5)
main()
"""


@pytest.fixture(scope="module")
def recorded(tmp_path_factory):
    """The program traced and exported, and cProfile's stats of the same."""
    tmp = tmp_path_factory.mktemp("pstats")
    script = write(tmp / "prog.py", PROGRAM)
    done = varbo(["trace", "-o", "out", "--no-svg", "prog.py"], tmp)
    assert done.returncode == 0, done.stderr
    done = varbo(["show", "out", "--top", "0", "--pstats", "out.prof"], tmp)
    assert done.returncode == 0, done.stderr
    profiler = cProfile.Profile()
    namespace = {"__name__": "__main__"}
    profiler.runctx(compile(PROGRAM, str(script), "exec"), namespace, namespace)
    profiler.create_stats()
    return tmp, pstats.Stats(str(tmp / "out.prof")).stats, profiler.stats


def _program_only(stats, folder):
    return {k: v for k, v in stats.items() if k[0] == str(folder / "prog.py")}


def test_counts_and_callers_are_cprofiles(recorded):
    tmp, ours, theirs = recorded
    ours, theirs = _program_only(ours, tmp), _program_only(theirs, tmp)
    assert set(ours) == set(theirs)
    for key, (cc, nc, tt, ct, callers) in theirs.items():
        assert ours[key][:2] == (cc, nc), key  # fib: 2 primitive (one per fib() from main), all
        if all(c[0] != "~" for c in callers):  # built-ins are not recorded by default
            assert {c: v[:2] for c, v in ours[key][4].items()} == \
                {c: v[:2] for c, v in callers.items()}, key


def test_times_are_the_profiles(recorded):
    tmp, ours, _ = recorded
    fib = next(v for k, v in ours.items() if k[2] == "fib")
    main = next(v for k, v in ours.items() if k[2] == "main")
    # self <= cumulative, inside main's (sums of the same figures in another order)
    assert 0 < fib[2] <= fib[3] * (1 + 1e-9) and fib[3] <= main[3] * (1 + 1e-9)
    # Recursion counted once: fib's cumulative is the time of its outer calls.
    assert fib[3] == pytest.approx(sum(v[3] for k, v in fib[4].items() if k[2] == "main"))


def test_gprof2dot_reads_it(recorded):
    tmp, _, _ = recorded
    done = subprocess.run([sys.executable, "-m", "gprof2dot", "-f", "pstats", "-n", "0", "-e", "0",
                           str(tmp / "out.prof")], capture_output=True, text=True, check=False,
                          env=child_environ())
    assert done.returncode == 0, done.stderr
    assert done.stdout.startswith("digraph") and "fib" in done.stdout


@pytest.mark.parametrize("name, where, key", [
    ("pkg.mod:Cls.run", {"pkg.mod:Cls.run": ("/src/pkg/mod.py", 12, "run")},
     ("/src/pkg/mod.py", 12, "run")),
    ("pkg.mod:Cls.run", {}, ("pkg.mod", 0, "Cls.run")),
    ("builtins:len", {}, ("~", 0, "<built-in method builtins.len>")),
    ("builtins:list.append", {}, ("~", 0, "<method 'append' of 'list' objects>")),
    ("time:perf_counter", {"m:f": ("m.py", 1, "f")}, ("~", 0, "<built-in method time.perf_counter>")),
    ("request", {}, ("~", 0, "request")),
])
def test_keys(name, where, key):
    assert pstats_key(name, where) == key


def test_a_deep_recursion_is_written_without_recursing(tmp_path):
    depth = 50_000
    nested = ("f", 1, float(depth))
    for k in range(depth - 1, 0, -1):
        nested = ("f", 1, float(k), [nested])
    tree = from_nested("MainThread", [nested])
    assert write_pstats([tree], tmp_path / "deep.prof") == 1
    (cc, nc, tt, ct, callers) = pstats.Stats(str(tmp_path / "deep.prof")).stats[("~", 0, "f")]
    assert (cc, nc) == (1, depth) and callers[("~", 0, "f")][:2] == (depth - 1, 1)


def test_trace_writes_the_same_files_as_show(recorded):
    tmp, ours, _ = recorded
    done = varbo(["trace", "-o", "again", "--no-svg", "--pstats", "t.prof", "--callgrind", "t.cg",
                  "prog.py"], tmp)
    assert done.returncode == 0, done.stderr
    traced = pstats.Stats(str(tmp / "t.prof")).stats
    assert {k: v[:2] for k, v in _program_only(traced, tmp).items()} == \
        {k: v[:2] for k, v in _program_only(ours, tmp).items()}
    assert (tmp / "t.cg").read_text(encoding="utf-8").startswith("# callgrind format\n")
    assert str(tmp / "t.prof") in done.stderr.splitlines()[-1]  # the "wrote" line


def test_trace_refuses_an_export_it_could_not_write_before_the_program_runs(tmp_path):
    write(tmp_path / "prog.py", "print('ran')\n")
    done = varbo(["trace", "-o", "out", "--pstats", "nowhere/p.prof", "prog.py"], tmp_path)
    assert done.returncode == 1 and done.stdout == ""
    assert done.stderr.startswith("varbo trace: cannot write nowhere/p.prof: no directory ")

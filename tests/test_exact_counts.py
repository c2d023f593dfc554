"""Calls counted per function and per call path equal cProfile's, the calls
too short to keep in the tree files (mode 0) included: in the report at the
end of a run, the flame graph page, `Tracer.profile()`, and every aggregate
view `show` makes of the output folder (through its path summary)."""
import collections
import gzip
import json
import pstats
import re
import runpy
import shutil
import sys

import pytest

from test_views_pprof import _varints, fields
from varbo import Tracer
from varbo.recording import new_recorder, own_calls
from varbo.reports.profile import build_profile
from varbo.reports.sources import calltree_of_pass
from varbo_cli import run, varbo, write

# The same calls in the main thread ("serial") or spread over a thread pool
# ("pool"); most of them childless and far shorter than the 100 ns
# threshold would need to keep them.
PROGRAM = """\
import os
import sys
from concurrent.futures import ThreadPoolExecutor


def leaf(x):
    return x


def pair(x):
    return leaf(x) + leaf(x + 1)


def fib(n):
    return n if n < 2 else fib(n - 1) + fib(n - 2)


def work(k):
    s = 0
    for i in range(3000):
        s += leaf(i)
    for i in range(300):
        s += pair(i)
    return s + fib(8 + k % 3)


def main(mode):
    for i in range(1000):
        leaf(i)
    if mode == "pool":
        with ThreadPoolExecutor(3) as pool:
            total = sum(pool.map(work, range(12)))
    elif mode == "fork":
        pid = os.fork()
        if pid:
            os.waitpid(pid, 0)
            return
        total = sum(map(work, range(12)))
    else:
        total = sum(map(work, range(12)))
    print(total)


main(sys.argv[1] if len(sys.argv) > 1 else "serial")
"""
FUNCTIONS = ["<module>", "main", "work", "pair", "leaf", "fib"]
ROW = re.compile(r"^\s*([\d,]+)\s.*\s(__main__:\S+)$")


@pytest.fixture(scope="module")
def program(tmp_path_factory):
    """The program's folder and cProfile's calls of its functions (run in
    the main thread, where cProfile sees every call)."""
    folder = tmp_path_factory.mktemp("exact")
    write(folder / "prog.py", PROGRAM)
    done = run(["-m", "cProfile", "-o", "x.prof", "prog.py", "serial"], folder)
    assert done.returncode == 0, done.stderr
    counts = {
        f"__main__:{name}": stat[1]
        for (path, _, name), stat in pstats.Stats(str(folder / "x.prof")).stats.items()
        if path.endswith("prog.py")
    }
    assert sorted(counts) == sorted(f"__main__:{f}" for f in FUNCTIONS)
    return folder, counts


def ours(counts):
    return {name: n for name, n in counts.items() if name in _names()}


def _names():
    return {f"__main__:{f}" for f in FUNCTIONS}


def table_rows(text):
    """The calls of the program's functions in printed profile tables."""
    rows = {}
    for line in text.splitlines():
        m = ROW.match(line)
        if m and m.group(2) in _names():
            rows[m.group(2)] = int(m.group(1).replace(",", ""))
    return rows


def page_calls(page):
    text = page.read_text(encoding="utf-8")
    data = re.search(r'<script type="application/json" id="varbo-data">(.*?)</script>', text, re.S)
    calls = collections.Counter()
    for view in json.loads(data.group(1))["views"]:
        for f, n, *_ in view["functions"]:
            calls[view["names"][f]] += n
    return ours(calls)


def pprof_calls(path):
    """Calls per leaf function of a pprof file: its samples' first values."""
    top = fields(gzip.decompress(path.read_bytes()))
    strings = [v.decode() for n, v in top if n == 6]
    function = {}
    for n, v in top:
        if n == 5:
            f = dict(fields(v))
            function[f[1]] = strings[f[2]]
    location = {}
    for n, v in top:
        if n == 4:
            loc = fields(v)
            location[dict(loc)[1]] = function[dict(fields(dict(loc)[4]))[1]]
    calls = collections.Counter()
    for n, v in top:
        if n == 2:
            parts = fields(v)
            leaf = [x for k, w in parts if k == 1 for x in _varints(w)][0]
            calls[location[leaf]] += [x for k, w in parts if k == 2 for x in _varints(w)][0]
    return ours(calls)


@pytest.mark.parametrize("mode", ["serial", "pool"])
@pytest.mark.parametrize("threshold", [[], ["--zin-threshold", "1"]], ids=["default", "1s"])
def test_every_view_counts_the_calls_cprofile_counts(program, tmp_path, mode, threshold):
    folder, expected = program
    out = tmp_path / "out"
    done = varbo(["trace", "-o", str(out), *threshold, "prog.py", mode], folder)
    assert done.returncode == 0, done.stderr
    # The report's tables are per thread, each listing its top functions.
    report = collections.Counter()
    for section in done.stderr.split("\n== ")[1:]:
        report.update(table_rows(section))
    assert report and all(n <= expected[name] for name, n in report.items())
    if mode == "serial":
        assert report.items() <= expected.items()
    assert page_calls(out / "index.html") == expected

    shown = varbo(["show", str(out), "--profile", "--top", "100", "--pprof", "p.pb.gz",
                   "--folded", "-"], tmp_path)
    assert shown.returncode == 0, shown.stderr
    assert table_rows(shown.stderr) == expected  # the report goes to stderr with '-'
    assert pprof_calls(tmp_path / "p.pb.gz") == expected
    # The short calls have their paths in the folded stacks too.
    stacks = {line.rsplit(" ", 1)[0] for line in shown.stdout.splitlines()}
    assert any(s.endswith("__main__:work;__main__:pair;__main__:leaf") for s in stacks)


def test_record_files_count_every_call_and_tree_texts_alone_lack_the_short_ones(
    program, tmp_path
):
    folder, expected = program
    out = tmp_path / "out"
    # Every call shorter than 1000 s goes: the childless ones, then their
    # callers, childless once their calls have gone.
    done = varbo(
        ["trace", "-o", str(out), "--vtree", "--zin-threshold", "1000", "prog.py", "pool"], folder
    )
    assert done.returncode == 0, done.stderr
    assert (out / "summary.vpaths").read_text(encoding="utf-8").startswith("varbo-paths 3\n")
    for suffix, rows in ((".vtree", {}), (".vrec", expected)):
        alone = tmp_path / f"alone{suffix}"
        alone.mkdir()
        for tree in (out / "trees").glob("*" + suffix):
            shutil.copy(tree, alone)
        shown = varbo(["show", str(alone), "--profile", "--top", "100"], tmp_path)
        assert shown.returncode == 0, shown.stderr
        assert table_rows(shown.stdout) == rows
    shown = varbo(["show", str(out), "--profile", "--top", "100"], tmp_path)
    assert table_rows(shown.stdout) == expected


def test_tracer_profile_counts_the_calls_cprofile_counts(program, monkeypatch):
    folder, expected = program
    monkeypatch.setattr(sys, "argv", ["prog.py", "pool"])
    with Tracer(zin_threshold=1.0) as tracer:
        runpy.run_path(str(folder / "prog.py"), run_name="__main__")
    rows = tracer.profile().functions
    assert {name: rows[name].calls for name in expected} == expected
    assert not any(name.startswith("varbo.") for name in rows)  # the stopping calls left out


def test_a_forked_child_counts_its_short_calls_in_its_own_summary(program, tmp_path):
    folder, expected = program
    out = tmp_path / "out"
    done = varbo(["trace", "-o", str(out), "prog.py", "fork"], folder)
    assert done.returncode == 0, done.stderr
    assert len(list((out / "processes").glob("*/summary.vpaths"))) == 1
    shown = varbo(["show", str(out), "--profile", "--top", "100"], tmp_path)
    # The child's trees begin with the calls open at the fork, but those are
    # the parent's calls: merged, every function counts as cProfile counts.
    assert table_rows(shown.stdout) == expected


def test_a_damaged_summary_is_said_and_the_tree_files_used(program, tmp_path):
    folder, _ = program
    out = tmp_path / "out"
    assert varbo(["trace", "-o", str(out), "prog.py"], folder).returncode == 0
    (out / "summary.vpaths").write_text("varbo-paths 1\nthread {}\n", encoding="utf-8")
    shown = varbo(["show", str(out), "--profile"], tmp_path)
    assert shown.returncode == 0
    assert "summary.vpaths: line 2:" in shown.stderr
    assert "the tree files alone are used" in shown.stderr
    assert "__main__:work" in shown.stdout


def _leaf():
    return None


def _finish(recorder, stop):
    _leaf()
    _leaf()
    if stop:
        recorder.stop(own_calls(recorder, _finish))


def _main(recorder, before):
    for _ in range(before):
        _finish(recorder, False)
    _finish(recorder, True)


@pytest.mark.parametrize("calls_before, mode, threshold", [
    (0, 0, 1.0),  # every call under the stopping one dropped from the log
    (0, 1, 0.0),
    (2, 1, 0.0),  # the stopping call's path has calls of its own already
])
def test_the_calls_that_stop_recording_are_not_counted(tmp_path, calls_before, mode, threshold):
    recorder, _ = new_recorder("s", mode, threshold, spill_dir=str(tmp_path))
    recorder.start()
    _main(recorder, calls_before)
    tree = calltree_of_pass(recorder.export(0), recorder.names(), "MainThread", "", "s")
    rows = build_profile([tree]).functions
    calls = {name.split(":")[-1]: row.calls for name, row in rows.items()}
    assert calls.get("_finish", 0) == calls_before
    assert calls.get("_leaf", 0) == 2 * calls_before
    assert calls["_main"] == 1


@pytest.mark.parametrize(
    ("width", "step", "least"),
    [
        # Twenty functions calling one another down to a depth of 3, each its
        # own choice of callees: thousands of distinct call paths, so the
        # path table grows many times and its look-ups collide.
        (20, "depth", 2000),
        # Sixty-four calling nearly all of the others: over 200,000 paths,
        # so the table's slots hold a path in most of their bits and only a
        # few bits of tag, which then agree for many paths.
        (64, "1", 200_000),
    ],
)
def test_many_call_paths_keep_their_own_counts(width, step, least):
    # A look-up that found another path would count a call on another
    # function or caller; one that missed its path would make it twice.
    source = "\n".join(
        f"def f{k}(depth):\n    CALLS[{k}] += 1\n    STACK.append({k})\n    PATHS.add(tuple(STACK))\n"
        f"    if depth:\n"
        f"        for j in range({k} % 7, {width}, {step}):\n"
        f"            EDGES[{k}, j] = EDGES.get(({k}, j), 0) + 1\n            FUNCS[j](depth - 1)\n"
        f"    STACK.pop()\n"
        for k in range(width)
    )
    scope: dict = {"CALLS": [0] * width, "EDGES": {}, "STACK": [], "PATHS": set()}
    exec(compile(source, "paths_prog", "exec"), scope)
    scope["FUNCS"] = [scope[f"f{k}"] for k in range(width)]
    with Tracer(zin_threshold=1.0) as tracer:
        for f in scope["FUNCS"]:
            f(2)
    profile = tracer.profile()

    def number(name):
        found = re.search(r":f(\d+)$", name)
        return int(found.group(1)) if found else None

    (tree,) = tracer.calltrees()
    paths = sum(1 for f in tree.func if number(tree.names[f]) is not None)
    assert paths == len(scope["PATHS"])

    calls = {number(name): row.calls for name, row in profile.functions.items() if number(name) is not None}
    edges = {
        (number(a), number(b)): int(v[0]) for (a, b), v in profile.edges.items()
        if number(a) is not None and number(b) is not None
    }
    assert calls == dict(enumerate(scope["CALLS"]))
    assert edges == scope["EDGES"]
    assert sum(scope["CALLS"]) > least


@pytest.mark.parametrize("last", [False, True])
def test_a_last_pass_frees_the_path_counts_after_taking_them(tmp_path, last):
    # The end of a run takes each thread's paths once and frees its counts:
    # that pass still counts every call, and a pass after it finds none.
    # Any other pass leaves them, so the same counts come again.
    from varbo import _recorder

    recorder, _ = new_recorder("s", 1, 0.0, spill_dir=str(tmp_path))
    recorder.start()
    _main(recorder, 3)

    def counts(options):
        tree = calltree_of_pass(
            recorder.export(0, options), recorder.names(), "MainThread", "", "s"
        )
        rows = build_profile([tree]).functions
        return {name.split(":")[-1]: row.calls for name, row in rows.items()}

    first = counts(_recorder.ExportOptions(last=last))
    assert (first["_main"], first["_finish"], first["_leaf"]) == (1, 3, 6)
    assert counts(_recorder.ExportOptions()) == ({} if last else first)


def test_more_paths_than_a_block_of_the_counts_holds_are_each_counted(tmp_path):
    """Nine functions each calling all nine, five levels deep: 66,429 paths
    of one call each, past the 65,536 the path counts keep in one block,
    and read back from the summary of `trace` as `show` reads them."""
    write(tmp_path / "prog.py", (
        "".join(f"def f{i}(d):\n    if d:\n        for g in FUNCS:\n            g(d - 1)\n"
                for i in range(9))
        + "FUNCS = [f0, f1, f2, f3, f4, f5, f6, f7, f8]\n"
        + "for f in FUNCS:\n    f(4)\n"))
    out = tmp_path / "out"
    done = varbo(["trace", "-o", str(out), "--no-svg", "prog.py"], tmp_path)
    assert done.returncode == 0, done.stderr
    from varbo.reports.summaries import read_summary

    (tree,) = read_summary(str(out / "summary.vpaths")).values()
    keys: list[str] = []
    counted = collections.Counter()
    for p, f, n in zip(tree.parent, tree.func, tree.calls):
        keys.append(tree.names[f] if p < 0 else keys[p] + ";" + tree.names[f])
        chain = keys[-1].split(";")
        if re.fullmatch(r"__main__:f\d(@\d+)?", chain[-1]) and len(chain) > 1:
            counted[len(chain) - 1] += n
            assert n == 1, keys[-1]
    assert counted == {1: 9, 2: 81, 3: 729, 4: 6561, 5: 59049}

"""The pytest plugin (the installed ``varbo`` entry point of pytest11): a
small test file run by pytest in a child process, with and without
``--varbo``, as a user runs it."""
import importlib.util
import re
import subprocess
import sys
import textwrap

import pytest
from child_env import child_environ

from varbo.reports.sources import read_tree_files, tree_files_in

TESTS = textwrap.dedent("""\
    import pytest

    def helper():
        return 1

    def test_plain():
        for _ in range(3):
            helper()

    @pytest.mark.parametrize("n", [1, 2])
    def test_param(n):
        helper()

    @pytest.mark.varbo_calls(func="test_calls:helper", max=3)
    def test_max_kept():
        helper(); helper(); helper()

    @pytest.mark.varbo_calls(func="test_calls:helper", max=3)
    def test_max_broken():
        for _ in range(5):
            helper()

    @pytest.mark.varbo_calls(func=helper, exact=2)
    def test_exact_kept():
        helper(); helper()

    @pytest.mark.varbo_calls(func=helper, exact=2)
    def test_exact_broken():
        helper()

    @pytest.mark.varbo_calls(func="helper", max=1)
    def test_bad_mark():
        pass

    def test_failing():
        assert [helper()] == [2]
""")

# test name -> (outcome, what the failure says)
HELPER = "test_calls:helper was called"
OUTCOMES = {
    "test_plain": ("PASSED", None),
    "test_param[1]": ("PASSED", None),
    "test_param[2]": ("PASSED", None),
    "test_max_kept": ("PASSED", None),
    "test_max_broken": ("FAILED", f"{HELPER} 5 times in this test; at most 3 allowed"),
    "test_exact_kept": ("PASSED", None),
    "test_exact_broken": ("FAILED", f"{HELPER} once in this test; exactly 2 expected"),
    "test_bad_mark": ("FAILED", 'varbo_calls needs func="module:qualified_name"'
                                " (or the function), not 'helper'"),
    "test_failing": ("FAILED", "assert [1] == [2]"),
}


def run_pytest(folder, *args, **env):
    (folder / "test_calls.py").write_text(TESTS, encoding="utf-8")
    return subprocess.run(
        [sys.executable, "-m", "pytest", "-v", "-p", "no:cacheprovider",
         "test_calls.py", *args],
        cwd=folder, env=child_environ(**env), capture_output=True, text=True, timeout=300)


def outcomes(stdout):
    return dict(re.findall(r"^test_calls\.py::(\S+) (PASSED|FAILED)", stdout, re.MULTILINE))


def subtrees(out):
    """{name: [child names]} of every span named by a node id in the tree files."""
    files, _ = read_tree_files(tree_files_in([str(out)]), longest=0)
    found = {}
    for tree in (f.calltree for f in files):
        names = [tree.names[f] for f in tree.func]
        for node, name in enumerate(names):
            if "::" in name:
                assert tree.calls[node] == 1, name
                found[name] = [names[k] for k, p in enumerate(tree.parent) if p == node]
    return found


def below(out, span):
    """Every name recorded under the span `span`."""
    files, _ = read_tree_files(tree_files_in([str(out)]), longest=0)
    tree = files[0].calltree
    names = [tree.names[f] for f in tree.func]
    inside = {names.index(span)}
    for node, parent in enumerate(tree.parent):  # parents come before their children
        if parent in inside:
            inside.add(node)
    return {names[k] for k in inside}


@pytest.mark.parametrize("args", [[], ["--varbo=out"]], ids=["marks alone", "whole session"])
def test_the_marks_count_the_calls_of_each_test(tmp_path, args):
    done = run_pytest(tmp_path, *args)
    assert done.returncode == 1, done.stdout + done.stderr
    assert outcomes(done.stdout) == {name: outcome for name, (outcome, _) in OUTCOMES.items()}
    for said in (why for _, why in OUTCOMES.values() if why):
        assert said in done.stdout
    assert (tmp_path / "out").exists() == bool(args)


def test_a_session_is_written_with_a_subtree_per_test(tmp_path):
    # Loaded by name too, where plugins are not loaded by themselves.
    done = run_pytest(tmp_path, "-p", "varbo", "--varbo", "out",
                      PYTEST_DISABLE_PLUGIN_AUTOLOAD="1")
    out = tmp_path / "out"
    assert done.returncode == 1, done.stdout + done.stderr
    assert {p.name for p in out.iterdir()} == {"index.html", "summary.vpaths", "trees"}
    # Record files, as `varbo trace` writes them: the log left memory as it went.
    assert [p.name for p in (out / "trees").iterdir()] == ["MainThread.vrec"]
    # A span per test, named by its node id, holding the test alone (a test
    # whose mark is wrong fails before it runs).
    spans = subtrees(out)
    assert sorted(spans) == sorted(f"test_calls.py::{name}" for name in OUTCOMES
                                   if name != "test_bad_mark")
    assert all(children == ["_pytest.python:Function.runtest"] for children in spans.values())
    # A failing test is recorded as well, up to where it failed.
    assert "test_calls:test_failing" in below(out, "test_calls.py::test_failing")
    assert "test_calls:test_plain" not in below(out, "test_calls.py::test_failing")
    page = (out / "index.html").read_text(encoding="utf-8")
    assert "test_calls.py::test_plain" in page
    summary = done.stdout[done.stdout.index("varbo recorded"):]
    assert str(out / "trees") in summary and str(out / "index.html") in summary
    assert re.match(r"varbo recorded [\d,]+ calls in 1 thread", summary)
    # `varbo show` reads the folder as it reads trace's.
    shown = subprocess.run([sys.executable, "-m", "varbo", "show", "out"], cwd=tmp_path,
                           env=child_environ(), capture_output=True, text=True, timeout=300)
    assert shown.returncode == 0, shown.stderr
    calls = re.match(r"varbo recorded ([\d,]+) calls", summary).group(1)
    assert shown.stdout.startswith(f"1 thread, {calls} calls, ") and "== MainThread\n" in shown.stdout


def test_a_test_that_forks_leaves_the_session_files_whole(tmp_path):
    (tmp_path / "test_fork.py").write_text(textwrap.dedent("""\
        import os

        def work(n):
            return sum(i * i for i in range(n))

        def test_fork():
            pid = os.fork()
            if pid == 0:
                work(50_000)
                os._exit(0)
            assert os.waitpid(pid, 0)[1] == 0
            work(10)
    """), encoding="utf-8")
    done = subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider",
                           "--varbo=out", "test_fork.py"], cwd=tmp_path, env=child_environ(),
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stdout + done.stderr
    assert sorted(p.name for p in (tmp_path / "out").iterdir()) == [
        "index.html", "summary.vpaths", "trees"]
    files, _ = read_tree_files(tree_files_in([str(tmp_path / "out")]), longest=0)
    assert [f.path.rsplit("/", 1)[1] for f in files] == ["MainThread.vrec"]
    names = files[0].calltree.names
    assert "test_fork:test_fork" in names


def test_varbo_without_a_folder_is_a_usage_error(tmp_path):
    done = run_pytest(tmp_path, "--varbo")
    assert done.returncode == 4
    assert "argument --varbo: expected one argument" in done.stderr


def test_with_another_profiler_running_it_says_why_it_cannot_record(tmp_path):
    (tmp_path / "conftest.py").write_text("import sys\nsys.setprofile(lambda *event: None)\n")
    done = run_pytest(tmp_path, "--varbo=out")
    assert done.returncode == 4
    assert "--varbo cannot record this session: another profiler is active" in done.stderr
    done = run_pytest(tmp_path, "-k", "max_kept")
    assert done.returncode == 1
    assert "varbo_calls cannot count calls: another profiler is active" in done.stdout


def test_xdist_workers_record_nothing_and_say_so(tmp_path):
    if importlib.util.find_spec("xdist") is None:
        pytest.skip("pytest-xdist is not installed")
    done = run_pytest(tmp_path, "-n", "2", "--varbo=out", "-k", "plain or param")
    assert done.returncode == 0, done.stdout + done.stderr
    assert done.stdout.count("varbo does not record") == 1
    assert not (tmp_path / "out").exists()


def test_tracing_pytest_with_warnings_as_errors_passes_as_untraced(tmp_path):
    # pytest marks the plugin's package for assert rewriting and warns when
    # it is imported already, as it is under `varbo trace`.
    (tmp_path / "test_calls.py").write_text(TESTS, encoding="utf-8")
    args = ["-m", "pytest", "-q", "-p", "no:cacheprovider", "-W", "error", "-k", "plain"]
    done = subprocess.run(
        [sys.executable, "-m", "varbo", "trace", "--no-svg", "-o", "out", *args, "test_calls.py"],
        cwd=tmp_path, env=child_environ(), capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stdout + done.stderr
    assert "1 passed" in done.stdout
    assert "exited normally" in done.stderr

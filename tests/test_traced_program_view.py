"""What a traced program sees of the tracer: next to nothing. Its modules,
its own imports (recorded) and its own allocations are as in a bare run."""
import json
import sys

import pytest

from varbo import load_tree, iter_nodes
from varbo_cli import run, varbo, write

MODULES = """\
    import json, sys
    print(json.dumps(sorted(sys.modules)))
"""


# All that a traced program finds loaded beyond a bare run's modules: the
# launcher and its package, the recording's names and its output folder's
# lock, the units of time, the native recorder; nothing of the standard
# library's.
LAUNCHER_MODULES = {
    "varbo", "varbo.running", "varbo.running.launch", "varbo.recording",
    "varbo.recording.outputs", "varbo.file_names_and_units", "varbo._recorder",
}


@pytest.mark.parametrize("how", ["script", "module"])
def test_the_program_sees_only_the_launchers_modules(tmp_path, how):
    write(tmp_path / "prog.py", MODULES)
    args = ["prog.py"] if how == "script" else ["-m", "prog"]
    bare = run(args, tmp_path)
    traced = varbo(["trace", "--no-svg", "-o", "o", *args], tmp_path)
    assert bare.returncode == traced.returncode == 0, traced.stderr
    bare_modules = set(json.loads(bare.stdout))
    traced_modules = set(json.loads(traced.stdout))
    assert bare_modules <= traced_modules
    extra = traced_modules - bare_modules
    assert extra <= LAUNCHER_MODULES, sorted(extra - LAUNCHER_MODULES)


def test_the_programs_own_imports_are_recorded(tmp_path):
    # Modules nothing at start-up imports (under the sanitizer run, tempfile
    # and with it random may be loaded before the program starts).
    write(tmp_path / "prog.py", "import json\nimport colorsys\nprint(json.dumps(colorsys.ONE_THIRD < 1))\n")
    done = varbo(["trace", "--no-svg", "-o", "o", "prog.py"], tmp_path)
    assert done.returncode == 0, done.stderr
    names = {node.name for node, _ in iter_nodes(load_tree(tmp_path / "o" / "trees" /
                                                           "MainThread.vrec"))}
    assert {"json:<module>", "colorsys:<module>", "json:dumps"} <= names



@pytest.mark.skipif(sys.version_info < (3, 15), reason="lazy imports are there from Python 3.15 on")
def test_a_lazy_import_is_recorded_where_it_is_first_used(tmp_path):
    write(tmp_path / "prog.py", "lazy import colorsys\n"
                                "def use():\n    return colorsys.ONE_THIRD\n"
                                "print(use() < 1)\n")
    done = varbo(["trace", "--no-svg", "-o", "o", "prog.py"], tmp_path)
    assert done.returncode == 0, done.stderr
    assert done.stdout == "True\n"
    tree = load_tree(tmp_path / "o" / "trees" / "MainThread.vrec")
    parents = {}
    for node, _ in iter_nodes(tree):
        for child in node.nodes or ():
            parents[child.name] = node.name
    # The module body runs below the import machinery, which runs below use().
    name = "colorsys:<module>"
    while name in parents and not parents[name].startswith("__main__:"):
        name = parents[name]
    assert parents.get(name) == "__main__:use"


ALLOCATIONS = """\
    import tracemalloc

    def f(x):
        return x

    def work(n):
        for i in range(n):
            f(i)

    work(1000)
    tracemalloc.start()
    before = tracemalloc.take_snapshot()
    work(200_000)
    after = tracemalloc.take_snapshot()
    grown = sum(stat.size_diff for stat in after.compare_to(before, "filename"))
    print("grown", grown)
    assert grown < 100_000, f"{grown} bytes allocated by 200,000 calls"
"""


@pytest.mark.parametrize("mode", ["0", "1"])
def test_a_program_that_measures_its_own_allocations_passes(tmp_path, mode):
    write(tmp_path / "prog.py", ALLOCATIONS)
    assert run(["prog.py"], tmp_path).returncode == 0
    done = varbo(["trace", "--no-svg", "--mode", mode, "-o", "o", "prog.py"], tmp_path)
    assert done.returncode == 0, done.stdout + done.stderr

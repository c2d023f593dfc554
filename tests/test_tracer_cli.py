"""``python -m varbo trace``: records a real program run as ``__main__``."""
import pathlib
import pickle
import signal
import xml.etree.ElementTree as ET

import pytest

import _varbo
from recorded import outline
from varbo.reports.sources import record_tree_text
from varbo import load_tree, save_tree, Tracer, top_level
from varbo_cli import no_dot_env, require_dot, run, varbo, write


KNOWN = """\
    import gc
    import sys
    import threading

    gc.disable()  # no collector callbacks among the recorded calls

    def rec(n):
        return 0 if n == 0 else 1 + rec(n - 1)

    def fail():
        raise ValueError("expected")

    def catcher():
        try:
            fail()
        except ValueError:
            return "caught"

    def gen(k):
        for i in range(k):
            yield i

    def consume():
        return sum(gen(3))

    def worker():
        rec(2)

    def main():
        rec(20)
        catcher()
        consume()
        t = threading.Thread(target=worker, name="worker-1")
        t.start()
        t.join()

    main()
    print("done", sys.argv[1:])
"""


@pytest.fixture(scope="module")
def known_run(tmp_path_factory):
    """The known program traced once by the command line (mode 1 keeps even
    the shortest calls), its tree texts written beside the record files."""
    tmp = tmp_path_factory.mktemp("known")
    script = write(tmp / "known.py", KNOWN)
    done = varbo(["trace", "--mode", "1", "--vtree", "-o", "out", str(script), "x", "y"], tmp)
    return tmp, done


def test_known_program_output_passes_through(known_run):
    _, done = known_run
    assert done.returncode == 0, done.stderr
    assert done.stdout == "done ['x', 'y']\n"


def test_known_program_main_thread_tree(known_run):
    tmp, _ = known_run
    tree = load_tree(tmp / "out" / "trees" / "MainThread.vrec")
    names = outline(tree)
    assert names[0] == (1, "__main__:<module>")
    assert [n for n in names if n[0] == 1] == [(1, "__main__:<module>")]
    at = names.index((2, "__main__:main"))
    assert names[at + 1:at + 22] == [(level, "__main__:rec") for level in range(3, 24)]
    main = [node for node in top_level(tree)[0].nodes if node.name == "__main__:main"][0]
    children_of_main = [node.name for node in main.nodes]
    assert children_of_main[:4] == ["__main__:rec", "__main__:catcher", "__main__:consume",
                                    "threading:Thread.__init__"]
    assert "threading:Thread.start" in children_of_main
    assert "threading:Thread.join" in children_of_main
    at = names.index((3, "__main__:catcher"))
    assert names[at + 1] == (4, "__main__:fail")
    at = names.index((3, "__main__:consume"))
    assert names[at + 1:at + 5] == [(4, "__main__:gen")] * 4
    assert tree.count == len(names)
    assert tree.depth == 1 + max(level for level, _ in names)  # the virtual root counts
    assert tree.depth >= 24  # virtual root, <module>, main and 21 levels of rec
    # The program's own imports are recorded, under its module.
    assert any(level == 2 and name.endswith(":_find_and_load") for level, name in names)
    assert tree.mode == 1
    assert tree.extra["unit"] == "s"
    assert tree.tid == "MainThread"


def test_known_program_worker_thread_tree(known_run):
    tmp, _ = known_run
    tree = load_tree(tmp / "out" / "trees" / "worker-1.vrec")
    assert tree.tid == "worker-1"
    names = outline(tree)
    assert names[:5] == [(1, "threading:Thread.run"), (2, "__main__:worker"),
                         (3, "__main__:rec"), (4, "__main__:rec"), (5, "__main__:rec")]
    assert tree.count == len(names)
    assert tree.depth == 6


def test_known_program_files_reload_as_written(known_run):
    tmp, _ = known_run
    records = sorted((tmp / "out" / "trees").glob("*.vrec"))
    assert [p.stem for p in records] == ["MainThread", "worker-1"]
    for path in records:
        # The tree text made from the log at the end and the one read back
        # from the record file written while the program ran are one text.
        text = path.with_suffix(".vtree").read_text(encoding="utf-8")
        assert record_tree_text(str(path)) == text
        tree = load_tree(path)
        assert _varbo.serialize_tree_(tree) == text
        assert tree == _varbo.deserialize_tree_(text)


def test_known_program_report(known_run):
    tmp, done = known_run
    err = done.stderr
    assert "known.py (2 threads): exited normally; files in out" in err
    # One table of threads, then the detail of each.
    table = err[err.index("2 threads,"):].splitlines()
    assert table[1].split() == ["calls", "span", "cpu", "thread"]
    assert {row.split()[-1] for row in table[2:4]} == {"MainThread", "worker-1"}
    assert err.count("Top 10 by self time") == 2 and err.count("Top 10 by cumulative time") == 2
    cumulative = err[err.index("Top 10 by cumulative time"):].splitlines()
    assert cumulative[2].split()[-2:] == ["100.0%", "__main__:<module>"]
    for path in ("trees", "index.html", "callgraph.dot", "callgraph.svg"):
        assert str(pathlib.Path("out", path)) in err


def test_an_in_process_recording_reloads_equal(tmp_path):
    write(tmp_path / "known_module.py", KNOWN.replace("main()\n    print", "if 0:\n        print"))
    import importlib.util
    module_spec = importlib.util.spec_from_file_location("known_module",
                                                         tmp_path / "known_module.py")
    module = importlib.util.module_from_spec(module_spec)
    module_spec.loader.exec_module(module)
    with Tracer(mode=1) as tracer:
        module.main()
    assert len(tracer.trees) == 2
    for number, tree in enumerate(tracer.trees):
        path = tmp_path / f"{number}.vtree"
        save_tree(tree, path)
        again = load_tree(path)
        assert again == tree
        assert outline(again) == outline(tree)
        assert pickle.loads(pickle.dumps(tree)) == tree


def test_the_bundled_example_with_graphviz(tmp_path):
    require_dot()
    done = varbo(["trace"], tmp_path)
    plain = run(["-m", "varbo.example"], tmp_path)
    assert done.returncode == 0, done.stderr
    assert done.stdout == plain.stdout
    out = tmp_path / "varbo-out"
    assert sorted(p.name for p in out.iterdir()) == [".varbo-manifest", "callgraph.dot",
                                                      "callgraph.svg", "index.html",
                                                      "summary.vpaths", "trees"]
    assert [p.name for p in (out / "trees").iterdir()] == ["MainThread.vrec"]
    assert "Top 10 by self time" in done.stderr
    assert "varbo.example" in done.stderr
    svg = ET.parse(out / "callgraph.svg").getroot()
    assert svg.tag.endswith("svg")
    texts = " ".join(t.text or "" for t in svg.iter() if t.tag.endswith("text"))
    assert "__main__:fib" in texts
    tree = load_tree(out / "trees" / "MainThread.vrec")
    names = {name for _, name in outline(tree)}
    assert {"__main__:fib", "__main__:json_round_trip", "__main__:sort_records",
            "__main__:by_score", "json.encoder:_make_iterencode.<locals>._iterencode_list"} <= names


def test_without_graphviz_it_says_so_and_writes_the_rest(tmp_path):
    done = varbo(["trace", "-o", "o"], tmp_path, env=no_dot_env(tmp_path))
    assert done.returncode == 0, done.stderr
    assert sorted(p.name for p in (tmp_path / "o").iterdir()) == [
        ".varbo-manifest", "callgraph.dot", "index.html", "summary.vpaths", "trees"]
    assert "Graphviz's `dot` is not installed" in done.stderr


def test_no_svg_option(tmp_path):
    done = varbo(["trace", "--no-svg", "-o", "o"], tmp_path)
    assert done.returncode == 0, done.stderr
    assert not list((tmp_path / "o").glob("*.svg"))
    assert "Graphviz" not in done.stderr


SCRIPT_EFFECTS = """\
    import os, pickle, sys
    import sibling

    class Point:
        def __init__(self, x):
            self.x = x

    print("argv", sys.argv)
    print("name", __name__, "file", os.path.basename(__file__))
    print("path0", os.path.basename(sys.path[0]))
    print("main is me", sys.modules["__main__"].Point is Point)
    print("pickles", pickle.loads(pickle.dumps(Point(3))).x)
    print("sibling", sibling.VALUE)
    print("to stderr", file=sys.stderr)
"""


def test_a_script_runs_as_the_interpreter_would_run_it(tmp_path):
    write(tmp_path / "proj" / "sibling.py", "VALUE = 42\n")
    write(tmp_path / "proj" / "prog.py", SCRIPT_EFFECTS)
    plain = run(["proj/prog.py", "a", "--flag"], tmp_path)
    traced = varbo(["trace", "-o", "o", "proj/prog.py", "a", "--flag"], tmp_path)
    assert plain.returncode == traced.returncode == 0
    assert traced.stdout == plain.stdout
    assert "main is me True" in plain.stdout and "pickles 3" in plain.stdout
    assert traced.stderr.startswith(plain.stderr)


def test_a_module_runs_as_python_dash_m_would_run_it(tmp_path):
    write(tmp_path / "pkgx" / "__init__.py", "")
    write(tmp_path / "pkgx" / "__main__.py", """\
        import sys
        from . import helper
        print(__name__, __package__, sys.argv[1:], helper.twice(4))
    """)
    write(tmp_path / "pkgx" / "helper.py", "def twice(v):\n    return 2 * v\n")
    plain = run(["-m", "pkgx", "one", "-m"], tmp_path)
    # Mode 1 keeps the empty package's <module>, however fast it runs.
    traced = varbo(["trace", "-o", "o", "--mode", "1", "-m", "pkgx", "one", "-m"], tmp_path)
    assert plain.returncode == traced.returncode == 0, traced.stderr
    assert traced.stdout == plain.stdout == "__main__ pkgx ['one', '-m'] 8\n"
    tree = load_tree(tmp_path / "o" / "trees" / "MainThread.vrec")
    names = {name for _, name in outline(tree)}
    assert {"pkgx.helper:twice", "pkgx:<module>"} <= names
    # Finding the module imports its packages: that is part of the run too.
    assert [node.name for node in top_level(tree)] == ["runpy:_get_module_details",
                                                       "__main__:<module>"]


@pytest.mark.parametrize("body, status, ending", [
    ("import sys\nprint('out')\nsys.exit(3)\n", 3, ": exited with status 3;"),
    ("import sys\nsys.exit('a message')\n", 1, ": exited with status 1;"),
    ("raise SystemExit(None)\n", 0, ": exited normally;"),
    ("def f():\n    raise KeyError('boom')\nprint('before')\nf()\n", 1,
     ": ended with KeyError: 'boom' (status 1);"),
    ("class E(Exception):\n    pass\ntry:\n    1 / 0\nexcept ZeroDivisionError as e:\n"
     "    raise E('wrapped') from e\n", 1, ": ended with E: wrapped (status 1);"),
    ("import sys\nsys.excepthook = lambda *a: print('custom hook', file=sys.stderr)\n"
     "raise ValueError\n", 1, ": ended with ValueError (status 1);"),
    ("raise RuntimeError('line one\\n  line two ' + 'x' * 300)\n", 1,
     ": ended with RuntimeError: line one line two " + "x" * 179 + "... (status 1);"),
    ("import os, signal\nos.kill(os.getpid(), signal.SIGTERM)\n", -15,
     ": ended by signal SIGTERM;"),
    ("import os\nprint('flushed', flush=True)\nos._exit(5)\n", 5,
     ": exited with status 5 through os._exit;"),
    ("def broken(:\n    pass\n", 1, None),
])
def test_exit_status_output_and_errors_are_the_programs(tmp_path, body, status, ending):
    write(tmp_path / "prog.py", body)
    plain = run(["prog.py"], tmp_path)
    traced = varbo(["trace", "-o", "o", "prog.py"], tmp_path)
    assert plain.returncode == status
    assert traced.returncode == status
    assert traced.stdout == plain.stdout
    assert traced.stderr.startswith(plain.stderr)
    assert "varbo" not in plain.stderr.replace(str(tmp_path), "")
    assert "varbo/" not in traced.stderr  # no frame of the tracer's in a traceback
    if ending is not None:  # the report's first line says how the program ended
        first = traced.stderr[len(plain.stderr):].splitlines()[0]
        assert first.startswith("varbo: recorded prog.py (1 thread)") and ending in first, first


def test_an_interrupted_program_ends_by_the_signal_as_python_does(tmp_path):
    write(tmp_path / "prog.py", "print('working')\nraise KeyboardInterrupt\n")
    plain = run(["prog.py"], tmp_path)
    traced = varbo(["trace", "-o", "o", "prog.py"], tmp_path)
    assert plain.returncode == traced.returncode == -signal.SIGINT
    assert traced.stdout == plain.stdout
    assert traced.stderr.startswith(plain.stderr)
    assert (tmp_path / "o" / "trees" / "MainThread.vrec").exists()


@pytest.mark.parametrize("args, status, message", [
    (["missing.py"], 2, "can't open file"),
    (["-m", "no_such_module_anywhere"], 1, "No module named no_such_module_anywhere"),
    (["--unit", "minutes"], 2, "invalid choice"),
    (["--mode", "x"], 2, "invalid int value"),
    (["--top", "-1"], 2, "argument --top: not a whole number from 0 to 2,147,483,647: '-1'"),
    (["--max-depth", "99999999999999999999"], 2,
     "argument --max-depth: not a whole number from 1 to 2,147,483,647"),
    (["--min-duration", "-1ms"], 2, "argument --min-duration: not a duration: '-1ms'"),
    (["--min-duration=-1ms"], 2, "argument --min-duration: not a duration: '-1ms'"),
    (["--zin-threshold", "-5"], 2, "argument --zin-threshold: not a threshold: '-5'"),
    (["--zin-threshold", "nan"], 2, "argument --zin-threshold: not a threshold: 'nan'"),
    (["--min-duration", "1ms", "--zin-threshold", "0"], 2, "not both"),
])
def test_problems_starting_the_program(tmp_path, args, status, message):
    done = varbo(["trace", "-o", "o", *args], tmp_path)
    assert done.returncode == status
    assert message in done.stderr
    assert done.stderr.count("error:") <= 1 and "Traceback" not in done.stderr


@pytest.mark.parametrize("args", [["--min-duration", "0"], ["--zin-threshold", "0"]])
def test_a_zero_threshold_keeps_every_call(tmp_path, args):
    write(tmp_path / "prog.py", "def f():\n    pass\nfor _ in range(50):\n    f()\n")
    done = varbo(["trace", "-o", "o", *args, "prog.py"], tmp_path)
    assert done.returncode == 0, done.stderr
    tree = load_tree(tmp_path / "o" / "trees" / "MainThread.vrec")
    assert sum(name == "__main__:f" for _, name in outline(tree)) == 50


def test_options_reach_the_trees(tmp_path):
    write(tmp_path / "p.py", "def f():\n    return len('abc')\nf()\n")
    done = varbo(["trace", "-o", "o", "--unit", "ms", "--mode", "2", "--zin-threshold", "5",
                  "--builtins", "--top", "2", "p.py"], tmp_path)
    assert done.returncode == 0, done.stderr
    tree = load_tree(tmp_path / "o" / "trees" / "MainThread.vrec")
    assert tree.extra["unit"] == "ms" and tree.mode == 2
    assert outline(tree) == [(1, "__main__:<module>"), (2, "__main__:f"), (3, "builtins:len")]
    assert "Top 2 by self time" in done.stderr


@pytest.mark.parametrize("how", [["prog.py"], ["-m", "prog"]])
def test_the_import_machinery_has_one_name_however_the_program_starts(tmp_path, how):
    # A script starts before importlib is imported, a module after it.
    write(tmp_path / "fresh_module.py", "VALUE = 1\n")
    write(tmp_path / "prog.py", "import fresh_module\n")
    done = varbo(["trace", "-o", "o", "--mode", "1", *how], tmp_path)
    assert done.returncode == 0, done.stderr
    names = {name for _, name in outline(load_tree(tmp_path / "o" / "trees" / "MainThread.vrec"))}
    assert "importlib._bootstrap:_find_and_load" in names
    assert not [name for name in names if name.startswith("_frozen_importlib")]


def test_help(tmp_path):
    done = varbo(["trace", "--help"], tmp_path)
    assert done.returncode == 0
    assert "varbo trace [options] [script.py [args...] | -m module [args...]]" in \
        done.stdout
    for option in ("--output-dir", "--mode", "--zin-threshold", "--unit", "--builtins"):
        assert option in done.stdout


@pytest.mark.parametrize("options", [
    [],
    ["-o", "out", "--no-svg"],
    ["-oout", "--mode=2", "--unit", "ms", "--top", "3"],
    ["--output-dir=o", "--zin-threshold", "1e-3", "--builtins", "--no-children"],
    ["--include", "a", "--include=b.*", "--exclude", "c", "--max-depth", "4"],
    ["--max-memory", "4G", "--min-duration", "10us", "--skip-imports"],
    ["--mode", "1", "--mode", "3", "-m", "pkg.mod"],
    ["-mpkg"],
    ["--output-dir", ""],
])
def test_plain_options_read_as_argparse_reads_them(options):
    from varbo.cli.quick_args import quick_parse
    from varbo.cli.trace import OPTIONS, trace_parser

    assert vars(quick_parse(OPTIONS, options)) == vars(trace_parser().parse_args(options))


@pytest.mark.parametrize("options", [
    ["--help"], ["--no-s"], ["--mode", "-1"], ["--mode", "x"], ["--unit", "minutes"],
    ["--max-memory", "lots"], ["--no-svg=1"], ["-o"], ["--unknown"],
])
def test_other_options_are_left_to_argparse(options):
    from varbo.cli.quick_args import quick_parse
    from varbo.cli.trace import OPTIONS

    assert quick_parse(OPTIONS, options) is None


def test_each_thread_has_the_cpu_time_it_used_and_the_busy_ones_come_first(tmp_path):
    write(tmp_path / "prog.py", """\
        import threading, time
        def fib(n):
            return n if n < 2 else fib(n - 1) + fib(n - 2)
        def worker():
            start = time.thread_time()
            fib(22)
            print(f"{time.thread_time() - start:.6f}")
        sleeper = threading.Thread(target=time.sleep, args=(0.3,), name="sleeper")
        sleeper.start()
        busy = threading.Thread(target=worker, name="busy")
        busy.start()
        busy.join()
        sleeper.join()
    """)
    done = varbo(["trace", "-o", "o", "--no-svg", "prog.py"], tmp_path)
    assert done.returncode == 0, done.stderr
    own = float(done.stdout)  # what the thread itself measured
    table = done.stderr[done.stderr.index("3 threads,"):].split("\n\n")[0].splitlines()
    assert "longest span" in table[0] and "CPU" in table[0]
    rows = {row.split()[-1]: row.split() for row in table[2:]}
    assert list(rows) == ["busy", "MainThread", "sleeper"]
    seconds = {"s": 1.0, "ms": 1e-3, "µs": 1e-6, "ns": 1e-9}
    cpu = float(rows["busy"][-3]) * seconds[rows["busy"][-2]]
    # The thread's own reading covers its work; the recorder's, its whole run.
    assert own <= cpu * 1.02 + 1e-4 and cpu <= own * 1.25 + 0.005, (own, cpu)

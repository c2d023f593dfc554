"""``varbo show``: reloads recorded trees, prints and exports them."""
import json
import re
import xml.etree.ElementTree as ET

import pytest

import _varbo
from varbo import save_tree
from varbo.graphviz import dot_text
from varbo_cli import no_dot_env, require_dot, varbo


def request_tree(tid="req", unit="s"):
    tree = _varbo.Tree(tid, {"unit": unit})
    for kind, name, value in [("+", "request", 0.0), ("+", "parse", 1.0), ("-", "parse", 2.0),
                              ("+", "db", 3.0), ("+", "query", 4.0), ("-", "query", 6.0),
                              ("-", "db", 8.0), ("-", "request", 10.0)]:
        (tree.discover if kind == "+" else tree.finish)(name, value, {})
    return tree


@pytest.fixture
def files(tmp_path):
    first, second = tmp_path / "first.vtree", tmp_path / "second.vtree"
    save_tree(request_tree("first"), first)
    save_tree(request_tree("second", unit="ms"), second)
    return first, second


def test_text_prints_the_summary_and_the_longest_intervals(files):
    first, _ = files
    done = varbo(["show", str(first), "--top", "3", "--text"], first.parent)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert lines[0] == "first: (🌳 id=first,c=4,x=1,d=4,m=0,o=1)"
    assert lines[1] == "  the 3 longest intervals, as shares of 10 s (the top-level intervals' total):"
    assert [line.split() for line in lines[3:]] == [
        ["10", "100.0%", "1", "request"], ["5", "50.0%", "2", "db"], ["2", "20.0%", "3", "query"]]
    assert done.stderr == ""


def test_several_files_export_one_chrome_thread_each(files, tmp_path):
    out = tmp_path / "trace.json"
    done = varbo(["show", *map(str, files), "--chrome", str(out), "--text"], tmp_path)
    assert done.returncode == 0, done.stderr
    doc = json.loads(out.read_text(encoding="utf-8"))
    events = [e for e in doc["traceEvents"] if e["ph"] == "X"]
    assert {e["tid"] for e in events} == {1, 2}
    durations = {(e["tid"], e["name"]): e["dur"] for e in events}
    assert durations[(1, "request")] == 10e6  # seconds
    assert durations[(2, "request")] == 10e3  # milliseconds
    assert done.stdout.count("longest intervals") == 2
    # Times start at the earliest event; names and order of the threads are metadata.
    assert min(e["ts"] for e in events) == 0
    meta = {(e["name"], e["tid"]): e["args"] for e in doc["traceEvents"] if e["ph"] == "M"}
    assert meta[("thread_name", 1)] == {"name": "first"}
    assert meta[("thread_sort_index", 2)] == {"sort_index": 2}
    assert doc["otherData"]["clock"] == "CLOCK_MONOTONIC"


def test_folded_stacks(files, tmp_path):
    out = tmp_path / "stacks.folded"
    done = varbo(["show", str(files[0]), "--folded", str(out)], tmp_path)
    assert done.returncode == 0, done.stderr
    # One line per distinct stack, merged.
    assert sorted(out.read_text(encoding="utf-8").splitlines()) == [
        "request 4000000", "request;db 3000000", "request;db;query 2000000",
        "request;parse 1000000"]


@pytest.mark.parametrize("option, first_line", [
    ("--folded", "request 4000000"),
    ("--html", "<!DOCTYPE html>"),
])
def test_an_output_on_standard_output_moves_the_report_to_standard_error(files, tmp_path, option,
                                                                         first_line):
    done = varbo(["show", str(files[0]), option, "-", "--text"], tmp_path)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines()[0] == first_line
    assert "longest intervals" in done.stderr
    tables = varbo(["show", str(files[0]), option, "-"], tmp_path)
    assert tables.returncode == 0 and tables.stdout == done.stdout, tables.stderr
    assert "== first" in tables.stderr


def test_the_page_on_standard_output_is_the_page_written_to_a_file(files, tmp_path):
    to_file = varbo(["show", *map(str, files), "--html", "page.html"], tmp_path)
    to_stdout = varbo(["show", *map(str, files), "--html", "-"], tmp_path)
    assert to_file.returncode == to_stdout.returncode == 0, to_stdout.stderr
    assert to_stdout.stdout == (tmp_path / "page.html").read_text(encoding="utf-8")
    assert to_stdout.stderr == to_file.stdout


def test_the_chrome_trace_on_standard_output_is_the_one_written_to_a_file(files, tmp_path):
    to_file = varbo(["show", *map(str, files), "--chrome", "trace.json"], tmp_path)
    to_stdout = varbo(["show", *map(str, files), "--chrome", "-"], tmp_path)
    assert to_file.returncode == to_stdout.returncode == 0, to_stdout.stderr
    assert to_stdout.stdout == (tmp_path / "trace.json").read_text(encoding="utf-8")
    doc = json.loads(to_stdout.stdout)
    assert len([e for e in doc["traceEvents"] if e["ph"] == "X"]) == 8
    assert to_stdout.stderr == to_file.stdout


def test_a_full_standard_output_is_said_plainly(files, tmp_path):
    with open("/dev/full", "w", encoding="utf-8") as full:
        done = varbo(["show", str(files[0]), "--chrome", "-"], tmp_path, stdout=full)
    assert done.returncode == 1
    assert "varbo show: cannot write file descriptor 1: No space left on device" in done.stderr
    assert "Traceback" not in done.stderr


def test_the_call_graph_as_dot_and_svg(files, tmp_path):
    require_dot()
    first = files[0]
    done = varbo(["show", str(first), "--dot", "t.dot", "--svg", "t.svg", "--top", "0", "--text"],
                 tmp_path)
    assert done.returncode == 0, done.stderr
    dot = (tmp_path / "t.dot").read_text(encoding="utf-8")
    assert dot.startswith("digraph")
    assert '"request" -> "db"' in dot.replace("\\n", " ") or "request" in dot
    svg = ET.parse(tmp_path / "t.svg").getroot()
    texts = " ".join(t.text or "" for t in svg.iter() if t.tag.endswith("text"))
    for name in ("request", "db", "query", "parse"):
        assert name in texts
    assert done.stdout == "first: (🌳 id=first,c=4,x=1,d=4,m=0,o=1)\n"


def test_svg_without_graphviz_fails_plainly(files, tmp_path):
    done = varbo(["show", str(files[0]), "--svg", "t.svg"], tmp_path, env=no_dot_env(tmp_path))
    assert done.returncode == 1
    assert "Graphviz's `dot` is not installed" in done.stderr
    assert not (tmp_path / "t.svg").exists()


def test_a_whole_directory_and_the_profile(files, tmp_path):
    done = varbo(["show", str(tmp_path), "--profile", "--top", "2", "--text"], tmp_path)
    assert done.returncode == 0, done.stderr
    assert "first: (🌳 id=first" in done.stdout and "second: (🌳 id=second" in done.stdout
    # One profile over both trees (seconds and milliseconds alike).
    assert "4 functions, 8 calls" in done.stdout
    assert "Top 2 by self time" in done.stdout


@pytest.mark.parametrize("args, message", [
    (["--svg", "-"], "needs a file name"),
    (["--chrome", "-", "--folded", "-"], "only one output"),
    (["--top", "-2"], "argument --top: not a whole number from 0 to 2,147,483,647: '-2'"),
    (["--top", "99999999999999999999"], "argument --top: not a whole number from 0"),
    (["--max-nodes", "0"], "argument --max-nodes: not a whole number from 1"),
    (["--max-stack-depth", "1"], "argument --max-stack-depth: not a whole number from 2"),
    (["--html", "-", "--dot", "-"], "only one output"),
    (["--cutoff", "100"], "percentage"),
])
def test_usage_errors(files, tmp_path, args, message):
    done = varbo(["show", *map(str, files), *args], tmp_path)
    assert done.returncode == 2
    assert message in done.stderr
    assert "Traceback" not in done.stderr


@pytest.mark.parametrize("content, message", [
    ("", "it should begin with 't1^' at byte 0"),
    ("hello", "it should begin with 't1^' at byte 0"),
    ("t1^broken", "a bad header at byte 9"),
    (None, "No such file or directory"),
])
def test_each_unreadable_file_is_named_once_and_the_rest_reported(files, tmp_path, content,
                                                                  message):
    bad = tmp_path / "bad.vtree"
    if content is not None:
        bad.write_text(content, encoding="utf-8")
    done = varbo(["show", str(files[0]), "bad.vtree", str(files[1]), "--profile",
                  "--chrome", "c.json", "--text"], tmp_path)
    assert done.returncode == 1
    problems = [line for line in done.stderr.splitlines() if line.startswith("varbo show:")]
    assert problems == [f"varbo show: cannot read bad.vtree: {problems[0].split(': ', 2)[2]}"]
    assert message in problems[0] and "Traceback" not in done.stderr
    # The readable files are reported, and exported, all the same.
    assert done.stdout.count("(🌳") == 2 and "Top 10 by self time" in done.stdout
    json.loads((tmp_path / "c.json").read_text(encoding="utf-8"))


def test_a_truncated_file_among_good_ones(files, tmp_path):
    text = files[0].read_text(encoding="utf-8")
    (tmp_path / "cut.vtree").write_text(text[: len(text) // 2], encoding="utf-8")
    done = varbo(["show", "cut.vtree", str(files[1]), "--text"], tmp_path)
    assert done.returncode == 1
    assert done.stderr.startswith("varbo show: cannot read cut.vtree: not a varbo tree text (")
    assert done.stdout.count("(🌳") == 1


@pytest.mark.parametrize("option", ["--chrome", "--folded", "--dot", "--html", "--pprof"])
def test_an_output_that_cannot_be_written_is_said_once(files, tmp_path, option):
    done = varbo(["show", str(files[0]), option, "/nonexistent/out"], tmp_path)
    assert done.returncode == 1
    assert done.stderr.count("/nonexistent/out") == 1, done.stderr
    assert "cannot read" not in done.stderr and "Traceback" not in done.stderr


def test_a_tree_far_deeper_than_the_recursion_limit(tmp_path):
    depth = 100_000
    tree = _varbo.Tree("deep", {}, True, depth + 8)
    for _ in range(depth):
        tree.discover("f", 0.0, {})
    for _ in range(depth):
        tree.finish("f", 1.0, {})
    save_tree(tree, tmp_path / "deep.vtree")
    del tree
    done = varbo(["show", "deep.vtree", "--chrome", "deep.json", "--folded", "deep.folded",
                  "--text"], tmp_path)
    assert done.returncode == 0, done.stderr[-2000:]
    doc = json.loads((tmp_path / "deep.json").read_text(encoding="utf-8"))
    assert sum(e["ph"] == "X" for e in doc["traceEvents"]) == depth
    # Only the innermost call has self time: one line, cut at the default depth.
    lines = (tmp_path / "deep.folded").read_text(encoding="utf-8").splitlines()
    assert len(lines) == 1 and lines[0].endswith(" 1000000")
    assert lines[0].count(";") == 511 and "frames cut]" in lines[0]
    assert "cut" in done.stderr
    assert f"d={depth + 1}" in done.stdout


def test_tree_texts_from_a_recording_are_the_ones_trace_writes(tmp_path):
    # A thread and a forked child: a folder per other process, each text the
    # one `trace --vtree` made from the log at the end of its process.
    (tmp_path / "p.py").write_text(
        "import os, threading\n"
        "def work(n):\n    return sum(i * i for i in range(n))\n"
        "t = threading.Thread(target=work, args=(5000,), name='side')\n"
        "t.start(); t.join()\n"
        "if os.fork() == 0:\n    work(100)\n    os._exit(0)\n"
        "os.wait()\nwork(10)\n",
        encoding="utf-8",
    )
    traced = varbo(["trace", "--no-svg", "--mode", "1", "--vtree", "-o", "o", "p.py"], tmp_path)
    assert traced.returncode == 0, traced.stderr
    shown = varbo(["show", "o", "--top", "0", "--vtree", "texts"], tmp_path)
    assert shown.returncode == 0, shown.stderr
    written = sorted(p.relative_to(tmp_path / "texts") for p in (tmp_path / "texts").rglob("*.vtree"))
    made = sorted(tmp_path.glob("o/**/trees/*.vtree"))
    assert len(written) == len(made) == 3
    child = next((tmp_path / "o" / "processes").iterdir()).name
    assert [str(p) for p in written] == ["MainThread.vtree", f"{child}/MainThread.vtree", "side.vtree"]
    for relative in written:
        folder = tmp_path / "o" / ("processes/" + str(relative.parent) if str(relative.parent) != "." else "")
        assert (tmp_path / "texts" / relative).read_bytes() == (folder / "trees" / relative.name).read_bytes()


def test_what_the_summary_holds_is_what_the_record_files_give(tmp_path):
    # `show` of an output folder takes each thread's header, longest
    # intervals and timeline from summary.vpaths; the record files alone
    # (no summary beside them) give the same report, page and stacks.
    (tmp_path / "p.py").write_text(
        "import threading, json\n"
        "def leaf(i):\n    return json.dumps({'i': i})\n"
        "def work(n):\n    return [leaf(i) for i in range(n)]\n"
        "t = threading.Thread(target=work, args=(3000,), name='side'); t.start(); t.join()\n"
        "work(2000)\n",
        encoding="utf-8",
    )
    traced = varbo(["trace", "--no-svg", "-o", "o", "p.py"], tmp_path)
    assert traced.returncode == 0, traced.stderr
    (tmp_path / "alone").mkdir()
    for record in (tmp_path / "o" / "trees").iterdir():
        (tmp_path / "alone" / record.name).write_bytes(record.read_bytes())
    shown = {}
    for source in ("o", "alone"):
        done = varbo(["show", source, "--top", "7", "--html", f"{source}.html", "--folded",
                      f"{source}.folded", "--text"], tmp_path)
        assert done.returncode == 0, done.stderr
        shown[source] = [done.stdout] + [(tmp_path / f"{source}.{kind}").read_text(encoding="utf-8")
                                         for kind in ("html", "folded")]
    assert shown["o"] == shown["alone"]
    assert "the 7 longest intervals" in shown["o"][0]


# Programs that print the pid of each process they run, "NAME PID" (NAME the
# process's label), and the thread headings `trace` prints for them, with
# {NAME} standing for "[NAME (pid PID)]". The subprocess works more than the
# program itself, yet the program's own main thread comes first.
RUNS = {
    "one thread": (
        "import os\n"
        "def work(n):\n    return sum(i * i for i in range(n))\n"
        "work(1000)\n",
        ["== MainThread"],
    ),
    "threads": (
        "import threading\n"
        "def work(n):\n    return sum(i * i for i in range(n))\n"
        "ts = [threading.Thread(target=work, args=(n,), name=f'w{n}') for n in (3000, 200)]\n"
        "[t.start() for t in ts]; [t.join() for t in ts]\n"
        "work(10)\n",
        ["== MainThread", "== w3000", "== w200"],
    ),
    "a forked child and a subprocess": (
        "import os, subprocess, sys\n"
        "def work(n):\n    return sum(i * i for i in range(n))\n"
        "print('p.py', os.getpid(), flush=True)\n"
        "if os.fork() == 0:\n"
        "    print('p.py', os.getpid(), flush=True)\n    work(100)\n    os._exit(0)\n"
        "os.wait()\n"
        "subprocess.run([sys.executable, 'busy.py'], check=True)\n",
        ["== MainThread {p.py}", "== MainThread {*}", "== MainThread {*}"],
    ),
}
BUSY = (
    "import os\n"
    "def step(i):\n    return i * i\n"
    "print('busy.py', os.getpid(), flush=True)\n"
    "sum(step(i) for i in range(300_000))\n"
)


def _report_tables(stderr):
    """The tables of trace's report: from its first blank line to the list of
    files written."""
    lines = stderr.splitlines()
    return lines[lines.index("") + 1 : next(k for k, line in enumerate(lines)
                                             if line.startswith("  wrote ")) - 1]


@pytest.mark.parametrize("run", sorted(RUNS))
def test_show_prints_the_tables_trace_prints(tmp_path, run):
    program, headings = RUNS[run]
    (tmp_path / "p.py").write_text(program, encoding="utf-8")
    (tmp_path / "busy.py").write_text(BUSY, encoding="utf-8")
    traced = varbo(["trace", "--no-svg", "--top", "3", "-o", "o", "p.py"], tmp_path)
    assert traced.returncode == 0, traced.stderr
    processes = [line.split() for line in traced.stdout.splitlines()]
    shown = varbo(["show", "o", "--top", "3"], tmp_path)
    assert shown.returncode == 0, shown.stderr
    tables = _report_tables(traced.stderr)
    assert shown.stdout.splitlines() == tables
    printed = [line for line in tables if line.startswith("== ")]
    expected = [h.replace("{p.py}", "[p.py (pid %s)]" % processes[0][1]) if processes else h
                for h in headings]
    assert printed[0] == expected[0] and len(printed) == len(expected), printed
    if processes:  # every other process's main thread, named with its pid
        others = {f"== MainThread [{name} (pid {pid})]" for name, pid in processes[1:]}
        assert set(printed[1:]) == others
    else:
        assert sorted(printed) == sorted(expected) and "(pid" not in shown.stdout
    assert re.match(r"\d threads?, [\d,]+ calls?, ", tables[0]), tables[0]


@pytest.mark.parametrize("args, kept", [
    (["--top", "0"], ["1 thread, 2 calls, ", "calls", "2  "]),  # the table of threads only
    (["--top", "0", "--text"], ["MainThread: (🌳 id=MainThread"]),
])
def test_top_zero_leaves_the_function_tables_out(tmp_path, args, kept):
    (tmp_path / "p.py").write_text("def f():\n    pass\nf()\n", encoding="utf-8")
    traced = varbo(["trace", "--no-svg", "-o", "o", "p.py"], tmp_path)
    assert traced.returncode == 0, traced.stderr
    done = varbo(["show", "o", *args], tmp_path)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert len(lines) == len(kept) and all(part in line for line, part in zip(lines, kept)), lines
    assert "Top" not in done.stdout


def test_an_empty_folder_says_what_show_reads(tmp_path):
    (tmp_path / "empty").mkdir()
    done = varbo(["show", "empty"], tmp_path)
    assert done.returncode == 1
    assert done.stderr == (
        "varbo show: no record files (.vrec) or tree texts (.vtree) found in empty\n")

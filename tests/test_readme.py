"""The README as a user reads it: every Python block runs as written, what it
shows as printed output is what is printed, its option tables are the
parsers' own, and the outputs it shows have the shape varbo writes."""
import json
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import _varbo
from varbo.cli import usage
from varbo.cli.diff import OPTIONS as DIFF_OPTIONS
from varbo.cli.option_table import option_forms
from varbo.cli.show import OPTIONS as SHOW_OPTIONS
from varbo.cli.trace import OPTIONS as TRACE_OPTIONS
from varbo_cli import run, varbo

ROOT = Path(__file__).resolve().parents[1]
README = ROOT / "README.md"


def blocks(language=None):
    """(language, first line number, text) of each fenced block, in order."""
    found, lines = [], README.read_text(encoding="utf-8").splitlines()
    i = 0
    while i < len(lines):
        fence = re.match(r"^(\s*)```(\w*)\s*$", lines[i])
        if fence:
            indent, lang, start = len(fence.group(1)), fence.group(2), i + 1
            i += 1
            while not lines[i].strip().startswith("```"):
                i += 1
            text = "\n".join(line[indent:] for line in lines[start:i])
            if language is None or lang == language:
                found.append((lang, start, text + "\n"))
        i += 1
    return found


def block_after(heading_text):
    """The first block after the line that holds `heading_text`."""
    text = README.read_text(encoding="utf-8")
    at = text.index(heading_text)
    lines_before = text[:at].count("\n") + 1
    return next(b for b in blocks() if b[1] > lines_before)


def expected_prints(source):
    """What a block says its print() calls print: the comment on the print
    line, or the comment line right after it, when it shows a summary."""
    lines = source.splitlines()
    shown = []
    for k, line in enumerate(lines):
        if not line.startswith("print("):
            continue
        comment = line.partition("#")[2].strip()
        if not comment and k + 1 < len(lines) and lines[k + 1].startswith("#"):
            comment = lines[k + 1][1:].strip()
        if comment[:1] in ("(", "["):
            shown.append(comment)
    return shown


def run_python(source, cwd):
    script = cwd / "readme_block.py"
    script.write_text(source, encoding="utf-8")
    return run([str(script)], cwd)


def test_the_python_blocks_run_as_written_and_print_what_they_show(tmp_path):
    python = blocks("python")
    assert len(python) >= 2
    # The Tracer example stands alone; the API tour's blocks build on each other.
    tracer, tour = python[0][2], "".join(text for _, _, text in python[1:])
    done = run_python(tracer, tmp_path)
    assert done.returncode == 0, done.stderr
    assert (tmp_path / "traces").is_dir() and json.loads((tmp_path / "trace.json").read_text())
    done = run_python(tour, tmp_path)
    assert done.returncode == 0, done.stderr
    printed = done.stdout.splitlines()
    shown = expected_prints(tour)
    assert shown and [line for line in printed if line in shown] == shown, done.stdout


def test_the_synopsis_is_the_commands_own():
    _, _, text = block_after("## Recording a program")
    lines = usage().split("\n\n")[0].splitlines()
    assert text.splitlines() == [line[len("usage: "):] for line in lines]


def _table_after(heading_text):
    """The first column's option forms of the first table after the text."""
    text = README.read_text(encoding="utf-8")
    rest = text[text.index(heading_text):].splitlines()
    start = next(k for k, line in enumerate(rest) if line.startswith("| Option |"))
    rows = []
    for line in rest[start + 2:]:
        if not line.startswith("|"):
            break
        rows.append(re.findall(r"`([^`]+)`", line.split("|")[1]))
    return rows


@pytest.mark.parametrize("heading, table", [
    ("**The memory budget.**", TRACE_OPTIONS),
    ("`show` reads record files", SHOW_OPTIONS),
    ("`varbo diff BASE NEW` puts two runs", DIFF_OPTIONS),
])
def test_the_option_tables_are_the_parsers_own(heading, table):
    assert sorted(_table_after(heading)) == sorted(option_forms(flags, kw) for flags, kw in table)


def test_the_cost_of_cpu_times_is_the_one_the_help_gives():
    from varbo.recording import CPU_COST

    text = README.read_text(encoding="utf-8")
    start = text.index("**CPU time per call.**")
    paragraph = " ".join(text[start:text.index("\n\n", start)].split())
    costs = re.findall(r"(?:about )?[\d.]+ [nµ]s a call", paragraph)
    assert costs == [CPU_COST], costs
    [cpu] = [kw["help"] for flags, kw in TRACE_OPTIONS if flags == ("--cpu",)]
    assert cpu.endswith(f"costs {CPU_COST}")


def _shape(line):
    """A report line with what varies from run to run taken out: numbers,
    time units, and the function a table row names."""
    line = re.sub(r"\d[\d,.]*", "9", line)
    line = re.sub(r"9 (ns|µs|ms|s)\b", "9 U", line)
    if re.match(r"\s+9 ", line) and "%" in line:
        line = line[: line.rindex("%") + 1]
    return " ".join(line.split())


def test_the_trace_report_has_the_shape_the_readme_shows(tmp_path):
    _, _, shown = block_after("What the first line prints on standard error")
    done = varbo(["trace"], tmp_path)
    assert done.returncode == 0, done.stderr
    printed = [_shape(line) for line in done.stderr.splitlines()]
    expected = [_shape(line) for line in shown.splitlines() if line.strip() != "..."]
    if not shutil.which("dot"):
        expected = [line.replace(", varbo-out/callgraph.svg", "") for line in expected]
    at = 0
    for line in expected:  # each shown line, in order
        assert line in printed[at:], f"{line!r} not in\n" + "\n".join(printed)
        at = printed.index(line, at) + 1


def _tree_t():
    tree = _varbo.Tree("t")
    tree.discover("a", 1.0, {})
    tree.finish("a", 2.5, {"k": 1})
    return tree


def test_the_tree_text_example_is_what_is_written():
    _, _, shown = block_after("Tree text, the content of a `.vtree` file")
    assert _varbo.serialize_tree_(_tree_t()) == shown.strip()


def test_the_chrome_example_is_what_is_written(tmp_path):
    import io

    from varbo import save_tree, write_chrome_trace

    _, _, shown = block_after("Chrome Trace Event JSON (`show --chrome`")
    out = io.StringIO()
    write_chrome_trace([_tree_t()], out)
    assert out.getvalue().strip() == shown.strip()
    # show writes the same event, the extra dictionary as an object.
    save_tree(_tree_t(), tmp_path / "t.vtree")
    done = varbo(["show", "t.vtree", "--chrome", "-"], tmp_path)
    assert done.returncode == 0, done.stderr
    events = [e for e in json.loads(done.stdout)["traceEvents"] if e["ph"] == "X"]
    assert [(e["name"], e["dur"], e["args"]) for e in events] == [("a", 1500000, {"k": 1})]


def test_the_folded_example_is_what_is_written():
    import io

    from varbo import write_folded

    _, _, shown = block_after("Folded stacks (`show --folded`")
    tree = _varbo.Tree("request-42")
    tree.discover("request", 0.0, {})
    tree.discover("db", 1.0, {})
    tree.finish("db", 4.0, {})
    tree.add_node(_varbo.Node("render", 5.0, 7.5, {}))
    tree.finish("request", 8.0, {})
    out = io.StringIO()
    write_folded([tree], out)
    assert out.getvalue() == shown


def _quick_start_python():
    """A `python3` on PATH of this test's own version, for the quick start."""
    found = shutil.which("python3")
    if not found:
        return None
    version = subprocess.run([found, "-c", "import sys; print(sys.version_info[:2])"],
                             capture_output=True, text=True).stdout.strip()
    return found if version == str(sys.version_info[:2]) else None


@pytest.mark.packaging
@pytest.mark.skipif(sys.version_info[:2] != (3, 11) or bool(os.environ.get("VARBO_SANITIZED")),
                    reason="the quick start is written for CPython 3.11, and builds twice")
def test_the_quick_start_works_from_a_fresh_clone_in_either_order(tmp_path):
    """The two commands, in their order, then the first again, in a copy of
    the files git tracks: the test run leaves nothing that breaks the
    build, and the first command run again reuses the build."""
    if not (ROOT / ".git").exists() or not shutil.which("git") or not _quick_start_python():
        pytest.skip("needs a git checkout and a python3 of this version on PATH")
    _, _, commands = block_after("## Quick start")
    first, second = commands.strip().splitlines()
    copy = tmp_path / "varbo"
    copy.mkdir()
    files = subprocess.run(["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                           cwd=ROOT, capture_output=True, check=True).stdout.split(b"\0")
    for name in filter(None, (f.decode() for f in files)):
        if (ROOT / name).is_file():
            (copy / name).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(ROOT / name, copy / name)
    for args in (["init", "-q"], ["add", "-A"],
                 ["-c", "user.name=t", "-c", "user.email=t@t", "commit", "-qm", "copy"]):
        subprocess.run(["git", *args], cwd=copy, check=True, capture_output=True)
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("PYTHON", "VIRTUAL_ENV", "VARBO_"))}
    env["PATH"] = os.pathsep.join([os.path.dirname(_quick_start_python()), env["PATH"]])

    def shell(command):
        return subprocess.run(["bash", "-c", command], cwd=copy, env=env, capture_output=True,
                              text=True, timeout=1800)

    # The second command runs the whole suite; here it only collects one file.
    outputs = []
    for command in (first, second + " --collect-only -q tests/test_readme.py", first):
        done = shell(command)
        assert done.returncode == 0, f"{command}\n{done.stdout[-3000:]}\n{done.stderr[-3000:]}"
        outputs.append(done.stdout)
        if command == first:
            assert "exited normally; files in varbo-out/" in done.stderr
    # The first build shows its progress; the second compiles nothing.
    assert re.search(r"^\[\d+/\d+\] Building", outputs[0], re.M), outputs[0][-3000:]
    assert not re.search(r"^\[\d+/\d+\] Building", outputs[2], re.M), outputs[2][-3000:]


def test_the_path_summary_example_is_what_is_written(tmp_path):
    from varbo.reports.summaries import write_summary
    from varbo.reports.calltree import from_nested

    _, _, shown = block_after("Path summary, the `summary.vpaths` file")
    tree = from_nested("MainThread", [("request", 1, 8.0, [("db", 1, 3.0), ("render", 1, 2.5)])])
    write_summary(str(tmp_path / "summary.vpaths"), [("MainThread.vtree", tree)])
    assert (tmp_path / "summary.vpaths").read_text(encoding="utf-8") == shown

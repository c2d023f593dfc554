"""The output formats' table drives the commands: each row is an option of
`show` (and of `trace` where trace writes it), its help and README rows are
the row's, and each option, given on the command line, writes its file."""
import re
from pathlib import Path

import pytest

from varbo.cli.show import OPTIONS as SHOW_OPTIONS
from varbo.cli.trace import OPTIONS as TRACE_OPTIONS
from varbo.running.exports import EXPORTS
from varbo.views.formats import (
    AGGREGATE, FORMATS, TIMELINE, TREE_TEXTS, trace_exports, writer_of,
)
from varbo_cli import require_dot, varbo

README = Path(__file__).resolve().parents[1] / "README.md"
TRACE_FORMATS = [f for f in FORMATS if f.trace_help]


def _options(table):
    return {flags[-1]: kw for flags, kw in table}


def _readme_rows(heading_text):
    """The option table after `heading_text`: its first column's text -> its second's."""
    text = README.read_text(encoding="utf-8")
    rest = text[text.index(heading_text):].splitlines()
    start = next(k for k, line in enumerate(rest) if line.startswith("| Option |"))
    rows = {}
    for line in rest[start + 2:]:
        if not line.startswith("|"):
            break
        option, meaning = re.match(r"\| (.*?) \| (.*) \|$", line).groups()
        rows[option] = meaning
    return rows


@pytest.mark.parametrize("fmt", FORMATS, ids=lambda f: f.key)
def test_each_format_is_an_option_of_show_with_its_help(fmt):
    show = _options(SHOW_OPTIONS)
    assert show[f"--{fmt.key}"] == {"metavar": fmt.metavar, "help": fmt.help}
    trace = _options(TRACE_OPTIONS)
    if fmt.trace_help:
        assert trace[f"--{fmt.key}"] == {"metavar": "FILE", "help": fmt.trace_help}
    else:
        assert f"--{fmt.key}" not in trace or trace[f"--{fmt.key}"].get("action") == "store_true"


@pytest.mark.parametrize("fmt", FORMATS, ids=lambda f: f.key)
def test_each_format_has_its_readme_rows(fmt):
    show = _readme_rows("`show` reads record files")
    assert show[f"`--{fmt.key} {fmt.metavar}`"] == fmt.readme
    if fmt.trace_help:
        trace = _readme_rows("**The memory budget.**")
        assert trace[f"`--{fmt.key} FILE`"] == fmt.trace_readme


def test_the_rows_are_one_each_and_their_writers_exist():
    assert len({f.key for f in FORMATS}) == len(FORMATS)
    for fmt in FORMATS:
        assert callable(writer_of(fmt)), fmt.writer
    # The outputs written at the end have each their own place.
    places = [f.written for f in FORMATS if f.kind == AGGREGATE or f.trace_help]
    assert 0 not in places and len(set(places)) == len(places)
    assert list(EXPORTS) == [f.key for f in trace_exports()]


@pytest.fixture(scope="module")
def recording(tmp_path_factory):
    """A trace's output folder, and the files its trace-time options wrote."""
    where = tmp_path_factory.mktemp("recording")
    args = [a for f in TRACE_FORMATS for a in (f"--{f.key}", f"{f.key}.out")]
    done = varbo(["trace", "-o", "out", "--no-svg", *args], where)
    assert done.returncode == 0, done.stderr
    return where


@pytest.mark.parametrize("fmt", TRACE_FORMATS, ids=lambda f: f.key)
def test_trace_writes_each_of_its_formats(recording, fmt):
    assert (recording / f"{fmt.key}.out").stat().st_size > 0


@pytest.mark.parametrize("fmt", FORMATS, ids=lambda f: f.key)
def test_show_writes_each_format_alone(recording, tmp_path, fmt):
    if fmt.key == "svg":
        require_dot()
    target = tmp_path / f"{fmt.key}.out"
    done = varbo(["show", str(recording / "out"), f"--{fmt.key}", str(target)], tmp_path)
    assert done.returncode == 0, done.stderr
    if fmt.kind == TREE_TEXTS:
        assert any(target.rglob("*.vtree"))
    else:
        assert target.stat().st_size > 0
    # The report is printed all the same, on standard output.
    assert "MainThread" in done.stdout


@pytest.mark.parametrize("fmt", [f for f in FORMATS if f.kind != TREE_TEXTS], ids=lambda f: f.key)
def test_standard_output_is_taken_by_the_formats_that_allow_it(recording, tmp_path, fmt):
    done = varbo(["show", str(recording / "out"), f"--{fmt.key}", "-"], tmp_path)
    if fmt.to_stdout:
        assert done.returncode == 0, done.stderr
        assert done.stdout and "MainThread" in done.stderr
    else:
        assert done.returncode == 2
        assert f"--{fmt.key} needs a file name" in done.stderr


@pytest.mark.parametrize("fmt", [f for f in FORMATS if f.kind == TIMELINE], ids=lambda f: f.key)
def test_a_timeline_is_fed_by_the_record_files(recording, tmp_path, fmt):
    """A timeline gets every interval of the record files it reads: more
    than the path summary alone could give."""
    import json

    target = tmp_path / "t.json"
    done = varbo(["show", str(recording / "out"), f"--{fmt.key}", str(target)], tmp_path)
    assert done.returncode == 0, done.stderr
    doc = json.loads(target.read_text(encoding="utf-8"))
    events = doc["traceEvents"] if "traceEvents" in doc else doc["profiles"][0]["events"]
    assert len(events) > 100

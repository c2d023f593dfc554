"""pprof output: the protobuf as written, and as go tool pprof reads it."""
import gzip
import re
import shutil
import subprocess

import pytest

from child_env import tool_environ
from calltrees import check_golden, recursion, request_tree, task_tree, worker_tree
from varbo.reports.profile import build_profile
from varbo.views.pprof import write_pprof


def fields(data):
    """(field number, value) of a protobuf message: ints for varints, bytes
    for length-delimited fields."""
    out, i = [], 0

    def varint():
        nonlocal i
        value = shift = 0
        while True:
            byte = data[i]
            i += 1
            value |= (byte & 0x7F) << shift
            shift += 7
            if byte < 0x80:
                return value

    while i < len(data):
        key = varint()
        number, wire = key >> 3, key & 7
        if wire == 0:
            out.append((number, varint()))
        elif wire == 2:
            size = varint()
            out.append((number, data[i:i + size]))
            i += size
        else:
            raise AssertionError(f"unexpected wire type {wire}")
    return out


def _varints(data):
    values, value, shift = [], 0, 0
    for byte in data:
        value |= (byte & 0x7F) << shift
        shift += 7
        if byte < 0x80:
            values.append(value)
            value = shift = 0
    return values


def dump(path):
    """A readable text of a profile.proto file, strings resolved."""
    top = fields(gzip.decompress(path.read_bytes()))
    strings = [v.decode() for n, v in top if n == 6]
    s = lambda i: strings[i]  # noqa: E731
    lines = []
    for number, value in top:
        if number in (1, 11):
            vt = dict(fields(value))
            lines.append(f"{'sample_type' if number == 1 else 'period_type'}:"
                         f" {s(vt.get(1, 0))}/{s(vt.get(2, 0))}")
        elif number == 2:
            parts = fields(value)
            locations = [x for n, v in parts if n == 1 for x in _varints(v)]
            values = [x for n, v in parts if n == 2 for x in _varints(v)]
            labels = [dict(fields(v)) for n, v in parts if n == 3]
            lines.append(f"sample: {locations} {values} " + " ".join(
                f"{s(lab[1])}={s(lab[2])}" for lab in labels))
        elif number == 4:
            loc = fields(value)
            line = [dict(fields(v)) for n, v in loc if n == 4]
            lines.append(f"location {dict(loc)[1]}: function {[x[1] for x in line]}")
        elif number == 5:
            f = dict(fields(value))
            lines.append(f"function {f[1]}: {s(f[2])} ({s(f[3])})")
        elif number == 6:
            continue
        elif number in (13, 14):
            lines.append(f"{'comment' if number == 13 else 'default_sample_type'}: {s(value)}")
        else:
            lines.append(f"field {number}: {value}")
    return "\n".join(lines) + "\n"


def test_golden(tmp_path):
    path = tmp_path / "profile.pb.gz"
    assert write_pprof([request_tree(), worker_tree()], path, time_nanos=1_700_000_000_000) == ""
    check_golden("pprof_dump.txt", dump(path))
    again = tmp_path / "again.pb.gz"
    write_pprof([request_tree(), worker_tree()], again, time_nanos=1_700_000_000_000)
    assert again.read_bytes() == path.read_bytes()  # no time stamp in the gzip header


def test_a_deep_recursion_is_cut_as_the_folded_stacks_are(tmp_path):
    path = tmp_path / "deep.pb.gz"
    note = write_pprof([recursion(5_000)], path, max_depth=100)
    assert note.startswith("4,900 call paths deeper than 100 frames")
    text = dump(path)
    assert text.count("sample: ") == 101
    assert "function 2: [2-4901 frames cut]" in text
    assert "comment: " + note in text


GO = shutil.which("go")


def pprof_top(path, *options):
    done = subprocess.run([GO, "tool", "pprof", "-top", "-nodefraction=0", "-nodecount=1000",
                           *options, str(path)], capture_output=True, text=True, timeout=300,
                          env=tool_environ())
    assert done.returncode == 0, done.stderr
    rows = {}
    for line in done.stdout.splitlines():
        m = re.match(r"\s*(\d+)(?:ns)?\s+\S+%\s+\S+%\s+(\d+)(?:ns)?\s+\S+%\s+(.+)$", line)
        if m:
            rows[m.group(3)] = (int(m.group(1)), int(m.group(2)))
    return done.stdout, rows


@pytest.mark.skipif(GO is None, reason="needs go (apt-get install golang-go; tools/test.sh does)")
def test_go_tool_pprof_reads_the_numbers_of_the_profile(tmp_path):
    trees = [request_tree(), worker_tree(), worker_tree("Worker-2", "other (pid 9)")]
    path = tmp_path / "profile.pb.gz"
    write_pprof(trees, path)
    profile = build_profile(trees)
    text, wall = pprof_top(path, "-unit=ns")
    assert "Type: wall" in text and "recorded by varbo" in text
    assert wall == {r.name: (round(r.self_time * 1e9), round(r.cumulative * 1e9))
                    for r in profile.functions.values() if r.cumulative > 0}
    _, calls = pprof_top(path, "-sample_index=calls")
    assert {name: flat for name, (flat, _) in calls.items()} == {
        r.name: r.calls - r.dropped_calls for r in profile.functions.values()
        if r.calls > r.dropped_calls}
    _, one_thread = pprof_top(path, "-unit=ns", "-tagfocus=thread=Worker-2")
    assert one_thread == {"jobs:run": (10_000_000, 20_000_000),
                          "jobs:step": (10_000_000, 10_000_000)}


def test_a_task_is_labelled_with_its_thread_task_and_coroutine(tmp_path):
    path = tmp_path / "tasks.pb.gz"
    write_pprof([worker_tree(), task_tree()], path)
    samples = [line for line in dump(path).splitlines() if line.startswith("sample:")]
    assert samples[0].endswith(" thread=Worker-1 process=shop (pid 41)")
    assert samples[-1].endswith(
        " thread=MainThread process=shop (pid 41) task=Task-3 coroutine=client")

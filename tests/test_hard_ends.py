"""Runs that end without saving (SIGKILL, a segfault, os.abort(), a raw
_exit, a killed pool worker): the records written as the program ran are
read back by ``show``, the calls still open marked unfinished."""

import contextlib
import json
import os
import re
import signal
import subprocess
import sys
import textwrap

import pytest
from child_env import child_environ
from varbo_cli import varbo, write

# Work of known counts, then past a second (after which the next call writes
# what the log holds) a call, a line on stdout, and the end.
COMMON = """
import ctypes, os, sys, time

def leaf(i):
    return i

def work(n):
    for i in range(n):
        leaf(i)

def tick():
    pass

def hold(end):
    time.sleep(1.2)
    tick()
    print("ready", os.getpid(), flush=True)
    end()

def sleep_long():
    time.sleep(600)
"""

ENDS = {
    "sigkill": "work(1000)\nhold(sleep_long)\n",
    "segfault": "work(1000)\nhold(lambda: ctypes.string_at(0))\n",
    "abort": "work(1000)\nhold(os.abort)\n",
    "raw_exit_in_fork": """
        child = os.fork()
        if child == 0:
            work(1000)
            hold(lambda: ctypes.CDLL(None)._exit(3))
        os.waitpid(child, 0)
        """,
    "sigkill_pool_worker": """
        import multiprocessing

        def job():
            work(1000)
            hold(sleep_long)

        if __name__ == "__main__":
            multiprocessing.set_start_method("fork")
            pool = multiprocessing.Pool(1)
            pool.apply_async(job)
            sys.stdin.readline()
            # Not terminate(): it may wait forever on a lock of the queue
            # that the killed worker's replacement holds (the test ends it).
            os._exit(0)
        """,
}
KILLED_BY_TEST = {"sigkill", "sigkill_pool_worker"}


def _start(tmp_path, program, *args, options=()):
    write(tmp_path / "prog.py", program)
    env = child_environ()
    env.pop("PYTHONPATH", None)
    return subprocess.Popen(
        [sys.executable, "-m", "varbo", "trace", *options, "-o", "OUT", "prog.py", *args],
        cwd=tmp_path,
        env=env,
        stdin=subprocess.PIPE,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
        start_new_session=True,  # so that the test can end what the run leaves running
    )


def _end_hard(tmp_path, case, options=(), first=""):
    """Runs the case's program (after the code `first`, traced with
    `options`) to its hard end; returns the pid that ended without saving."""
    proc = _start(tmp_path, COMMON + first + textwrap.dedent(ENDS[case]), options=options)
    line = proc.stdout.readline()
    assert line.startswith("ready "), (line, proc.stderr.read() if proc.poll() is not None else "")
    pid = int(line.split()[1])
    if case in KILLED_BY_TEST:
        os.kill(pid, signal.SIGKILL)
    if case == "sigkill_pool_worker":
        proc.stdin.write("\n")
        proc.stdin.flush()
    proc.wait(timeout=120)
    with contextlib.suppress(ProcessLookupError):
        os.killpg(proc.pid, signal.SIGKILL)  # a pool's replacement worker, orphaned
    proc.communicate(timeout=120)
    return pid


def _profile_calls(text):
    """{function: calls} from the profile tables of ``show --profile``."""
    calls = {}
    for line in text.splitlines():
        found = re.match(r"^\s*([\d,]+)\s+\S+ \S+\s+\S+%\s+\S+ \S+\s+\S+%\s+(\S+)$", line)
        if found:
            calls[found.group(2)] = int(found.group(1).replace(",", ""))
    return calls


@pytest.mark.parametrize("case", sorted(ENDS))
def test_show_reads_what_a_hard_end_left(tmp_path, case):
    pid = _end_hard(tmp_path, case)
    shown = varbo(["show", "OUT", "--profile", "--top", "1000"], tmp_path)
    assert shown.returncode == 0, shown.stderr
    calls = _profile_calls(shown.stdout)
    # Every call completed before the end, exactly.
    assert calls["__main__:leaf"] == 1000
    assert calls["__main__:work"] == 1
    assert calls["__main__:tick"] == 1
    said = f"varbo show: process {pid} (prog.py) ended without finishing its recording"
    assert shown.stderr.count(said) == 1, shown.stderr
    chrome = varbo(["show", "OUT", "--chrome", "-"], tmp_path)
    assert chrome.returncode == 0, chrome.stderr
    events = [e for e in json.loads(chrome.stdout)["traceEvents"] if e["ph"] == "X"]

    def unfinished(name):
        return {e.get("args", {}).get("unfinished", False) for e in events if e["name"] == name}

    assert unfinished("__main__:hold") == {True}  # open at the end
    assert unfinished("__main__:work") == {False}


# A function that burns the CPU time it is given, then returns.
SPIN = """
def spin(seconds):
    end = time.thread_time() + seconds
    while time.thread_time() < end:
        pass

spin(0.2)
"""
_UNITS = {"s": 1.0, "ms": 1e-3, "µs": 1e-6, "ns": 1e-9}


def _seconds(shown):
    number, unit = shown.split()
    return float(number.replace(",", "")) * _UNITS[unit]


def _profile_cpu(text):
    """{function: (cumulative, cpu cumulative)} in seconds, from the first
    profile table with CPU columns in ``show --profile``."""
    rows = {}
    for line in text.splitlines():
        found = re.match(r"^\s*[\d,]+\s+\S+ \S+\s+\S+%\s+(\S+ \S+)\s+\S+%\s+\S+ \S+\s+(\S+ \S+)\s+(\S+)$", line)
        if found and found.group(3) not in rows:
            rows[found.group(3)] = (_seconds(found.group(1)), _seconds(found.group(2)))
    return rows


@pytest.mark.parametrize("options, version", [((), 2), (("--cpu",), 3)])
def test_a_killed_run_keeps_cpu_times_in_its_record_files_when_timed(tmp_path, options, version):
    pid = _end_hard(tmp_path, "sigkill", options, first=SPIN)
    (record,) = (tmp_path / "OUT" / f".varbo-new-{pid}").glob("*.vrec")
    assert record.read_bytes()[8:12] == version.to_bytes(4, "little")
    shown = varbo(["show", "OUT", "--profile", "--top", "1000"], tmp_path)
    assert shown.returncode == 0, shown.stderr
    if not options:
        assert _profile_calls(shown.stdout)["__main__:leaf"] == 1000
        assert "cpu self" not in shown.stdout and not _profile_cpu(shown.stdout)
        return
    assert "by CPU self time" in shown.stdout
    cpu = _profile_cpu(shown.stdout)
    assert cpu["__main__:leaf"][1] > 0
    spin_wall, spin_cpu = cpu["__main__:spin"]
    assert 0 < spin_cpu <= spin_wall
    # Calls still open at the kill are timed up to the CPU clock last
    # written, which is past the spin: never nothing, never above the wall.
    for still_open in ("__main__:<module>", "__main__:hold"):
        wall, used = cpu[still_open]
        assert used <= wall
    assert cpu["__main__:<module>"][1] >= spin_cpu


def test_a_killed_run_leaves_a_visible_note_and_its_page_says_it_was_cut_short(tmp_path):
    pid = _end_hard(tmp_path, "sigkill")
    out = tmp_path / "OUT"
    visible = [p.name for p in out.iterdir() if not p.name.startswith(".")]
    assert visible == ["UNFINISHED-RUN.txt"]
    note = (out / "UNFINISHED-RUN.txt").read_text(encoding="utf-8")
    assert f"recording prog.py into this folder (process {pid})" in note
    assert f"in the hidden folder .varbo-new-{pid}{os.sep}" in note
    assert (out / f".varbo-new-{pid}").is_dir()
    assert f"python -m varbo show {out} --html {out / 'index.html'}" in note
    shown = varbo(["show", "OUT", "--html", "page.html"], tmp_path)
    assert shown.returncode == 0, shown.stderr
    data = re.search(r'id="varbo-data">(.*?)</script>', (tmp_path / "page.html").read_text(), re.S)
    assert json.loads(data.group(1))["ending"] == f"cut short: process {pid} ended without saving"
    # a run that saved its files says nothing of the kind
    write(tmp_path / "fine.py", "print('fine')\n")
    assert varbo(["trace", "-o", "OUT", "fine.py"], tmp_path).returncode == 0
    assert not (out / "UNFINISHED-RUN.txt").exists()
    shown = varbo(["show", "OUT", "--html", "page.html"], tmp_path)
    data = re.search(r'id="varbo-data">(.*?)</script>', (tmp_path / "page.html").read_text(), re.S)
    assert json.loads(data.group(1))["ending"] == ""


def test_next_run_replaces_the_leftovers_once_it_has_its_own_files(tmp_path):
    _end_hard(tmp_path, "sigkill")
    left = [
        os.path.join(root, f)
        for root, _, files in os.walk(tmp_path / "OUT")
        for f in files
        if f.endswith(".vrec")
    ]
    assert left
    # The new program sees the leftovers still there while it runs.
    proc = _start(tmp_path, "import os, sys\nprint(os.path.exists(sys.argv[1]))\n", left[0])
    out, err = proc.communicate(timeout=120)
    assert proc.returncode == 0, err
    assert out == "True\n"
    found = [
        name
        for root, dirs, files in os.walk(tmp_path / "OUT")
        for name in dirs + files
        if (name.endswith(".vrec") and os.path.basename(root) != "trees")
        or name.startswith((".varbo-new-", ".varbo-rec-"))
    ]
    assert found == []
    shown = varbo(["show", "OUT"], tmp_path)
    assert shown.returncode == 0, shown.stderr
    assert "ended without finishing" not in shown.stderr


def test_a_saved_run_keeps_its_record_files_in_trees_and_nothing_hidden(tmp_path):
    write(
        tmp_path / "prog.py",
        """
        import os

        def f():
            pass

        if os.fork() == 0:
            f()
            os._exit(0)
        os.wait()
        f()
        """,
    )
    ran = varbo(["trace", "-o", "OUT", "prog.py"], tmp_path)
    assert ran.returncode == 0, ran.stderr
    leftovers = sorted(
        os.path.relpath(os.path.join(root, name), tmp_path / "OUT")
        for root, dirs, files in os.walk(tmp_path / "OUT")
        for name in dirs + files
        if name.endswith(".vrec") or name.startswith(".varbo-")
    )
    assert not (tmp_path / "OUT" / "UNFINISHED-RUN.txt").exists()  # gone once saved
    child = next((tmp_path / "OUT" / "processes").iterdir()).name
    assert leftovers == [
        ".varbo-manifest",
        f"processes/{child}/.varbo-manifest",
        f"processes/{child}/trees/MainThread.vrec",
        "trees/MainThread.vrec",
    ]


def _small_file_limit():
    import resource

    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)  # a write past the limit fails instead
    resource.setrlimit(resource.RLIMIT_FSIZE, (2 << 20, 2 << 20))


def test_a_record_file_that_cannot_be_written_stops_recording_cleanly(tmp_path):
    # Three times the calls whose records fill the limit: a faster recording
    # writes shorter times, and its records must still pass it.
    calls = 600_000
    write(
        tmp_path / "prog.py",
        """
        def f(i):
            return i

        total = sum(f(i) for i in range(CALLS))
        print("done", total)
        """.replace("CALLS", str(calls)),
    )
    env = child_environ()
    env.pop("PYTHONPATH", None)
    ran = subprocess.run(
        [sys.executable, "-m", "varbo", "trace", "--mode", "1", "-o", "OUT", "prog.py"],
        cwd=tmp_path,
        env=env,
        capture_output=True,
        text=True,
        preexec_fn=_small_file_limit,
        timeout=120,
    )
    assert ran.stdout == f"done {sum(range(calls))}\n"  # the program runs on untraced
    assert "varbo: cannot write the record file " in ran.stderr
    assert "recording stopped here, and everything recorded until now is kept" in ran.stderr

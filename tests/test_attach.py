"""`varbo attach PID`: a window of a running program's calls, and a clean
detach; armed programs (`varbo trace --armed`); the refusals."""

import json
import os
import re
import signal
import subprocess
import sys
import time

import pytest

from attach_targets import PROGRAMS

REMOTE = sys.version_info >= (3, 14)
needs_remote_exec = pytest.mark.skipif(
    not REMOTE, reason="attaching to a program not started armed needs sys.remote_exec (3.14+)")
WAIT = 60
NOBODY = 65534


def varbo(*args, cwd=None, user=None, timeout=WAIT * 2):
    return subprocess.run([sys.executable, "-m", "varbo", *map(str, args)], capture_output=True,
                          text=True, cwd=cwd, user=user, timeout=timeout)


class Program:
    """A program of attach_targets.PROGRAMS running in its own folder."""

    def __init__(self, folder, name, armed=(), env=None):
        self.folder = folder
        folder.mkdir(exist_ok=True)
        script = folder / f"{name}.py"
        script.write_text(PROGRAMS[name], encoding="utf-8")
        command = [sys.executable, str(script)]
        if armed:
            command = [sys.executable, "-m", "varbo", "trace", "--armed", *armed, str(script)]
        self.process = subprocess.Popen(command, cwd=folder, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True,
                                        env={**os.environ, **(env or {})})
        line = self.process.stdout.readline()
        assert line == "ready\n", self.process.stderr.read()
        self.pid = self.process.pid

    def state(self):
        """What the program holds now (see attach_targets.STATE_ANSWER)."""
        answer = self.folder / "STATE"
        answer.unlink(missing_ok=True)
        (self.folder / "REQUEST").write_text("")
        deadline = time.monotonic() + WAIT
        while not answer.exists():
            assert self.process.poll() is None, self.process.stderr.read()
            assert time.monotonic() < deadline, "the program did not answer"
            time.sleep(0.01)
        return json.loads(answer.read_text())

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        self.process.stdout.close()
        self.process.stderr.close()


@pytest.fixture
def program(tmp_path):
    started = []

    def start(name, **kw):
        p = Program(tmp_path / f"{name}-{len(started)}", name, **kw)
        started.append(p)
        return p

    yield start
    for p in started:
        p.stop()


def varbo_state(state):
    """The parts of a program's state that varbo may change."""
    return {
        "threads": state["threads"],
        "tasks": state["tasks"],
        "tool": state["tool"],
        "profile": state["profile"],
        "threading_profile": state["threading_profile"],
        # Files by path (sockets and pipes come and go with the program's work).
        "files": sorted(f for f in state["files"] if f.startswith("/")),
    }


def show_calls(folder):
    """{function: calls} of the folder, from `varbo show --top 1000`'s tables."""
    done = varbo("show", folder, "--top", "1000")
    assert done.returncode == 0, done.stderr
    calls = {}
    for line in done.stdout.splitlines():
        m = re.match(r"\s*([\d,]+)\s+\S+.*\s(\S+:\S+)$", line)
        if m:
            calls[m.group(2)] = max(calls.get(m.group(2), 0), int(m.group(1).replace(",", "")))
    return calls, done.stdout


def assert_detached(before, after):
    assert varbo_state(after) == varbo_state(before)


@needs_remote_exec
@pytest.mark.parametrize("name, expected", [
    ("busy_loop", ["__main__:work", "__main__:leaf"]),
    ("thread_pool", ["__main__:job", "__main__:square"]),
    ("asyncio_server", ["__main__:handle", "__main__:client"]),
])
def test_attach_records_a_window_and_detaches(program, tmp_path, name, expected):
    p = program(name)
    before = p.state()
    out = tmp_path / "window"
    attach = subprocess.Popen([sys.executable, "-m", "varbo", "attach", str(p.pid), "-o", out,
                               "--duration", "2s", "--no-svg"], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True)
    assert attach.stderr.readline().startswith(f"varbo attach: recording pid {p.pid}")
    # In the window the program holds what detaching must give back: the
    # hook, the thread that closes the window, the folder's lock.
    during = p.state()
    assert during["tool"] == "varbo" and during["tasks"] == before["tasks"] + 1
    assert any(f.endswith(".varbo-lock") for f in during["files"])
    _, err = attach.communicate(timeout=WAIT * 2)
    assert attach.returncode == 0, err
    assert "first call recorded" in err and "folder complete" in err
    for made in ("index.html", "summary.vpaths", "callgraph.dot", "trees"):
        assert (out / made).exists(), made
    calls, shown = show_calls(out)
    for function in expected:
        assert calls.get(function, 0) > 0, shown
    if name == "thread_pool":
        assert sum(line.startswith("== pool") for line in shown.splitlines()) >= 1, shown
    # Nothing of varbo's is left: no thread, hook or open file.
    assert_detached(before, p.state())
    assert p.process.poll() is None


@needs_remote_exec
@pytest.mark.parametrize("ending", [signal.SIGTERM, signal.SIGINT], ids=["SIGTERM", "Ctrl-C"])
def test_ending_the_attaching_command_closes_and_writes_the_window(program, tmp_path, ending):
    p = program("busy_loop")
    before = p.state()
    out = tmp_path / "window"
    attach = subprocess.Popen([sys.executable, "-m", "varbo", "attach", str(p.pid), "-o", out,
                               "--duration", "1h", "--no-svg"], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True)
    assert attach.stderr.readline().startswith(f"varbo attach: recording pid {p.pid}")
    attach.send_signal(ending)
    _, err = attach.communicate(timeout=WAIT * 2)
    assert attach.returncode == 0, err
    calls, shown = show_calls(out)
    assert calls.get("__main__:leaf", 0) > 0, shown
    assert_detached(before, p.state())


@needs_remote_exec
def test_a_request_withdrawn_before_the_main_thread_ran_it_opens_no_window(program, tmp_path):
    # The request runs on the main thread once it runs Python code: until
    # then the command waits and says so; Ctrl-C withdraws the request.
    p = program("blocked_main")
    out = tmp_path / "window"
    attach = subprocess.Popen([sys.executable, "-m", "varbo", "attach", str(p.pid), "-o", out,
                               "--duration", "1s"], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True)
    assert attach.stderr.readline().startswith(f"varbo attach: waiting for pid {p.pid}")
    attach.send_signal(signal.SIGINT)
    _, err = attach.communicate(timeout=WAIT)
    assert attach.returncode == 130 and "it will not open one" in err, err
    (p.folder / "WAKE").write_text("")
    state = p.state()  # the main thread runs Python code again, the request too
    assert state["tool"] is None and state["profile"] == "None"
    assert not (out / "index.html").exists()


@needs_remote_exec
def test_a_window_whose_attaching_command_is_killed_closes_by_itself(program, tmp_path):
    p = program("busy_loop")
    before = p.state()
    out = tmp_path / "window"
    attach = subprocess.Popen([sys.executable, "-m", "varbo", "attach", str(p.pid), "-o", out,
                               "--duration", "1h", "--no-svg"], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True)
    assert attach.stderr.readline().startswith(f"varbo attach: recording pid {p.pid}")
    attach.kill()
    attach.communicate()
    deadline = time.monotonic() + WAIT
    while varbo_state(p.state()) != varbo_state(before):
        assert time.monotonic() < deadline, "the window stayed open"
        time.sleep(0.05)
    assert (out / "index.html").exists()


@needs_remote_exec
def test_the_window_counts_the_calls_made_in_it(program, tmp_path):
    # Each work() makes ten leaf() calls: the window counts ten leaf calls per
    # work call it counts, give or take the one running as it opened (which
    # counts no call of its own) and the one running as it closed.
    p = program("busy_loop")
    out = tmp_path / "window"
    done = varbo("attach", p.pid, "-o", out, "--duration", "1s", "--no-svg")
    assert done.returncode == 0, done.stderr
    calls, shown = show_calls(out)
    work, leaf = calls["__main__:work"], calls["__main__:leaf"]
    assert work > 10 and 10 * work - 10 <= leaf <= 10 * work + 10, shown
    # The loop running when the window opened is there, entered before it.
    assert "__main__:<module>" in shown


@needs_remote_exec
def test_show_and_diff_read_an_attached_window(program, tmp_path):
    p = program("busy_loop")
    first, second = tmp_path / "first", tmp_path / "second"
    for out in (first, second):
        done = varbo("attach", p.pid, "-o", out, "--duration", "0.5s", "--no-svg")
        assert done.returncode == 0, done.stderr
    for view in (["--dot", tmp_path / "g.dot"], ["--folded", tmp_path / "f.txt"],
                 ["--pstats", tmp_path / "p.pstats"], ["--profile"]):
        done = varbo("show", first, *view)
        assert done.returncode == 0, done.stderr
    done = varbo("diff", first, second)
    assert done.returncode == 0, done.stderr
    assert "__main__:leaf" in done.stdout


def test_an_armed_program_opens_and_closes_windows_on_its_signal(program, tmp_path):
    out = tmp_path / "armed"
    p = program("busy_loop", armed=["-o", out, "--signal", "SIGUSR1", "--no-svg"])
    before = p.state()
    for number in (1, 2):
        os.kill(p.pid, signal.SIGUSR1)
        time.sleep(0.3)
        os.kill(p.pid, signal.SIGUSR1)
        deadline = time.monotonic() + WAIT
        state = out / f".varbo-armed-{p.pid}"
        while not (state.exists() and state.read_text() == f"closed {number}\n"):
            assert time.monotonic() < deadline and p.process.poll() is None
            time.sleep(0.02)
        calls, shown = show_calls(out / f"window-{number}")
        assert calls.get("__main__:leaf", 0) > 0, shown
    # Through varbo attach too, on every version.
    done = varbo("attach", p.pid, "--duration", "0.5s")
    assert done.returncode == 0, done.stderr
    assert (out / "window-3" / "index.html").exists()
    assert_detached(before, p.state())


@pytest.mark.parametrize("name", ["busy_loop", "sleepy_loop"])
def test_an_armed_window_enters_the_calls_open_as_it_opens(program, tmp_path, name):
    # Whether the signal comes in Python code or in a built-in (time.sleep),
    # the loop running then is entered at the window's start, counting no
    # call, and the window's own handler is not among the program's calls.
    out = tmp_path / "armed"
    p = program(name, armed=["-o", out, "--no-svg"])
    done = varbo("attach", p.pid, "--duration", "0.5s")
    assert done.returncode == 0, done.stderr
    calls, shown = show_calls(out / "window-1")
    assert calls.get("__main__:<module>") == 0, shown
    assert "varbo.attach" not in shown
    # The loop's time in the window is the window's: about half a second.
    span = re.search(r"calls, ([\d.]+) (s|ms) in 1 thread", shown)
    assert span and float(span.group(1)) * {"s": 1, "ms": 1e-3}[span.group(2)] >= 0.4, shown


def test_an_armed_window_records_the_threads_running_already(program, tmp_path):
    # From 3.12 on every thread joins the window at its next event; before,
    # the profile hook reaches the thread it is set on (the main thread) and
    # the threads started in the window only.
    out = tmp_path / "armed"
    p = program("thread_pool", armed=["-o", out, "--no-svg"])
    done = varbo("attach", p.pid, "--duration", "1s")
    assert done.returncode == 0, done.stderr
    calls, shown = show_calls(out / "window-1")
    pool_threads = [line for line in shown.splitlines() if line.startswith("== pool")]
    if sys.version_info >= (3, 12):
        assert pool_threads and calls.get("__main__:square", 0) > 0, shown
    else:
        assert not pool_threads and "== MainThread" in shown, shown


def test_a_program_that_handles_the_signal_keeps_its_handler(program, tmp_path):
    out = tmp_path / "armed"
    p = program("own_handler", armed=["-o", out])
    os.kill(p.pid, signal.SIGUSR2)
    line = p.process.stdout.readline()
    if line != "own handler\n":
        p.process.kill()
        _, err = p.process.communicate()
        pytest.fail(f"{line!r}, status {p.process.returncode}: {err}")
    assert not list(out.glob("window-*"))


def _refusal_target(kind, program, tmp_path, leftovers):
    """(pid, extra attach arguments, program or None) for a refusal."""
    if kind == "no-process":
        gone = subprocess.Popen([sys.executable, "-c", "pass"])
        gone.wait()
        return gone.pid, [], None
    if kind == "not-python":
        sleeper = subprocess.Popen(["sleep", "600"])
        leftovers.append(sleeper)
        return sleeper.pid, [], None
    if kind == "no-varbo":
        base = os.path.join(sys.base_prefix, "bin", f"python{sys.version_info[0]}.{sys.version_info[1]}")
        p = Program.__new__(Program)
        folder = tmp_path / "bare"
        folder.mkdir()
        (folder / "busy.py").write_text(PROGRAMS["busy_loop"], encoding="utf-8")
        p.folder = folder
        p.process = subprocess.Popen([base, "-I", str(folder / "busy.py")], cwd=folder,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        leftovers.append(p)
        assert p.process.stdout.readline() == "ready\n"
        p.pid = p.process.pid
        return p.pid, [], p
    if kind == "busy":
        p = program("busy_loop", armed=["-o", tmp_path / "armed"])
        os.kill(p.pid, signal.SIGUSR2)  # a window is open
        state = tmp_path / "armed" / f".varbo-armed-{p.pid}"
        deadline = time.monotonic() + WAIT
        while not state.exists():
            assert time.monotonic() < deadline
            time.sleep(0.02)
        return p.pid, [], None
    p = program("busy_loop")
    if kind == "folder":
        blocker = tmp_path / "a-file"
        blocker.write_text("")
        return p.pid, ["-o", blocker / "sub"], p
    return p.pid, [], p


REFUSALS = [
    pytest.param("no-process", 3, "no process with pid", id="no-process"),
    pytest.param("not-python", 4, "not a Python program", id="not-python"),
    pytest.param("no-remote-exec", 5, "has no sys.remote_exec", id="no-remote-exec",
                 marks=pytest.mark.skipif(REMOTE, reason="this Python has sys.remote_exec")),
    pytest.param("not-permitted", 6, "not permitted to attach", id="not-permitted",
                 marks=pytest.mark.skipif(os.geteuid() != 0, reason="needs root to run as another user")),
    pytest.param("no-varbo", 7, "varbo cannot be imported", id="no-varbo", marks=needs_remote_exec),
    pytest.param("busy", 8, "has a window open already", id="busy"),
    pytest.param("folder", 9, "cannot create", id="folder", marks=needs_remote_exec),
]


def _runs_as_nobody():
    try:
        return subprocess.run([sys.executable, "-c", "import varbo"], user=NOBODY, cwd="/",
                              capture_output=True).returncode == 0
    except OSError:
        return False


@pytest.mark.parametrize("kind, status, message", REFUSALS)
def test_refusals(program, tmp_path, kind, status, message):
    if kind == "not-permitted" and not _runs_as_nobody():
        pytest.skip("this interpreter cannot be run by another user")
    leftovers = []
    try:
        pid, extra, untouched = _refusal_target(kind, program, tmp_path, leftovers)
        before = untouched.state() if untouched else None
        user = NOBODY if kind == "not-permitted" else None
        cwd = "/" if user else None
        done = varbo("attach", pid, "--duration", "0.5s", *extra, user=user, cwd=cwd)
        assert (done.returncode, done.stdout) == (status, ""), done.stderr
        assert message in done.stderr
        if untouched:
            assert untouched.process.poll() is None
            assert varbo_state(untouched.state()) == varbo_state(before)
    finally:
        for leftover in leftovers:
            if isinstance(leftover, Program):
                leftover.stop()
            else:
                leftover.kill()
                leftover.wait()


@needs_remote_exec
def test_a_program_already_recording_is_refused(tmp_path):
    script = tmp_path / "busy.py"
    script.write_text(PROGRAMS["busy_loop"], encoding="utf-8")
    traced = subprocess.Popen([sys.executable, "-m", "varbo", "trace", "-o", tmp_path / "t",
                               str(script)], cwd=tmp_path, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True)
    try:
        assert traced.stdout.readline() == "ready\n"
        done = varbo("attach", traced.pid, "-o", tmp_path / "w", "--duration", "0.5s")
        assert done.returncode == 8, done.stderr
        assert "records already" in done.stderr
    finally:
        traced.kill()
        traced.communicate()


@pytest.mark.parametrize("armed", [
    pytest.param(False, marks=needs_remote_exec, id="remote"),
    pytest.param(True, id="armed"),
])
def test_a_program_that_exits_in_the_window_keeps_what_it_recorded(program, tmp_path, armed):
    out = tmp_path / "armed" if armed else tmp_path / "window"
    p = program("busy_loop", env={"EXIT_WHEN_RECORDED": "1"},
                armed=["-o", out] if armed else ())
    done = varbo("attach", p.pid, "-o", out, "--duration", "30s", "--no-svg")
    assert done.returncode == 10, done.stderr
    assert "exited during the window" in done.stderr
    kept = out / "window-1" if armed else out
    calls, shown = show_calls(kept)
    assert calls.get("__main__:leaf", 0) > 0, shown


def test_the_readme_lists_every_exit_status_of_attach():
    from pathlib import Path

    from varbo.cli.attach_refusals import REFUSALS

    text = (Path(__file__).resolve().parent.parent / "README.md").read_text(encoding="utf-8")
    start = text.index("**Refusals.**")
    rows = re.findall(r"^\| (\d+) \|", text[start:text.index("\n\n", text.index("| Status |", start))],
                      re.MULTILINE)
    assert [int(r) for r in rows] == [0] + sorted(status for status, _ in REFUSALS.values())
    help_text = varbo("attach", "--help").stdout
    for status, meaning in REFUSALS.values():
        assert f"{status:>2}  {meaning}" in help_text

"""``python -m varbo trace`` over many processes: forked children, the
workers of multiprocessing, subprocesses running this interpreter, and the
signals that end a process after its files are written."""
import json
import os
import signal
import subprocess
import sys

import pytest

from child_env import child_environ
from varbo import iter_nodes, load_tree
from varbo_cli import run, varbo, write


def processes_of(out):
    """The folders of the other processes, by name."""
    base = out / "processes"
    if not base.is_dir():
        return {}
    return {p.name: p for p in base.iterdir() if p.name != "startup"}


def names_in(folder):
    """Every interval of every tree under `folder`, as (name, extra)."""
    return [(node.name, node.extra) for path in sorted(folder.glob("trees/*.vrec"))
            for node, _ in iter_nodes(load_tree(path))]


FORK = """\
    import os, sys

    def before_fork():
        return 1

    def child_work(n):
        return sum(range(n))

    def parent():
        before_fork()
        pid = os.fork()
        if pid == 0:
            child_work(100)
            print("child", os.getpid(), flush=True)
            if sys.argv[1] == "os._exit":
                os._exit(7)
            sys.exit(5)
        _, status = os.waitpid(pid, 0)
        print("child status", os.waitstatus_to_exitcode(status))

    parent()
"""


@pytest.mark.parametrize("leave, status, still_open", [("os._exit", 7, True), ("sys.exit", 5, False)])
def test_a_forked_child_writes_its_own_trees_from_the_inherited_stack(tmp_path, leave, status,
                                                                      still_open):
    write(tmp_path / "forks.py", FORK)
    plain = run(["forks.py", leave], tmp_path)
    traced = varbo(["trace", "--mode", "1", "-o", "out", "forks.py", leave], tmp_path)
    assert traced.returncode == plain.returncode == 0, traced.stderr
    assert f"child status {status}" in traced.stdout
    assert traced.stdout.splitlines()[1] == plain.stdout.splitlines()[1]
    child_pid = traced.stdout.split()[1]
    (name, folder), = processes_of(tmp_path / "out").items()
    assert name == f"forks-{child_pid}"
    assert [p.name for p in (folder / "trees").iterdir()] == ["MainThread.vrec"]
    child = names_in(folder)
    inherited = {"inherited": True, **({"unfinished": True} if still_open else {})}
    # The stack open at the fork, then what the child did; nothing that the
    # parent had completed.
    assert child[:2] == [("__main__:<module>", inherited), ("__main__:parent", inherited)]
    assert ("__main__:child_work", {}) in child
    assert "__main__:before_fork" not in {n for n, _ in child}
    parent = names_in(tmp_path / "out")
    assert ("__main__:before_fork", {}) in parent and "__main__:child_work" not in {n for n, _ in parent}
    assert "(2 threads in 2 processes)" in traced.stderr
    assert "out/processes/ (1 process, 1 thread)" in traced.stderr


POOL = """\
    import multiprocessing, sys

    def square(x):
        return x * x

    if __name__ == "__main__":
        multiprocessing.set_start_method(sys.argv[1])
        if sys.argv[2] == "close":
            pool = multiprocessing.Pool(2)
            print(pool.map(square, range(10), chunksize=1))
            pool.close()  # the workers leave through os._exit
            pool.join()
        else:
            with multiprocessing.Pool(2) as pool:  # terminate(): SIGTERM to the workers
                print(pool.map(square, range(10), chunksize=1))
"""


@pytest.mark.parametrize("end", ["close", "terminate"])
@pytest.mark.parametrize("method", ["fork", "spawn", "forkserver"])
def test_every_pool_worker_is_recorded(tmp_path, method, end):
    write(tmp_path / "pool.py", POOL)
    traced = varbo(["trace", "--mode", "1", "-o", "out", "pool.py", method, end], tmp_path)
    assert traced.returncode == 0, traced.stderr
    assert traced.stdout == f"{[x * x for x in range(10)]}\n"
    squares = [name for folder in processes_of(tmp_path / "out").values()
               for name, _ in names_in(folder) if name.endswith(":square")]
    # Workers leave through os._exit or SIGTERM: what they did is saved,
    # every call, in the workers' own folders.
    assert len(squares) == 10
    assert "__main__:square" not in {n for n, _ in names_in(tmp_path / "out")}


CHILD = "import os, sys; print('child', os.environ.get('FROM_SITE')); sys.exit(3)"
PARENT = f"""\
    import subprocess, sys

    done = subprocess.run([sys.executable, "-c", {CHILD!r}], capture_output=True, text=True)
    print(done.returncode, done.stdout.strip(), repr(done.stderr))
"""


@pytest.mark.parametrize("own_site", [False, True])
def test_a_subprocess_of_this_python_is_recorded_as_it_runs(tmp_path, own_site):
    write(tmp_path / "parent.py", PARENT)
    env = {}
    if own_site:  # the interpreter's own sitecustomize still runs in the child
        write(tmp_path / "site" / "sitecustomize.py", "import os\nos.environ['FROM_SITE'] = 'yes'\n")
        env["PYTHONPATH"] = str(tmp_path / "site")
    plain = run(["parent.py"], tmp_path, env)
    traced = varbo(["trace", "-o", "out", "parent.py"], tmp_path, env)
    assert traced.returncode == plain.returncode == 0, traced.stderr
    assert traced.stdout == plain.stdout == f"3 child {'yes' if own_site else None} ''\n"
    (name, folder), = processes_of(tmp_path / "out").items()
    assert name.startswith("python-c-")
    assert names_in(folder)[0] == ("__main__:<module>", {})


def test_no_children_records_the_program_process_only(tmp_path):
    write(tmp_path / "forks.py", FORK)
    write(tmp_path / "parent.py", PARENT)
    # The folder of a process of an earlier run (its manifest says so).
    stale = write(tmp_path / "out" / "processes" / "old-1" / "trees" / "MainThread.vtree", "t")
    write(stale.parents[1] / ".varbo-manifest",
          "varbo-manifest 1 run=earlier\ntrees/MainThread.vtree\n")
    for program, args in [("forks.py", ["os._exit"]), ("parent.py", [])]:
        plain = run([program, *args], tmp_path)
        traced = varbo(["trace", "--no-children", "-o", "out", program, *args], tmp_path)
        assert traced.returncode == plain.returncode == 0, traced.stderr
        assert traced.stdout.splitlines()[-1] == plain.stdout.splitlines()[-1]
        assert processes_of(tmp_path / "out") == {}
        assert "processes" not in traced.stderr
    assert not stale.exists()


WAITS = """\
    import signal, sys, time

    def wait():
        print("ready", flush=True)
        time.sleep(60)

    if sys.argv[2] == "own":
        signal.signal(getattr(signal, sys.argv[1]), lambda *a: sys.exit(9))
    wait()
"""


def signalled(tmp_path, args, signum):
    """Runs ``python ARGS``, sends it `signum` once it says it is ready;
    returns (returncode, stderr)."""
    env = child_environ(PYTHONIOENCODING="utf-8")
    env.pop("PYTHONPATH", None)
    # The program starts with the signal's default action, as from a
    # terminal, even when this run inherited it ignored (under nohup).
    with subprocess.Popen([sys.executable, *args], cwd=tmp_path, env=env, text=True,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          preexec_fn=lambda: signal.signal(signum, signal.SIG_DFL)) as proc:
        assert proc.stdout.readline() == "ready\n"
        proc.send_signal(signum)
        try:
            _, err = proc.communicate(timeout=120)
        except subprocess.TimeoutExpired:
            proc.kill()
            _, err = proc.communicate()
            err += "\n(killed: it did not end within 120 s of the signal)"
    return proc.returncode, err


@pytest.mark.parametrize("name", ["SIGTERM", "SIGHUP"])
@pytest.mark.parametrize("handler", ["none", "own"])
def test_a_signal_writes_the_files_then_ends_as_the_program_would(tmp_path, name, handler):
    write(tmp_path / "waits.py", WAITS)
    signum = getattr(signal, name)
    plain, _ = signalled(tmp_path, ["waits.py", name, handler], signum)
    traced, err = signalled(tmp_path, ["-m", "varbo", "trace", "-o", "out", "waits.py", name,
                                       handler], signum)
    assert traced == plain == (-signum if handler == "none" else 9)
    assert "varbo: recorded waits.py (1 thread)" in err
    calls = dict(names_in(tmp_path / "out"))
    # Killed in the middle of wait(): it is closed as unfinished.
    expected = {"unfinished": True} if handler == "none" else {}
    assert calls["__main__:wait"] == expected


BLOCKED = """\
    import signal, sys, threading, time

    # The signal is taken by the other thread while the main thread waits on
    # a lock that nobody releases: the handler cannot run until the main
    # thread is woken.
    other = threading.Thread(target=time.sleep, args=(60,), daemon=True)
    other.start()
    signal.pthread_sigmask(signal.SIG_BLOCK, {getattr(signal, sys.argv[1])})

    def wait():
        lock = threading.Lock()
        lock.acquire()
        print("ready", flush=True)
        lock.acquire()

    wait()
"""


@pytest.mark.parametrize("name", ["SIGTERM", "SIGHUP"])
def test_a_signal_ends_a_program_whose_main_thread_is_blocked(tmp_path, name):
    write(tmp_path / "blocked.py", BLOCKED)
    signum = getattr(signal, name)
    plain, _ = signalled(tmp_path, ["blocked.py", name], signum)
    traced, err = signalled(tmp_path, ["-m", "varbo", "trace", "-o", "out", "blocked.py", name],
                            signum)
    assert traced == plain == -signum, err
    assert dict(names_in(tmp_path / "out"))["__main__:wait"] == {"unfinished": True}


def test_show_merges_the_processes_of_a_directory(tmp_path):
    write(tmp_path / "forks.py", FORK)
    traced = varbo(["trace", "--mode", "1", "-o", "out", "forks.py", "os._exit"], tmp_path)
    assert traced.returncode == 0, traced.stderr
    shown = varbo(["show", "out", "--profile", "--chrome", "trace.json"], tmp_path)
    assert shown.returncode == 0, shown.stderr
    assert "__main__:child_work" in shown.stdout and "__main__:before_fork" in shown.stdout
    events = json.loads((tmp_path / "trace.json").read_text(encoding="utf-8"))["traceEvents"]
    names = {e["pid"]: e["args"]["name"] for e in events if e.get("name") == "process_name"}
    assert sorted(n.split(" (pid ")[0] for n in names.values()) == ["forks.py", "forks.py"]
    by_process = {e["pid"] for e in events if e["ph"] == "X" and e["name"] == "__main__:parent"}
    assert by_process == set(names)
    assert os.path.isdir(tmp_path / "out" / "processes")

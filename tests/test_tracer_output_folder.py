"""``python -m varbo trace`` and what the output folder held before: a run
that cannot start leaves it as it was, a new run replaces only what varbo
wrote, and one run at a time writes into a folder."""
import os
import signal
import subprocess
import sys

import pytest

from child_env import child_environ
from varbo.reports.sources import record_tree_text
from varbo import iter_nodes, load_tree
from varbo_cli import run, varbo, write

RAN = "the program ran"


def contents(folder):
    """Every file below `folder` (hidden ones too), by relative path, as bytes."""
    return {
        str(path.relative_to(folder)): path.read_bytes()
        for path in sorted(folder.rglob("*"))
        if path.is_file()
    }


def leftovers(folder):
    """What runs leave in the folder only while they run, or when killed."""
    return sorted(p.name for p in folder.iterdir()
                  if p.name.startswith((".varbo-lock", ".varbo-new-", ".varbo-earlier-")))


def names_in(tree_file):
    return {node.name for node, _ in iter_nodes(load_tree(tree_file))}


@pytest.fixture
def earlier(tmp_path):
    """A folder `o` holding the results of a successful run of first.py."""
    write(tmp_path / "first.py", "def first_run():\n    return 1\nfirst_run()\n")
    done = varbo(["trace", "--no-svg", "-o", "o", "first.py"], tmp_path)
    assert done.returncode == 0, done.stderr
    return tmp_path / "o"


def _unwritable(tmp_path):
    out = tmp_path / "o"
    out.chmod(0o555)
    try:
        (out / "probe").touch()
    except PermissionError:
        return ["-o", "o", "prog.py"]
    (out / "probe").unlink()
    out.chmod(0o755)
    pytest.skip("this user writes into a read-only folder (root)")


def _processes_file(tmp_path):
    write(tmp_path / "o" / "processes", "the user's file\n")
    return ["prog.py"]


def _plain(*args):
    return lambda tmp_path: list(args)


# (what cannot start, the trace arguments, exit status, the message, whether
# plain python says the same about the program)
CANNOT_START = [
    ("missing script", _plain("missing.py"), 2, "can't open file", True),
    ("missing module", _plain("-m", "no_such_module_anywhere"), 1,
     "No module named no_such_module_anywhere", True),
    ("folder without __main__.py", _plain("plain_folder"), 1,
     "can't find '__main__' module in", True),
    ("syntax error", _plain("broken.py"), 1, "SyntaxError: invalid syntax", True),
    ("output is a file", _plain("-o", "a_file", "prog.py"), 1, "cannot create a_file", False),
    ("output under a file", _plain("-o", "a_file/o", "prog.py"), 1,
     "cannot create a_file/o", False),
    ("output not writable", _unwritable, 1, "cannot write into o", False),
    ("a file where a run writes a folder", _processes_file, 1,
     "cannot write into o: [Errno 20] not a folder", False),
]


@pytest.mark.parametrize("what, arguments, status, message, like_python", CANNOT_START,
                         ids=[row[0] for row in CANNOT_START])
def test_a_run_that_cannot_start_leaves_the_earlier_results(
        earlier, tmp_path, what, arguments, status, message, like_python):
    write(tmp_path / "prog.py", f"print({RAN!r})\n")
    write(tmp_path / "broken.py", f"print({RAN!r})\ndef broken(:\n    pass\n")
    write(tmp_path / "plain_folder" / "helper.py", f"print({RAN!r})\n")
    write(tmp_path / "a_file", "not a folder\n")
    args = arguments(tmp_path)
    before = contents(earlier)
    try:
        done = varbo(["trace", "--no-svg", *(["-o", "o"] if "-o" not in args else []), *args],
                     tmp_path)
    finally:
        earlier.chmod(0o755)
    assert done.returncode == status, done.stderr
    assert message in done.stderr
    assert "Traceback" not in done.stderr
    assert RAN not in done.stdout
    assert contents(earlier) == before
    assert (tmp_path / "a_file").read_text() == "not a folder\n"
    if like_python:
        plain = run(args, tmp_path)
        assert plain.returncode == status
        said = plain.stderr.removeprefix(f"{sys.executable}: ")
        assert said in done.stderr.removeprefix("varbo trace: ")


def test_a_folder_made_for_a_run_that_cannot_start_goes_again(tmp_path):
    done = varbo(["trace", "-o", "new", "missing.py"], tmp_path)
    assert done.returncode == 2
    assert not (tmp_path / "new").exists()


TWO_PROCESSES = """\
    import os, threading
    t = threading.Thread(target=len, args=("ab",), name="worker")
    t.start(); t.join()
    if os.fork() == 0:
        os._exit(0)
    os.wait()
"""


def test_a_new_run_replaces_only_what_varbo_wrote(tmp_path):
    # The earlier run had a worker thread and a child process; the new one
    # has neither. None of the earlier files may be read as the new run's,
    # and what the user keeps in the folder, in trees/ and in processes/
    # (even in a process folder of varbo's) stays.
    write(tmp_path / "two.py", TWO_PROCESSES)
    write(tmp_path / "one.py", "print(len('abc'))\n")
    assert varbo(["trace", "--no-svg", "-o", "o", "two.py"], tmp_path).returncode == 0
    out = tmp_path / "o"
    assert (out / "trees" / "worker.vrec").exists()
    [child] = (out / "processes").iterdir()
    mine = {
        "notes.txt": "mine",
        "trees/notes.txt": "mine too",
        "trees/kept.vtree": "t1^",
        "processes/mine/notes.txt": "and this",
        f"processes/{child.name}/notes.txt": "beside a child's trees",
    }
    for relative, text in mine.items():
        write(out / relative, text)
    (out / ".varbo-earlier-1").mkdir()  # left by a run that was killed while removing
    (out / ".varbo-earlier-1" / "old.vtree").write_text("t1^")
    done = varbo(["trace", "--no-svg", "-o", "o", "one.py"], tmp_path)
    assert done.returncode == 0, done.stderr
    assert sorted(contents(out)) == sorted([
        ".varbo-manifest", "callgraph.dot", "index.html", "summary.vpaths",
        "trees/MainThread.vrec", *mine])
    for relative, text in mine.items():
        assert (out / relative).read_text() == text
    assert "__main__:<module>" in names_in(out / "trees" / "MainThread.vrec")
    manifest = (out / ".varbo-manifest").read_text().splitlines()
    assert manifest[1:] == ["callgraph.dot", "index.html", "summary.vpaths",
                            "trees/MainThread.vrec"]
    shown = varbo(["show", "--profile", "--top", "0", "o/trees/MainThread.vrec"], tmp_path)
    assert "1 thread" in shown.stdout, shown.stdout


def test_a_run_that_cannot_write_all_its_files_keeps_the_earlier_ones(tmp_path):
    write(tmp_path / "two.py", TWO_PROCESSES)
    # The new run finds a folder where its page would go.
    write(tmp_path / "blocked.py", """\
        import glob, os
        os.mkdir(glob.glob("o/.varbo-new-*")[0] + "/index.html")
    """)
    assert varbo(["trace", "--no-svg", "-o", "o", "two.py"], tmp_path).returncode == 0
    out = tmp_path / "o"
    earlier_page = (out / "index.html").read_bytes()
    done = varbo(["trace", "--no-svg", "-o", "o", "blocked.py"], tmp_path)
    assert done.returncode == 1
    assert "could not write the flame graph page" in done.stderr
    assert (out / "index.html").read_bytes() == earlier_page
    assert (out / "trees" / "worker.vrec").exists()
    assert len(list((out / "processes").iterdir())) == 1
    assert "__main__:<module>" in names_in(out / "trees" / "MainThread.vrec")
    assert leftovers(out) == []
    # Everything varbo wrote is still listed, for the next run to replace.
    assert varbo(["trace", "--no-svg", "-o", "o", "two.py"], tmp_path).returncode == 0
    assert len(list((out / "processes").iterdir())) == 1
    listed = (out / ".varbo-manifest").read_text().splitlines()[1:]
    assert sorted(contents(out)) == sorted([".varbo-manifest", *listed,
                                            *[str(p.relative_to(out)) for p in
                                              (out / "processes").rglob("*") if p.is_file()]])


def test_without_a_manifest_only_the_files_of_the_new_run_are_replaced(tmp_path):
    # A folder varbo has no record of: what it cannot tell as its own stays.
    write(tmp_path / "one.py", "print(len('abc'))\n")
    out = tmp_path / "o"
    write(out / "trees" / "MainThread.vtree", "t1^")
    write(out / "trees" / "Thread-1.vtree", "t1^")
    write(out / "processes" / "one-1" / "trees" / "MainThread.vtree", "t1^")
    done = varbo(["trace", "--no-svg", "-o", "o", "one.py"], tmp_path)
    assert done.returncode == 0, done.stderr
    assert "__main__:<module>" in names_in(out / "trees" / "MainThread.vrec")
    assert (out / "trees" / "Thread-1.vtree").read_text() == "t1^"
    assert (out / "processes" / "one-1" / "trees" / "MainThread.vtree").read_text() == "t1^"


WAITS = """\
    import sys
    def waiting():
        print("started", flush=True)
        return sys.stdin.read()
    waiting()
"""


def start_waiting(tmp_path, out="o"):
    """A traced run that waits for its standard input to close, once started."""
    write(tmp_path / "waits.py", WAITS)
    env = child_environ()
    env.pop("PYTHONPATH", None)
    first = subprocess.Popen(
        [sys.executable, "-m", "varbo", "trace", "--no-svg", "-o", out, "waits.py", "an arg"],
        cwd=tmp_path, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
        stderr=subprocess.PIPE, text=True)
    assert first.stdout.readline() == "started\n"
    return first


def test_a_second_run_into_the_folder_refuses_naming_the_first(earlier, tmp_path):
    before = contents(earlier)
    first = start_waiting(tmp_path)
    try:
        write(tmp_path / "prog.py", f"print({RAN!r})\n")
        second = varbo(["trace", "--no-svg", "-o", "o", "prog.py"], tmp_path)
        assert second.returncode == 1
        assert f"in use by another run (pid {first.pid}, tracing waits.py 'an arg')" in \
            second.stderr
        assert RAN not in second.stdout
        # The earlier results are all there while the first one runs.
        assert {k: v for k, v in contents(earlier).items() if k in before} == before
    finally:
        _, err = first.communicate("", timeout=600)
    assert first.returncode == 0, err
    names = names_in(earlier / "trees" / "MainThread.vrec")
    assert "__main__:waiting" in names and "__main__:first_run" not in names
    assert leftovers(earlier) == []


def test_a_run_killed_by_sigkill_keeps_the_earlier_results_and_blocks_nothing(
        earlier, tmp_path):
    before = contents(earlier)
    first = start_waiting(tmp_path)
    first.kill()
    first.communicate(timeout=600)
    assert first.returncode == -signal.SIGKILL
    assert (earlier / ".varbo-lock").read_text().startswith(f"{first.pid}\n")
    assert {k: v for k, v in contents(earlier).items() if k in before} == before
    write(tmp_path / "prog.py", "def second_run():\n    return 2\nsecond_run()\n")
    done = varbo(["trace", "--no-svg", "-o", "o", "prog.py"], tmp_path)
    assert done.returncode == 0, done.stderr
    assert "__main__:second_run" in names_in(earlier / "trees" / "MainThread.vrec")
    assert leftovers(earlier) == []


LOCK_SEEN = """\
    import os, sys
    def seen():
        return any(os.readlink(f"/proc/self/fd/{fd}").endswith(".varbo-lock")
                   for fd in os.listdir("/proc/self/fd")
                   if os.path.exists(f"/proc/self/fd/{fd}"))
    pid = os.fork()
    if pid == 0:
        print("forked child sees it:", seen(), flush=True)
        os._exit(0)
    os.waitpid(pid, 0)
    sys.stdout.flush()
    os.system("ls -l /proc/self/fd/ | grep -c varbo-lock")
"""


def test_the_lock_stays_with_the_tracer(tmp_path):
    write(tmp_path / "prog.py", LOCK_SEEN)
    done = varbo(["trace", "--no-svg", "-o", "o", "prog.py"], tmp_path)
    assert done.returncode == 0, done.stderr
    assert done.stdout == "forked child sees it: False\n0\n"
    assert len(list((tmp_path / "o" / "processes").iterdir())) == 1


MAIN = """\
    import sys
    import helper
    print(__name__, __file__, sys.argv, sys.path[0], __spec__.name, repr(__package__),
          helper.__file__)
    sys.exit(3)
"""


@pytest.mark.parametrize("packed", ["folder", "zip"])
def test_a_folder_with_main_runs_as_python_runs_it(tmp_path, packed):
    write(tmp_path / "app" / "__main__.py", MAIN)
    write(tmp_path / "app" / "helper.py", "")
    target = "app"
    if packed == "zip":
        import zipfile

        with zipfile.ZipFile(tmp_path / "app.zip", "w") as z:
            for name in ("__main__.py", "helper.py"):
                z.write(tmp_path / "app" / name, name)
        target = "app.zip"
    plain = run([target, "x"], tmp_path)
    traced = varbo(["trace", "--no-svg", "-o", "o", target, "x"], tmp_path)
    assert plain.returncode == traced.returncode == 3, traced.stderr
    assert traced.stdout == plain.stdout
    assert f"'{target}', 'x'" in plain.stdout
    record = tmp_path / "o" / "trees" / "MainThread.vrec"
    assert "__main__:<module>" in names_in(record)
    # The record file names the program as the report does.
    assert f"varbo: recorded {target} " in traced.stderr
    assert f"'process': '{target} (pid " in record_tree_text(str(record))


MANY_THREADS = """\
import threading

def work():
    return sum(range(10))

threads = [threading.Thread(target=work, name=f"w{i}") for i in range(40)]
for t in threads:
    t.start()
for t in threads:
    t.join()
"""


def test_an_earlier_run_of_many_files_goes_whole(tmp_path):
    # Forty threads leave more record files than one thread removes alone.
    write(tmp_path / "many.py", MANY_THREADS)
    write(tmp_path / "one.py", "print(len('abc'))\n")
    assert varbo(["trace", "--no-svg", "-o", "o", "many.py"], tmp_path).returncode == 0
    out = tmp_path / "o"
    assert len(list((out / "trees").iterdir())) > 40
    done = varbo(["trace", "--no-svg", "-o", "o", "one.py"], tmp_path)
    assert done.returncode == 0, done.stderr
    assert sorted(contents(out)) == [
        ".varbo-manifest", "callgraph.dot", "index.html", "summary.vpaths",
        "trees/MainThread.vrec"]
    assert leftovers(out) == []

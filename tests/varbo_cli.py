"""Helpers for the command-line tests: run ``python -m varbo`` and plain
``python`` in a fresh interpreter."""
import pathlib
import shutil
import subprocess
import sys
import textwrap

from child_env import child_environ


def run(args, cwd, env=None, timeout=600, stdout=subprocess.PIPE, program=sys.executable):
    """Runs ``python ARGS`` with this interpreter (or another `program`);
    returns the completed process. Its output is captured, unless `stdout`
    is a file to send it to."""
    merged = child_environ()
    merged.pop("PYTHONPATH", None)
    merged["PYTHONIOENCODING"] = "utf-8"
    merged.update(env or {})
    return subprocess.run([program, *args], cwd=cwd, env=merged, stdout=stdout,
                          stderr=subprocess.PIPE, text=True, encoding="utf-8", timeout=timeout)


def varbo(args, cwd, env=None, stdout=subprocess.PIPE):
    return run(["-m", "varbo", *args], cwd, env, stdout=stdout)


def console(args, cwd, env=None):
    """Runs the installed console command ``varbo ARGS``, as a user types it."""
    command = pathlib.Path(sys.executable).parent / "varbo"
    assert command.is_file(), f"no console command beside {sys.executable}"
    return run(args, cwd, env, program=str(command))


def write(path, source):
    path = pathlib.Path(path)
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(textwrap.dedent(source), encoding="utf-8")
    return path


def no_dot_env(tmp_path):
    """An environment whose PATH finds no Graphviz."""
    empty = tmp_path / "empty-bin"
    empty.mkdir(exist_ok=True)
    return {"PATH": str(empty)}


def require_dot():
    assert shutil.which("dot"), "Graphviz's dot is needed here (tools/test.sh installs it)"

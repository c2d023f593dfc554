"""The installed package: where it comes from, and its command line's entry."""
import importlib.metadata
import pathlib
import subprocess
import sys
import tomllib

import pytest

import _varbo
import varbo
from varbo_cli import console
from varbo_cli import varbo as run_varbo

SOURCE = pathlib.Path(__file__).resolve().parent.parent


def test_the_suite_runs_against_the_installed_package():
    for module in (varbo, _varbo):
        path = pathlib.Path(module.__file__).resolve()
        assert not path.is_relative_to(SOURCE / "python"), path
        assert not path.is_relative_to(SOURCE / "src"), path
    assert pathlib.Path(varbo.__file__).parent.parent == pathlib.Path(_varbo.__file__).parent


def test_the_package_is_marked_typed():
    assert pathlib.Path(varbo.__file__).with_name("py.typed").is_file()


def test_versions_agree():
    assert varbo.__version__ == _varbo.__version__


def test_the_version_written_in_pyproject_reaches_every_place():
    with open(SOURCE / "pyproject.toml", "rb") as f:
        written = tomllib.load(f)["project"]["version"]
    assert importlib.metadata.version("varbo") == written
    assert _varbo.__version__ == written
    namespace = {}
    exec(pathlib.Path(varbo.__file__).with_name("_version.py").read_text(encoding="utf-8"), namespace)
    assert namespace["version"] == written


def test_usage_and_unknown_commands(tmp_path):
    bare = run_varbo([], tmp_path)
    assert bare.returncode == 2 and "usage: varbo trace" in bare.stderr
    helped = run_varbo(["--help"], tmp_path)
    assert helped.returncode == 0 and "varbo show PATH [PATH ...] [--profile]" in helped.stdout
    wrong = run_varbo(["draw"], tmp_path)
    assert wrong.returncode == 2 and "unknown command 'draw'" in wrong.stderr


@pytest.mark.parametrize("args", [[], ["--help"], ["draw"], ["show", "--help"], ["show", "nothing"],
                                  ["trace", "--max-memory", "0"]])
def test_the_console_command_is_python_m_varbo(tmp_path, args):
    typed, moduled = console(args, tmp_path), run_varbo(args, tmp_path)
    assert (typed.returncode, typed.stdout, typed.stderr) == (
        moduled.returncode, moduled.stdout, moduled.stderr)


def test_the_console_command_traces_and_shows(tmp_path):
    (tmp_path / "prog.py").write_text("import sys\nprint('ran')\nsys.exit(3)\n", encoding="utf-8")
    traced = console(["trace", "--no-svg", "-o", "out", "prog.py"], tmp_path)
    assert traced.returncode == 3 and traced.stdout == "ran\n", traced.stderr
    assert "exited with status 3; files in out/" in traced.stderr
    shown = console(["show", "out"], tmp_path)
    assert shown.returncode == 0 and "== MainThread" in shown.stdout, shown.stderr


def test_the_api_tour_example_runs(tmp_path):
    tour = SOURCE / "examples" / "api_tour.py"
    done = subprocess.run([sys.executable, str(tour)], cwd=tmp_path, capture_output=True,
                          text=True, encoding="utf-8", timeout=600)
    assert done.returncode == 0, done.stderr
    assert (tmp_path / "tour-out" / "fib.vtree").is_file()
    assert "(🌳 id=request-42,c=4,x=0,d=3,m=0,o=1)" in done.stdout

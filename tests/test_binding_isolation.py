"""Importing _varbo changes nothing in other pybind11 extensions: its classes
have a base class, metaclass and registry of their own."""
import os
import subprocess
import sys
import sysconfig
import textwrap
from pathlib import Path

import pytest

from child_env import child_environ

SOURCE = Path(__file__).resolve().parent / "foreign_module.cpp"


@pytest.fixture(scope="session")
def foreign_dir(tmp_path_factory):
    """A directory holding _foreign, built from tests/foreign_module.cpp with
    the pybind11 release varbo is built with."""
    import pybind11

    out = tmp_path_factory.mktemp("foreign")
    target = out / ("_foreign" + sysconfig.get_config_var("EXT_SUFFIX"))
    cmd = ["c++", "-O0", "-std=c++17", "-shared", "-fPIC", "-fvisibility=hidden",
           "-I" + pybind11.get_include(), "-I" + sysconfig.get_paths()["include"],
           str(SOURCE), "-o", str(target)]
    # The compiler runs without the sanitizer runtime that the suite may preload.
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    done = subprocess.run(cmd, env=env, capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr
    return out


def run_with_foreign(foreign_dir, code):
    paths = [str(foreign_dir), *filter(None, [os.environ.get("PYTHONPATH")])]
    env = child_environ(PYTHONPATH=os.pathsep.join(paths))
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], env=env,
                          capture_output=True, text=True, timeout=120)


@pytest.mark.parametrize("first", ["_foreign", "_varbo"])
def test_importing_varbo_leaves_a_foreign_extension_alone(foreign_dir, first):
    proc = run_with_foreign(foreign_dir, f"""
        import importlib
        importlib.import_module({first!r})
        import _foreign, _varbo

        base = _foreign.instance_base()
        assert _foreign.Thing.__mro__[1] is base
        # The library's own allocator, not a guard put there by another module.
        assert _foreign.base_allocator_is_the_library_s()
        # varbo's classes stand on a base class and a metaclass of their own.
        assert _varbo.Tree.__mro__[1] is not base
        assert type(_varbo.Tree) is not type(_foreign.Thing)
        assert _foreign.Thing().value == 7
        try:
            _varbo.Tree.__mro__[1]()
        except TypeError as e:
            print(e)
    """)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout == "cannot create 'pybind11_object' instances\n"

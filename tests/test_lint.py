"""The package's source (python/varbo in this checkout) is held to
`mypy --strict` and to ruff's lint rules and formatting, with the settings
and the scope written in pyproject.toml. These checks read the source tree,
not the installed package: they are about the code as written."""

import os
import pathlib
import subprocess
import sys

import pytest

from child_env import tool_environ

ROOT = pathlib.Path(__file__).resolve().parents[1]

CHECKS = {
    "mypy": ["-m", "mypy", "--no-incremental", "--cache-dir", os.devnull],
    "ruff check": ["-m", "ruff", "check", "--no-cache"],
    "ruff format": ["-m", "ruff", "format", "--check", "--no-cache"],
}


@pytest.mark.parametrize("check", list(CHECKS))
def test_the_package_passes(check):
    # Neither tool loads the extension: under the sanitizer run they get no
    # preloaded runtime.
    done = subprocess.run([sys.executable, *CHECKS[check]], cwd=ROOT, env=tool_environ(),
                          capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stdout + done.stderr

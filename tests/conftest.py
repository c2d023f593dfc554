import subprocess
import sys
import textwrap

import pytest


@pytest.fixture
def run_python():
    """Runs source in a fresh interpreter; returns the completed process.
    Used where a fault could take the whole interpreter down."""

    def run(source, timeout=600):
        return subprocess.run([sys.executable, "-c", textwrap.dedent(source)],
                              capture_output=True, text=True, timeout=timeout)

    return run

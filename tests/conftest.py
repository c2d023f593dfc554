import gc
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


@pytest.fixture
def no_collector():
    """Pauses the cyclic collector: callbacks that it runs (hypothesis
    registers one) are Python calls too and would be recorded. The recording
    tests use it for every test of their module."""
    gc.disable()
    yield
    gc.enable()

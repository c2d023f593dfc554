"""The suite's own configuration (pyproject.toml's pytest section) behaves
as the tests rely on."""
import subprocess
import sys
import textwrap
from pathlib import Path


def test_a_failing_property_test_is_reported_as_a_failure(tmp_path):
    # A warning raised inside hypothesis' reporting once turned every failing
    # property test into an INTERNALERROR under the project's warning filters.
    (tmp_path / "test_prop.py").write_text(textwrap.dedent("""
        from hypothesis import given, strategies as st

        @given(st.integers())
        def test_small(x):
            assert x < 5
    """))
    config = Path(__file__).resolve().parents[1] / "pyproject.toml"
    proc = subprocess.run(
        [sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", "-c", str(config),
         "--rootdir", str(tmp_path), str(tmp_path / "test_prop.py")],
        capture_output=True, text=True, timeout=120, cwd=tmp_path)
    assert "INTERNALERROR" not in proc.stdout + proc.stderr
    assert proc.returncode == 1
    assert "1 failed" in proc.stdout

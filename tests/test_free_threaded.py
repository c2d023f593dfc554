"""Free-threaded builds are refused before anything records. No such
interpreter is at hand, so the build's configuration is faked: the answer
`sysconfig.get_config_var("Py_GIL_DISABLED")` gives."""
import sys
import sysconfig

import pytest

import varbo
from varbo_cli import run, write

PROGRAM = "open('ran', 'w').close()\n"


def pretend_free_threaded(monkeypatch):
    monkeypatch.setitem(sysconfig.get_config_vars(), "Py_GIL_DISABLED", 1)


def test_the_trace_command_refuses_to_start(tmp_path):
    write(tmp_path / "prog.py", PROGRAM)
    fake = ("import sys, sysconfig; sysconfig.get_config_vars()['Py_GIL_DISABLED'] = 1; "
            "from varbo.cli import main; sys.exit(main(sys.argv[1:]))")
    done = run(["-c", fake, "trace", "--no-svg", "-o", "out", "prog.py"], tmp_path)
    assert done.returncode == 1
    assert done.stderr == (
        "varbo trace: varbo cannot record on a free-threaded build of CPython (Py_GIL_DISABLED): "
        "run it with the standard build of the same version (python3.X rather than python3.Xt)\n")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["prog.py"]  # no run, no folder


def test_a_tracer_refuses_to_start_and_leaves_the_interpreter_alone(monkeypatch):
    pretend_free_threaded(monkeypatch)
    tracer = varbo.Tracer()
    with pytest.raises(RuntimeError, match="free-threaded build of CPython"):
        tracer.start()
    assert sys.getprofile() is None
    if sys.version_info >= (3, 12):
        assert sys.monitoring.get_tool(sys.monitoring.PROFILER_ID) is None
    monkeypatch.undo()
    with varbo.Tracer() as tracer:  # the standard build records
        sorted([3, 1, 2])
    assert tracer.trees

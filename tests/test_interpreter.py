"""mod (a module loader that never raises) and _exe (statements run against a
locals dictionary)."""
import os
import subprocess
import sys
import textwrap
import types

import pytest

import _varbo
from _varbo import _exe, mod


# ---- mod ------------------------------------------------------------------

@pytest.mark.parametrize("args, expected", [
    (("os",), os),
    (("os", ""), os),
    (("os", "path"), os.path),
    (("os.path", "join"), os.path.join),
    (("collections", "OrderedDict"), __import__("collections").OrderedDict),
])
def test_mod_returns_the_module_or_attribute(args, expected, capfd):
    assert mod(*args) is expected
    assert capfd.readouterr().out == ""


def test_mod_by_keyword():
    assert mod(module_name="os", attr="sep", verbose=False) is os.sep


@pytest.mark.parametrize("args, description", [
    (("no_such_module_xyz",), "ModuleNotFoundError: No module named 'no_such_module_xyz'"),
    (("os", "no_such_attribute"), "AttributeError: module 'os' has no attribute 'no_such_attribute'"),
    (("",), "ValueError: Empty module name"),
    (("os..path",), None),
])
def test_mod_failure_returns_none_and_reports_one_line(args, description, capfd):
    assert mod(*args) is None
    out = capfd.readouterr().out
    assert out.startswith(f"mod,129,{args[0]}: ") and out.endswith("\n")
    assert out.count("\n") == 1
    if description is not None:
        assert out == f"mod,129,{args[0]}: {description}\n"


def test_mod_quiet_failure_prints_nothing(capfd):
    assert mod("no_such_module_xyz", verbose=False) is None
    assert mod("os", "no_such_attribute", False) is None
    assert capfd.readouterr().out == ""


def test_mod_contains_errors_raised_while_importing(tmp_path, monkeypatch, capfd):
    (tmp_path / "exploding_module_xyz.py").write_text("raise RuntimeError('boom')\n")
    monkeypatch.syspath_prepend(str(tmp_path))
    assert mod("exploding_module_xyz") is None
    assert capfd.readouterr().out == "mod,129,exploding_module_xyz: RuntimeError: boom\n"
    # The interpreter carries on normally: no error is left pending.
    assert mod("os") is os


def test_mod_with_an_unencodable_name_does_not_raise(capfd):
    assert mod("bad\ud800name") is None
    assert capfd.readouterr().out.startswith("mod,129,bad\\ud800name: ")


@pytest.mark.parametrize("kwargs", [
    {"verbose": 1},
    {"verbose": None},
    {"module_name": b"os"},
    {"module_name": "os", "attr": b"path"},
    {"module_name": 1},
])
def test_mod_refuses_wrong_argument_kinds(kwargs):
    with pytest.raises(TypeError):
        mod(**kwargs)


def test_mod_writes_to_the_process_stdout_and_flushes():
    # The diagnostic goes to file descriptor 1 at once, before later output,
    # and not through sys.stdout.
    code = textwrap.dedent("""
        import io, os, sys
        import _varbo
        sys.stdout = io.StringIO()
        _varbo.mod("no_such_module_xyz")
        os.write(1, b"after\\n")
        assert sys.stdout.getvalue() == ""
    """)
    proc = subprocess.run([sys.executable, "-c", code], capture_output=True, timeout=60)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout == (b"mod,129,no_such_module_xyz: ModuleNotFoundError: "
                           b"No module named 'no_such_module_xyz'\nafter\n")


def test_mod_docstring():
    assert ("load python module with a string-type module_name, and optionally get its "
            "attribute(class/function...), without exception(None will be returned in case "
            "of exception)") in mod.__doc__


# ---- _exe -----------------------------------------------------------------

def test_exe_assigns_into_the_given_dict_and_returns_it():
    local = {}
    assert _exe("exe_value = 6 * 7", local) is local
    assert local == {"exe_value": 42}
    assert "exe_value" not in globals()


def test_exe_reads_locals_then_globals_then_builtins():
    local = {"x": 2}
    _exe("y = x + len(GLOBAL_LIST)", local)
    assert local["y"] == 5


GLOBAL_LIST = [1, 2, 3]


def test_exe_shares_its_default_dict():
    first = _exe("exe_shared_a = 1")
    second = _exe("exe_shared_b = exe_shared_a + 1")
    assert first is second is _exe()
    assert first["exe_shared_a"] == 1 and first["exe_shared_b"] == 2


def test_exe_global_statement_writes_the_callers_globals():
    _exe("global EXE_GLOBAL\nEXE_GLOBAL = 'set'", {})
    assert globals()["EXE_GLOBAL"] == "set"
    del globals()["EXE_GLOBAL"]


def test_exe_accepts_utf8_bytes_and_text():
    local = _exe("s = 'ünï'".encode("utf-8"), {})
    assert local["s"] == "ünï"
    assert _exe("t = '🌳'", {})["t"] == "🌳"


def test_exe_without_a_python_caller_uses_main():
    # An exit handler is called with no Python frame executing: the globals are
    # then those of __main__.
    code = textwrap.dedent("""
        import atexit
        import _varbo
        MARKER = "from __main__"
        atexit.register(_varbo._exe, "print(MARKER)", {})
    """)
    proc = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout == "from __main__\n"


def test_exe_adds_builtins_to_globals_that_lack_them():
    g = {"_exe": _exe, "out": []}
    exec(compile("def f():\n    out.append(_exe('n = len([1, 2])', {}))\n", "<t>", "exec"), g)
    del g["__builtins__"]
    g["f"]()
    assert g["out"] == [{"n": 2}]
    assert g["__builtins__"] is __import__("builtins")


def test_exe_keeps_existing_builtins():
    g = {"__builtins__": {"len": lambda x: 99}, "_exe": _exe, "out": []}
    exec(compile("def f():\n    out.append(_exe('n = len([])', {}))\n", "<t>", "exec"), g)
    g["f"]()
    assert g["out"] == [{"n": 99}]


@pytest.mark.parametrize("source, error, lineno", [
    ("a = 1\nb = 1 / 0", ZeroDivisionError, 3),
    ("raise KeyError('k')", KeyError, 2),
    ("(", SyntaxError, 2),
    ("x = 1\ny = (", SyntaxError, 3),
])
def test_exe_propagates_errors_one_line_below_their_line_in_s(source, error, lineno):
    # The source header takes the first line of the compiled text.
    with pytest.raises(error) as info:
        _exe(source, {})
    if isinstance(info.value, SyntaxError):
        assert info.value.lineno == lineno
    else:
        innermost = info.traceback[-1]
        assert innermost.path == "<string>" and innermost.lineno + 1 == lineno


def test_exe_keeps_the_effects_of_statements_before_a_failure():
    local = {}
    with pytest.raises(ZeroDivisionError):
        _exe("a = 1\nb = 1 / 0\nc = 3", local)
    assert local == {"a": 1}


def test_exe_refuses_invalid_utf8_before_running():
    local = {}
    with pytest.raises(UnicodeDecodeError):
        _exe(b"x = 1\n\xff", local)
    assert local == {}


def test_exe_refuses_a_nul_character_instead_of_cutting_the_source():
    local = {}
    with pytest.raises((SyntaxError, ValueError)):
        _exe("a = 1\0b = 2", local)
    assert local == {}


@pytest.mark.parametrize("args", [("x = 1", []), ("x = 1", None), (1,)])
def test_exe_refuses_wrong_argument_kinds(args):
    with pytest.raises(TypeError):
        _exe(*args)


def test_exe_docstring():
    assert "\nexecute python statement s with locals dictionary l, and return l\n" in _exe.__doc__


@pytest.mark.parametrize("raised, description", [
    ("RuntimeError('boom')", "RuntimeError: boom"),
    ("RuntimeError('')", "RuntimeError: <EMPTY MESSAGE>"),
    ("LookupError('é\\ud800')", "LookupError: é\\ud800"),
])
def test_mod_describes_the_error_as_the_decoders_warning_does(tmp_path, monkeypatch, capfd,
                                                               raised, description):
    (tmp_path / "failing_module_xyz.py").write_text(f"raise {raised}\n", encoding="utf-8")
    monkeypatch.syspath_prepend(str(tmp_path))
    assert mod("failing_module_xyz") is None
    assert capfd.readouterr().out == f"mod,129,failing_module_xyz: {description}\n"

"""The notebook magics (``%load_ext varbo``), driven through IPython's own
InteractiveShell in this process."""
import html
import re
import subprocess
import sys

import pytest
from child_env import child_environ

pytest.importorskip("IPython")

from IPython.core.interactiveshell import InteractiveShell  # noqa: E402
from IPython.utils.capture import capture_output  # noqa: E402
from traitlets.config import Config  # noqa: E402

import varbo  # noqa: E402


@pytest.fixture
def shell(tmp_path, monkeypatch):
    # No history database (and no thread writing it), no profile in $HOME.
    monkeypatch.setenv("IPYTHONDIR", str(tmp_path / "ipython"))
    config = Config()
    config.HistoryManager.enabled = False
    ip = InteractiveShell.instance(config=config)
    ip.run_cell("%load_ext varbo")
    ip.run_cell("def known_function():\n    return sum(range(10))\n")
    yield ip
    ip.restore_sys_module_state()
    InteractiveShell.clear_instance()


def run(shell, cell):
    """(result of run_cell, captured output) of one cell."""
    with capture_output() as captured:
        result = shell.run_cell(cell)
    return result, captured


def shown_page(captured):
    """The page of the single iframe displayed, unescaped."""
    [output] = captured.outputs
    frames = re.findall(r'<iframe srcdoc="([^"]*)" width="100%" height="\d+"',
                        output.data["text/html"])
    assert len(frames) == 1
    return html.unescape(frames[0])


def test_importing_varbo_does_not_import_ipython():
    done = subprocess.run(
        [sys.executable, "-c", "import sys, varbo; varbo.load_ipython_extension; varbo.Tracer;"
         "print('IPython' in sys.modules)"],
        env=child_environ(), capture_output=True, text=True, timeout=60)
    assert done.stdout.strip() == "False", done.stderr


@pytest.mark.parametrize("options", ["", "--unit ms --mode 1", "--include __main__ --exclude os.*"])
def test_a_recorded_cell_runs_as_a_cell_and_shows_its_flame_graph(shell, options):
    result, captured = run(shell, f"%%varbo {options}\nanswer = known_function()\n")
    assert result.success and result.result is None
    assert shell.user_ns["answer"] == 45
    page = shown_page(captured)
    assert page.startswith("<!DOCTYPE html>") and "__main__:known_function" in page
    assert captured.stdout == "" and captured.stderr == ""


def test_the_files_go_to_the_folder_asked_for_and_show_again(shell, tmp_path):
    out = tmp_path / "cell"
    result, captured = run(shell, f"%%varbo -o {out}\nknown_function()\n1 / 0\n")
    # The cell's error is the cell's; the recording up to it is shown and kept.
    assert isinstance(result.error_in_exec, ZeroDivisionError)
    assert "__main__:known_function" in shown_page(captured)
    assert {p.name for p in out.iterdir()} == {"index.html", "summary.vpaths", "trees"}
    assert list((out / "trees").glob("*.vtree"))
    result, captured = run(shell, f"%varbo_show {out}")
    assert result.success
    assert "__main__:known_function" in shown_page(captured)


@pytest.mark.parametrize("folder, said", [
    ("missing", "%varbo_show: no such folder: "),
    ("empty", "%varbo_show: no tree files (.vtree) could be read in "),
    ("", "%varbo_show needs a folder of tree files"),
])
def test_showing_a_folder_without_trees_says_why(shell, tmp_path, folder, said):
    (tmp_path / "empty").mkdir()
    result, captured = run(shell, f"%varbo_show {tmp_path / folder if folder else ''}")
    assert not result.success and captured.outputs == []
    assert captured.stderr.startswith(f"UsageError: {said}")
    assert "Traceback" not in captured.stderr + captured.stdout


def test_a_cell_inside_a_recording_is_refused_and_not_run(shell):
    with varbo.Tracer():
        result, captured = run(shell, "%%varbo\nran = True\n")
    assert "ran" not in shell.user_ns and captured.outputs == []
    assert captured.stderr.startswith("UsageError: %%varbo cannot record this cell,"
                                      " which was not run: another profiler is active")


def test_a_wrong_option_is_said_and_the_cell_not_run(shell):
    result, captured = run(shell, "%%varbo --unit hours\nran = True\n")
    assert "ran" not in shell.user_ns and captured.outputs == []
    assert captured.stderr.startswith("UsageError: %%varbo: argument --unit: invalid choice")


def test_the_shown_page_draws_in_its_frame(shell, tmp_path):
    from cdp import Browser, find_chromium

    if find_chromium() is None:
        pytest.skip("needs chromium (apt-get install chromium; tools/test.sh does)")
    _, captured = run(shell, "%%varbo\nknown_function()\n")
    [output] = captured.outputs
    notebook = tmp_path / "notebook.html"
    notebook.write_text(f"<!DOCTYPE html><html><body>{output.data['text/html']}</body></html>",
                        encoding="utf-8")
    with Browser() as browser:
        browser.open(notebook)
        frames = browser.js("document.querySelector('iframe').contentWindow"
                            ".varboView.visibleFrames()")
        assert browser.errors() == []
    assert "__main__:known_function" in frames

"""``show --callgrind``: the profile in callgrind's format, read back by
valgrind's own ``callgrind_annotate``."""
import io
import re
import shutil
import subprocess

import pytest

from calltrees import recursion, request_tree
from child_env import tool_environ
from varbo.reports.profile import build_profile
from varbo.views.callgrind import write_callgrind
from varbo_cli import varbo, write


def annotate(path, *options):
    """callgrind_annotate's totals and per-function self costs."""
    assert shutil.which("callgrind_annotate"), \
        "valgrind's callgrind_annotate is needed here (tools/test.sh installs it)"
    done = subprocess.run(["callgrind_annotate", "--threshold=100", *options, str(path)],
                          capture_output=True, text=True, check=False, env=tool_environ())
    assert done.returncode == 0 and "WARNING" not in done.stderr, done.stderr
    total = int(re.search(r"^([\d,]+) +\(100.0%\) +PROGRAM TOTALS", done.stdout, re.M)
                .group(1).replace(",", ""))
    rows = dict((name, int(cost.replace(",", ""))) for cost, name in re.findall(
        r"^ *([\d,]+) \([ \d.]+%\)  (?:\S*?:)?(\S+:\S+)$", done.stdout, re.M))
    return total, rows, done.stdout


@pytest.mark.parametrize("trees", [[request_tree()], [recursion(50)]], ids=["request", "recursion"])
def test_callgrind_annotate_reads_the_profiles_figures(tmp_path, trees):
    path = tmp_path / "out.cg"
    with open(path, "w", encoding="utf-8") as out:
        written = write_callgrind(trees, out)
    profile = build_profile(trees)
    total, rows, _ = annotate(path)
    assert total == written == round(sum(r.self_time for r in profile.functions.values()) * 1e9)
    for name, row in profile.functions.items():
        if ":" in name:
            # callgrind_annotate leaves out functions that cost nothing
            assert rows.get(name, 0) == pytest.approx(row.self_time * 1e9, abs=1), name


def test_a_traced_program_with_files_lines_and_calls(tmp_path):
    write(tmp_path / "prog.py", """\
        def leaf(x):
            return x
        def work(n):
            return [leaf(i) for i in range(n)]
        work(200)
    """)
    assert varbo(["trace", "-o", "out", "--no-svg", "prog.py"], tmp_path).returncode == 0
    done = varbo(["show", "out", "--top", "0", "--callgrind", "-"], tmp_path)
    assert done.returncode == 0, done.stderr
    text = done.stdout
    # Defined where the source says, each name spelled out once.
    assert f"fl=(1) {tmp_path / 'prog.py'}" in text
    assert text.count("__main__:leaf") == 1
    leaf = re.search(r"^c?fn=\((\d+)\) __main__:leaf$", text, re.M).group(1)
    assert re.search(rf"^cfn=\({leaf}\)( __main__:leaf)?\ncalls=200 1\n", text, re.M)
    (tmp_path / "out.cg").write_text(text, encoding="utf-8")
    _, rows, report = annotate(tmp_path / "out.cg", "--inclusive=yes")
    assert "__main__:work" in rows and "__main__:leaf" in rows


def test_names_on_one_line():
    from calltrees import from_nested

    out = io.StringIO()
    write_callgrind([from_nested("t", [("m:odd\nname", 1, 1.0)])], out)
    assert "fn=(1) m:odd name\n" in out.getvalue()

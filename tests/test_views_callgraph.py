"""The call graph: what is drawn, what is pruned, and running dot."""
import io
import re
import shutil

import pytest

from calltrees import check_golden, request_tree, worker_tree
from cdp import Browser, find_chromium
from varbo.reports.calltree import from_nested
from varbo.reports.profile import build_profile
from varbo.views.callgraph import callgraph_profile, write_callgraph, write_dot
from varbo_cli import no_dot_env, require_dot, varbo


def dot_text(profile, **options):
    out = io.StringIO()
    write_dot(profile, out, **options)
    return out.getvalue()


def test_golden():
    check_golden("callgraph.dot", dot_text(build_profile([request_tree(), worker_tree()])))


def wide_profile():
    """main calls f0..f199; f<k> takes k+1 units, so shares are known."""
    kids = [(f"m:f{k}", 1, float(k + 1)) for k in range(200)]
    return build_profile(from_nested("t", [("m:main", 1, 20100.0, kids)]))


def drawn(text):
    return re.findall(r'^  n\d+ \[label="([^\\"]+)', text, re.M)


@pytest.mark.parametrize("options, count, smallest", [
    ({}, 80, "m:f121"),                                   # the cap
    ({"max_nodes": 1000}, 101, "m:f100"),                 # the 0.5 % cut-off: 100.5/20100
    ({"cutoff": 0.009, "max_nodes": 1000}, 21, "m:f180"),  # 181/20100 >= 0.9 %
    ({"cutoff": 0.0, "max_nodes": 10}, 10, "m:f191"),
])
def test_small_functions_are_pruned_and_nodes_capped(options, count, smallest):
    names = drawn(dot_text(wide_profile(), **options))
    assert len(names) == count and names[0] == "m:main" and names[-1] == smallest


def test_names_are_quoted_for_dot():
    profile = build_profile(from_nested("t", [('m:"odd" \\ name', 1, 1.0)]))
    assert 'label="m:\\"odd\\" \\\\ name\\n100.0% cumulative' in dot_text(profile)


def test_svg_is_laid_out_by_dot(tmp_path):
    dot, svg = tmp_path / "calls.dot", tmp_path / "calls.svg"
    assert write_callgraph(build_profile(request_tree()), dot, svg) is None
    text = svg.read_text(encoding="utf-8")
    assert text.lstrip().startswith("<?xml") and "tpl:render_node" in text


# Each fake starts the picture (dot -Tsvg -o SVG DOT: $3 is the picture) before its trouble.
FAKE_DOTS = {
    "missing": None,
    "failing": "echo '<svg' > \"$3\"; echo 'Error: syntax error in line 1' >&2; exit 3",
    "slow": f"echo '<svg' > \"$3\"; exec {shutil.which('sleep')} 30",
}


@pytest.mark.parametrize("kind, message", [
    ("missing", "Graphviz's `dot` is not installed, so there is no SVG; the graph is in {dot}"),
    ("failing", "`dot` failed (exit 3: Error: syntax error in line 1); the graph is in {dot}"),
    ("slow", "`dot` took more than 0.5 s and was stopped; the graph is in {dot}"),
])
def test_dot_trouble_is_reported_and_the_dot_file_kept(tmp_path, monkeypatch, kind, message):
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    if FAKE_DOTS[kind]:
        fake = bin_dir / "dot"
        fake.write_text("#!/bin/sh\n" + FAKE_DOTS[kind] + "\n")
        fake.chmod(0o755)
    monkeypatch.setenv("PATH", str(bin_dir))
    dot, svg = tmp_path / "calls.dot", tmp_path / "calls.svg"
    said = write_callgraph(build_profile(request_tree()), dot, svg, timeout=0.5)
    assert said.startswith("call graph: ") and message.format(dot=dot) in said
    assert dot.read_text(encoding="utf-8").startswith("digraph calls {")
    assert not svg.exists()  # half a picture is no picture


def importing_profile():
    """main imports json at its top level and lazily in app:main; 20 ms in all."""
    boot = "importlib._bootstrap:"
    return callgraph_profile([from_nested("MainThread", [
        ("__main__:<module>", 1, 20.0, [
            (boot + "_find_and_load", 2, 6.0, [(boot + "_find_and_load_unlocked", 2, 6.0, [
                ("json:<module>", 1, 4.0, [("re:compile", 3, 1.5)])])]),
            ("app:main", 1, 12.0, [
                ("app:work", 4, 9.0),
                ("_frozen_importlib:_handle_fromlist", 1, 1.0, [
                    ("zipimport:zipimporter.exec_module", 1, 0.5)]),
            ]),
            ("importlib:import_module", 1, 2.0),
        ]),
    ], unit="ms")])


def test_the_import_machinery_is_one_box():
    text = dot_text(importing_profile(), cutoff=0.0)
    names = drawn(text)
    assert "[imports]" in names
    assert not [n for n in names if re.match(r"(importlib|_frozen_importlib|zipimport|json|re):",
                                             n)]
    ids = dict(re.findall(r'^  (n\d+) \[label="([^\\"]+)', text, re.M))
    box = {name: key for key, name in ids.items()}
    # 6 + 2 ms under <module>, 1 ms under app:main: 45 % of the run, all of it its own
    assert 'label="[imports]\\n45.0% cumulative (9.00 ms)\\n45.0% self\\n4 calls"' in text
    edges = set(re.findall(r"^  (n\d+) -> (n\d+)", text, re.M))
    assert (box["__main__:<module>"], box["[imports]"]) in edges
    assert (box["app:main"], box["[imports]"]) in edges


def test_a_traced_run_draws_no_import_machinery(tmp_path):
    done = varbo(["trace", "-o", "out"], tmp_path, env=no_dot_env(tmp_path))
    assert done.returncode == 0, done.stderr
    text = (tmp_path / "out" / "callgraph.dot").read_text(encoding="utf-8")
    names = drawn(text)
    assert "[imports]" in names and "__main__:workload" in names
    assert not [n for n in names if re.match(r"(importlib|_frozen_importlib)", n)]


def test_the_svg_opens_on_its_root(tmp_path):
    require_dot()
    if find_chromium() is None:
        pytest.skip("needs chromium (apt-get install chromium; tools/test.sh does)")
    dot, svg = tmp_path / "calls.dot", tmp_path / "calls.svg"
    # 81 boxes in two rows: many times wider than the window, the root above their middle
    assert write_callgraph(wide_profile(), dot, svg) is None
    with Browser(width=1200, height=800) as b:
        b.open(svg)
        seen = b.js("""(() => {
            const root = [...document.querySelectorAll('g.node')].find(
                g => g.querySelector('title').textContent === 'n0');
            const r = root.getBoundingClientRect(), all = document.documentElement;
            return [r.left, r.top, r.right, r.bottom, innerWidth, innerHeight,
                    all.scrollWidth, root.textContent.includes('m:main')];
        })()""")
        assert b.errors() == []
    left, top, right, bottom, width, height, scroll_width, is_main = seen
    assert is_main
    assert 0 <= left < right <= width and 0 <= top < bottom <= height
    assert scroll_width <= width  # nothing to scroll sideways to

"""The flame graph page, loaded in headless Chromium."""
import json
import re

import pytest

from calltrees import check_golden, recursion, request_tree, worker_tree
from cdp import Browser, find_chromium
from varbo.reports.calltree import from_nested
from varbo.views.html import write_html

DATA = re.compile(r'<script type="application/json" id="varbo-data">(.*?)</script>', re.S)
REQUEST_FRAMES = ["app:handle", "db:query", "db:fetch", "tpl:render", "tpl:render_node",
                  "tpl:render_node", "tpl:escape", "db:query", "app:finish"]


def test_the_data_block_golden(tmp_path):
    path = tmp_path / "page.html"
    write_html([request_tree(), worker_tree()], path, title="shop <profile>")
    text = path.read_text(encoding="utf-8")
    check_golden("flame_page_data.json", DATA.search(text).group(1) + "\n")
    assert "<title>shop &lt;profile&gt;</title>" in text
    # self-contained: nothing is fetched
    assert not re.search(r"""(src|href)\s*=|<link|@import|url\(|https?://""", text)


@pytest.fixture(scope="module")
def browser():
    if find_chromium() is None:
        pytest.skip("needs chromium (apt-get install chromium; tools/test.sh does)")
    with Browser() as b:
        yield b


@pytest.fixture
def page(browser, tmp_path):
    """Writes the page for the trees and loads it; checks afterwards that
    nothing went wrong in the page."""
    def load(trees, **options):
        path = tmp_path / "page.html"
        note = write_html(trees, path, **options)
        browser.open(path)
        return note

    browser.load = load
    yield browser
    assert browser.errors() == []


def view(b, call="visibleFrames()"):
    return b.js(f"window.varboView.{call}")


def test_the_page_draws_every_path_wide_enough(page):
    tiny = from_nested("MainThread", [("m:main", 1, 1.0, [("m:big", 1, 0.9999),
                                                          ("m:tiny", 1, 1e-7)])])
    page.load([request_tree(), tiny])
    assert view(page) == REQUEST_FRAMES
    assert view(page, "threads()") == ["MainThread", "MainThread"]
    page.js("var s = document.getElementById('thread'); s.value = '1';"
            " s.dispatchEvent(new Event('change'))")
    assert view(page) == ["m:main", "m:big"]  # m:tiny is far below half a pixel
    assert "(pid 41)" in page.js("document.getElementById('thread').options[0].textContent")


def click_frame(b, name):
    box = view(b, f"frameBox({json.dumps(name)})")
    assert box, f"{name} is not drawn"
    b.click(box["x"], box["y"])


def test_click_zooms_in_and_the_path_above_zooms_out(page):
    page.load([request_tree()])
    click_frame(page, "tpl:render")
    assert view(page, "zoomed()") == "tpl:render"
    # the caller stays as context; db:fetch and app:finish are outside the zoom
    assert view(page) == ["app:handle", "tpl:render", "tpl:render_node", "tpl:render_node",
                          "tpl:escape", "db:query"]
    click_frame(page, "tpl:escape")
    assert page.js("document.getElementById('crumbs').textContent") == (
        "all›app:handle›tpl:render›tpl:render_node›tpl:render_node›tpl:escape")
    page.js("document.querySelector('#crumbs a[data-node=\"3\"]').click()")
    assert view(page, "zoomed()") == "tpl:render"
    page.js("document.getElementById('reset').click()")
    assert view(page, "zoomed()") is None and view(page) == REQUEST_FRAMES


def test_search_highlights_matches_and_counts_their_time_once(page):
    page.load([request_tree()])
    page.js("document.getElementById('search').focus()")
    page.type_text("db:")
    assert view(page, "matchedFrames()") == ["db:query", "db:fetch", "db:query"]
    assert page.js("document.getElementById('matched').textContent") == (
        "matched: 40.0% of the time")
    page.js("var s = document.getElementById('search'); s.value = '/^tpl:render$/';"
            " s.dispatchEvent(new Event('input'))")
    assert view(page, "matchedFrames()") == ["tpl:render"]
    page.js("var s = document.getElementById('search'); s.value = '';"
            " s.dispatchEvent(new Event('input'))")
    assert view(page, "matchedFrames()") == []


@pytest.mark.parametrize("clicks, first", [
    ([], ["tpl:render_node", "db:query", "db:fetch"]),                    # self, most first
    (["calls"], ["log:debug", "tpl:escape", "tpl:render_node"]),
    (["calls", "calls"], ["app:finish", "app:handle", "tpl:render"]),      # then fewest first
    (["name"], ["app:finish", "app:handle", "db:fetch"]),
    (["cum"], ["app:handle", "tpl:render", "tpl:render_node"]),
])
def test_the_function_table_sorts(page, clicks, first):
    page.load([request_tree()])
    for key in clicks:
        page.js(f"document.querySelector('#functions th[data-key={key}]').click()")
    names = view(page, "tableNames()")
    assert names[:3] == first and len(names) == 8
    shown = page.js("[...document.querySelectorAll('#functions tbody td.text')]"
                    ".map(td => td.textContent)")
    assert shown == names


def test_the_timeline_shows_the_top_levels_and_leads_to_the_flame_graph(page):
    page.load([request_tree()])
    box = view(page, 'lineBox("tpl:render")')
    assert box and box["w"] > 100
    page.click(box["x"], box["y"])
    assert view(page, "zoomed()") == "tpl:render"
    page.load([worker_tree()])
    assert "No timeline" in page.js("document.getElementById('timeline-note').textContent")


def test_awkward_names_are_shown_as_text(page):
    name = "m:</script><b>x</b> & \"q\""
    page.load([from_nested("t", [(name, 1, 1.0)])])
    assert view(page) == [name]
    assert page.js("document.querySelector('#functions td.text').textContent") == name


def test_many_paths_are_folded_into_other_and_the_page_says_so(page):
    kids = [(f"m:f{k}", 1, float(k + 1), [("m:leaf", 1, float(k + 1) / 2)]) for k in range(300)]
    tree = from_nested("MainThread", [("m:main", 1, 50_000.0, kids)], unit="us")
    note = page.load([tree], max_paths=200)
    assert note.startswith("The 1 thread(s) have 601 distinct call paths; the page keeps the 100")
    frames = view(page)
    assert "(other)" in frames and "m:f299" in frames and "m:f0" not in frames
    assert len(frames) <= 200
    text = page.js("document.getElementById('note').textContent")
    assert "601 distinct call paths" in text and "shown as \"(other)\" bars" in text


def test_paths_of_equal_time_are_folded_too(page):
    tree = from_nested("t", [("m:main", 1, 1000.0, [(f"m:f{k}", 1, 1.0) for k in range(1000)])])
    page.load([tree], max_paths=100)
    frames = view(page)
    assert len(frames) == 51 and frames[0] == "m:main" and frames[-1] == "(other)"


def test_a_page_without_threads_says_so(page):
    page.load([])
    assert view(page) == []
    assert page.js("document.getElementById('summary').textContent") == "No calls were recorded."


def test_hovering_a_bar_tells_its_figures(page):
    page.load([request_tree()])
    box = view(page, 'frameBox("db:query")')
    page.page("Input.dispatchMouseEvent", type="mouseMoved", x=box["x"], y=box["y"])
    tip = page.js("var t = document.getElementById('tip'); t.hidden ? null : t.innerText")
    assert tip.split("\n") == ["db:query", "calls\t3", "self\t18.0 ms (18.0%)",
                               "cumulative\t30.0 ms (30.0%)",
                               "function, all paths\t40.0 ms cumulative, 4 calls"]


def test_a_50000_deep_recursion_draws_a_bounded_canvas_and_zooms_deeper(page):
    page.load([recursion(50_000)])
    assert len(view(page)) == 400  # rows past 400 wait for a zoom
    assert page.js("document.getElementById('depth-note').textContent").startswith(
        "Calls go 49,600 levels deeper than the 400 rows drawn")
    assert page.js("document.getElementById('flame').style.height") == f"{400 * 18 + 1}px"
    # scroll the flame graph's box to its last row, then click that row
    page.js("document.getElementById('flame-box').scrollTop = 1e6")
    x, y = page.js("(() => { const c = document.getElementById('flame').getBoundingClientRect();"
                   " return [c.left + 50, c.top + 399 * 18 + 9]; })()")
    page.click(x, y)
    frames = view(page)
    # the zoomed frame (depth 400) with four callers above it and 395 rows below
    assert view(page, "zoomed()") == "deep:rec" and len(frames) == 400
    assert "… 394 more" in page.js("document.getElementById('crumbs').textContent")

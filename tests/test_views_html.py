"""The flame graph page, loaded in headless Chromium."""
import json
import re

import pytest

from calltrees import check_golden, recursion, request_tree, worker_tree
from cdp import Browser, find_chromium
from varbo.file_names_and_units import PER_SECOND
from varbo.reports.calltree import CallTree, from_nested
from varbo.reports.imports import is_import_machinery
from varbo.reports.plumbing import plumbing_of
from varbo.views.html import write_html
from varbo_cli import varbo, write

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


def flame_height(b):
    return b.js("document.getElementById('flame').style.height")


def rows(n):
    """The flame graph's canvas height for n rows of bars."""
    return f"{n * 18 + 1}px"


def test_the_page_draws_every_path_wide_enough(page):
    chain = ("m:deep", 1, 1e-7)
    for _ in range(30):
        chain = ("m:deep", 1, 1e-7, [chain])
    tiny = from_nested("MainThread", [("m:main", 1, 1.0, [("m:big", 1, 0.9999),
                                                          ("m:tiny", 1, 1e-7, [chain])])])
    page.load([request_tree(), tiny])
    assert view(page) == REQUEST_FRAMES
    assert view(page, "threads()") == ["MainThread", "MainThread"]
    page.js("var s = document.getElementById('thread'); s.value = '1';"
            " s.dispatchEvent(new Event('change'))")
    assert view(page) == ["m:main", "m:big"]  # m:tiny is far below half a pixel
    # the canvas is as tall as the bars drawn, not as the 33-deep column too thin to draw
    assert flame_height(page) == rows(2)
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
    # a quiet note under the flame graph, not a banner above it
    assert page.js("document.getElementById('note').hidden")
    text = page.js("document.getElementById('cap-note').textContent")
    assert "601 distinct call paths" in text and "shown as \"(other)\" bars" in text
    assert "of this thread's 601 call paths" in text
    # the header counts the thread's call paths as the note does, not the bars kept
    summary = page.js("document.getElementById('summary').textContent")
    assert summary.endswith(", 601 call paths")
    top = "(() => { const r = document.getElementById('%s').getBoundingClientRect(); return r.top; })()"
    assert page.js(top % "cap-note") > page.js(top % "flame")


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


def hover_text(b, box):
    b.page("Input.dispatchMouseEvent", type="mouseMoved", x=box["x"], y=box["y"])
    return b.js("var t = document.getElementById('tip'); t.hidden ? null : t.innerText")


DAYS_30 = 30 * 86400.0  # a clock reading (seconds of uptime) that six digits cannot tell apart


def run_at(clock, unit, thread="MainThread", name="app", lasting=14.4, offset=0.0):
    """A run of `lasting` ms starting `offset` ms after the clock reads `clock`
    seconds: a load over its first quarter, then work from its third to its
    fifth sixth (4.8 to 12.0 ms of 14.4 ms)."""
    per_ms = PER_SECOND[unit] / 1e3
    t0 = clock * PER_SECOND[unit] + offset * per_ms
    at = lambda part: t0 + part * lasting * per_ms  # noqa: E731
    return from_nested(thread, [(f"{name}:main", 1, lasting * per_ms, [
        (f"{name}:load", 1, lasting / 4 * per_ms), (f"{name}:work", 1, lasting / 2 * per_ms)])],
        unit=unit, start=t0, timeline=[(1, f"{name}:main", at(0), at(1)),
                                       (2, f"{name}:main/{name}:load", at(0), at(1 / 4)),
                                       (2, f"{name}:main/{name}:work", at(1 / 3), at(5 / 6))])


@pytest.mark.parametrize("clock", [DAYS_30, 3 * 365 * 86400.0], ids=["30 days", "3 years"])
@pytest.mark.parametrize("unit", ["s", "ms", "us", "ns"])
def test_timeline_times_run_from_the_recording_start_at_any_uptime(page, unit, clock):
    page.load([run_at(clock, unit)])
    assert view(page, "axis()")[0] == "0" and view(page, "axis()")[-1] == "14.4 ms"
    box = view(page, 'lineBox("app:work")')
    assert box["left"] == pytest.approx(box["width"] * 4.8 / 14.4, abs=1)
    assert box["w"] == pytest.approx(box["width"] * 7.2 / 14.4, abs=1)
    assert hover_text(page, box).split("\n") == [
        "app:work", "depth\t2", "start\t4.80 ms", "duration\t7.20 ms"]


def test_threads_line_up_on_the_recording_start(page):
    # a worker of another unit starting 5 ms after the main thread, and ending first
    page.load([run_at(DAYS_30, "ms"), run_at(DAYS_30, "us", "Worker", "job", 4.0, offset=5.0)])
    page.js("var s = document.getElementById('thread'); s.value = '1';"
            " s.dispatchEvent(new Event('change'))")
    assert view(page, "axis()")[-1] == "14.4 ms"  # the recording's end, as on the main thread
    box = view(page, 'lineBox("job:main")')
    assert box["left"] == pytest.approx(box["width"] * 5 / 14.4, abs=1)
    assert hover_text(page, box).split("\n")[2:] == ["start\t5.00 ms", "duration\t4.00 ms"]
    page.js("var s = document.getElementById('thread'); s.value = '0';"
            " s.dispatchEvent(new Event('change'))")
    assert view(page, 'lineBox("app:main")')["left"] == 0


def importing_tree():
    """A program importing json at its top level (json importing json.decoder
    in turn) and by import_module, and lazily inside app:main; 20 ms in all."""
    boot = "importlib._bootstrap:"
    return from_nested("MainThread", [
        ("__main__:<module>", 1, 20.0, [
            (boot + "_find_and_load", 2, 6.0, [(boot + "_find_and_load_unlocked", 2, 6.0, [
                ("importlib._bootstrap_external:_LoaderBasics.exec_module", 2, 5.0, [
                    (boot + "_call_with_frames_removed", 2, 5.0, [("json:<module>", 1, 4.0, [
                        (boot + "_find_and_load", 1, 3.0, [
                            (boot + "_find_and_load_unlocked", 1, 3.0, [
                                ("json.decoder:<module>", 1, 2.0, [("re:compile", 3, 1.5)]),
                            ])])])])])])]),
            ("app:main", 1, 11.0, [
                ("app:work", 4, 9.0),
                ("_frozen_importlib:_handle_fromlist", 1, 1.0, [
                    ("zipimport:zipimporter.exec_module", 1, 0.5)]),
            ]),
            ("importlib:import_module", 1, 2.0, [(boot + "_gcd_import", 1, 2.0)]),
        ]),
    ], unit="ms", timeline=[
        (1, "__main__:<module>", 0.0, 20.0),
        (2, f"__main__:<module>/{boot}_find_and_load", 0.0, 6.0),
        (3, f"__main__:<module>/{boot}_find_and_load/{boot}_find_and_load_unlocked", 0.0, 6.0),
        (2, "__main__:<module>/app:main", 6.0, 17.0),
        (3, "__main__:<module>/app:main/app:work", 6.0, 15.0),
        (2, "__main__:<module>/importlib:import_module", 17.0, 19.0)])


@pytest.mark.parametrize("name, machinery", [
    ("importlib._bootstrap:_find_and_load", True),
    ("_frozen_importlib_external:SourceFileLoader.get_code", True),
    ("importlib:import_module", True),
    ("importlib.util:find_spec", True),
    ("zipimport:zipimporter.exec_module", True),
    ("importlib.metadata:version", False),       # reads files, imports nothing
    ("importlib.resources:files", False),
    ("importlib_metadata:version", False),
    ("myimportlib:load", False),
    ("app:importlib", False),
    ("(other)", False),
])
def test_which_functions_are_the_import_machinery(name, machinery):
    assert is_import_machinery(name) is machinery


IMPORT_FRAMES = re.compile(r"^(importlib|_frozen_importlib|zipimport)")


def toggle_imports(b):
    box = b.js("(() => { const r = document.getElementById('show-imports')"
               ".getBoundingClientRect();"
               " return {x: r.left + r.width / 2, y: r.top + r.height / 2}; })()")
    b.click(box["x"], box["y"])


def test_imports_fold_into_one_bar_per_caller_and_a_switch_unfolds_them(page):
    page.load([importing_tree()])
    # json's import and import_module's under <module> make one bar; the lazy import another
    assert view(page) == ["__main__:<module>", "[imports]", "app:main", "app:work", "[imports]"]
    assert flame_height(page) == rows(3)
    assert view(page, 'lineBox("[imports]")') and not view(
        page, 'lineBox("importlib._bootstrap:_find_and_load_unlocked")')
    tip = hover_text(page, view(page, 'frameBox("[imports]")')).split("\n")
    assert tip[:3] == ["[imports]", "calls\t3 into the import machinery",
                       "cumulative\t8.00 ms (40.0%)"]
    # the table keeps every function's own figures
    row = page.js("[...document.querySelectorAll('#functions tbody tr')].find(r =>"
                  " r.dataset.name === 'importlib._bootstrap:_find_and_load').innerText")
    assert row.split("\t") == ["importlib._bootstrap:_find_and_load", "3", "0 s", "0.00%",
                               "6.00 ms", "30.0%"]
    # a search lights the folded bar holding a match
    page.js("var s = document.getElementById('search'); s.value = 'json.decoder';"
            " s.dispatchEvent(new Event('input'))")
    assert view(page, "matchedFrames()") == ["[imports]"]
    page.js("var s = document.getElementById('search'); s.value = '';"
            " s.dispatchEvent(new Event('input'))")

    toggle_imports(page)
    frames = view(page)
    assert "[imports]" not in frames and "json.decoder:<module>" in frames
    tree = importing_tree()
    assert frames == [tree.names[f] for f in tree.func]  # every path, as recorded
    assert flame_height(page) == rows(10)
    assert view(page, 'lineBox("importlib._bootstrap:_find_and_load_unlocked")')
    toggle_imports(page)
    assert view(page) == ["__main__:<module>", "[imports]", "app:main", "app:work", "[imports]"]


def test_clicking_an_imports_bar_shows_what_it_holds(page):
    page.load([importing_tree()])
    click_frame(page, "[imports]")
    assert view(page, "zoomed()") == "[imports]"
    frames = view(page)
    assert frames[:4] == ["__main__:<module>", "[imports]", "importlib._bootstrap:_find_and_load",
                          "importlib._bootstrap:_find_and_load_unlocked"]
    assert "re:compile" in frames and "importlib:import_module" in frames
    assert "app:main" not in frames
    assert flame_height(page) == rows(11)
    assert page.js("document.getElementById('fold-note').hidden")  # nothing folded in view
    # zoomed inside, the switch keeps the frame in view
    click_frame(page, "json:<module>")
    toggle_imports(page)
    assert view(page, "zoomed()") == "json:<module>"
    toggle_imports(page)
    assert view(page, "zoomed()") == "json:<module>"
    page.js("document.getElementById('reset').click()")
    assert flame_height(page) == rows(3)
    assert "[imports] bar is the time" in page.js("document.getElementById('fold-note').innerText")


def test_a_recorded_program_opens_on_its_own_work(page, tmp_path):
    write(tmp_path / "helper.py", """\
        import json, email.message
        def work():
            return sum(len(json.dumps(list(range(k)))) for k in range(300))
    """)
    write(tmp_path / "prog.py", "import helper\nprint(helper.work())\n")
    done = varbo(["trace", "-o", "out", "prog.py"], tmp_path)
    assert done.returncode == 0, done.stderr
    page.open(tmp_path / "out" / "index.html")
    frames = view(page)
    assert {"__main__:<module>", "[imports]", "helper:work"} <= set(frames)
    assert not [f for f in frames if IMPORT_FRAMES.match(f)]
    toggle_imports(page)
    assert [f for f in view(page) if IMPORT_FRAMES.match(f)]


@pytest.mark.parametrize("ending, marked", [
    ("exited normally", False),
    ("exited with status 3", True),
    ("ended by signal SIGTERM", True),
    ("window closed by the attacher", False),  # a window of a running program, as asked
    ("window closed by its signal", False),
    ("window closed: the attaching command was gone", True),
    ("the program exited during the window", True),
    ("ended with </script><script>alert(1)</script><b>x</b> & \"q\" 'r'", True),
])
def test_the_header_says_how_the_program_ended(page, ending, marked):
    page.load([request_tree()], ending=ending)
    shown = page.js("(() => { const e = document.getElementById('ending');"
                    " return [e.hidden, e.textContent, e.classList.contains('abnormal')]; })()")
    assert shown == [False, ending, marked]
    assert page.js("document.querySelectorAll('header b, script:not([id])').length") == 1
    assert view(page) == REQUEST_FRAMES


def test_without_an_ending_the_header_says_nothing_of_it(page):
    page.load([request_tree()])
    assert page.js("document.getElementById('ending').hidden")


def test_a_differential_page_colours_each_path_by_its_change(page):
    from varbo.reports.calltree import from_nested
    from varbo.reports.diff import path_figures

    base = from_nested("MainThread", [("app:main", 1, 2.0, [("app:grows", 1, 1.0),
                                                             ("app:shrinks", 1, 1.0)])], unit="s")
    new = from_nested("MainThread", [("app:main", 1, 3.0, [("app:grows", 1, 2.0),
                                                            ("app:shrinks", 1, 0.5),
                                                            ("app:new", 1, 0.5)])], unit="s")
    cumulative = {key: f.cumulative for key, f in path_figures([base]).items()}
    page.load([new], base=cumulative)
    colour = {name: view(page, f"frameColour({name!r})")
              for name in ("app:main", "app:grows", "app:shrinks", "app:new")}
    assert colour["app:grows"].startswith("hsl(2,") and colour["app:new"].startswith("hsl(2,")
    assert colour["app:shrinks"].startswith("hsl(218,")
    # main grew as the whole run did (3 s / 2 s): no change of its own.
    assert not colour["app:main"].startswith("hsl(")
    # The new path is all change, the grown one a quarter of it: a deeper red.
    lightness = {k: int(v.rstrip("%)").rsplit(",", 1)[1]) for k, v in colour.items()
                 if k != "app:main"}
    assert lightness["app:new"] < lightness["app:grows"]
    assert "red grew, blue shrank" in page.js("document.getElementById('note').textContent")


def test_the_diff_command_writes_the_page(tmp_path):
    from varbo_cli import varbo, write

    write(tmp_path / "p.py", "def f():\n    pass\nfor _ in range(3):\n    f()\n")
    for out in ("a", "b"):
        assert varbo(["trace", "-o", out, "--no-svg", "p.py"], tmp_path).returncode == 0
    done = varbo(["diff", "a", "b", "--html", "d.html"], tmp_path)
    assert done.returncode == 0, done.stderr
    text = (tmp_path / "d.html").read_text(encoding="utf-8")
    assert '"change":[' in DATA.search(text).group(1)
    # pstats files have no paths to draw.
    import cProfile
    cProfile.run("pass", str(tmp_path / "x.prof"))
    done = varbo(["diff", "x.prof", "x.prof", "--html", "e.html"], tmp_path)
    assert done.returncode == 1 and "--html needs two recordings" in done.stderr


# -- asyncio tasks ------------------------------------------------------------
CLOCK_MS = 3.6e6  # the clock, an hour after boot, in ms
PROCESS = "shop (pid 41)"


def track(task, coroutine, at, parts, unit="ms", parent_task="Task-1"):
    """A task's track: `coroutine` running from `at` ms, its `parts` ((name,
    ms) calls, "<await> ..." for its waits) one after another."""
    per_ms = PER_SECOND[unit] / 1e3
    t0 = (CLOCK_MS + at) * per_ms
    lasting = sum(ms for _, ms in parts) * per_ms
    timeline, t = [(1, coroutine, t0, t0 + lasting)], t0
    for name, ms in parts:
        timeline.append((2, f"{coroutine}/{name}", t, t + ms * per_ms))
        t += ms * per_ms
    kids = [(name, 1, ms * per_ms) for name, ms in parts]
    return from_nested(f"{task} {coroutine}", [(coroutine, 1, lasting, kids)], unit=unit,
                       process=PROCESS, start=t0, timeline=timeline,
                       task={"task": task, "coroutine": coroutine, "parent_task": parent_task,
                             "task_thread": "MainThread"})


def async_trees():
    """Two threads, three tasks of app:client (one timed in µs) and one of
    app:server, which took longest; tracks and threads interleaved."""
    sleep = "<await> asyncio.tasks:sleep"
    main = from_nested("MainThread", [("asyncio.runners:run", 1, 100.0, [
        ("asyncio.base_events:run_until_complete", 1, 100.0, [
            ("<task> app:client", 3, 15.0), ("<task> app:server", 1, 10.0),
            ("asyncio.base_events:_run_once", 40, 70.0)])])],
        unit="ms", process=PROCESS, start=CLOCK_MS, timeline=[
            (1, "asyncio.runners:run", CLOCK_MS, CLOCK_MS + 100),
            (3, "asyncio.runners:run/asyncio.base_events:run_until_complete/<task> app:client",
             CLOCK_MS + 10, CLOCK_MS + 40)])
    return [
        track("Task-3", "app:client", 15, [("app:send", 4), (sleep, 12), ("app:recv", 2)]),
        main,
        track("Task-5", "app:server", 0, [("app:serve", 5), ("<await> asyncio.streams:"
                                                               "StreamReader.read", 55)]),
        track("Task-4", "app:client", 20, [("app:send", 3), ("<await>", 6)], unit="us"),
        worker_tree(process=PROCESS),
        track("Task-2", "app:client", 10, [("app:send", 4), (sleep, 12), ("app:recv", 2)]),
    ]


def choose(b, label):
    """Shows the view whose selector entry starts with `label`."""
    b.js("(() => { const s = document.getElementById('thread');"
         f" s.value = [...s.options].find(o => o.text.startsWith({json.dumps(label)})).value;"
         " s.dispatchEvent(new Event('change')); })()")


def test_tasks_are_grouped_by_coroutine_after_the_threads(page):
    page.load(async_trees())
    options = page.js("[...document.querySelectorAll('#thread option')].map(o =>"
                      " [o.parentElement.tagName === 'OPTGROUP' ? o.parentElement.label : '',"
                      " o.text])")
    assert options == [["", f"MainThread \u2014 {PROCESS}"], ["", f"Worker-1 \u2014 {PROCESS}"],
                       ["Tasks", f"tasks: app:server \u00d71 \u2014 {PROCESS}"],
                       ["Tasks", f"tasks: app:client \u00d73 \u2014 {PROCESS}"]]
    # the event loop's frames fold into one bar over the tasks' markers
    assert view(page) == ["[asyncio]", "<task> app:client", "<task> app:server"]
    assert view(page, "taskRows()") is None
    legend = "[...document.querySelectorAll('#async-note > span')].map(s => s.checkVisibility())"
    assert page.js(legend) == [False, True]  # this thread has no waits
    page.load([request_tree()])
    assert not page.js("document.getElementById('async-note').checkVisibility()")


def test_a_task_group_shows_its_tasks_paths_merged(page):
    page.load(async_trees())
    choose(page, "tasks: app:client")
    assert view(page) == ["app:client", "app:send", "<await> asyncio.tasks:sleep", "app:recv",
                          "<await>"]
    tip = hover_text(page, view(page, 'frameBox("app:client")')).split("\n")
    assert tip[:2] == ["app:client", "calls\t3"] and tip[3] == "cumulative\t45.0 ms (100.0%)"
    tip = hover_text(page, view(page, 'frameBox("app:send")')).split("\n")
    assert tip[:2] == ["app:send", "calls\t3"] and tip[3].startswith("cumulative\t11.0 ms")
    tip = hover_text(page, view(page, 'frameBox("<await> asyncio.tasks:sleep")'))
    assert "24.0 ms" in tip and "Waiting" in tip
    row = page.js("[...document.querySelectorAll('#functions tbody tr')].find(r =>"
                  " r.dataset.name === '<await>').innerText")
    assert row.split("\t")[:5] == ["<await>", "1", "6.00 ms", "13.3%", "6.00 ms"]
    assert page.js("document.getElementById('summary').textContent") == (
        "11 calls, 45.0 ms in top-level calls, 5 call paths")
    # search and zoom work on the merged paths
    page.js("var s = document.getElementById('search'); s.value = 'await';"
            " s.dispatchEvent(new Event('input'))")
    assert view(page, "matchedFrames()") == ["<await> asyncio.tasks:sleep", "<await>"]
    assert page.js("document.getElementById('matched').textContent") == (
        "matched: 66.7% of the time")
    click_frame(page, "app:send")
    assert view(page, "zoomed()") == "app:send"


def test_a_task_group_has_a_timeline_row_per_task_by_start(page):
    page.load(async_trees())
    choose(page, "tasks: app:client")
    assert page.js("document.getElementById('timeline-title').textContent") == (
        "Timeline of the tasks")
    assert view(page, "taskRows()") == {"tasks": ["Task-2", "Task-3", "Task-4"],
                                        "drawn": [0, 1, 2]}
    lanes = [view(page, f"lanes({r})") for r in range(3)]
    assert [[(lane["name"], lane["wait"]) for lane in row] for row in lanes] == [
        [("app:client", False), ("<await> asyncio.tasks:sleep", True)],
        [("app:client", False), ("<await> asyncio.tasks:sleep", True)],
        [("app:client", False), ("<await>", True)]]
    # the µs task lines up with the others: Task-3 starts 5 ms after Task-2, Task-4 10 ms
    ms = (lanes[1][0]["x"] - lanes[0][0]["x"]) / 5
    assert lanes[2][0]["x"] - lanes[0][0]["x"] == pytest.approx(10 * ms, abs=1)
    assert lanes[2][0]["w"] == pytest.approx(9 * ms, abs=1)
    assert lanes[0][1]["x"] - lanes[0][0]["x"] == pytest.approx(4 * ms, abs=1)  # after send
    wait = lanes[2][1]
    tip = hover_text(page, {"x": wait["x"] + wait["w"] / 2, "y": wait["y"] + 8}).split("\n")
    assert tip[:3] == ["<await>", "waiting\t6.00 ms", "start\t23.0 ms"] and "task\tTask-4" in tip
    page.click(wait["x"] + wait["w"] / 2, wait["y"] + 8)
    assert view(page, "zoomed()") == "<await>"
    # the axis spans the tasks (10 to 33 ms), its times from the recording's start
    assert view(page, "axis()") == ["10 ms", "15 ms", "20 ms", "25 ms", "30 ms", "33.0 ms"]
    choose(page, "tasks: app:server")
    assert view(page, "taskRows()")["tasks"] == ["Task-5"]


def pixel_style(b, canvas, box):
    """How a bar is painted: "wait" (grey, hatched), "marker" (a light fill
    in a dark outline) or "plain" (one colour), from the pixels of its right
    end (clear of its label): its top edge and a line through its middle."""
    top, inside = b.js(f"""(() => {{
        const c = document.getElementById({json.dumps(canvas)}), r = c.getBoundingClientRect();
        const k = c.width / r.width, b = {json.dumps(box)};
        const line = y => Array.from(c.getContext('2d').getImageData(
            Math.round((b.x + b.w - r.left - 16) * k), Math.floor((y - r.top) * k),
            Math.round(12 * k), 1).data);
        return [line(b.y + 0.5), line(b.y + b.h / 2)];
    }})()""")
    pixels = lambda data: {tuple(data[k:k + 3]) for k in range(0, len(data), 4)}  # noqa: E731
    grey = lambda p: max(p) - min(p) < 24  # noqa: E731
    edge, fill = pixels(top), pixels(inside)
    if all(map(grey, fill)) and len(fill) > 1:
        return "wait"
    if all(min(p) > 215 for p in fill) and all(min(p) < 160 for p in edge):
        return "marker"
    return "plain" if len(fill) == 1 and not grey(fill.pop()) else f"? {edge} {fill}"


def flame_bar(b, name):
    box = view(b, f"frameBox({json.dumps(name)})")
    return {"x": box["x"] - box["w"] / 2, "y": box["y"] - 9, "w": box["w"], "h": 17}


def timeline_bar(b, name):
    if view(b, "taskRows()"):
        lane = next(lane for lane in view(b, "lanes(0)") if lane["name"] == name)
        return {**lane, "y": lane["y"] + 1, "h": 13}
    box = view(b, f"lineBox({json.dumps(name)})")
    return {"x": box["x"] - box["w"] / 2, "y": box["y"] - 9, "w": box["w"], "h": 17}


@pytest.mark.parametrize("label, where, name, style", [
    ("MainThread", flame_bar, "<task> app:client", "marker"),
    ("MainThread", flame_bar, "[asyncio]", "plain"),
    ("MainThread", timeline_bar, "<task> app:client", "marker"),
    ("tasks: app:client", flame_bar, "<await> asyncio.tasks:sleep", "wait"),
    ("tasks: app:client", flame_bar, "app:send", "plain"),
    ("tasks: app:client", timeline_bar, "<await> asyncio.tasks:sleep", "wait"),
    ("tasks: app:client", timeline_bar, "app:client", "plain"),
    ("tasks: app:server", flame_bar, "<await> asyncio.streams:StreamReader.read", "wait"),
])
def test_waits_and_task_markers_are_painted_apart(page, label, where, name, style):
    page.load(async_trees())
    choose(page, label)
    canvas = "flame" if where is flame_bar else "timeline"
    assert pixel_style(page, canvas, where(page, name)) == style
    if style != "plain":  # and the legend tells what it means
        assert page.js(f"document.getElementById('{style}-legend').checkVisibility()")


def test_thousands_of_tasks_draw_the_rows_in_view(page):
    tracks = [track(f"Task-{k}", "app:client", 2500 - k, [("app:send", 1), ("<await>", 2)])
              for k in range(2500)]
    page.load([*tracks, async_trees()[1]])
    choose(page, "tasks: app:client")
    rows = view(page, "taskRows()")
    # the first 2,000 by start: the last made started first
    assert len(rows["tasks"]) == 2000 and rows["tasks"][:2] == ["Task-2499", "Task-2498"]
    assert rows["drawn"] == list(range(24))
    note = page.js("document.getElementById('timeline-note').textContent")
    assert "2,500 tasks" in note and "500 more are left out" in note
    page.js("document.getElementById('timeline-box').scrollTop = 1e9")
    page.js("new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)))")
    assert view(page, "taskRows()")["drawn"] == list(range(1976, 2000))
    last = view(page, "lanes(1999)")
    box = page.js("(() => { const r = document.getElementById('timeline')"
                  ".getBoundingClientRect(); return [r.top, r.bottom]; })()")
    assert box[0] <= last[0]["y"] < box[1] - 22  # drawn in the canvas, above the axis
    assert view(page, "frameBox('app:client')")["w"] > 1000  # one merged bar


def test_the_path_cap_holds_across_threads_and_task_groups(page, tmp_path):
    wide = [(f"m:f{k}", 1, float(k + 1)) for k in range(150)]
    tracks = [track(f"Task-{k}", coroutine, k, [(f"m:f{j}", j + 1) for j in range(k, k + 150)])
              for k, coroutine in enumerate(["app:a", "app:b", "app:a"])]
    note = page.load([from_nested("MainThread", [("m:main", 1, 20_000.0, wide)]), *tracks],
                     max_paths=200)
    assert note.startswith("The 1 thread(s) and 2 task group(s) have")
    data = json.loads(DATA.search((tmp_path / "page.html").read_text()).group(1))
    kept = [[v["names"][f] for f in v["func"]] for v in data["views"]]
    assert sum(len(names) - names.count("(other)") for names in kept) == 100
    drawn = []
    for k in range(3):
        page.js("var s = document.getElementById('thread');"
                f" s.value = '{k}'; s.dispatchEvent(new Event('change'))")
        drawn.append(len(view(page)))
    assert drawn == [len(names) for names in kept]


def cpu_timed_tree():
    """main: 100 ms of wall time, half of it burning CPU in app:burn, half
    asleep in app:doze."""
    tree = from_nested("MainThread", [("app:main", 1, 0.1, [("app:burn", 1, 0.05, [
        ("app:step", 5, 0.04)]), ("app:doze", 1, 0.05)])])
    tree.cpu_total = [0.052, 0.049, 0.039, 0.0005]
    return tree


def measure(b, value):
    b.js("(() => { const s = document.getElementById('measure'); s.value = "
         f"{json.dumps(value)}; s.dispatchEvent(new Event('change')); }})()")


def test_the_wall_cpu_switch_redraws_by_cpu_time(page):
    page.load([cpu_timed_tree(), request_tree()])
    switch = "document.getElementById('measure-switch').checkVisibility()"
    assert page.js(switch) and view(page, "measure()") == "wall"
    burn, doze = (view(page, f'frameBox("app:{f}")') for f in ("burn", "doze"))
    assert burn["w"] == pytest.approx(doze["w"], abs=1)
    click_frame(page, "app:burn")
    measure(page, "cpu")
    assert view(page, "measure()") == "cpu"
    assert view(page, "zoomed()") == "app:burn"  # the zoom stays
    click_frame(page, "app:main")
    burn, doze = (view(page, f'frameBox("app:{f}")') for f in ("burn", "doze"))
    assert doze is None or doze["w"] < burn["w"] / 50
    tip = hover_text(page, burn).split("\n")
    assert tip[2:4] == ["CPU self\t10.0 ms (19.2%)", "CPU cumulative\t49.0 ms (94.2%)"]
    heads = page.js("[...document.querySelectorAll('#functions th')].map(t => t.textContent)")
    assert heads[2] == "CPU self" and heads[4] == "CPU cumulative"
    first = page.js("document.querySelector('#functions tbody tr').innerText").split("\t")
    assert first[:3] == ["app:step", "5", "39.0 ms"]
    assert "(CPU 52.0 ms)" in page.js("document.getElementById('summary').textContent")
    # a view without CPU times: no switch, its wall times
    page.js("(() => { const s = document.getElementById('thread'); s.value = 1;"
            " s.dispatchEvent(new Event('change')); })()")
    assert not page.js(switch) and view(page, "measure()") is None
    assert page.js("document.querySelectorAll('#functions th')[2].textContent") == "self"
    # back: still by CPU time, as chosen
    page.js("(() => { const s = document.getElementById('thread'); s.value = 0;"
            " s.dispatchEvent(new Event('change')); })()")
    assert view(page, "measure()") == "cpu"
    measure(page, "wall")
    tip = hover_text(page, view(page, 'frameBox("app:burn")')).split("\n")
    assert tip[2].startswith("self\t10.0 ms (10.0")


def test_a_page_without_cpu_times_has_no_switch(page, tmp_path):
    page.load([request_tree()])
    assert not page.js("document.getElementById('measure-switch').checkVisibility()")
    assert '"cpuTotal"' not in (tmp_path / "page.html").read_text(encoding="utf-8")


def test_a_marker_opens_its_tasks_in_one_click(page):
    page.load(async_trees())
    links = page.js("[...document.querySelectorAll('#task-links a')].map(a => a.textContent)")
    assert links == ["app:server \u00d71", "app:client \u00d73"]  # as the selector lists them
    assert page.js("document.getElementById('task-links').checkVisibility()")
    tip = hover_text(page, view(page, 'frameBox("<task> app:client")'))
    assert "click to open the tasks' own calls" in tip
    click_frame(page, "<task> app:client")
    assert view(page, "thread()") == "tasks: app:client \u00d73"
    assert page.js("document.getElementById('thread').selectedOptions[0].text").startswith(
        "tasks: app:client")
    choose(page, "MainThread")
    page.js("document.querySelector('#task-links a').click()")
    assert view(page, "thread()") == "tasks: app:server \u00d71"


def table_rows(b):
    return b.js("[...document.querySelectorAll('#functions tbody tr')].map(r =>"
                " [r.className, r.dataset.name || r.textContent])")


def sort_by(b, key):
    b.js(f"document.querySelector('#functions th[data-key={key}]').click()")


@pytest.mark.parametrize("key, clicks", [("self", 0), ("self", 1), ("cum", 1), ("name", 1)])
def test_waits_are_listed_apart_under_the_functions_that_ran(page, key, clicks):
    page.load(async_trees())
    choose(page, "tasks: app:server")  # the wait took 55 of its 60 ms
    for _ in range(clicks):
        sort_by(page, key)
    shown = table_rows(page)
    head = shown.index(["waits-head", shown[-2][1]])
    assert [r[0] for r in shown[:head]] == ["", ""]
    assert {r[1] for r in shown[:head]} == {"app:server", "app:serve"}
    assert shown[head + 1:] == [["wait", "<await> asyncio.streams:StreamReader.read"]]
    assert "suspended at an await" in shown[head][1]
    assert view(page, "tableNames()")[-1] == "<await> asyncio.streams:StreamReader.read"


@pytest.mark.parametrize("name, runner", [
    ("_pytest.runner:pytest_runtest_call", "pytest"),
    ("pytest:main", "pytest"),
    ("pluggy._callers:_multicall", "pytest"),
    ("unittest.case:TestCase.run", "unittest"),
    ("unittest.mock:Mock.__call__", ""),              # what tests call themselves
    ("unittest.mock.sub:f", ""),
    ("asyncio.base_events:BaseEventLoop._run_once", "asyncio"),
    ("asyncio.runners:run", "asyncio"),
    ("selectors:EpollSelector.select", "asyncio"),
    ("asyncio.streams:StreamReader.readline", ""),    # the program's own awaits
    ("asyncio.tasks:sleep", ""),
    ("pytest_foo:f", ""),
    ("mypytest:f", ""),
    ("<task> asyncio.runners:run", ""),
    ("(other)", ""),
])
def test_which_functions_are_plumbing(name, runner):
    assert plumbing_of(name) == runner


def runner_tree():
    """pytest's plumbing (with a pluggy call between) around two tests and
    an import; the tests' own code below it, 10 ms in all."""
    hook = "pluggy._callers:_multicall"
    return from_nested("MainThread", [
        ("__main__:<module>", 1, 10.0, [
            ("_pytest.config:main", 1, 9.5, [
                (hook, 1, 9.0, [
                    ("_pytest.runner:call_and_report", 2, 8.0, [
                        ("test_mod:test_sum", 1, 5.0, [("app:sum_all", 1, 4.0)]),
                        (hook, 1, 2.5, [("test_mod:test_mock", 1, 2.0, [
                            ("unittest.mock:Mock.__call__", 3, 1.0)])]),
                    ]),
                    ("importlib._bootstrap:_find_and_load", 1, 0.5),
                ]),
            ]),
        ]),
    ], unit="ms")


def test_test_runner_plumbing_folds_into_one_bar_a_switch_unfolds(page):
    page.load([runner_tree()])
    assert view(page) == ["__main__:<module>", "[pytest]", "test_mod:test_sum", "app:sum_all",
                          "test_mod:test_mock", "unittest.mock:Mock.__call__", "[imports]"]
    tip = hover_text(page, view(page, 'frameBox("[pytest]")')).split("\n")
    assert tip[:3] == ["[pytest]", "calls\t1 into pytest's plumbing",
                       "cumulative\t9.50 ms (95.0%)"]
    assert page.js("document.getElementById('runner-note').checkVisibility()")
    names = view(page, "tableNames()")
    assert not [n for n in names if n.startswith(("_pytest", "pluggy"))]
    assert "unittest.mock:Mock.__call__" in names
    assert "3 functions of the test runner" in page.js(
        "document.getElementById('table-note').textContent")
    # a search for a folded frame lights the bar holding it
    page.js("var s = document.getElementById('search'); s.value = 'call_and_report';"
            " s.dispatchEvent(new Event('input'))")
    assert view(page, "matchedFrames()") == ["[pytest]"]
    page.js("var s = document.getElementById('search'); s.value = '';"
            " s.dispatchEvent(new Event('input'))")
    click_frame(page, "test_mod:test_sum")
    page.js("document.getElementById('show-plumbing').click()")
    assert view(page, "zoomed()") == "test_mod:test_sum"  # the switch keeps it in view
    page.js("document.getElementById('reset').click()")
    frames = view(page)
    assert frames[:4] == ["__main__:<module>", "_pytest.config:main",
                          "pluggy._callers:_multicall", "_pytest.runner:call_and_report"]
    assert "_pytest.runner:call_and_report" in view(page, "tableNames()")
    page.js("document.getElementById('show-plumbing').click()")
    assert view(page)[1] == "[pytest]"


def test_a_test_suite_opens_on_its_own_code(page, tmp_path):
    write(tmp_path / "test_mod.py", """\
        import unittest

        def total(n):
            t = 0
            for i in range(n):
                t += i
            return t

        def test_total():
            assert total(1_000_000) == 499_999_500_000

        class Case(unittest.TestCase):
            def test_more(self):
                self.assertEqual(total(3), 3)
    """)
    done = varbo(["trace", "-o", "out", "-m", "pytest", "-q", "-p", "no:cacheprovider",
                  "test_mod.py"], tmp_path)
    assert done.returncode == 0, done.stderr
    page.open(tmp_path / "out" / "index.html")
    frames = view(page)
    assert frames[frames.index("__main__:<module>") + 1] == "[pytest]"  # right under the entry
    assert {"test_mod:test_total", "test_mod:total"} <= set(frames)
    plumbing = re.compile(r"^(_?pytest|pluggy|unittest\.(case|suite))[.:]")
    assert not [f for f in frames if plumbing.match(f)]
    assert not [n for n in view(page, "tableNames()") if plumbing.match(n)]
    page.js("document.getElementById('show-plumbing').click()")
    assert [f for f in view(page) if plumbing.match(f)]


def test_a_deep_path_past_the_cap_folds_each_callers_small_callees(tmp_path):
    # A chain 50,000 calls deep, each call with a small leaf beside the next
    # one; the cap keeps all but the chain's last call: each kept call gets
    # its leaf back as an "(other)" bar, the last kept one its leaf and the
    # folded call beside it, in the order the pre-order closes them.
    depth = 50_000
    parent, func, total = [], [], []
    for i in range(depth):
        chain = len(parent)
        parent += [chain - 2 if i else -1, chain]
        func += [0, 1]
        total += [2.0 * (depth - i), 0.5]
    tree = CallTree("MainThread", ["deep:rec", "leaf:tiny"], parent, func, [1] * len(parent), total)
    path = tmp_path / "page.html"
    note = write_html([tree], path, max_paths=2 * depth - 2)
    assert f"{2 * depth:,} distinct call paths" in note
    data = json.loads(DATA.search(path.read_text(encoding="utf-8")).group(1))
    folded = data["views"][0]
    kept = depth - 1
    assert folded["names"] == ["deep:rec", "leaf:tiny", "(other)"]
    assert folded["parent"] == [-1, *range(kept - 1), *range(kept - 1, -1, -1)]
    assert folded["func"] == [0] * kept + [2] * kept
    assert folded["calls"] == [1] * kept + [2] + [1] * (kept - 1)
    assert folded["total"] == [2.0 * (depth - i) for i in range(kept)] + [2.5] + [0.5] * (kept - 1)
    assert f"{depth + 1:,} of this thread's {2 * depth:,} call paths" in folded["pruned"]

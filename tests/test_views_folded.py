"""Merged folded stacks: weights, merging across threads, cutting deep stacks."""
import io

from hypothesis import given, settings, strategies as st

from calltrees import check_golden, recursion, request_tree, worker_tree
from varbo.reports.calltree import CallTree, from_nested
from varbo.views.folded import write_folded_merged


def folded(trees, **options):
    out = io.StringIO()
    summary = write_folded_merged(trees, out, **options)
    return out.getvalue(), summary


def test_golden_merges_threads_and_processes():
    text, summary = folded([request_tree(), worker_tree(), worker_tree("Worker-2", "other")])
    check_golden("folded_merged.txt", text)
    assert summary.lines == len(text.splitlines()) and summary.message() == ""
    assert summary.total_us == 100_000 + 2 * 20_000


def test_a_50000_deep_recursion_gives_one_line_per_cut_stack():
    text, summary = folded([recursion(50_000)])
    lines = text.splitlines()
    # 512 whole stacks (1..512 frames), then everything deeper as one line
    assert len(lines) == summary.lines == 513
    assert len(text) < 2_500_000
    last = lines[-1].split(";")
    assert len(last) == 512 and last[-1] == "[2-49489 frames cut] 49488"
    assert lines[511] == ";".join(["deep:rec"] * 512) + " 1"
    assert summary.total_us == 50_000
    assert summary.message() == ("folded stacks: 49,488 call paths deeper than 512 frames"
                                 " (the deepest 50,000) were cut to 512 frames; raise the cap"
                                 " to keep more")


def test_the_cap_can_be_raised_or_lowered():
    assert len(folded([recursion(2_000)], max_depth=5_000)[0].splitlines()) == 2_000
    text, summary = folded([request_tree()], max_depth=3)
    assert "app:handle;tpl:render;[2-3 frames cut] 30000\n" in text
    assert summary.cut_paths == 3 and summary.deepest == 5


def test_names_cannot_break_the_line_format():
    tree = from_nested("t", [("a;b", 1, 2.0, [("new\nline", 1, 1.0)])], unit="s")
    assert folded([tree])[0] == "a,b 1000000\na,b;new line 1000000\n"


@st.composite
def random_tree(draw):
    n = draw(st.integers(1, 40))
    parent, stack = [], []  # pre-order: a parent is on the path to the previous node
    for i in range(n):
        k = draw(st.integers(-1, len(stack) - 1))
        parent.append(stack[k] if k >= 0 else -1)
        stack[k + 1:] = [i]
    selfs = draw(st.lists(st.floats(0, 5e-3), min_size=n, max_size=n))
    func = draw(st.lists(st.integers(0, 3), min_size=n, max_size=n))
    total = list(selfs)
    for i in range(n - 1, 0, -1):
        if parent[i] >= 0:
            total[parent[i]] += total[i]
    return CallTree("t", ["a", "b", "c", "d"], parent, func, [1] * n, total, selfs, unit="ms")


@settings(max_examples=60, deadline=None)
@given(st.lists(random_tree(), min_size=1, max_size=3), st.integers(2, 6))
def test_weights_add_up_without_drifting(trees, max_depth):
    text, summary = folded(trees, max_depth=max_depth)
    weights = [int(line.rsplit(" ", 1)[1]) for line in text.splitlines()]
    assert all(w > 0 for w in weights)
    assert sum(weights) == summary.total_us == sum(round(sum(t.self_time) * 1e3) for t in trees)
    stacks = [line.rsplit(" ", 1)[0] for line in text.splitlines()]
    assert len(set(stacks)) == len(stacks)
    assert all(s.count(";") < max_depth for s in stacks)

"""Named spans (`Tracer.span`) and per-thread call counts (`Tracer.calls_of`)
on a live recording."""
import threading

import pytest

import varbo

HERE = __name__


def leaf():
    return 1


def work(n):
    for _ in range(n):
        leaf()


def boom():
    raise ValueError("inside the span")


def paths(tracer):
    """The call paths of the main thread as tuples of names, with their calls,
    left out what the tracer itself calls."""
    tree = tracer.calltrees()[0]
    names = [tree.names[f] for f in tree.func]
    found = {}
    for node in range(len(tree.parent)):
        path, k = [], node
        while k >= 0:
            path.append(names[k])
            k = tree.parent[k]
        if not any(name.startswith(("varbo.", "builtins:")) for name in path):
            found[tuple(reversed(path))] = tree.calls[node]
    return found


# The span's own calls (its __exit__, a built-in call when built-ins are
# recorded, left out by a filter or not) must not close it early or stay in
# the tree.
RECORDINGS = [
    {},
    {"builtins": True},
    {"include": [HERE]},
    {"builtins": True, "include": [HERE]},
    {"max_depth": 2},
]


@pytest.mark.parametrize("options", RECORDINGS, ids=str)
def test_calls_made_in_a_span_are_its_children(options):
    with varbo.Tracer(mode=1, **options) as tracer:
        with tracer.span("outer, first"):
            work(2)
            with tracer.span("inner"):
                leaf()
        try:
            with tracer.span("failing"):
                boom()
        except ValueError:
            pass
        work(1)
    found = paths(tracer)
    inner = ("outer_ first", "inner")
    expected = {
        ("outer_ first",): 1,
        ("outer_ first", f"{HERE}:work"): 1,
        ("outer_ first", f"{HERE}:work", f"{HERE}:leaf"): 2,
        inner: 1,
        (*inner, f"{HERE}:leaf"): 1,
        ("failing",): 1,
        ("failing", f"{HERE}:boom"): 1,
        (f"{HERE}:work",): 1,
        (f"{HERE}:work", f"{HERE}:leaf"): 1,
    }
    if options.get("max_depth"):
        expected = {path: n for path, n in expected.items() if len(path) <= 2}
    assert found == expected


@pytest.mark.parametrize("options", RECORDINGS, ids=str)
def test_a_span_entered_and_exited_by_hand_holds_the_calls_between(options):
    with varbo.Tracer(mode=1, **options) as tracer:
        span = tracer.span("by hand")
        span.__enter__()  # a built-in call the interpreter reports on every version
        work(1)
        span.__exit__(None, None, None)
    expected = {
        ("by hand",): 1,
        ("by hand", f"{HERE}:work"): 1,
        ("by hand", f"{HERE}:work", f"{HERE}:leaf"): 1,
    }
    if options.get("max_depth"):
        expected = {path: n for path, n in expected.items() if len(path) <= 2}
    assert paths(tracer) == expected


def test_a_span_outside_a_recording_does_nothing():
    tracer = varbo.Tracer(mode=1)
    ready, go, seen = threading.Event(), threading.Event(), []

    def untraced():  # running before the tracer starts: never traced
        ready.set()
        go.wait()
        with tracer.span("elsewhere"):
            seen.append(tracer.calls_of(f"{HERE}:leaf"))

    thread = threading.Thread(target=untraced)
    thread.start()
    ready.wait()
    with tracer.span("before"):
        leaf()
    with tracer:
        go.set()
        thread.join()
        leaf()
    with tracer.span("after"):
        leaf()
    assert seen == [-1]
    assert tracer.calls_of(f"{HERE}:leaf") == -1
    names = {tree.names[f] for tree in tracer.calltrees() for f in tree.func}
    assert f"{HERE}:leaf" in names and not {"before", "elsewhere", "after"} & names


@pytest.mark.parametrize("mode", [0, 1])
def test_calls_of_counts_every_call_of_the_thread_short_ones_too(mode):
    with varbo.Tracer(mode=mode) as tracer:
        assert tracer.calls_of(f"{HERE}:leaf") == 0
        work(7)
        after = tracer.calls_of(f"{HERE}:leaf")
        assert tracer.calls_of(f"{HERE}:nothing") == 0
    assert after == 7
    assert tracer.profile().functions[f"{HERE}:leaf"].calls == 7

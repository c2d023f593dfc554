"""The live recorder against the tree it stands for: for real programs
(nesting, exceptions, generators, threads, recursion), each thread's tree
text is exactly what `Tree.discover`/`finish` build from the events the hook
saw."""
import threading

import pytest

import _varbo
from varbo import _recorder
from varbo.recording import UNFINISHED, new_recorder, own_calls, trace_new_threads
from varbo.recording.threads import tree_extra
from workloads import catcher, leaf, rec


# Not the shared `gen`: suspended in a `yield from`, it runs code when closed
# on every Python version (a plain `yield` outside a try block does not from
# 3.13 on), which the generator test below counts on.
def gen(k):
    yield from range(k)


def closed_early():
    g = gen(10)
    next(g)
    g.close()


def thrown_into():
    g = gen(10)
    next(g)
    try:
        g.throw(KeyError("in"))
    except KeyError:
        pass


def many_leaves():
    return sum(leaf() for _ in range(2000))


def threads():
    workers = [threading.Thread(target=rec, args=(30,), name=f"w{i}") for i in range(3)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()


def recursion():
    return rec(200)


PROGRAMS = {f.__name__: f for f in (recursion, catcher, closed_early, thrown_into, many_leaves,
                                     threads)}


def record(program, mode, builtins):
    recorder, namer = new_recorder("s", mode, None, builtins, keep_raw_events=True)
    own = own_calls(recorder)
    undo = trace_new_threads(recorder, namer)
    recorder.start()
    program()
    recorder.stop(own)
    undo()
    return recorder, own


def replayed(raw, mode, own):
    tree = _varbo.Tree("t", {}, True, 1024, 1e-7)
    tree.mode = mode
    stack = []
    for name, value in raw:
        if name is None:
            tree.finish(stack.pop(), value, {})
        else:
            tree.discover(name, value, {})
            stack.append(name)
    # Only the recorder's own stopping call may be left open: it is not recorded.
    assert [name for name in stack if name not in own] == []
    return tree


@pytest.mark.parametrize("program", PROGRAMS)
@pytest.mark.parametrize("mode, builtins", [(0, False), (1, False), (0, True)])
def test_each_thread_is_the_tree_of_its_events(program, mode, builtins):
    recorder, own = record(PROGRAMS[program], mode, builtins)
    assert recorder.threads
    for index, (name, ident) in enumerate(recorder.threads):
        raw = recorder.raw_events(index)
        open_own = raw and raw[-1][0] in own
        tree = replayed(raw[:-1] if open_own else raw, mode, own)
        expected = _varbo.serialize_tree_(tree)
        extra = tree_extra(name, ident, "s")
        options = _recorder.ExportOptions(want_text=True, tid="t", unfinished=str(UNFINISHED))
        text = recorder.export(index, options).text
        assert text == expected
        assert _varbo.deserialize_tree_(text) == _varbo.deserialize_tree_(expected)
        assert extra["thread"] == name


def test_a_generator_closed_early_and_one_thrown_into_close_their_intervals():
    recorder, _ = record(lambda: (closed_early(), thrown_into()), 1, False)
    text = recorder.export(0, _recorder.ExportOptions(want_text=True, tid="t")).text
    tree = _varbo.deserialize_tree_(text)
    names = []
    walk = list(tree.root.nodes)
    while walk:
        node = walk.pop(0)
        names.append(node.name)
        walk[:0] = node.nodes
    assert names.count(f"{__name__}:gen") == 4  # a start and a close or throw, twice

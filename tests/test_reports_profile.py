"""The profile built from CallTrees: per function, per path, per thread."""
import pytest

from calltrees import recursion, request_tree, worker_tree
from varbo.reports.calltree import CallTree, from_nested
from varbo.reports.profile import build_profile, Profile


def rows(profile):
    return {r.name: (r.calls, round(r.self_time, 9), round(r.cumulative, 9))
            for r in profile.functions.values()}


def test_functions_count_recursion_once_and_add_dropped_calls():
    profile = build_profile(request_tree())
    assert rows(profile) == {
        "app:handle": (1, 0.0075, 0.1),
        "db:query": (4, 0.028, 0.04),
        "db:fetch": (3, 0.012, 0.012),
        "tpl:render": (1, 0.01, 0.06),
        # 50 ms on the outer path; the 20 ms below it are inside those 50 ms.
        "tpl:render_node": (8, 0.036, 0.05),
        "tpl:escape": (50, 0.004, 0.004),
        "app:finish": (1, 0.0025, 0.0025),
        "log:debug": (250, 0.0, 0.0),
    }
    assert profile.functions["tpl:escape"].dropped_calls == 10
    assert profile.total == pytest.approx(0.1)
    assert profile.calls == 1 + 3 + 3 + 1 + 2 + 6 + 40 + 1 + 1 + 250 + 10


@pytest.mark.parametrize("nested, expected", [
    # a -> b -> a -> b: each function's outermost path counts
    ([("a", 1, 10.0, [("b", 1, 8.0, [("a", 1, 6.0, [("b", 1, 4.0)])])])],
     {"a": 10.0, "b": 8.0}),
    # the same function as two separate top-level calls counts twice
    ([("a", 1, 3.0), ("a", 1, 4.0, [("a", 1, 2.0)])], {"a": 7.0}),
    # recursion in two branches under one caller
    ([("m", 1, 10.0, [("r", 1, 4.0, [("r", 1, 3.0)]), ("r", 1, 5.0, [("r", 1, 1.0)])])],
     {"m": 10.0, "r": 9.0}),
])
def test_cumulative_time_of_recursive_functions(nested, expected):
    profile = build_profile(from_nested("t", nested))
    assert {n: r.cumulative for n, r in profile.functions.items()} == pytest.approx(expected)


def test_edges_count_calls_and_time_once_per_recursing_pair():
    profile = build_profile(request_tree(unit="s"))
    assert profile.edges[("app:handle", "db:query")] == [3, 30.0]
    assert profile.edges[("tpl:render_node", "db:query")] == [1, 10.0]
    assert profile.edges[("tpl:render_node", "tpl:render_node")] == [6, 20.0]
    assert profile.edges[("tpl:render", "tpl:render_node")] == [2, 50.0]


def test_many_threads_of_many_processes_are_summed():
    trees = [request_tree(), worker_tree(), worker_tree("Worker-1", "other (pid 7)")]
    profile = build_profile(trees)
    assert [(t.thread, t.process, t.calls) for t in profile.threads] == [
        ("MainThread", "shop (pid 41)", 318), ("Worker-1", "shop (pid 41)", 55),
        ("Worker-1", "other (pid 7)", 55)]
    assert profile.total == pytest.approx(0.14)
    assert rows(profile)["jobs:run"] == (10, 0.02, 0.04)
    assert profile.share(profile.functions["app:handle"].cumulative) == pytest.approx(0.1 / 0.14)


def test_paths_spell_out_every_call_path():
    tree = request_tree()
    paths = list(build_profile(tree).paths())
    assert len(paths) == len(tree.parent)
    deepest = paths[6]
    assert deepest.names() == ["app:handle", "tpl:render", "tpl:render_node",
                               "tpl:render_node", "tpl:escape"]
    assert (deepest.calls, deepest.self_time, deepest.cumulative) == (40, 0.004, 0.004)


def test_a_deep_recursion_is_walked_without_recursing():
    profile = build_profile(recursion(60_000))
    row = profile.functions["deep:rec"]
    assert (row.calls, row.cumulative, row.self_time) == (60_000, 0.06, pytest.approx(0.06))
    assert len(list(build_profile(recursion(3)).paths())[-1].names()) == 3


@pytest.mark.parametrize("change, message", [
    (dict(parent=[-1, 1]), "must be in pre-order"),
    (dict(parent=[-1, -2]), "must be in pre-order"),
    # node 3's parent (1) is not on the path to node 2: 1's subtree was left
    (dict(names=["a", "b"], parent=[-1, 0, 0, 1], func=[0, 1, 1, 1], calls=[1] * 4,
          total=[4.0, 1.0, 1.0, 1.0]), "must be in pre-order"),
    (dict(parent=[-1, 0], func=[0, 5]), "outside names"),
    (dict(calls=[1]), "calls has 1 entries for 2 path nodes"),
    (dict(unit="min"), "unknown unit"),
    (dict(self_time=[1.0]), "self_time has 1 entries"),
])
def test_calltree_refuses_inconsistent_lists(change, message):
    fields = dict(thread="t", names=["a", "b"], parent=[-1, 0], func=[0, 1], calls=[1, 1],
                  total=[2.0, 1.0])
    fields.update(change)
    with pytest.raises(ValueError, match=message):
        CallTree(**fields)


def test_calltree_defaults_self_time_and_span():
    tree = CallTree("t", ["a", "b"], [-1, 0, -1], [0, 1, 1], [1, 2, 1], [2.0, 3.0, 1.5])
    # a child longer than its parent (clock noise) leaves the parent 0 self time
    assert tree.self_time == [0.0, 3.0, 1.5]
    assert tree.span == 3.5


def _ping(n):
    return _pong(n - 1) if n > 0 else 0


def _pong(n):
    return _ping(n - 1) + sum(_leaf(i) for i in range(2)) if n > 0 else 0


def _leaf(i):
    return i


@pytest.mark.parametrize("from_files", [False, True], ids=["live", "files"])
def test_the_native_sums_are_the_ones_the_paths_give(tmp_path, from_files):
    # The recorder sums per function as it makes the paths; the same sums
    # made from the paths alone must agree to the last bit.
    import threading

    from varbo import Tracer
    from varbo.reports.sources import read_tree_files, tree_files_in

    tracer = Tracer(mode=1)
    tracer.start()
    worker = threading.Thread(target=lambda: [_ping(9) for _ in range(20)])
    worker.start()
    for k in range(30):
        _ping(k % 12)
    worker.join()
    tracer.stop()
    if from_files:
        tracer.save(tmp_path)
        files, _ = read_tree_files(tree_files_in([str(tmp_path)]), longest=0)
        trees = [f.calltree for f in files]
    else:
        trees = tracer.calltrees()
    assert len(trees) == 2 and all(t.sums is not None for t in trees)
    native = Profile(trees)
    for tree in trees:
        tree.sums = None
    plain = Profile(trees)

    def exact(profile):
        return [(r.name, r.calls, r.dropped_calls, r.self_time, r.cumulative)
                for r in profile.functions.values()]

    assert exact(native) == exact(plain)
    assert list(native.edges.items()) == list(plain.edges.items())
    assert native.functions[f"{__name__}:_ping"].cumulative > 0


def _deep_chain(depth, cpu):
    """One path `depth` calls deep: deep:rec above, the import machinery
    entered halfway down, a module's body below it; each call's CPU time
    half its wall time when `cpu`."""
    half = depth // 2
    func = [0] * half + [1] + [2] * (depth - half - 1)
    total = [float(depth - i) for i in range(depth)]
    return CallTree("MainThread", ["deep:rec", "importlib._bootstrap:_find_and_load", "m:<module>"],
                    list(range(-1, depth - 1)), func, [1] * depth, total,
                    cpu_total=[t / 2 for t in total] if cpu else None)


def _dropped_imports(cpu):
    """Imports at two levels, a recursive caller, and calls counted apart
    from the paths: of a function of the program, of the machinery, and of
    a function that has no path."""
    boot = "importlib._bootstrap:"
    tree = from_nested("MainThread", [
        ("m:<module>", 1, 20.0, [
            (boot + "_find_and_load", 2, 6.0, [("json:<module>", 1, 4.0, [("re:compile", 3, 1.5)])]),
            ("m:f", 2, 12.0, [("m:f", 1, 5.0, [(boot + "_find_and_load", 1, 1.0)]),
                              ("m:g", 4, 3.0)]),
        ]),
    ], dropped_calls={"m:g": 5, boot + "_find_and_load": 7, "m:h": 2})
    if cpu:
        tree.cpu_total = [t / 2 for t in tree.total]
    return tree


@pytest.mark.parametrize("cpu", [False, True], ids=["wall", "cpu"])
@pytest.mark.parametrize("make", [_dropped_imports, lambda cpu: _deep_chain(50_000, cpu)],
                         ids=["dropped", "deep"])
def test_the_folded_sums_are_the_folded_trees_profile(make, cpu):
    from varbo.reports.imports import fold_import_sums, fold_imports

    def exact(profile):
        return ([(r.name, r.calls, r.dropped_calls, r.self_time, r.cumulative, r.cpu_self,
                  r.cpu_cumulative) for r in profile.functions.values()],
                list(profile.edges.items()), profile.total, profile.cpu)

    tree = make(cpu)
    summed = fold_import_sums(tree)
    assert summed.parent == [] and summed.sums is not None
    assert exact(build_profile(summed)) == exact(build_profile(fold_imports(tree)))


@pytest.mark.parametrize("cpu", [False, True], ids=["wall", "cpu"])
def test_a_deep_path_folds_its_imports_and_sums_without_recursing(cpu):
    from varbo.reports.imports import IMPORTS, fold_imports

    depth = 200_000
    folded = fold_imports(_deep_chain(depth, cpu))
    half = depth // 2
    assert folded.names == ["deep:rec", IMPORTS]
    assert folded.func[half:] == [1] and folded.calls[half:] == [1]
    assert folded.total[half:] == folded.self_time[half:] == [float(depth - half)]
    assert folded.cpu_total == ([t / 2 for t in folded.total] if cpu else None)
    profile = build_profile(folded)
    assert rows(profile) == {"deep:rec": (half, float(half), float(depth)),
                             IMPORTS: (1, float(depth - half), float(depth - half))}
    assert profile.edges == {("deep:rec", "deep:rec"): [half - 1, depth - 1.0],
                             ("deep:rec", IMPORTS): [1, float(depth - half)]}
    if cpu:
        row = profile.functions[IMPORTS]
        assert (row.cpu_self, row.cpu_cumulative) == ((depth - half) / 2, (depth - half) / 2)

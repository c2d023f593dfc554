"""The memory budget: past it the log spills to a file, memory stays
bounded, and nothing recorded is lost, even when the spill file cannot be
written."""
import subprocess
import sys
import textwrap

import pytest

import _varbo
from varbo import Tracer, iter_nodes, load_tree
from varbo.recording import DEFAULT_MAX_MEMORY, most_max_memory
from varbo_cli import varbo, write
from child_env import child_environ


def leaf(i):
    return i


def work(n):
    for i in range(n):
        leaf(i)


def test_a_recording_within_its_budget_gives_trees(tmp_path):
    with Tracer(mode=1, spill_dir=tmp_path) as tracer:
        work(1000)
    assert not tracer.spilled
    [tree] = tracer.trees
    assert tree.count == 1001 + 0 or tree.count >= 1001
    assert list(tmp_path.iterdir()) == []


# With CPU timing the chunks spill with their CPU values beside them.
@pytest.mark.parametrize("cpu", [False, True])
def test_past_its_budget_a_recording_spills_and_saves_whole(tmp_path, cpu):
    with Tracer(mode=1, max_memory=1 << 20, spill_dir=tmp_path, cpu=cpu) as tracer:
        work(300_000)
    assert tracer.spilled
    with pytest.raises(RuntimeError, match=r"max_memory=1048576.*Tracer\.save"):
        tracer.trees
    [path] = tracer.save(tmp_path / "out")
    tree = load_tree(path)
    names = [node.name for node, _ in iter_nodes(tree)]
    assert names.count(f"{__name__}:leaf") == 300_000
    assert tree.count == len(names)
    assert not [p for p in tmp_path.iterdir() if p.name != "out"]  # the spill file is unlinked


@pytest.mark.parametrize("option, value", [("max_memory", 0), ("max_memory", -5)])
def test_bad_budgets(option, value):
    with pytest.raises(ValueError, match="less than 1 MiB"):
        Tracer(**{option: value})


def test_the_command_line_spills_into_the_output_directory(tmp_path):
    write(tmp_path / "p.py", """\
        def leaf(i):
            return i
        for i in range(200_000):
            leaf(i)
    """)
    done = varbo(["trace", "--no-svg", "--mode", "1", "--max-memory", "1M", "-o", "o", "p.py"],
                 tmp_path)
    assert done.returncode == 0, done.stderr
    tree = load_tree(tmp_path / "o" / "trees" / "MainThread.vrec")
    assert tree.count == 200_001
    assert not list((tmp_path / "o").glob(".varbo-spill*"))


LEAST = "less than 1 MiB, the least budget"
MACHINE = f"more than this machine's {most_max_memory() / (1 << 30):.1f} GiB of memory"


@pytest.mark.parametrize("size, message", [
    ("12Q", "not a size: '12Q' (write it as 512M, 4G, 65536, ...)"),
    ("0", f"not a usable size: '0' ({LEAST})"),
    ("1", f"not a usable size: '1' ({LEAST})"),
    ("1023K", f"not a usable size: '1023K' ({LEAST})"),
    ("1.5X", "not a size: '1.5X' (write it as 512M, 4G, 65536, ...)"),
    ("-1M", f"not a usable size: '-1M' ({LEAST})"),
    ("1T", f"not a usable size: '1T' ({MACHINE})"),
    ("4194304T", f"not a usable size: '4194304T' ({MACHINE})"),
])
def test_bad_sizes_on_the_command_line(tmp_path, size, message):
    done = varbo(["trace", "--max-memory", size, "-o", "o"], tmp_path)
    assert done.returncode == 2
    assert f"argument --max-memory: {message}\n" in done.stderr
    assert not (tmp_path / "o").exists()


# The command line and the Tracer take the same budgets: from about a chunk
# of log to the machine's memory.
@pytest.mark.parametrize("size, message", [
    (0, f"max_memory of 0 bytes is {LEAST}"),
    (-5, f"max_memory of -5 bytes is {LEAST}"),
    ((1 << 20) - 1, f"max_memory of {(1 << 20) - 1} bytes is {LEAST}"),
    (1 << 40, f"max_memory of {1 << 40} bytes is {MACHINE}"),
    (1 << 62, f"max_memory of {1 << 62} bytes is {MACHINE}"),
])
def test_bad_budgets_of_a_tracer(size, message):
    with pytest.raises(ValueError) as refused:
        Tracer(max_memory=size)
    assert str(refused.value) == message


@pytest.mark.parametrize("size", [1 << 20, DEFAULT_MAX_MEMORY, most_max_memory()])
def test_budgets_in_the_range_are_taken(size):
    assert Tracer(max_memory=size).max_memory == size


FULL_DISK = """\
    import resource, signal, sys
    from varbo import Tracer, load_tree, iter_nodes

    def leaf(i):
        return i

    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    soft, hard = resource.getrlimit(resource.RLIMIT_FSIZE)
    # Files may not grow past 2 MB: the spill file fills up like a full disk.
    resource.setrlimit(resource.RLIMIT_FSIZE, (2 << 20, hard))
    tracer = Tracer(mode=1, max_memory=1 << 20, spill_dir=sys.argv[1])
    tracer.start()
    for i in range(400_000):
        leaf(i)
    tracer.stop()
    resource.setrlimit(resource.RLIMIT_FSIZE, (soft, hard))
    print("failure:", tracer.failure)
    [path] = tracer.save(sys.argv[2])
    nodes = [node for node, _ in iter_nodes(load_tree(path))]
    leaves = sum(node.name.endswith(":leaf") for node in nodes)
    print("leaves", leaves, "unfinished", sum(bool(node.extra) for node in nodes))
"""


def test_a_full_disk_stops_recording_and_keeps_what_was_recorded(tmp_path):
    script = tmp_path / "full.py"
    script.write_text(textwrap.dedent(FULL_DISK), encoding="utf-8")
    done = subprocess.run([sys.executable, str(script), str(tmp_path), str(tmp_path / "out")],
                          capture_output=True, text=True, env=child_environ(), timeout=600)
    assert done.returncode == 0, done.stderr
    assert "cannot write to the spill file" in done.stderr
    assert "recording stopped here, and everything recorded until now is kept" in done.stderr
    failure = done.stdout.splitlines()[0]
    assert "File too large" in failure
    leaves = int(done.stdout.split("leaves ")[1].split()[0])
    assert 80_000 < leaves < 400_000  # 2 MB spilled and 1 MB in memory, all readable


def _fan_out(width):
    """`width` functions each calling every one of them, two levels down from
    each: as many call paths as calls, and the count of calls made."""
    source = "\n".join(
        f"def f{k}(depth):\n    CALLS[0] += 1\n    if depth:\n"
        f"        for j in range({width}):\n            FUNCS[j](depth - 1)\n"
        for k in range(width)
    )
    scope: dict = {"CALLS": [0]}
    exec(compile(source, "fan_out", "exec"), scope)
    scope["FUNCS"] = [scope[f"f{k}"] for k in range(width)]

    def run():
        for f in scope["FUNCS"]:
            f(2)
        return scope["CALLS"][0]

    return run


# The calls past the limit are folded into "<deeper paths>" below their
# callers, a chain of them by depth: every call is still counted, the paths
# of their own stop at the limit, and no time is counted twice (a fold that
# took its own callees' times again would make its caller's self time
# negative, shown as 0, and the self times add up to more than the run).
@pytest.mark.parametrize("mode", [0, 1])
@pytest.mark.parametrize("max_paths", [40, 600])
def test_past_max_paths_calls_fold_into_deeper_paths(max_paths, mode):
    run = _fan_out(12)  # 1,884 paths
    with Tracer(mode=mode, zin_threshold=0.0 if mode else 1.0, max_paths=max_paths) as tracer:
        made = run()
    (tree,) = tracer.calltrees()
    names = [tree.names[f] for f in tree.func]
    own = [i for i, name in enumerate(names) if name != "<deeper paths>"]
    folded = [i for i, name in enumerate(names) if name == "<deeper paths>"]
    assert len(own) <= max_paths
    assert folded

    def caller(i):  # the nearest path of its own above a fold
        while names[i] == "<deeper paths>" and tree.parent[i] >= 0:
            i = tree.parent[i]
        return names[i]

    # The tracer's own calls after the run fold at the top level.
    ours = [i for i in folded if caller(i).startswith("fan_out:") or caller(i).endswith(".run")]
    assert ours
    assert sum(tree.calls[i] for i in own if names[i].startswith("fan_out:")) + sum(
        tree.calls[i] for i in ours
    ) == made
    top = sum(tree.total[i] for i in range(len(tree.parent)) if tree.parent[i] < 0)
    assert sum(tree.self_time) == pytest.approx(top, rel=1e-9)


def test_max_paths_on_the_command_line(tmp_path):
    program = write(tmp_path / "prog.py", """
        def f(depth):
            if depth:
                for g in FUNCS:
                    g(depth - 1)
        FUNCS = [eval(f"lambda depth: f(depth)") for _ in range(12)]
        f(3)
    """)
    out = tmp_path / "out"
    traced = varbo(["trace", "--no-svg", "-o", str(out), "--max-paths", "2", str(program)], tmp_path)
    assert traced.returncode == 0, traced.stderr
    assert (
        '1 thread met more than --max-paths 2 call paths: the calls on the paths past them '
        'are counted under "<deeper paths>" below their callers'
    ) in traced.stderr
    shown = varbo(["show", "--profile", str(out)], tmp_path)
    assert shown.returncode == 0, shown.stderr
    assert "<deeper paths>" in shown.stdout
    refused = varbo(["trace", "--no-svg", "-o", str(out), "--max-paths", "0", str(program)], tmp_path)
    assert refused.returncode == 2
    assert "--max-paths" in refused.stderr

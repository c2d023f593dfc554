"""CallTrees shared by the report and view tests."""
from varbo.reports.calltree import CallTree, from_nested


def request_tree(thread="MainThread", process="shop (pid 41)", unit="ms"):
    """A small web request: recursion (render_node), a repeated leaf
    (db:query under two callers), calls too short to keep (log:debug) and a
    timeline. Times in milliseconds; 100 ms in all."""
    return from_nested(thread, [
        ("app:handle", 1, 100.0, [
            ("db:query", 3, 30.0, [("db:fetch", 3, 12.0)]),
            ("tpl:render", 1, 60.0, [
                ("tpl:render_node", 2, 50.0, [
                    ("tpl:render_node", 6, 20.0, [("tpl:escape", 40, 4.0)]),
                    ("db:query", 1, 10.0),
                ]),
            ]),
            ("app:finish", 1, 2.5),
        ]),
    ], process=process, unit=unit, dropped_calls={"log:debug": 250, "tpl:escape": 10},
        start=5.0, timeline=[(1, "app:handle", 5.0, 105.0),
                             (2, "app:handle/db:query", 5.0, 35.0),
                             (3, "app:handle/db:query/db:fetch", 6.0, 18.0),
                             (2, "app:handle/tpl:render", 36.0, 96.0),
                             (3, "app:handle/tpl:render/tpl:render_node", 36.0, 86.0),
                             (2, "app:handle/app:finish", 100.0, 102.5)])


def worker_tree(thread="Worker-1", process="shop (pid 41)", seconds=0.02):
    return from_nested(thread, [("jobs:run", 5, seconds, [("jobs:step", 50, seconds / 2)])],
                       process=process, unit="s")


def recursion(depth, name="deep:rec", unit="us"):
    """One call of `name` recursing to `depth` levels, 1 unit of self time
    per level."""
    return CallTree("MainThread", [name], list(range(-1, depth - 1)), [0] * depth, [1] * depth,
                    [float(depth - i) for i in range(depth)], unit=unit)


def check_golden(name, text):
    """Compares `text` with tests/golden/NAME; VARBO_WRITE_GOLDEN=1 rewrites
    the file instead (then read the diff before committing it)."""
    import os
    import pathlib

    path = pathlib.Path(__file__).parent / "golden" / name
    if os.environ.get("VARBO_WRITE_GOLDEN") == "1":
        path.write_text(text, encoding="utf-8")
    assert text == path.read_text(encoding="utf-8")


def task_tree(task="Task-3", coroutine="client", thread="MainThread", process="shop (pid 41)"):
    """An asyncio task's track: its coroutine ran 1 ms and waited 9 ms."""
    tree = from_nested(f"{task} {coroutine}", [
        (f"app:{coroutine}", 1, 0.010, [("<await> asyncio.tasks:sleep", 1, 0.009)]),
    ], process=process, unit="s")
    tree.task = {"task": task, "coroutine": coroutine, "parent_task": "Task-1",
                 "task_thread": thread}
    return tree

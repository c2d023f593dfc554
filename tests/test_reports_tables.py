"""The terminal tables: top functions, and many threads in a few screens."""
import re

import pytest

from calltrees import check_golden, request_tree, task_tree, worker_tree
from varbo.reports.calltree import from_nested
from varbo.reports.profile import build_profile
from varbo.reports.tables import format_profile_tables, format_thread_summary, format_time


@pytest.mark.parametrize("seconds, text", [
    (0, "0 s"), (2.5, "2.50 s"), (123.4, "123 s"), (0.9996, "1.00 s"), (0.0123, "12.3 ms"),
    (0.000999, "999 µs"), (4.2e-6, "4.20 µs"), (8e-9, "8.00 ns"), (-0.5, "-500 ms"),
])
def test_times_are_shown_in_a_unit_that_suits_them(seconds, text):
    assert format_time(seconds) == text


def test_profile_tables_golden():
    profile = build_profile([request_tree(), worker_tree()])
    check_golden("profile_tables.txt", format_profile_tables(profile, top=5))


def test_thread_summary_golden():
    trees = [worker_tree("Worker-%d" % k, seconds=0.001 * k) for k in range(1, 6)]
    trees.insert(2, request_tree())
    check_golden("thread_summary.txt", format_thread_summary(trees, detail=2, top=3, rows=4))


@pytest.mark.parametrize("detail", [0, 3, 10])
def test_many_threads_do_not_flood_the_terminal(detail):
    trees = [from_nested(f"Thread-{k}", [("w:run", k, float(k))]) for k in range(1, 168)]
    trees.append(from_nested("MainThread", [("m:main", 1, 0.5)]))
    text = format_thread_summary(trees, detail=detail, rows=20)
    assert text.startswith("168 threads, 14,029 calls, ")
    assert "... and 148 more threads: " in text
    # detail for the main thread and the busiest others, busiest first
    assert re.findall(r"^== (\S+)", text, re.M) == ["MainThread"] + [
        f"Thread-{k}" for k in range(167, 167 - detail, -1)]
    assert len(text.splitlines()) < 30 + 16 * (detail + 1)


def test_tables_of_an_empty_profile():
    text = format_profile_tables(build_profile([]), top=5)
    assert text.count("no calls recorded") == 2


def test_threads_rank_by_the_cpu_time_they_used_not_by_how_long_they_lived():
    sleeper = from_nested("sleeper", [("t:sleep", 1, 5.0)])
    sleeper.cpu = 0.0002
    worker = from_nested("worker", [("w:fib", 20_000, 0.9)])
    worker.cpu = 0.85
    main = from_nested("MainThread", [("m:main", 3, 5.1)])
    main.cpu = 0.01
    text = format_thread_summary([sleeper, main, worker], detail=1, rows=20)
    lines = text.splitlines()
    assert lines[0] == "3 threads, 20,004 calls, longest span 5.10 s, CPU 860 ms (busiest first)"
    assert [line.split()[-1] for line in lines[2:5]] == ["worker", "MainThread", "sleeper"]
    assert lines[1].split() == ["calls", "span", "cpu", "thread"]
    # The main thread and the busiest other are detailed, not the long sleeper.
    assert re.findall(r"^== (\S+)", text, re.M) == ["MainThread", "worker"]
    assert "summed over 3 threads" in format_profile_tables(build_profile([sleeper, worker, main]))


def test_tasks_are_grouped_by_coroutine_apart_from_the_threads():
    clients = [task_tree(f"Task-{i}") for i in range(3)]
    trees = [request_tree(), *clients, task_tree("Task-9", "server")]
    text = format_thread_summary(trees)
    head, threads = text.split("\n")[0], text[: text.index("tasks by coroutine")]
    assert head.startswith("1 thread, ")
    assert "Task-" not in threads
    table = text[text.index("4 tasks by coroutine") :].splitlines()
    assert table[1].split() == ["tasks", "calls", "running", "awaiting", "longest", "coroutine"]
    # 1 ms run and 9 ms waited by each task
    assert table[2].split() == ["3", "6", "3.00", "ms", "27.0", "ms", "10.0", "ms", "client"]
    assert table[3].split() == ["1", "2", "1.00", "ms", "9.00", "ms", "10.0", "ms", "server"]
    # The thread's tables hold the tasks it ran, and leave their waits out.
    section = text[text.index("== MainThread") :]
    assert "(and their 4 tasks)" in section
    assert "app:client" in section and "<await>" not in section.replace("<await> calls", "")
    assert "the coroutines' 4 waits, 36.0 ms in all" in section


@pytest.mark.parametrize("order", [["app", "child", "busy"], ["busy", "child", "app"]])
def test_the_first_process_s_main_thread_comes_first_however_busy_the_others(order):
    # "busy" makes the most calls; the process given first leads the tables,
    # the other main threads follow busiest first.
    calls = {"app": 1, "child": 2, "busy": 40}
    trees = [worker_tree("MainThread", f"{name} (pid {k})") for k, name in enumerate(order)]
    for tree, name in zip(trees, order):
        tree.calls[:] = [calls[name]] * len(tree.calls)
    text = format_thread_summary(trees, detail=0, top=1)
    headings = [line for line in text.splitlines() if line.startswith("== ")]
    others = sorted((name for name in order[1:]), key=lambda name: -calls[name])
    assert headings == [f"== MainThread [{name} (pid {order.index(name)})]"
                        for name in [order[0], *others]]


@pytest.mark.parametrize("processes, labelled", [
    (["shop (pid 41)", "shop (pid 41)"], False),
    (["shop (pid 41)", "shop (pid 42)"], True),
])
def test_a_lone_process_goes_unlabelled(processes, labelled):
    from varbo.reports.tables import unlabel_lone_process

    trees = [worker_tree(f"W{k}", process) for k, process in enumerate(processes)]
    unlabel_lone_process(trees)
    assert [tree.process for tree in trees] == (processes if labelled else ["", ""])
    assert ("[shop (pid" in format_thread_summary(trees)) == labelled

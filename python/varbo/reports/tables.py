"""Text tables of a profile for the terminal.

Times are shown in the unit that suits each figure (s, ms, µs or ns, three
significant digits), whatever unit the trace was recorded in, so that a
column mixing 2 s and 40 µs stays readable."""

from __future__ import annotations

from ..recording.threads import tracks_held

TYPE_CHECKING = False
if TYPE_CHECKING:
    from collections.abc import Iterable, Sequence

    from .calltree import CallTree
    from .profile import FunctionRow, Profile, ThreadRow

__all__ = [
    "count_trees",
    "format_time",
    "format_profile_tables",
    "format_task_table",
    "format_thread_summary",
    "plural",
    "table",
    "unlabel_lone_process",
]

MAIN_THREAD = "MainThread"


def format_time(seconds: float) -> str:
    """`seconds` in s, ms, µs or ns with three significant digits."""
    size = abs(seconds)
    if size == 0:
        return "0 s"
    for unit, scale in (("s", 1.0), ("ms", 1e-3), ("µs", 1e-6)):
        if size >= scale * 0.9995:
            return f"{_three(seconds / scale)} {unit}"
    return f"{_three(seconds * 1e9)} ns"


def _three(value: float) -> str:
    size = abs(value)
    return f"{value:.0f}" if size >= 99.95 else f"{value:.1f}" if size >= 9.995 else f"{value:.2f}"


def _percent(fraction: float) -> str:
    return f"{fraction * 100:.1f}%"


def table(header: Sequence[str], rows: Sequence[Sequence[str]]) -> list[str]:
    """Right-aligned columns except the last, which is left as it is."""
    widths = [max(len(r[c]) for r in [header, *rows]) for c in range(len(header) - 1)]
    return [
        "  " + "  ".join(cell.rjust(w) for cell, w in zip(row, widths)) + "  " + row[-1]
        for row in [header, *rows]
    ]


def _functiontable(profile: Profile, title: str, rows: list[FunctionRow]) -> list[str]:
    lines = [title]
    if not rows:
        return lines + ["  no calls recorded"]
    header: tuple[str, ...] = ("calls", "self", "self %", "cumulative", "cum %")
    body: list[tuple[str, ...]] = [
        (
            f"{r.calls:,}",
            format_time(r.self_time),
            _percent(profile.share(r.self_time)),
            format_time(r.cumulative),
            _percent(profile.share(r.cumulative)),
        )
        for r in rows
    ]
    if profile.cpu:  # beside the wall times, when the recording timed them
        header += ("cpu self", "cpu cum")
        body = [
            (*cells, format_time(r.cpu_self), format_time(r.cpu_cumulative))
            for cells, r in zip(body, rows)
        ]
    return lines + table((*header, "function"), [(*c, r.name) for c, r in zip(body, rows)])


def plural(n: int, word: str) -> str:
    """``1 call``, ``2 calls``, ``3 processes``."""
    return f"{n:,} {word}{'' if n == 1 else 'es' if word.endswith('s') else 's'}"


def format_profile_tables(profile: Profile, top: int = 10) -> str:
    """Two tables as one text: the `top` functions by self time, then by
    cumulative time. Shares are of the profile's total (the summed span of
    its threads)."""
    head = (
        f"{plural(len(profile.functions), 'function')}, {plural(profile.calls, 'call')}, "
        f"{format_time(profile.total)} "
        # Threads run side by side: their spans add up to no span of the run.
        f"{'in' if len(profile.threads) < 2 else 'summed over'} "
        f"{plural(len(profile.threads), 'thread')}"
    )
    if profile.tasks:  # they ran within the threads' time
        held = sum(tracks_held(t.tree.task) for t in profile.tasks)  # folds hold many
        head += f" (and their {plural(held, 'task')})"
    from .profile import AWAIT

    lines = [head, ""]
    # Waiting is not work: the waits have a line of their own.
    lines += _functiontable(
        profile, f"Top {top} by self time", profile.top(top, "self_time", waits=False)
    )
    waits, waited = profile.waited()
    if waits:
        lines.append(
            f"  (not in these tables: the coroutines' {plural(waits, 'wait')},"
            f" {format_time(waited)} in all, {AWAIT} calls in the trees)"
        )
    lines.append("")
    lines += _functiontable(
        profile, f"Top {top} by cumulative time", profile.top(top, "cumulative", waits=False)
    )
    if profile.cpu:
        lines.append("")
        lines += _functiontable(
            profile, f"Top {top} by CPU self time", profile.top(top, "cpu_self", waits=False)
        )
    return "\n".join(lines) + "\n"


def _label(row: ThreadRow) -> str:
    return f"{row.thread} [{row.process}]" if row.process else row.thread


def _busiest(r: ThreadRow) -> tuple[float, int, float, str]:
    # By the CPU time a thread used, then its calls: a thread that only
    # waited, however long it lived, is not busy.
    return (-(r.cpu or 0.0), -r.calls, -r.span, r.thread)


def _thread_cells(r: ThreadRow) -> tuple[str, ...]:
    cpu = format_time(r.cpu) if r.cpu is not None else "-"
    return (f"{r.calls:,}", format_time(r.span), cpu, _label(r))


def _thread_cells_without_cpu(r: ThreadRow) -> tuple[str, ...]:
    return (f"{r.calls:,}", format_time(r.span), _label(r))


def unlabel_lone_process(trees: Iterable[CallTree]) -> None:
    """Clears the process of trees that all have one: the threads of a
    single process need no process label in the report, the page or the
    exports."""
    every = list(trees)
    if len({t.process for t in every}) == 1:
        for tree in every:
            tree.process = ""


def count_trees(trees: Iterable[CallTree]) -> str:
    """``3 threads`` or ``1 thread, 200 tasks``: a recording's trees counted
    by what they record."""
    every = list(trees)
    tasks = sum(tracks_held(t.task) for t in every if t.task is not None)
    text = plural(sum(1 for t in every if t.task is None), "thread")
    return f"{text}, {plural(tasks, 'task')}" if tasks else text


def format_task_table(tasks: Sequence[ThreadRow], rows: int = 20) -> list[str]:
    """The tracks (asyncio tasks, coroutines driven by hand) grouped by their
    outermost coroutine: how many, their calls, the time they ran and
    waited (summed over the group: tasks wait side by side) and the longest
    one's span; the groups that ran longest first, at most `rows`."""
    from .profile import task_groups

    groups = task_groups(tasks)
    labelled = len({g.process for g in groups}) > 1  # else the process goes without saying
    held = sum(g.tasks for g in groups)
    lines = [f"{plural(held, 'task')} by coroutine (longest running first)"]
    body = [
        (
            f"{g.tasks:,}",
            f"{g.calls:,}",
            format_time(g.running),
            format_time(g.awaiting),
            format_time(g.longest),
            f"{g.coroutine} [{g.process}]" if labelled and g.process else g.coroutine,
        )
        for g in groups[:rows]
    ]
    lines += table(("tasks", "calls", "running", "awaiting", "longest", "coroutine"), body)
    if len(groups) > rows:
        rest = groups[rows:]
        lines.append(f"  ... and {len(rest)} more coroutines: {sum(g.tasks for g in rest):,} tasks")
    return lines


def format_thread_summary(
    trees: Iterable[CallTree], detail: int = 3, top: int = 10, rows: int = 20
) -> str:
    """Many threads in a few screens: one table of the threads (calls, span,
    CPU time when known, name), busiest (most CPU time, then most calls)
    first, at most `rows` of them and a line for the rest; then the profile
    tables (`top` rows; none for 0) of each main thread and of the `detail`
    busiest other threads. The main thread of the first tree's process (the
    program's own, given first) comes first, the other processes' after it."""
    from .profile import ThreadRow, build_profile

    every = [ThreadRow(t) for t in trees]
    threads = sorted((r for r in every if r.tree.task is None), key=_busiest)
    tasks = [r for r in every if r.tree.task is not None]
    cpu_known = any(r.cpu is not None for r in threads)
    head = f"{plural(len(threads), 'thread')}, {plural(sum(r.calls for r in threads), 'call')}"
    if len(threads) > 1:  # spans of threads that ran side by side do not add up
        head += f", longest span {format_time(max(r.span for r in threads))}"
    elif threads:
        head += f", {format_time(threads[0].span)}"
    if cpu_known:
        head += f", CPU {format_time(sum(r.cpu or 0.0 for r in threads))}"
    lines = [head + (" (busiest first)" if cpu_known else " (most calls first)")]
    shown = threads[:rows]
    header: tuple[str, ...] = ("calls", "span", "cpu", "thread")
    cells = _thread_cells
    if not cpu_known:
        header, cells = ("calls", "span", "thread"), _thread_cells_without_cpu
    lines += table(header, [cells(r) for r in shown])
    rest = threads[len(shown) :]
    if rest:
        lines.append(
            f"  ... and {len(rest)} more threads: {sum(r.calls for r in rest):,}"
            f" calls, longest span {format_time(max(r.span for r in rest))}"
        )
    if tasks:
        lines += [""] + format_task_table(tasks, rows)
    if top <= 0:
        return "\n".join(lines) + "\n"
    # Busiest first, but the program's own before the processes it started.
    first = every[0].process if every else ""
    main = sorted((r for r in threads if r.thread == MAIN_THREAD), key=lambda r: r.process != first)
    busiest = [r for r in threads if r.thread != MAIN_THREAD][: max(detail, 0)]
    for r in main + busiest:
        # A thread's tables hold the tasks it ran: their calls are its work.
        own = [
            t.tree
            for t in tasks
            if t.process == r.process and (t.tree.task or {}).get("task_thread") == r.thread
        ]
        lines += ["", f"== {_label(r)}"]
        lines.append(format_profile_tables(build_profile([r.tree, *own]), top).rstrip("\n"))
    return "\n".join(lines) + "\n"

"""Text tables of a profile for the terminal.

Times are shown in the unit that suits each figure (s, ms, µs or ns, three
significant digits), whatever unit the trace was recorded in, so that a
column mixing 2 s and 40 µs stays readable."""

from __future__ import annotations

TYPE_CHECKING = False
if TYPE_CHECKING:
    from collections.abc import Iterable, Sequence

    from .calltree import CallTree
    from .profile import FunctionRow, Profile, ThreadRow

__all__ = ["format_time", "format_profile_tables", "format_thread_summary", "plural"]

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


def _table(header: Sequence[str], rows: Sequence[Sequence[str]]) -> list[str]:
    """Right-aligned columns except the last, which is left as it is."""
    widths = [max(len(r[c]) for r in [header, *rows]) for c in range(len(header) - 1)]
    return [
        "  " + "  ".join(cell.rjust(w) for cell, w in zip(row, widths)) + "  " + row[-1]
        for row in [header, *rows]
    ]


def _function_table(profile: Profile, title: str, rows: list[FunctionRow]) -> list[str]:
    lines = [title]
    if not rows:
        return lines + ["  no calls recorded"]
    body = [
        (
            f"{r.calls:,}",
            format_time(r.self_time),
            _percent(profile.share(r.self_time)),
            format_time(r.cumulative),
            _percent(profile.share(r.cumulative)),
            r.name,
        )
        for r in rows
    ]
    return lines + _table(("calls", "self", "self %", "cumulative", "cum %", "function"), body)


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
    lines = [head, ""]
    lines += _function_table(profile, f"Top {top} by self time", profile.top(top, "self_time"))
    lines.append("")
    lines += _function_table(
        profile, f"Top {top} by cumulative time", profile.top(top, "cumulative")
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


def format_thread_summary(
    trees: Iterable[CallTree], detail: int = 3, top: int = 10, rows: int = 20
) -> str:
    """Many threads in a few screens: one table of the threads (calls, span,
    CPU time when known, name), busiest (most CPU time, then most calls)
    first, at most `rows` of them and a line for the rest; then the profile
    tables (`top` rows) of each main thread and of the `detail` busiest
    other threads."""
    from .profile import ThreadRow, build_profile

    threads = sorted((ThreadRow(t) for t in trees), key=_busiest)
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
    lines += _table(header, [cells(r) for r in shown])
    rest = threads[len(shown) :]
    if rest:
        lines.append(
            f"  ... and {len(rest)} more threads: {sum(r.calls for r in rest):,}"
            f" calls, longest span {format_time(max(r.span for r in rest))}"
        )
    main = [r for r in threads if r.thread == MAIN_THREAD]
    busiest = [r for r in threads if r.thread != MAIN_THREAD][: max(detail, 0)]
    for r in main + busiest:
        lines += ["", f"== {_label(r)}"]
        lines.append(format_profile_tables(build_profile(r.tree), top).rstrip("\n"))
    return "\n".join(lines) + "\n"

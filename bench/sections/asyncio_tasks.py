"""Tracing an asyncio echo server and its 200 clients (bench/asyncio_echo.py):
whole commands against the untraced run and cProfile, what the recording
says of the slowest coroutine and of the tasks, and the files' size."""
import os
import pathlib

from commands import PYTHON, compare_commands, line, report_tracers, temporary, tracers
from common import ratio

HERE = pathlib.Path(__file__).resolve().parent.parent
TARGET = [str(HERE / "asyncio_echo.py"), "200", "20"]


def folder_bytes(folder):
    return sum(p.stat().st_size for p in pathlib.Path(folder).rglob("*") if p.is_file())


def recorded(folder):
    """(client tracks, the slow pipeline's cumulative and awaiting seconds,
    tasks, tracks: the tasks kept whole and the folds of the others)."""
    from varbo.recording.threads import tracks_held
    from varbo.reports.profile import awaiting
    from varbo.reports.summaries import read_summary

    trees = list(read_summary(os.path.join(folder, "summary.vpaths")).values())
    tracks = [t for t in trees if t.task is not None]
    clients = sum(1 for t in tracks if t.task["coroutine"] == "client" and tracks_held(t.task) == 1)
    (slow,) = [t for t in tracks if t.task["coroutine"] == "slow_pipeline"]
    tasks = sum(tracks_held(t.task) for t in tracks)
    return clients, slow.span * slow.seconds, awaiting(slow), tasks, len(tracks)


def run():
    print("  whole commands, 200 clients x 20 round trips on 127.0.0.1, best of 5:")
    with temporary() as tmp:
        best = compare_commands(tracers(TARGET, tmp), rounds=5)
        report_tracers(best)
        ratio("varbo trace --no-svg / untraced", best["varbo trace --no-svg"], best["untraced"],
              "<= 1.15")
        folder = os.path.join(tmp, "nosvg")
        clients, cumulative, waited, tasks, tracks = recorded(folder)
        print(f"  {'client tasks with a track of their own':<58} {clients:9d}")
        print(f"  {'tracks written (tasks kept whole, and folds)':<58} {tracks:9d}")
        line("slow_pipeline: cumulative (sleeps 1 s across its awaits)", cumulative)
        line("slow_pipeline: in its <await> children", waited)
        size = folder_bytes(folder)
        print(f"  {'trace folder':<58} {size / 1e6:9.2f} MB"
              f" ({tasks} tasks, {size / 1e3 / max(tasks, 1):.1f} kB a task)")

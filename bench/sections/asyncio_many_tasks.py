"""Many short-lived asyncio tasks (bench/asyncio_many_tasks.py): 20,000
tasks gathered at once, whole commands against the untraced run and
cProfile, and what the end of the run takes after the program's own end;
then an echo server that answered 3,000 clients (6,000 tasks), stopped by
SIGINT: the seconds from the signal to the process's end."""
import os
import pathlib
import signal
import subprocess
import time

from commands import ENV, PYTHON, compare_commands, line, report_tracers, temporary, tracers
from common import ratio

HERE = pathlib.Path(__file__).resolve().parent.parent
PROGRAM = str(HERE / "asyncio_many_tasks.py")
TASKS = 20_000
CLIENTS = 3_000


def folder_size(folder):
    files = [p for p in pathlib.Path(folder).rglob("*") if p.is_file()]
    return len(files), sum(p.stat().st_size for p in files)


def after_end(args):
    """Seconds from the program's `ended` line to its process's end."""
    done = subprocess.run(args, env=ENV, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                          text=True, check=True)
    gone = time.monotonic()
    ended = [float(s.split()[1]) for s in done.stdout.splitlines() if s.startswith("ended ")]
    return gone - ended[-1]


def stop_after_sigint(args):
    """Seconds from SIGINT to the process's end, once it is serving."""
    proc = subprocess.Popen(args, env=ENV, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            text=True)
    assert proc.stdout.readline().strip() == "ready"
    time.sleep(0.2)
    sent = time.monotonic()
    proc.send_signal(signal.SIGINT)
    proc.communicate()
    return time.monotonic() - sent


def run():
    print(f"  whole commands, {TASKS:,} tasks gathered, best of 3:")
    with temporary() as tmp:
        best = compare_commands(tracers([PROGRAM, "gather", str(TASKS)], tmp), rounds=3)
        report_tracers(best)
        ratio("varbo trace --no-svg / untraced", best["varbo trace --no-svg"], best["untraced"],
              "<= 1.15")
        files, size = folder_size(os.path.join(tmp, "nosvg"))
        print(f"  {'trace folder':<58} {size / 1e6:9.2f} MB ({files} files)")
        out = os.path.join(tmp, "ends")
        trace = [PYTHON, "-m", "varbo", "trace", "--no-svg", "-o", out]
        ends = min(after_end([*trace, PROGRAM, "gather", str(TASKS)]) for _ in range(3))
        line(f"varbo trace --no-svg: the end of the run ({TASKS:,} tasks; target <= 0.5)", ends)
        serve = [PROGRAM, "serve", str(CLIENTS)]
        for name, args in (("untraced", [PYTHON, *serve]), ("varbo trace --no-svg", [*trace, *serve])):
            stop = min(stop_after_sigint(args) for _ in range(3))
            line(f"{name}: stopped after SIGINT ({2 * CLIENTS:,} tasks; target <= 1)", stop)

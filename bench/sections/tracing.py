"""Tracing cost: the bundled example workload untraced, under cProfile and under varbo's tracer."""
import contextlib
import cProfile
import io
import os
import subprocess
import sys
import tempfile
import time

from varbo import Tracer
from varbo.example import main as workload

from common import best_of, ratio

REPEAT = 10  # workload repetitions per run


def quiet():
    with contextlib.redirect_stdout(io.StringIO()):
        workload(REPEAT)


def untraced():
    quiet()


def under_cprofile():
    profiler = cProfile.Profile()
    profiler.enable()
    quiet()
    profiler.disable()
    return profiler


def under_varbo():
    tracer = Tracer()
    tracer.start()
    quiet()
    tracer.stop()
    return tracer


def command_time(args, repeat=5):
    """Best wall time of a whole command, interpreter start included."""
    best = float("inf")
    for _ in range(repeat):
        t0 = time.perf_counter()
        subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        best = min(best, time.perf_counter() - t0)
    return best


def line(label, seconds):
    print(f"  {label:<46} {seconds * 1e3:10.1f} ms")
    return seconds


def run():
    nodes = sum(t.count for t in under_varbo().trees)
    print(f"  in process, the workload {REPEAT} times ({nodes} calls recorded):")
    plain = line("untraced", best_of(untraced))
    prof = line("cProfile", best_of(under_cprofile))
    varbo = line("varbo Tracer (recording only)", best_of(under_varbo))
    ratio("cProfile / untraced", prof, plain)
    ratio("varbo / untraced", varbo, plain)
    ratio("varbo / cProfile", varbo, prof)

    python = sys.executable
    arg = str(REPEAT)
    with tempfile.TemporaryDirectory() as tmp:
        print(f"  whole commands, interpreter start and output files included:")
        plain = line("python -m varbo.example", command_time([python, "-m", "varbo.example", arg]))
        prof = line("python -m cProfile -o FILE -m varbo.example",
                    command_time([python, "-m", "cProfile", "-o", os.path.join(tmp, "prof"),
                                  "-m", "varbo.example", arg]))
        varbo = line("python -m varbo trace --no-svg -m varbo.example",
                     command_time([python, "-m", "varbo", "trace", "--no-svg", "-o", tmp,
                                   "-m", "varbo.example", arg]))
    ratio("cProfile / untraced", prof, plain)
    ratio("varbo trace / untraced", varbo, plain)
    ratio("varbo trace / cProfile", varbo, prof)

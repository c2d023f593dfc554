"""Tracing the bundled example: in process against cProfile, and whole commands."""
import contextlib
import cProfile
import io

from varbo import Tracer
from varbo.example import main as workload

from commands import compare_commands, report_tracers, temporary, tracers
from common import compare, ratio

REPEAT = 10  # workload repetitions per run


def quiet():
    with contextlib.redirect_stdout(io.StringIO()):
        workload(REPEAT)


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


def leaf(i):
    return i


def calls(n=1_000_000):
    for i in range(n):
        leaf(i)


def calls_under(tracer_class):
    def run():
        if tracer_class is None:
            calls()
            return None
        if tracer_class is Tracer:
            tracer = Tracer()
            tracer.start()
            calls()
            tracer.stop()
            return tracer
        profiler = cProfile.Profile()
        profiler.enable()
        calls()
        profiler.disable()
        return profiler
    return run


def run():
    print("  in process, a call-heavy loop (1,000,000 calls of a small function), best of 7:")
    best = compare({"untraced": calls_under(None), "cProfile.Profile": calls_under(cProfile),
                    "varbo Tracer": calls_under(Tracer)})
    for name, seconds in best.items():
        print(f"  {name:<58} {seconds:9.3f} s")
    ratio("varbo Tracer / cProfile", best["varbo Tracer"], best["cProfile.Profile"], "<= 0.8")
    calls_recorded = sum(t.count for t in under_varbo().trees)
    print(f"  in process, the workload {REPEAT} times ({calls_recorded:,} calls recorded), "
          "best of 7:")
    best = compare({"untraced": quiet, "cProfile.Profile": under_cprofile,
                    "varbo Tracer": under_varbo})
    for name, seconds in best.items():
        print(f"  {name:<58} {seconds:9.3f} s")
    ratio("cProfile / untraced", best["cProfile.Profile"], best["untraced"])
    ratio("varbo Tracer / untraced", best["varbo Tracer"], best["untraced"])
    ratio("varbo Tracer / cProfile", best["varbo Tracer"], best["cProfile.Profile"])
    with temporary() as tmp:
        print(f"  whole commands, the workload {REPEAT} times, files written, best of 5:")
        report_tracers(compare_commands(tracers(["-m", "varbo.example", str(REPEAT)], tmp), 5))

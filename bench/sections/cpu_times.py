"""What timing each call's CPU time (--cpu, Tracer(cpu=True)) costs: in
process on a call-heavy loop, and as whole commands on the bundled example
and on the asyncio echo server, against the same recording without it."""
import pathlib

from varbo import Tracer

from commands import PYTHON, compare_commands, line, temporary
from common import compare, ratio

HERE = pathlib.Path(__file__).resolve().parent.parent
REPEAT = 10  # the example's repetitions per run


def leaf(i):
    return i


def calls(n=1_000_000):
    for i in range(n):
        leaf(i)


def traced(cpu):
    def run():
        with Tracer(cpu=cpu) as tracer:
            calls()
        return tracer
    return run


def commands(target, tmp):
    out = str(pathlib.Path(tmp) / "out")
    trace = [PYTHON, "-m", "varbo", "trace", "--no-svg", "-o", out]
    return {
        "untraced": [PYTHON, *target],
        "varbo trace --no-svg": [*trace, *target],
        "varbo trace --no-svg --cpu": [*trace[:4], "--cpu", *trace[4:], *target],
    }


def run():
    print("  in process, 1,000,000 calls of a small function, best of 7:")
    best = compare({"untraced": calls, "varbo Tracer()": traced(False),
                    "varbo Tracer(cpu=True)": traced(True)})
    for name, seconds in best.items():
        line(name, seconds)
    extra = (best["varbo Tracer(cpu=True)"] - best["varbo Tracer()"]) / 1e6
    print(f"  {'cost of the CPU clock a call':<58} {extra * 1e9:9.0f} ns")
    ratio("Tracer(cpu=True) / Tracer()", best["varbo Tracer(cpu=True)"], best["varbo Tracer()"])
    for label, target in (
        (f"the example {REPEAT} times", ["-m", "varbo.example", str(REPEAT)]),
        ("the asyncio echo server, 200 clients", [str(HERE / "asyncio_echo.py"), "200", "20"]),
    ):
        print(f"  whole commands, {label}, files written, best of 5:")
        with temporary() as tmp:
            best = compare_commands(commands(target, tmp), rounds=5)
        for name, seconds in best.items():
            line(name, seconds)
        ratio("--cpu / without", best["varbo trace --no-svg --cpu"], best["varbo trace --no-svg"])
        ratio("--cpu / untraced", best["varbo trace --no-svg --cpu"], best["untraced"])

"""Per-call cost of the clocks against a no-op baseline returning an int."""
import time

import _varbo

from common import compare, floor_module, ratio, report

CALLS = 1_000_000


def loop(fn):
    def run():
        for _ in range(CALLS):
            fn()
    return run


def run():
    floor = floor_module()
    best = compare({
        "fixed_int": loop(floor.fixed_int),
        "raw": loop(floor.raw_noop),
        "time_ns": loop(time.time_ns),
        "time_s": loop(_varbo.time_s),
        "time_ms": loop(_varbo.time_ms),
        "time_us": loop(_varbo.time_us),
    })
    i = report("pybind11 floor: no-arg function returning an int", best["fixed_int"], CALLS)
    report("raw METH_FASTCALL no-op (for reference)", best["raw"], CALLS)
    report("time.time_ns, the interpreter's own clock (reference)", best["time_ns"], CALLS)
    for name in ("time_s", "time_ms", "time_us"):
        ratio(f"{name} / int floor", report(name, best[name], CALLS), i, "<= 0.5")

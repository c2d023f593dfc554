"""Per-call cost of the clocks and uuid against no-op baselines returning the same kind of value."""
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
        "fixed_str": loop(floor.fixed_str),
        "time_s": loop(_varbo.time_s),
        "time_ms": loop(_varbo.time_ms),
        "time_us": loop(_varbo.time_us),
        "uuid": loop(_varbo.uuid),
    })
    i = report("pybind11 floor: no-arg function returning an int", best["fixed_int"], CALLS)
    s = report("pybind11 floor: no-arg function returning a 20-char str", best["fixed_str"], CALLS)
    for name in ("time_s", "time_ms", "time_us"):
        ratio(f"{name} / int floor", report(name, best[name], CALLS), i, "<= 0.5")
    ratio("uuid / str floor", report("uuid (1,000,000 calls incl. refills)", best["uuid"], CALLS),
          s, "<= 0.5")

"""uuid(): 1,000,000 calls with refills vs a no-op str floor and uuid4().hex.

Also times the refill of the whole pool alone (the slowest single call)."""
import time
import uuid as std_uuid

import _varbo

from common import best_of, compare, floor_module, ratio, report

CALLS = 1_000_000
POOL = 102_400


def loop(fn, calls):
    def body():
        for _ in range(calls):
            fn()
    return body


def slowest_call(fn, calls):
    """Longest single call among `calls` consecutive ones: the refill."""
    clock = time.perf_counter
    worst = 0.0
    for _ in range(calls):
        t0 = clock()
        fn()
        worst = max(worst, clock() - t0)
    return worst


def run():
    fixed_str = floor_module().fixed_str
    best = compare({"floor": loop(fixed_str, CALLS), "uuid": loop(_varbo.uuid, CALLS)})
    f = report("pybind11 fixed_str floor, per call", best["floor"], CALLS)
    n = report("_varbo.uuid incl. refills, per call", best["uuid"], CALLS)
    s = report("uuid.uuid4().hex, per call",
               best_of(loop(lambda: std_uuid.uuid4().hex, CALLS // 10), repeat=3), CALLS // 10)
    refill = min(slowest_call(_varbo.uuid, POOL + 1) for _ in range(3))
    report("refill of the whole pool", refill, 1e6, unit="ms")
    ratio("_varbo / floor", n, f, "<= 0.5 on the fast path")
    ratio("uuid4().hex / _varbo", s, n, ">= 10")

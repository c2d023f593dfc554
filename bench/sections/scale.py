"""A hundred million calls under `varbo trace` within a memory budget: peak memory, time, and the record files read back by `show`."""
import os
import pathlib
import subprocess
import sys
import tempfile
import textwrap
import time

from commands import run_once

CALLS = 100_000_000
BUDGET = "256M"
BUDGET_BYTES = 256 << 20

PROGRAM = textwrap.dedent("""
    import sys, threading

    def leaf(i):
        return i

    def rec(n):
        return 0 if n == 0 else rec(n - 1) + 1

    def work(n):
        for i in range(n // 25):  # 25 calls a round: 8 leaves and 17 levels of rec
            leaf(i); leaf(i); leaf(i); leaf(i); leaf(i); leaf(i); leaf(i); leaf(i)
            rec(16)

    per_thread = int(sys.argv[1]) // 2
    other = threading.Thread(target=work, args=(per_thread,))
    other.start()
    work(per_thread)
    other.join()
""")


def run():
    with tempfile.TemporaryDirectory(prefix="varbo-scale-") as tmp:
        program = pathlib.Path(tmp, "calls.py")
        program.write_text(PROGRAM, encoding="utf-8")
        out = pathlib.Path(tmp, "out")
        seconds, peak = run_once([sys.executable, "-m", "varbo", "trace", "--no-svg", "--mode", "1",
                                  "--max-memory", BUDGET, "-o", str(out), str(program),
                                  str(CALLS)])
        trees = list((out / "trees").glob("*.vrec"))
        size = sum(p.stat().st_size for p in trees)
        t0 = time.perf_counter()
        shown = subprocess.run([sys.executable, "-m", "varbo", "show", "--text", "--top", "0", "--profile",
                                str(out / "trees")], capture_output=True, text=True, check=True)
        read = time.perf_counter() - t0
    summary = next(l for l in shown.stdout.splitlines() if " calls, " in l).strip()
    print(f"  {'varbo trace of ~100 M calls, 2 threads, --max-memory ' + BUDGET:<58} {seconds:9.1f} s")
    print(f"  {'peak resident memory of that run':<58} {peak / 2**20:9.0f} MiB"
          f"  (target <= budget + 150 MiB = {(BUDGET_BYTES >> 20) + 150} MiB)")
    print(f"  {'record files written':<58} {size / 1e9:9.2f} GB in {len(trees)} files"
          f" ({size / CALLS:.1f} bytes per call)")
    print(f"  {'show --profile of them':<58} {read:9.1f} s: {summary}")

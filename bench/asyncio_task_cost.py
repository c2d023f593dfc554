"""Instructions per short-lived asyncio task, untraced, under cProfile and
under `varbo trace --no-svg`: callgrind counts a run that makes FEW tasks
and one that makes MANY, and the difference is divided by the tasks added.

    python asyncio_task_cost.py                 # the table (needs valgrind)
    python asyncio_task_cost.py run N           # the program itself: N tasks,
                                                # made 100 at a time, each
                                                # awaiting once
"""
import asyncio
import os
import re
import subprocess
import sys
import tempfile

FEW, MANY = 2_000, 12_000


async def tiny(i):
    await asyncio.sleep(0)
    return i


async def batches(n):
    for start in range(0, n, 100):
        tasks = [asyncio.create_task(tiny(i)) for i in range(start, min(n, start + 100))]
        for t in tasks:
            await t


def instructions(args):
    """Instructions callgrind counts over a command (`varbo trace` execs the
    traced interpreter in the same process: the file holds the last image's)."""
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "cg.%p")
        subprocess.run(["valgrind", "--tool=callgrind", "--trace-children=yes",
                        f"--callgrind-out-file={out}", *args],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        total = 0
        for name in os.listdir(tmp):
            with open(os.path.join(tmp, name)) as f:
                for line in f:
                    m = re.match(r"summary: (\d+)", line)
                    if m:
                        total += int(m.group(1))
        return total


def main():
    me = os.path.abspath(__file__)
    py = sys.executable
    with tempfile.TemporaryDirectory() as tmp:
        runs = {
            "untraced": [py, me, "run"],
            "cProfile": [py, "-m", "cProfile", "-o", os.path.join(tmp, "prof"), me, "run"],
            "varbo trace --no-svg": [py, "-m", "varbo", "trace", "--no-svg", "-o",
                                     os.path.join(tmp, "out"), me, "run"],
        }
        print(f"  instructions per task ({MANY - FEW:,} tasks more in one run than in the other):")
        for name, args in runs.items():
            few, many = instructions([*args, str(FEW)]), instructions([*args, str(MANY)])
            print(f"  {name:<30} {(many - few) / (MANY - FEW):12,.0f}")


if __name__ == "__main__":
    if len(sys.argv) > 2 and sys.argv[1] == "run":
        asyncio.run(batches(int(sys.argv[2])))
    else:
        main()

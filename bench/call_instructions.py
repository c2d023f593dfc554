"""Instructions each recorded call costs, counted by callgrind: a small
function called N and 3N times, untraced, under cProfile and under varbo's
Tracer; the difference of the two runs over 2N calls, less the untraced
run's, is what recording adds to one call (the process's start and end
cancel out). Also a loop calling a built-in, which the profile hook hears
of even when built-ins are not recorded.

    python bench/call_instructions.py [N]     # N defaults to 100,000

Needs valgrind; without it, says so and stops (nothing else needs it).
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

PYTHON = sys.executable

# One child program for every mode: argv[1] the mode, argv[2] the calls,
# argv[3] the loop's kind.
CHILD = r"""
import sys
mode, n, kind = sys.argv[1], int(sys.argv[2]), sys.argv[3]

def leaf():
    pass

def python_calls(n):
    for _ in range(n):
        leaf()

def builtin_calls(n):
    x = ()
    for _ in range(n):
        len(x)

work = python_calls if kind == "python" else builtin_calls
if mode == "untraced":
    work(n)
elif mode == "cProfile":
    import cProfile
    p = cProfile.Profile()
    p.enable()
    work(n)
    p.disable()
elif mode == "varbo":
    from varbo import Tracer
    with Tracer() as t:
        work(n)
elif mode == "varbo-builtins":
    from varbo import Tracer
    with Tracer(builtins=True) as t:
        work(n)
"""

MODES = ("untraced", "cProfile", "varbo", "varbo-builtins")


def instructions(mode, calls, kind):
    """Instructions the whole process ran (callgrind's total)."""
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "callgrind.out")
        done = subprocess.run(
            ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}",
             PYTHON, "-c", CHILD, mode, str(calls), kind],
            capture_output=True, text=True)
        if done.returncode != 0:
            raise RuntimeError(done.stderr[-2000:])
        found = re.search(r"Collected : (\d+)", done.stderr)
        if not found:
            raise RuntimeError("no instruction count in callgrind's output:\n" + done.stderr[-2000:])
        return int(found.group(1))


def per_call(mode, n, kind):
    return (instructions(mode, 3 * n, kind) - instructions(mode, n, kind)) / (2 * n)


def main(argv):
    if not shutil.which("valgrind"):
        print("valgrind is not installed: no instruction counts")
        return
    n = int(argv[0]) if argv else 100_000
    print(f"Python {sys.version.split()[0]}; instructions per call over the untraced loop ({n:,} and {3 * n:,} calls)")
    for kind in ("python", "builtin"):
        base = per_call("untraced", n, kind)
        print(f"  {kind} calls: untraced {base:,.0f} a loop step")
        added = {}
        for mode in MODES[1:]:
            added[mode] = per_call(mode, n, kind) - base
            print(f"    {mode:<16} +{added[mode]:>7,.0f}")
        for mode in MODES[2:]:
            print(f"    {mode} / cProfile: {added[mode] / added['cProfile']:.2f}x")


if __name__ == "__main__":
    main(sys.argv[1:])

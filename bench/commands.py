"""Whole commands timed against each other: interpreter start, the work and
the files written, best of several runs taken round-robin."""
import os
import resource
import subprocess
import sys
import tempfile
import time

PYTHON = sys.executable
# As a user runs them: with bytecode caches written and read (some machines
# set PYTHONDONTWRITEBYTECODE, which makes every run compile its imports).
ENV = {k: v for k, v in os.environ.items() if k != "PYTHONDONTWRITEBYTECODE"}


def run_once(args, cwd=None):
    """(wall seconds, peak RSS of the child in bytes) of one run."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    t0 = time.perf_counter()
    done = subprocess.run(args, cwd=cwd, env=ENV, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE)
    seconds = time.perf_counter() - t0
    if done.returncode != 0:
        raise RuntimeError(f"{' '.join(args)} failed: {done.stderr.decode()[-2000:]}")
    peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    return seconds, max(peak, before) * 1024


_PEAK = """import resource, subprocess, sys
done = subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
print(done.returncode, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)"""


def peak_rss(args, cwd=None):
    """Peak RSS in bytes of one run of `args`, measured by a process of its
    own (the children's peak is a maximum over every child ever waited for)."""
    done = subprocess.run([PYTHON, "-c", _PEAK, *args], cwd=cwd, env=ENV, capture_output=True,
                          text=True, check=True)
    status, kib = map(int, done.stdout.split())
    if status != 0:
        raise RuntimeError(f"{' '.join(args)} failed with status {status}")
    return kib * 1024


def compare_commands(commands, rounds=3, cwd=None):
    """Best wall time of each named command over `rounds` round-robin runs."""
    best = {name: float("inf") for name in commands}
    for args in commands.values():  # a first run writes the bytecode caches
        run_once(args, cwd)
    for _ in range(rounds):
        for name, args in commands.items():
            best[name] = min(best[name], run_once(args, cwd)[0])
    return best


def line(label, seconds):
    print(f"  {label:<58} {seconds:9.3f} s")


def tracers(target, out_dir):
    """The contenders for a target given as interpreter arguments."""
    prof = os.path.join(out_dir, "cprofile.out")
    return {
        "untraced": [PYTHON, *target],
        "python -m cProfile -o FILE": [PYTHON, "-m", "cProfile", "-o", prof, *target],
        "varbo trace --no-svg": [PYTHON, "-m", "varbo", "trace", "--no-svg", "-o",
                                 os.path.join(out_dir, "nosvg"), *target],
        "varbo trace (all default outputs)": [PYTHON, "-m", "varbo", "trace", "-o",
                                              os.path.join(out_dir, "full"), *target],
    }


def report_tracers(best):
    for name, seconds in best.items():
        line(name, seconds)
    plain, prof = best["untraced"], best["python -m cProfile -o FILE"]
    nosvg, full = best["varbo trace --no-svg"], best["varbo trace (all default outputs)"]
    from common import ratio
    ratio("cProfile / untraced", prof, plain)
    ratio("varbo trace --no-svg / untraced", nosvg, plain)
    ratio("varbo trace --no-svg / cProfile", nosvg, prof, "<= 1.0")
    ratio("varbo trace (default outputs) / --no-svg", full, nosvg, "<= 1.3")


def temporary():
    return tempfile.TemporaryDirectory(prefix="varbo-bench-")

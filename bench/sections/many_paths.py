"""A million call paths under `varbo trace`: the end of the run, the whole run against cProfile, peak memory and bytes written per million paths.

Peak memory is given against cProfile's and, per path, over the untraced
run: what a recording keeps grows with the paths, never with the calls.

The program is bench/many_paths.py (1.1 million paths, one call each). The
end of the run is timed inside the traced process (from the program's end to
the files written), through a sitecustomize that wraps it; pass a second
program (as interpreter arguments after `--`) with PATHS_PROGRAM, e.g.
PATHS_PROGRAM="-m pylint --exit-zero toolz-1.2.0/toolz" (pylint exits non-zero
when it finds anything, and a failed run stops the section), to measure it too.
"""
import json
import os
import pathlib
import shlex
import subprocess
import tempfile

from commands import ENV, PYTHON, compare_commands, line, peak_rss, temporary
from common import ratio

HERE = pathlib.Path(__file__).resolve().parent.parent

_TIMED = """import sys, time
import varbo.running.results as results
_write = results.write_results
def write_results(*args, **kwargs):
    t0 = time.perf_counter()
    try:
        return _write(*args, **kwargs)
    finally:
        sys.stderr.write(f"END OF RUN {time.perf_counter() - t0:.6f}\\n")
results.write_results = write_results
"""


def end_of_run(target, out):
    """Seconds the traced process spends writing its files at its end."""
    with tempfile.TemporaryDirectory(prefix="varbo-bench-") as site:
        pathlib.Path(site, "sitecustomize.py").write_text(_TIMED, encoding="utf-8")
        env = {**ENV, "PYTHONPATH": site}
        done = subprocess.run([PYTHON, "-m", "varbo", "trace", "--no-svg", "-o", out, *target],
                              env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                              text=True)
    found = [x for x in done.stderr.splitlines() if x.startswith("END OF RUN ")]
    if not found:
        raise RuntimeError(done.stderr[-2000:])
    return float(found[-1].split()[-1])


def paths_in(summary):
    total = 0
    with open(summary, encoding="utf-8") as f:
        for text in f:
            if text.startswith("thread "):
                total += int(json.loads(text[7:])["paths"])
    return total


def measure(label, target):
    print(f"  {label}:")
    with temporary() as tmp:
        out = os.path.join(tmp, "out")
        ends = [end_of_run(target, out) for _ in range(3)]
        line("end of the run (best of 3)", min(ends))
        paths = paths_in(os.path.join(out, "summary.vpaths"))
        print(f"  {'call paths':<58} {paths:9,}")
        written = sorted((p.stat().st_size, p.relative_to(out).as_posix())
                         for p in pathlib.Path(out).rglob("*") if p.is_file())
        for size, name in written[::-1]:
            print(f"  {'  ' + name + ', MB per million paths':<58} {size / paths:9.2f}")
        whole = sum(size for size, _ in written)
        print(f"  {'the folder, MB per million paths':<58} {whole / paths:9.2f}  (target 20)")
        commands = {
            "untraced": [PYTHON, *target],
            "python -m cProfile -o /dev/null": [PYTHON, "-m", "cProfile", "-o", os.devnull,
                                               *target],
            "varbo trace --no-svg": [PYTHON, "-m", "varbo", "trace", "--no-svg", "-o", out,
                                     *target],
        }
        best = compare_commands(commands, rounds=3)
        for name, seconds in best.items():
            line(name, seconds)
        ratio("varbo trace --no-svg / cProfile", best["varbo trace --no-svg"],
              best["python -m cProfile -o /dev/null"], "<= 1.0")
        peaks = {name: peak_rss(args) for name, args in commands.items()}
        for name, peak in peaks.items():
            print(f"  {'peak RSS, ' + name:<58} {peak / 2**20:9.0f} MiB")
        over = (peaks["varbo trace --no-svg"] - peaks["python -m cProfile -o /dev/null"]) / 2**20
        print(f"  {'peak RSS over cProfile':<58} {over:9.0f} MiB  (target 100)")
        per_path = (peaks["varbo trace --no-svg"] - peaks["untraced"]) / paths
        print(f"  {'peak RSS over untraced, per path':<58} {per_path:9.0f} bytes")


def run():
    measure("bench/many_paths.py", [str(HERE / "many_paths.py")])
    other = os.environ.get("PATHS_PROGRAM")
    if other:
        measure(other, shlex.split(other))

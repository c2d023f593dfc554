"""Tracing a suite of over 200 million calls (networkx 3.4.2's algorithm tests).

The whole `varbo trace --no-svg` command against `python -m cProfile
-o`, peak memory against the untraced run, bytes on disk per call, and each
view `show` makes of the recording. About 15 minutes, so it runs only when
VARBO_BENCH_BIG=1 is set."""
import os
import pathlib
import subprocess
import sys
import tarfile

from commands import PYTHON, run_once, temporary

HERE = pathlib.Path(__file__).resolve().parent.parent
CACHE = HERE.parent / "build" / "bench-cache"
SDIST = "networkx-3.4.2"
TARGET = ["-m", "pytest", "-q", "-p", "no:cacheprovider", "networkx/algorithms"]


def suite():
    """The unpacked sdist of networkx 3.4.2 (it carries its tests), downloaded once."""
    folder = CACHE / SDIST
    if not folder.exists():
        CACHE.mkdir(parents=True, exist_ok=True)
        subprocess.run([sys.executable, "-m", "pip", "download", "-q", "--no-deps",
                        "--no-binary", ":all:", "networkx==3.4.2", "-d", str(CACHE)], check=True)
        with tarfile.open(CACHE / f"{SDIST}.tar.gz") as tar:
            tar.extractall(CACHE, filter="data")
    return folder


def run():
    if os.environ.get("VARBO_BENCH_BIG") != "1":
        print("  (skipped: set VARBO_BENCH_BIG=1 to run it, about 15 minutes)")
        return
    from common import ratio
    from sections.tracing_suite import recording_figures

    folder = suite()
    print(f"  Python {'.'.join(map(str, sys.version_info[:3]))}, one run each (cProfile's and"
          " varbo's alternating would take an hour):")
    with temporary() as tmp:
        tmp = pathlib.Path(tmp)
        untraced = run_once([PYTHON, *TARGET], cwd=folder)[0]
        profiled = run_once([PYTHON, "-m", "cProfile", "-o", str(tmp / "c.prof"), *TARGET],
                            cwd=folder)[0]
        traced = run_once([PYTHON, "-m", "varbo", "trace", "--no-svg", "-o", str(tmp / "nosvg"),
                           *TARGET], cwd=folder)[0]
        for label, seconds in (("untraced", untraced), ("python -m cProfile -o FILE", profiled),
                               ("varbo trace --no-svg", traced)):
            print(f"  {label:<58} {seconds:9.1f} s")
        ratio("varbo trace --no-svg / cProfile", traced, profiled, "<= 1.05")
        calls = subprocess.run([PYTHON, "-m", "varbo", "show", "--text", "--top", "0", "--profile",
                                str(tmp / "nosvg")], capture_output=True, text=True,
                               check=True).stdout
        heading = next(l for l in calls.splitlines() if " calls, " in l).strip()
        print("  " + heading)
        recording_figures(folder, tmp, heading, traced, target=TARGET, timelines=False)

"""Shared helpers for the benchmark sections: timing and the native baselines."""
import gc
import importlib
import pathlib
import subprocess
import sys
import sysconfig
import time

HERE = pathlib.Path(__file__).resolve().parent


def best_of(fn, repeat=5):
    """Smallest wall time of `repeat` runs of fn(), in seconds, with GC paused.
    Whatever fn returns is released after the clock stops, so tearing down a
    built structure is not part of the figure."""
    best = float("inf")
    for _ in range(repeat):
        gc.collect()
        gc.disable()
        try:
            t0 = time.perf_counter()
            result = fn()
            best = min(best, time.perf_counter() - t0)
            del result
        finally:
            gc.enable()
    return best


def compare(contenders, rounds=7):
    """Times several contenders round-robin, `rounds` times each, and returns the
    smallest time of each (seconds). Interleaving keeps a change in the machine's
    load from favouring whichever contender happened to run in a quiet moment."""
    best = {name: float("inf") for name in contenders}
    for _ in range(rounds):
        for name, fn in contenders.items():
            best[name] = min(best[name], best_of(fn, repeat=1))
    return best


def floor_module():
    """Builds (once) and imports the no-op pybind11 baseline module."""
    suffix = sysconfig.get_config_var("EXT_SUFFIX")
    target = HERE / ("_varbo_floor" + suffix)
    source = HERE / "floor.cpp"
    if not target.exists() or target.stat().st_mtime < source.stat().st_mtime:
        import pybind11

        cmd = ["c++", "-O3", "-DNDEBUG", "-std=c++17", "-shared", "-fPIC",
               "-fvisibility=hidden", "-I" + pybind11.get_include(),
               "-I" + sysconfig.get_paths()["include"], str(source), "-o", str(target)]
        subprocess.run(cmd, check=True)
    if str(HERE) not in sys.path:
        sys.path.insert(0, str(HERE))
    return importlib.import_module("_varbo_floor")


def report(label, seconds, per=1, unit="ns"):
    value = seconds / per * 1e9
    print(f"  {label:<46} {value:10.1f} {unit}")
    return value


def ratio(label, value, baseline, target=None):
    r = value / baseline
    note = "" if target is None else f"  (target {target})"
    print(f"  {label:<46} {r:10.3f}x{note}")
    return r

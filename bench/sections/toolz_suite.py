"""Whole-program cost: the toolz 1.2.0 test suite untraced, under cProfile and under varbo trace, with and without --include."""
import os
import pathlib
import subprocess
import sys
import tarfile
import tempfile
import time

from common import ratio

VERSION = "1.2.0"
ROUNDS = int(os.environ.get("VARBO_BENCH_ROUNDS", "3"))
CACHE = pathlib.Path(__file__).resolve().parents[2] / "build" / "bench"


def toolz_source():
    """The unpacked toolz sdist (it carries its tests), downloaded once."""
    folder = CACHE / f"toolz-{VERSION}"
    if (folder / "toolz" / "tests").is_dir():
        return folder
    CACHE.mkdir(parents=True, exist_ok=True)
    archive = CACHE / f"toolz-{VERSION}.tar.gz"
    if not archive.exists():
        subprocess.run([sys.executable, "-m", "pip", "download", "-q", "--no-deps", "--no-binary",
                        ":all:", f"toolz=={VERSION}", "-d", str(CACHE)], check=True)
    with tarfile.open(archive) as tar:
        tar.extractall(CACHE, filter="data")
    return folder


def commands(out):
    suite = ["-m", "pytest", "-q", "-p", "no:cacheprovider", "toolz/tests"]
    trace = [sys.executable, "-m", "varbo", "trace", "--no-svg", "-o", str(out / "varbo")]
    return {
        "untraced": [sys.executable, *suite],
        "python -m cProfile -o FILE": [sys.executable, "-m", "cProfile", "-o", str(out / "prof"),
                                       *suite],
        "varbo trace --no-svg": [*trace, *suite],
        "varbo trace --no-svg --include toolz.itertoolz": [*trace, "--include", "toolz.itertoolz",
                                                           *suite],
    }


def wall(args, cwd):
    t0 = time.perf_counter()
    subprocess.run(args, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - t0


def run():
    try:
        source = toolz_source()
    except (OSError, subprocess.CalledProcessError, tarfile.TarError) as e:
        print(f"  skipped: cannot get the toolz {VERSION} sdist ({e})")
        return
    version = ".".join(map(str, sys.version_info[:3]))
    print(f"  Python {version}, best of {ROUNDS} interleaved rounds, interpreter start included:")
    with tempfile.TemporaryDirectory() as tmp:
        cmds = commands(pathlib.Path(tmp))
        best = {label: float("inf") for label in cmds}
        for _ in range(ROUNDS):
            for label, args in cmds.items():
                best[label] = min(best[label], wall(args, source))
    for label, seconds in best.items():
        print(f"  {label:<50} {seconds * 1e3:10.1f} ms")
    ratio("varbo trace / cProfile", best["varbo trace --no-svg"],
          best["python -m cProfile -o FILE"], target="<= 1.0")
    ratio("varbo trace --include / untraced", best["varbo trace --no-svg --include toolz.itertoolz"],
          best["untraced"], target="<= 1.3 on 3.12+")

"""Tracing a real test suite (toolz 1.2.0, about 2.5 million calls): whole commands against cProfile, and the page it makes."""
import pathlib
import subprocess
import sys
import tarfile

from commands import (PYTHON, compare_commands, line, peak_rss, report_tracers, run_once,
                      temporary, tracers)

HERE = pathlib.Path(__file__).resolve().parent.parent
CACHE = HERE.parent / "build" / "bench-cache"
SDIST = "toolz-1.2.0"


def suite():
    """The unpacked sdist of toolz 1.2.0 (it carries its tests), downloaded once."""
    folder = CACHE / SDIST
    if not folder.exists():
        CACHE.mkdir(parents=True, exist_ok=True)
        subprocess.run([sys.executable, "-m", "pip", "download", "-q", "--no-deps",
                        "--no-binary", ":all:", "toolz==1.2.0", "-d", str(CACHE)], check=True)
        with tarfile.open(CACHE / f"{SDIST}.tar.gz") as tar:
            tar.extractall(CACHE, filter="data")
    return folder


TARGET = ["-m", "pytest", "-q", "-p", "no:cacheprovider", "toolz/tests"]


def page_figures(out):
    """The page's size and its load time in headless Chromium, if it is here."""
    page = pathlib.Path(out) / "full" / "index.html"
    line_ = f"  {'index.html size':<58} {page.stat().st_size / 1e6:9.2f} MB"
    print(line_)
    try:
        sys.path.insert(0, str(HERE.parent / "tests"))
        from cdp import Browser
        from sections.views import page_load
    except Exception as e:  # no Chromium on this machine
        print(f"  (no page load time: {e})")
        return
    with Browser() as browser:
        line("index.html load and first draw in headless Chromium", page_load(browser, page))


def run():
    folder = suite()
    version = ".".join(map(str, sys.version_info[:3]))
    print(f"  Python {version}, best of 3 interleaved rounds, interpreter start included:")
    with temporary() as tmp:
        contenders = tracers(TARGET, tmp)
        include = "varbo trace --no-svg --include toolz.itertoolz"
        contenders[include] = [PYTHON, "-m", "varbo", "trace", "--no-svg", "--include",
                               "toolz.itertoolz", "-o", str(pathlib.Path(tmp) / "include"), *TARGET]
        best = compare_commands(contenders, rounds=3, cwd=folder)
        report_tracers({k: v for k, v in best.items() if k != include})
        line(include, best[include])
        from common import ratio
        ratio("varbo trace --include / untraced", best[include], best["untraced"],
              "<= 1.3 on 3.12 and later")
        calls = subprocess.run([PYTHON, "-m", "varbo", "show", "--text", "--top", "0", "--profile",
                                str(pathlib.Path(tmp) / "nosvg")], capture_output=True,
                               text=True, check=True).stdout
        heading = next(l for l in calls.splitlines() if " calls, " in l).strip()
        print("  " + heading)
        recording_figures(folder, pathlib.Path(tmp), heading, best["varbo trace --no-svg"])
        page_figures(tmp)


def recording_figures(folder, tmp, heading, traced_seconds, target=TARGET, timelines=True):
    """What the recording costs beyond time: bytes on disk per call, peak
    memory over the untraced run's, and each view that `show` reads back, as
    a share of the traced run (the timeline exports, whose output grows
    with every call, only with `timelines`)."""
    from common import ratio
    calls = int(heading.split(" calls, ")[0].split(", ")[-1].replace(",", ""))
    recording = tmp / "nosvg"
    size = sum(f.stat().st_size for f in recording.rglob("*") if f.is_file())
    print(f"  {'bytes on disk per recorded call (--no-svg folder)':<58} {size / calls:9.1f}"
          "   (target <= 12)")
    untraced = peak_rss([PYTHON, *target], cwd=folder)
    traced = peak_rss([PYTHON, "-m", "varbo", "trace", "--no-svg", "-o", str(tmp / "rss"),
                       *target], cwd=folder)
    print(f"  {'peak RSS: untraced / varbo trace --no-svg':<58} {untraced / 2**20:7.0f} MB /"
          f" {traced / 2**20:.0f} MB   (+{(traced - untraced) / 2**20:.0f} MB; target <= +150)")
    aggregate = {"--profile", "--html", "--pprof", "--folded"}
    views = [("--profile", None), ("--html", "v.html"), ("--pprof", "v.pb.gz"),
             ("--folded", "v.folded"), ("--pstats", "v.prof"), ("--callgrind", "v.callgrind")]
    if timelines:
        views += [("--chrome", "v.json"), ("--speedscope", "v.speedscope.json"),
                  ("--vtree", "vtree")]
    for view, out in views:
        args = [PYTHON, "-m", "varbo", "show", str(recording), "--text", "--top", "0", view]
        args += [str(tmp / out)] if out else []
        seconds = min(run_once(args)[0] for _ in range(3))
        ratio(f"show {view} / varbo trace --no-svg", seconds, traced_seconds,
              "<= 0.02" if view in aggregate else None)
        if out:
            written = tmp / out
            size = (sum(f.stat().st_size for f in written.rglob("*") if f.is_file())
                    if written.is_dir() else written.stat().st_size)
            print(f"  {'  its size, and written per second':<46} {size / 1e6:10.2f} MB"
                  f"   {size / seconds / 1e6:8.0f} MB/s")

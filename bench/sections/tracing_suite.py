"""Tracing a real test suite (toolz 1.2.0, about 2.5 million calls): whole commands against cProfile, and the page it makes."""
import pathlib
import subprocess
import sys
import tarfile

from commands import PYTHON, compare_commands, line, report_tracers, temporary, tracers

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
        calls = subprocess.run([PYTHON, "-m", "varbo", "show", "--top", "0", "--profile",
                                str(pathlib.Path(tmp) / "nosvg")], capture_output=True,
                               text=True, check=True).stdout
        print("  " + next(l for l in calls.splitlines() if " calls, " in l).strip())
        page_figures(tmp)

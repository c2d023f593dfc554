"""Per-function call counts of `varbo trace` against cProfile's on a
third-party test suite, keyed as cProfile keys functions: (file, first
line, name).

    python bench/compare_counts.py more-itertools==11.2.1 tests
    python bench/compare_counts.py sqlglot==30.40.0 tests/test_transpile.py

It downloads the sdist once (into build/bench-cache; the suite is run from
it, with the package imported from there), runs ``python -m pytest -q
ARGS`` under ``python -m cProfile -o`` and under ``python -m varbo trace``,
writes the recording's ``show --pstats`` and compares the two pstats files:
how many of cProfile's Python functions have a row of their own with the
same count, and why the others differ. The suite's outcome does not matter
(failing tests run the same code under both)."""
import marshal
import pathlib
import subprocess
import sys
import tarfile
import tempfile
from collections import Counter

from commands import ENV, PYTHON

HERE = pathlib.Path(__file__).resolve().parent
CACHE = HERE.parent / "build" / "bench-cache"


def sdist(requirement):
    """The unpacked sdist of `requirement` ("name==version"), downloaded once."""
    name, _, version = requirement.partition("==")
    stem = f"{name.replace('-', '_')}-{version}"
    for folder in (CACHE / stem, CACHE / f"{name}-{version}"):
        if folder.exists():
            return folder
    CACHE.mkdir(parents=True, exist_ok=True)
    subprocess.run([PYTHON, "-m", "pip", "download", "-q", "--no-deps", "--no-binary", ":all:",
                    requirement, "-d", str(CACHE)], check=True)
    archive = next(p for p in CACHE.glob("*.tar.gz") if p.name.lower().replace("-", "_")
                   .startswith(stem.lower().replace("-", "_")))
    with tarfile.open(archive) as tar:
        tar.extractall(CACHE, filter="data")
    return next(f for f in (CACHE / stem, CACHE / f"{name}-{version}") if f.exists())


def _run(args, cwd):
    done = subprocess.run([PYTHON, *args], cwd=cwd, env=ENV, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, text=True)
    if done.returncode not in (0, 1):  # 1: some tests failed
        raise RuntimeError(f"{' '.join(args)} failed ({done.returncode}): {done.stderr[-2000:]}")


def _python_functions(path):
    with open(path, "rb") as f:
        return {k: v[1] for k, v in marshal.load(f).items() if k[0] != "~"}


def compare(folder, target, tmp):
    """(cProfile's counts, varbo's counts, varbo's names per key)."""
    # Plain asserts: pytest's rewriting of test modules runs in the first
    # run only (the next finds it cached) and would count as a difference.
    pytest = ["-m", "pytest", "-q", "-p", "no:cacheprovider", "--assert=plain", *target]
    _run(["-m", "cProfile", "-o", str(tmp / "c.prof"), *pytest], folder)
    _run(["-m", "varbo", "trace", "--no-svg", "-o", str(tmp / "out"), *pytest], folder)
    _run(["-m", "varbo", "show", "--top", "0", "--pstats", str(tmp / "v.prof"), str(tmp / "out")],
         folder)
    from varbo.file_names_and_units import SUMMARY
    from varbo.reports.summaries import read_locations

    names = {}
    for name, where in read_locations(str(tmp / "out" / SUMMARY)).items():
        names.setdefault(tuple(where), []).append(name)
    return _python_functions(tmp / "c.prof"), _python_functions(tmp / "v.prof"), names


def report(theirs, ours, names):
    both = theirs.keys() & ours.keys()
    equal = {k for k in both if theirs[k] == ours[k]}
    print(f"  cProfile's Python functions: {len(theirs):,}; varbo's: {len(ours):,};"
          f" in both: {len(both):,}")
    print(f"  same count: {len(equal):,} of {len(theirs):,}"
          f" ({len(equal) / max(len(theirs), 1):.2%})")
    # Before names carried first lines, the code objects of one plain name
    # shared its row: all of cProfile's functions under it but one had none.
    keys_of = {}
    for key, found in names.items():
        for name in found:
            keys_of.setdefault(name.partition("@")[0], set()).add(key)
    shared = [len(ks & theirs.keys()) for ks in keys_of.values()]
    merged = sum(n - 1 for n in shared if n > 1)
    told = sum(1 for found in names.values() for name in found if "@" in name)
    print(f"  names with a first line: {told:,}; cProfile's functions that would share"
          f" another's row without it: {merged:,}")
    why = Counter()
    examples = {}
    for k in sorted(theirs.keys() | ours.keys()):
        if k in equal:
            continue
        if k not in ours:
            reason = "only cProfile has it"
        elif k not in theirs:
            reason = "only varbo has it"
        elif len(names.get(k, ())) > 1:
            reason = "several code objects at one (file, line, name): cProfile keeps one's count"
        elif ours[k] > theirs[k]:
            reason = "varbo counts more"
        else:
            reason = "cProfile counts more"
        why[reason] += 1
        examples.setdefault(reason, []).append(
            f"{k[0]}:{k[1]}({k[2]}) cProfile {theirs.get(k, 0):,}, varbo {ours.get(k, 0):,}")
    for reason, n in why.most_common():
        print(f"  {n:6,}  {reason}")
        for example in examples[reason][:4]:
            print(f"            {example}")


def main(argv):
    if len(argv) < 2:
        sys.exit(__doc__)
    folder = sdist(argv[0])
    print(f"== {argv[0]}: pytest {' '.join(argv[1:])}, Python "
          f"{'.'.join(map(str, sys.version_info[:3]))}")
    with tempfile.TemporaryDirectory() as tmp:
        report(*compare(folder, argv[1:], pathlib.Path(tmp)))


if __name__ == "__main__":
    main(sys.argv[1:])

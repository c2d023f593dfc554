"""Peak memory of a recording of many distinct call paths: a generated
program of about 370,000 paths (few calls each), its peak RSS untraced,
under cProfile and under `varbo trace --no-svg`, and what tracing adds per
path. What a recording keeps for the whole run grows with the paths, never
with the calls; the end of the run (the summary and the page) adds its own
peak on top."""
import pathlib
import textwrap

from commands import PYTHON, peak_rss, temporary

FUNCTIONS, STRIDE, DEPTH = 40, 7, 5

PROGRAM = textwrap.dedent(f"""
    SOURCE = "\\n".join(
        f"def f{{k}}(d):\\n    if d:\\n"
        f"        for g in FUNCS[{{k}} % 5::{STRIDE}]:\\n            g(d - 1)\\n"
        for k in range({FUNCTIONS})
    )
    scope = {{}}
    exec(compile(SOURCE, "generated", "exec"), scope)
    FUNCS = scope["FUNCS"] = [scope[f"f{{k}}"] for k in range({FUNCTIONS})]
    for f in FUNCS:
        f({DEPTH})
""")


def paths():
    """The distinct call paths the program makes (each call of it is a path of its own)."""
    memo = {}

    def below(k, d):
        if (k, d) not in memo:
            callees = range(k % 5, FUNCTIONS, STRIDE) if d else ()
            memo[k, d] = 1 + sum(below(j, d - 1) for j in callees)
        return memo[k, d]

    return sum(below(k, DEPTH) for k in range(FUNCTIONS))


def run():
    n = paths()
    with temporary() as tmp:
        tmp = pathlib.Path(tmp)
        (tmp / "prog.py").write_text(PROGRAM)
        untraced = peak_rss([PYTHON, "prog.py"], cwd=tmp)
        profiled = peak_rss([PYTHON, "-m", "cProfile", "-o", "c.prof", "prog.py"], cwd=tmp)
        traced = peak_rss([PYTHON, "-m", "varbo", "trace", "--no-svg", "-o", "out", "prog.py"],
                          cwd=tmp)
    print(f"  {n:,} distinct call paths, peak RSS:")
    for label, peak in (("untraced", untraced), ("python -m cProfile -o FILE", profiled),
                        ("varbo trace --no-svg", traced)):
        print(f"  {label:<46} {peak / 2**20:10.1f} MiB")
    per_path = (traced - untraced) / n
    print(f"  {'varbo trace --no-svg over untraced, per path':<46} {per_path:10.1f} bytes")

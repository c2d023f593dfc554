"""Each code object is a function of its own: code objects that share a
qualified name in their module (lambdas, comprehensions, a property's
accessors, code made by exec, dataclasses and namedtuples) get their first
line in their name, in the profile tables and in ``--pstats``; a name that
is unique keeps its plain ``module:qualified_name``."""
import json
import pstats
import sys

import pytest

from varbo_cli import run, varbo, write

# cProfile's count per code object, as (file, first line, name, calls): its
# pstats file keeps only one of the code objects that share a key.
CPROFILE_ENTRIES = """\
import cProfile, json, sys
path = sys.argv[1]
with open(path) as f:
    code = compile(f.read(), path, "exec")
profiler = cProfile.Profile()
profiler.runctx(code, {"__name__": "__main__"}, None)
print(json.dumps([[e.code.co_filename, e.code.co_firstlineno, e.code.co_name, e.callcount]
                  for e in profiler.getstats() if not isinstance(e.code, str)]))
"""

# A code object's column is that of its first positioned instruction: a
# generator expression's opening bracket up to 3.14, its iterable from 3.15 on.
GENEXPR_COLUMNS = (15, 42) if sys.version_info < (3, 15) else (27, 54)

# (program, [(name in the tables, calls, its pstats key)]); "prog" in a key
# stands for the program's file.
CASES = {
    "lambdas on two lines": ("""\
        f = lambda x: x + 1
        g = lambda x: x * 2
        for i in range(3): f(i)
        for i in range(5): g(i)
        """, [("__main__:<lambda>@1", 3, ("prog", 1, "<lambda>")),
              ("__main__:<lambda>@2", 5, ("prog", 2, "<lambda>"))]),
    # One line: cProfile keys both alike (its pstats file keeps one of the
    # two); the tables tell them apart by the column of their opening
    # parenthesis, their pstats key adds them up.
    "generator expressions on one line": ("""\
        def both(n):
            return sum(a for a in range(n)) + max(b for b in range(n))
        both(3); both(4)
        """, [(f"__main__:both.<locals>.<genexpr>@2:{GENEXPR_COLUMNS[0]}", 9, ("prog", 2, "<genexpr>")),
              (f"__main__:both.<locals>.<genexpr>@2:{GENEXPR_COLUMNS[1]}", 9, ("prog", 2, "<genexpr>"))]),
    "a property's getter and setter": ("""\
        class C:
            @property
            def x(self):
                return 1
            @x.setter
            def x(self, v):
                pass
        c = C()
        for i in range(2): c.x = i
        for i in range(3): c.x
        """, [("__main__:C.x@2", 3, ("prog", 2, "x")),
              ("__main__:C.x@5", 2, ("prog", 5, "x"))]),
    "code made by exec": ("""\
        def h():
            return 0
        h()
        exec("\\ndef h():\\n    return 1\\n\\nh()\\nh()\\n")
        """, [("__main__:h", 1, ("prog", 1, "h")),
              ("__main__:h@2", 2, ("<string>", 2, "h"))]),
    # Both __init__ are compiled from "<string>", first line 2, with one
    # qualified name: nothing in the code tells them apart, for cProfile
    # either; they share a row.
    "two dataclasses": ("""\
        import dataclasses
        @dataclasses.dataclass
        class A:
            a: int
        @dataclasses.dataclass
        class B:
            b: int
        for i in range(2): A(i)
        for i in range(3): B(i)
        """, [("__main__:__create_fn__.<locals>.__init__@2", 5, ("<string>", 2, "__init__"))]),
    "namedtuples": ("""\
        import collections
        P = collections.namedtuple("P", "x y")
        Q = collections.namedtuple("Q", "a b")
        for i in range(2): P(i, i)
        for i in range(3): Q(i, i)
        """, [("namedtuple_P:<lambda>@1", 2, ("<string>", 1, "<lambda>")),
              ("namedtuple_Q:<lambda>@1", 3, ("<string>", 1, "<lambda>"))]),
    "unique names stay as they were": ("""\
        def work(xs):
            return list(x for x in xs), sorted(xs, key=lambda x: -x)
        work([1, 2])
        """, [("__main__:work", 1, ("prog", 1, "work")),
              ("__main__:work.<locals>.<genexpr>", 3, ("prog", 2, "<genexpr>")),
              ("__main__:work.<locals>.<lambda>", 2, ("prog", 2, "<lambda>"))]),
    "a function defined again": ("""\
        def f():
            return 1
        f()
        def f():
            return 2
        f(); f()
        """, [("__main__:f", 1, ("prog", 1, "f")),
              ("__main__:f@4", 2, ("prog", 4, "f"))]),
}


def _table_calls(text):
    """Calls per function of the profile tables that ``show --profile``
    prints (each function is in both tables, with the same calls)."""
    calls = {}
    for line in text.splitlines():
        fields = line.split()
        if len(fields) >= 6 and fields[0].replace(",", "").isdigit() and ":" in fields[-1]:
            calls[fields[-1]] = int(fields[0].replace(",", ""))
    return calls


@pytest.fixture(scope="module", params=list(CASES), ids=list(CASES))
def case(request, tmp_path_factory):
    """A program traced, its tables, its pstats stats and cProfile's
    entries for it, with the expected rows keyed by real file names."""
    source, rows = CASES[request.param]
    tmp = tmp_path_factory.mktemp("names")
    script = write(tmp / "prog.py", source)
    done = varbo(["trace", "-o", "out", "--no-svg", "prog.py"], tmp)
    assert done.returncode == 0, done.stderr
    shown = varbo(["show", "out", "--profile", "--top", "1000", "--pstats", "out.prof"], tmp)
    assert shown.returncode == 0, shown.stderr
    theirs = run(["-c", CPROFILE_ENTRIES, str(script)], tmp)
    assert theirs.returncode == 0, theirs.stderr

    def key(k):
        return (str(script) if k[0] == "prog" else k[0], k[1], k[2])

    rows = [(name, calls, key(k)) for name, calls, k in rows]
    return rows, _table_calls(shown.stdout), pstats.Stats(str(tmp / "out.prof")).stats, \
        json.loads(theirs.stdout)


def test_each_code_object_has_its_row_in_the_tables(case):
    rows, tables, _, _ = case
    assert {name: tables.get(name) for name, _, _ in rows} == \
        {name: calls for name, calls, _ in rows}
    # No row under the plain name beside the told-apart ones, but where a
    # code object has it.
    names = {name for name, _, _ in rows}
    assert not {name.partition("@")[0] for name in names} - names & set(tables)


def test_pstats_counts_are_cprofiles_by_file_line_and_name(case):
    rows, _, ours, entries = case
    for key in {k for _, _, k in rows}:
        expected = sum(calls for _, calls, k in rows if k == key)
        cprofile = sum(e[3] for e in entries if tuple(e[:3]) == key)
        assert (ours[key][1], cprofile) == (expected, expected), key


SWAPPED = """\
import sys
f = lambda x: x + 1
g = lambda x: x * 2
if sys.argv[1:] == ["swap"]:
    for i in range(6): g(i)
    for i in range(3): f(i)
else:
    for i in range(3): f(i)
    for i in range(5): g(i)
"""


def test_diff_pairs_each_lambda_whichever_runs_first(tmp_path):
    write(tmp_path / "prog.py", SWAPPED)
    for out, args in (("base", []), ("swapped", ["swap"])):
        done = varbo(["trace", "-o", out, "--no-svg", "prog.py", *args], tmp_path)
        assert done.returncode == 0, done.stderr
    done = varbo(["diff", "base", "swapped"], tmp_path)
    assert done.returncode == 0, done.stderr
    rows = done.stdout.splitlines()
    assert rows[0].split("; ")[1] == "1 with a changed call count"
    assert rows[2].split()[:3] == ["5", "6", "+1"] and rows[2].split()[-1] == "__main__:<lambda>@3"
    assert any(r.split()[:3] == ["3", "3", "0"] and r.split()[-1] == "__main__:<lambda>@2"
               for r in rows[3:])

"""A program of about a million distinct call paths and as many calls: ten
functions, each calling all ten again, six levels deep (1,111,110 paths),
after an import (the import machinery among the paths, as a real program
has it). python bench/many_paths.py [DEPTH]"""
import sys

N = 10
DEPTH = int(sys.argv[1]) if len(sys.argv) > 1 else 6
exec("".join(f"def f{i}(d):\n    if d:\n        for g in FUNCS:\n            g(d - 1)\n"
             for i in range(N)))
FUNCS = [globals()[f"f{i}"] for i in range(N)]


def main():
    import json.scanner  # noqa: F401  (imports a few modules)
    for f in FUNCS:
        f(DEPTH - 1)


main()

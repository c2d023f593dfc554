"""Runs every benchmark section in one process and prints figures and ratios.

    python bench/run.py            # all sections
    python bench/run.py events     # sections whose file name contains 'events'
"""
import importlib
import pathlib
import sys

HERE = pathlib.Path(__file__).resolve().parent


def main(argv):
    sys.path.insert(0, str(HERE))
    names = sorted(p.stem for p in (HERE / "sections").glob("[!_]*.py"))
    wanted = [n for n in names if not argv or any(a in n for a in argv)]
    for name in wanted:
        module = importlib.import_module("sections." + name)
        print(f"== {name}: {module.__doc__.strip().splitlines()[0]}")
        module.run()
        print()


if __name__ == "__main__":
    main(sys.argv[1:])

"""``python -m varbo show``: reloads recorded trees, reports on them and
exports them."""
import argparse
import pathlib
import sys
import tempfile

from .. import graphviz
from ..exporters import unit_of, write_chrome_trace, write_folded
from ..files import load_tree
from ..recording import PER_SECOND
from ..report import format_report
from .output import output, say

__all__ = ["show_main"]

SHOW_DESCRIPTION = """\
Reloads recorded trees and prints each tree's summary and longest intervals,
or exports them. OUT may be '-' for standard output (the report then goes to
standard error)."""


def _show_parser():
    p = argparse.ArgumentParser(prog="python -m varbo show", description=SHOW_DESCRIPTION)
    p.add_argument("files", nargs="+", metavar="FILE.vtree", help="tree files to read")
    p.add_argument("--dot", metavar="OUT", help="write the DOT text (one tree only)")
    p.add_argument("--svg", metavar="OUT", help="draw an SVG picture with Graphviz (one tree only)")
    p.add_argument("--chrome", metavar="OUT",
                   help="write Chrome Trace Event JSON (for Perfetto or chrome://tracing)")
    p.add_argument("--folded", metavar="OUT",
                   help="write folded stacks (for flamegraph tools and speedscope)")
    p.add_argument("--top", type=int, default=10, metavar="N",
                   help="how many of the longest intervals to list (default: 10)")
    p.add_argument("--unit", choices=list(PER_SECOND), default=None,
                   help="time unit of the values (default: the one recorded in each tree, "
                        "else seconds)")
    return p


def show_main(argv):
    parser = _show_parser()
    args = parser.parse_args(argv)
    if args.top < 0:
        parser.error("--top must not be negative")
    if args.svg == "-":
        parser.error("--svg needs a file name")
    if (args.dot or args.svg) and len(args.files) != 1:
        parser.error("--dot and --svg take one tree file")
    outputs = [args.dot, args.chrome, args.folded]
    if outputs.count("-") > 1:
        parser.error("only one output can go to standard output")
    report = sys.stderr if "-" in outputs else sys.stdout

    trees = []
    for path in args.files:
        try:
            trees.append(load_tree(path))
        except (OSError, UnicodeDecodeError, ValueError, IndexError, RuntimeError) as e:
            say(sys.stderr, f"varbo show: cannot read {path}: {e}")
            return 1

    status = 0
    try:
        if args.dot:
            with output(args.dot) as f:
                f.write(graphviz.dot_text(trees[0]) + "\n")
        if args.svg:
            with tempfile.TemporaryDirectory() as tmp:
                dot = pathlib.Path(tmp, "tree.dot")
                dot.write_text(graphviz.dot_text(trees[0]), encoding="utf-8")
                problem = graphviz.render_svg(dot, args.svg)
            if problem:
                say(sys.stderr, f"varbo show: {problem}")
                status = 1
        if args.chrome:
            with output(args.chrome) as f:
                write_chrome_trace(trees, f, unit=args.unit)
        if args.folded:
            with output(args.folded) as f:
                write_folded(trees, f, unit=args.unit)
    except OSError as e:
        say(sys.stderr, f"varbo show: {e}")
        return 1

    for number, tree in enumerate(trees):
        if number:
            say(report, "")
        for line in format_report(tree, args.top, args.unit or unit_of(tree)):
            say(report, line)
    return status

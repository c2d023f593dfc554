"""The command line: ``python -m varbo trace ...`` and ``python -m varbo show ...``."""
import argparse
import contextlib
import os
import pathlib
import sys
import tempfile

from . import graphviz
from .exporters import unit_of, write_chrome_trace, write_folded
from .files import file_stem, load_tree, save_tree
from .report import format_report
from .runner import TargetError, end_like, load_module, load_script, run
from .tracer import PER_SECOND, UNITS, Tracer

EXAMPLE = "varbo.example"

TRACE_USAGE = ("python -m varbo trace [options] [script.py [args...] | -m module [args...]]")
TRACE_DESCRIPTION = """\
Runs a Python program in this process and records every Python function call
as an interval, on one tree per thread. With no program it traces a small
example workload that ships with varbo. The program's own output, exit status
and exceptions pass through unchanged; varbo reports on standard error.

For each thread it writes NAME.vtree (the tree text, reloadable with
`python -m varbo show`), NAME.dot (Graphviz DOT) and, when Graphviz's `dot`
is installed, NAME.svg, and prints the tree summary and its longest intervals."""

SHOW_DESCRIPTION = """\
Reloads recorded trees and prints each tree's summary and longest intervals,
or exports them. OUT may be '-' for standard output (the report then goes to
standard error)."""

# trace options that take a value; everything after the first argument that is
# not an option (or after -m MODULE) belongs to the traced program.
_VALUED = {"-o", "--output-dir", "--mode", "--zin-threshold", "--unit", "--top"}


def _say(stream, text):
    # Tree summaries hold emoji; never fail on a terminal that cannot show them.
    encoding = getattr(stream, "encoding", None) or "utf-8"
    stream.write(text.encode(encoding, "backslashreplace").decode(encoding) + "\n")


def _trace_parser():
    p = argparse.ArgumentParser(prog="python -m varbo trace", usage=TRACE_USAGE,
                                description=TRACE_DESCRIPTION,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("-o", "--output-dir", default="varbo-out", metavar="DIR",
                   help="where to write the files (default: ./varbo-out)")
    p.add_argument("--mode", type=int, default=0,
                   help="tree mode: 0 drops childless intervals shorter than the zero-span "
                        "threshold, any other value keeps them (default: 0)")
    p.add_argument("--zin-threshold", type=float, default=None, metavar="X",
                   help="zero-span threshold in the time unit (default: 1e-7 s in that unit)")
    p.add_argument("--unit", choices=list(UNITS), default="s",
                   help="time unit of the recorded values (default: s, seconds from "
                        "time.perf_counter; ns reads time.perf_counter_ns)")
    p.add_argument("--builtins", action="store_true",
                   help="also record calls into built-in functions and methods")
    p.add_argument("--top", type=int, default=10, metavar="N",
                   help="how many of the longest intervals to list (default: 10)")
    p.add_argument("--no-svg", action="store_true", help="do not run Graphviz")
    p.add_argument("-m", dest="module", metavar="MODULE", help="run a module as a script")
    return p


def _split_trace_argv(argv):
    """(tracer options, script or None, program args)."""
    i = 0
    while i < len(argv):
        arg = argv[i]
        if arg == "--":
            return argv[:i], argv[i + 1:i + 2] or None, argv[i + 2:]
        if arg == "-m":
            return argv[:i + 2], None, argv[i + 2:]
        if arg.startswith("-m") and not arg.startswith("--"):
            return argv[:i + 1], None, argv[i + 1:]
        if not arg.startswith("-") or arg == "-":
            return argv[:i], [arg], argv[i + 1:]
        i += 2 if arg in _VALUED else 1
    return argv, None, []


def trace_main(argv):
    parser = _trace_parser()
    options, script, program_args = _split_trace_argv(argv)
    args = parser.parse_args(options)
    if args.top < 0:
        parser.error("--top must not be negative")
    try:
        tracer = Tracer(unit=args.unit, mode=args.mode, zin_threshold=args.zin_threshold,
                        builtins=args.builtins)
    except (TypeError, ValueError) as e:
        parser.error(str(e))
    out_dir = pathlib.Path(args.output_dir)
    try:
        out_dir.mkdir(parents=True, exist_ok=True)
    except OSError as e:
        _say(sys.stderr, f"varbo trace: cannot create {out_dir}: {e}")
        return 1
    try:
        if script:
            target = load_script(script[0], program_args)
        else:
            target = load_module(args.module or EXAMPLE, program_args)
    except TargetError as e:
        _say(sys.stderr, f"varbo trace: {e}")
        return e.status
    except SyntaxError as e:  # the program's own error, reported as Python would
        e.__traceback__ = None
        sys.excepthook(type(e), e, None)
        return 1

    outcome = run(target, tracer)

    try:
        _write_trace_outputs(tracer.trees, out_dir, args, target.label)
    except Exception as e:
        _say(sys.stderr, f"varbo trace: could not write the results: {type(e).__name__}: {e}")
        code = outcome.exit_code()
        return code if code not in (0, None) else 1
    end_like(outcome)


def _write_trace_outputs(trees, out_dir, args, label):
    err = sys.stderr
    count = len(trees)
    _say(err, f"varbo: recorded {label} ({count} thread{'s' if count != 1 else ''}); "
              f"files in {out_dir}{os.sep}")
    taken = set()
    dot_missing = False
    for tree in trees:
        stem = out_dir / file_stem(tree.tid, taken)
        vtree, dot, svg = (stem.with_name(stem.name + ext) for ext in (".vtree", ".dot", ".svg"))
        save_tree(tree, vtree)
        dot.write_text(graphviz.dot_text(tree), encoding="utf-8")
        written = [vtree, dot]
        problem = None
        if not args.no_svg:
            problem = graphviz.render_svg(dot, svg)
            if problem is None:
                written.append(svg)
            elif problem == graphviz.MISSING_DOT:
                dot_missing, problem = True, None
        _say(err, "")
        for line in format_report(tree, args.top, unit_of(tree)):
            _say(err, line)
        _say(err, "  wrote " + ", ".join(str(p) for p in written))
        if problem:
            _say(err, "  " + problem)
    if dot_missing:
        _say(err, "")
        _say(err, graphviz.MISSING_DOT + ".")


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


@contextlib.contextmanager
def _output(path):
    if path == "-":
        yield sys.stdout
        sys.stdout.flush()
    else:
        with open(path, "w", encoding="utf-8", newline="\n") as f:
            yield f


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
            _say(sys.stderr, f"varbo show: cannot read {path}: {e}")
            return 1

    status = 0
    try:
        if args.dot:
            with _output(args.dot) as f:
                f.write(graphviz.dot_text(trees[0]) + "\n")
        if args.svg:
            with tempfile.TemporaryDirectory() as tmp:
                dot = pathlib.Path(tmp, "tree.dot")
                dot.write_text(graphviz.dot_text(trees[0]), encoding="utf-8")
                problem = graphviz.render_svg(dot, args.svg)
            if problem:
                _say(sys.stderr, f"varbo show: {problem}")
                status = 1
        if args.chrome:
            with _output(args.chrome) as f:
                write_chrome_trace(trees, f, unit=args.unit)
        if args.folded:
            with _output(args.folded) as f:
                write_folded(trees, f, unit=args.unit)
    except OSError as e:
        _say(sys.stderr, f"varbo show: {e}")
        return 1

    for number, tree in enumerate(trees):
        if number:
            _say(report, "")
        for line in format_report(tree, args.top, args.unit or unit_of(tree)):
            _say(report, line)
    return status


USAGE = """\
usage: python -m varbo trace [options] [script.py [args...] | -m module [args...]]
       python -m varbo show FILE.vtree [--dot OUT] [--svg OUT] [--chrome OUT] [--folded OUT] [--top N]

Records what a Python program calls as interval trees, and shows or exports
recorded trees. `python -m varbo COMMAND --help` describes each command."""


def main(argv=None):
    argv = sys.argv[1:] if argv is None else list(argv)
    if not argv or argv[0] in ("-h", "--help"):
        _say(sys.stdout if argv else sys.stderr, USAGE)
        return 0 if argv else 2
    command, rest = argv[0], argv[1:]
    if command == "trace":
        return trace_main(rest)
    if command == "show":
        return show_main(rest)
    _say(sys.stderr, USAGE)
    _say(sys.stderr, f"\nvarbo: unknown command {command!r}")
    return 2


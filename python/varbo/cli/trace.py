"""``varbo trace``: checks the options, then runs the program in a
fresh interpreter under the recorder (see `varbo.running.launch`)."""

from __future__ import annotations

import os
import sys

from ..file_names_and_units import PER_SECOND, UNITS
from ..recording import (
    CPU_COST,
    DEFAULT_MAX_MEMORY,
    LEAST_MAX_MEMORY,
    BadOption,
    RecorderOptions,
)
from ..running.launch import command
from ..terminal import say, shell_word
from ..views.formats import trace_exports, trace_option
from .option_table import PROG
from .option_types import duration, memory_budget, threshold, whole
from .quick_args import quick_parse
from .sizes import parse_duration

TYPE_CHECKING = False
if TYPE_CHECKING:
    import argparse
    from typing import Any

__all__ = ["trace_main", "trace_parser"]

EXAMPLE = "varbo.example"

TRACE_USAGE = f"{PROG} trace [options] [script.py [args...] | -m module [args...]]"
TRACE_DESCRIPTION = """\
Runs a Python program and records every Python function call as an
interval, on one tree per thread. With no program it traces a small example
workload that ships with varbo. The program's own output, exit status and
exceptions pass through unchanged; varbo reports on standard error.

It writes into the output directory the record file of each thread
(trees/THREAD.vrec, written while the program runs and read back with
`varbo show`), the path summary (summary.vpaths), the flame graph
page (index.html) and the call graph (callgraph.dot and .svg), then prints
how the program ended, a table of the threads and the functions that took
the most time in the busiest of them.

Each thread's calls leave memory as they complete, for its record file, so
memory stays bounded whatever the length of the run; where a record file
cannot be written, the log is kept in memory up to --max-memory and past it
spills to a file in the output directory."""


# The trace options: (flags, keyword arguments of add_argument). Options
# that take a value also tell where the program's own arguments begin.
OPTIONS: list[tuple[tuple[str, ...], dict[str, Any]]] = [
    (
        ("-o", "--output-dir"),
        dict(
            default="varbo-out",
            metavar="DIR",
            help="where to write the files (default: ./varbo-out)",
        ),
    ),
    (
        ("--mode",),
        dict(
            type=int,
            default=0,
            metavar="N",
            help="tree mode: 0 drops childless intervals shorter than the zero-span "
            "threshold, any other value keeps them (default: 0)",
        ),
    ),
    (
        ("--zin-threshold",),
        dict(
            type=threshold,
            default=None,
            metavar="X",
            help="zero-span threshold in the time unit (default: 1e-7 s in that unit)",
        ),
    ),
    (
        ("--unit",),
        dict(
            choices=list(UNITS),
            default="s",
            help="time unit of the recorded values (default: s); all read the "
            "monotonic clock that time.perf_counter reads",
        ),
    ),
    (
        ("--builtins",),
        dict(action="store_true", help="also record calls into built-in functions and methods"),
    ),
    (
        ("--max-memory",),
        dict(
            type=memory_budget,
            default=None,
            metavar="SIZE",
            help="memory for the log of calls where it cannot go to its record "
            f"file, such as 512M or 4G (default: {DEFAULT_MAX_MEMORY >> 20}M), from "
            f"{LEAST_MAX_MEMORY >> 20}M up to the machine's memory; past it the log "
            "spills to a file in the output directory",
        ),
    ),
    (
        ("--top",),
        dict(
            type=whole(0),
            default=10,
            metavar="N",
            help="how many functions to list in each table (default: 10)",
        ),
    ),
    (("--no-svg",), dict(action="store_true", help="do not run Graphviz")),
    (
        ("--vtree",),
        dict(
            action="store_true",
            help="also write each thread's tree text (trees/THREAD.vtree, the format "
            "_varbo.deserialize_tree_ reads)",
        ),
    ),
    (
        ("--no-children",),
        dict(
            action="store_true",
            help="record the program's own process only, not the processes it "
            "forks or starts with this Python (recorded into "
            "DIR/processes/ by default)",
        ),
    ),
    (
        ("--include",),
        dict(
            action="append",
            default=[],
            metavar="PATTERN",
            help="record only modules whose name is PATTERN or matches it "
            "(fnmatch-style, such as 'myapp' or 'toolz.*'); repeatable",
        ),
    ),
    (
        ("--exclude",),
        dict(
            action="append",
            default=[],
            metavar="PATTERN",
            help="do not record modules whose name is PATTERN or matches it; repeatable",
        ),
    ),
    (
        ("--max-depth",),
        dict(
            type=whole(1),
            default=None,
            metavar="N",
            help="do not record calls deeper than N recorded levels",
        ),
    ),
    (
        ("--max-paths",),
        dict(
            type=whole(1),
            default=None,
            metavar="N",
            help="count at most N call paths of their own by thread; past them a "
            "call on a new path is counted on a path named <deeper paths> below "
            "its caller, so that memory stops growing with the paths",
        ),
    ),
    (
        ("--min-duration",),
        dict(
            type=duration,
            default=None,
            metavar="DURATION",
            help="the zero-span threshold as a duration, such as 500ns, 10us, "
            "1ms or 0.2s (instead of --zin-threshold)",
        ),
    ),
    (
        ("--skip-imports",),
        dict(action="store_true", help="leave the import machinery (importlib's bootstrap) out"),
    ),
    (
        ("--cpu",),
        dict(
            action="store_true",
            help="also time each call's CPU time (the thread's), shown beside the wall "
            f"time; it costs {CPU_COST}",
        ),
    ),
    # The output formats trace writes at the end of the run (views.formats).
    *(trace_option(fmt) for fmt in trace_exports()),
    (
        ("--armed",),
        dict(
            action="store_true",
            help="start the program untraced; each delivery of --signal opens or closes a "
            "window, written as DIR/window-N (see varbo attach)",
        ),
    ),
    (
        ("--signal",),
        dict(
            default=None,
            metavar="NAME",
            help="with --armed: the signal that opens and closes a window (default: SIGUSR2)",
        ),
    ),
    (("-m",), dict(dest="module", metavar="MODULE", help="run a module as a script")),
]
_VALUED = {flag for flags, kw in OPTIONS if kw.get("action") in (None, "append") for flag in flags}


def trace_parser() -> argparse.ArgumentParser:
    import argparse

    p = argparse.ArgumentParser(
        prog=f"{PROG} trace",
        usage=TRACE_USAGE,
        description=TRACE_DESCRIPTION,
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    for flags, kw in OPTIONS:
        p.add_argument(*flags, **kw)
    return p


def _split_trace_argv(argv: list[str]) -> tuple[list[str], list[str] | None, list[str]]:
    """(tracer options, script or None, program args)."""
    i = 0
    while i < len(argv):
        arg = argv[i]
        if arg == "--":
            return argv[:i], argv[i + 1 : i + 2] or None, argv[i + 2 :]
        if arg == "-m":
            return argv[: i + 2], None, argv[i + 2 :]
        if arg.startswith("-m") and not arg.startswith("--"):
            return argv[: i + 1], None, argv[i + 1 :]
        if not arg.startswith("-") or arg == "-":
            return argv[:i], [arg], argv[i + 1 :]
        i += 2 if arg in _VALUED and "=" not in arg else 1
    return argv, None, []


def _attach_negative_values(options: list[str]) -> list[str]:
    """``--min-duration -1ms`` as ``--min-duration=-1ms``: argparse reads a
    value that starts with '-' as an option unless it is a plain number, and
    then says the option has no value instead of what is wrong with it."""
    attached: list[str] = []
    i = 0
    while i < len(options):
        arg = options[i]
        value = options[i + 1] if i + 1 < len(options) else ""
        if arg.startswith("--") and arg in _VALUED and value[:1] == "-" and value[1:2] in _DIGITS:
            attached.append(f"{arg}={value}")
            i += 2
        else:
            attached.append(arg)
            i += 1
    return attached


_DIGITS = tuple("0123456789.")


def _problem(args: Any) -> str | None:
    """What is wrong with parsed options that argparse lets through and
    that are the command line's own."""
    if args.min_duration is not None and args.zin_threshold is not None:
        return "give --min-duration or --zin-threshold, not both"
    return None


def recorder_options(args: Any) -> RecorderOptions:
    """What the options ask of the recorder (options left out take its
    defaults), before the run's folder is laid out."""
    given: dict[str, Any] = {}
    if args.min_duration is not None:
        given["zin_threshold"] = parse_duration(args.min_duration, PER_SECOND[args.unit])
    elif args.zin_threshold is not None:
        given["zin_threshold"] = float(args.zin_threshold)
    if args.max_memory is not None:
        given["max_memory"] = int(args.max_memory)
    return RecorderOptions(
        unit=args.unit,
        mode=args.mode,
        builtins=args.builtins,
        include=args.include,
        exclude=args.exclude,
        max_depth=args.max_depth,
        max_paths=args.max_paths,
        skip_imports=args.skip_imports,
        cpu=args.cpu,
        top=args.top,
        svg=not args.no_svg,
        vtree=args.vtree,
        children=not getattr(args, "no_children", False),  # attach has no such option
        display_dir=args.output_dir,
        **given,
    )


def _refusal(args: Any, refused: BadOption) -> str:
    """What the command line says of an option `validate` refused."""
    if refused.name == "max_memory":
        text = args.max_memory.text
        return f"argument --max-memory: not a usable size: {text!r} ({refused.reason})"
    if refused.name == "mode":
        return "--mode must fit in 32 bits"
    return str(refused)


def _what(script: list[str] | None, module: str | None, args: list[str]) -> str:
    """The program as the folder's lock names it to another run, quoted as
    a shell would need it (as shlex.join)."""
    words = [script[0]] if script else ["-m", module or EXAMPLE]
    return " ".join(map(shell_word, [*words, *args])).replace("\n", "\\n")


def trace_main(argv: list[str]) -> int:
    options, script, program_args = _split_trace_argv(argv)
    options = _attach_negative_values(options)
    # The plain forms are read without argparse: a short run should not
    # pay for it. Help and errors are argparse's.
    args: Any = quick_parse(OPTIONS, options) or trace_parser().parse_args(options)
    try:
        recording = recorder_options(args).validate()
    except BadOption as refused:
        trace_parser().error(_refusal(args, refused))
    problem = _problem(args)
    if problem:
        trace_parser().error(problem)
    if args.armed or args.signal:
        from .armed import run_armed

        return run_armed(args, options, script, program_args, EXAMPLE)
    from ..recording.free_threading import FREE_THREADED_REFUSAL, free_threaded

    if free_threaded():
        say(sys.stderr, f"varbo trace: {FREE_THREADED_REFUSAL}")
        return 1
    out_dir = args.output_dir
    made = not os.path.isdir(out_dir)
    try:
        os.makedirs(out_dir, exist_ok=True)
    except OSError as e:
        say(sys.stderr, f"varbo trace: cannot create {out_dir}: {e}")
        return 1
    # The log spills into the output directory.
    where = os.path.abspath(out_dir)
    recording = recording.replace(output_dir=where, spill_dir=where)
    from ..running.exports import unwritable

    exports = []
    for fmt in trace_exports():
        target = getattr(args, fmt.key)
        if target:
            problem = unwritable(target)
            if problem:
                say(sys.stderr, f"varbo trace: {problem}")
                return 1
            exports.append((fmt.key, os.path.abspath(target)))
    recording = recording.replace(exports=exports)
    from ..recording.children import STARTUP
    from ..recording.outputs import (
        check_room,
        release,
        staging_folder,
        write_unfinished_note,
    )
    from ..recording.replacing import set_aside
    from .output_lock import FolderBusy, claim

    # Nothing earlier runs wrote is touched here: the new files replace them
    # once they exist (see varbo.recording.outputs).
    try:
        lock = claim(out_dir, _what(script, args.module, program_args))
        recording = recording.replace(lock_fd=lock)
        check_room(out_dir)
        earlier = set_aside(out_dir)  # what runs ended early left behind
        staging = staging_folder(out_dir, os.getpid())
        os.mkdir(staging)
        write_unfinished_note(out_dir, staging, _what(script, args.module, program_args))
    except FolderBusy as e:
        say(sys.stderr, f"varbo trace: {e}")
        return 1
    except OSError as e:
        if recording.lock_fd >= 0:
            release(recording, keep_folder=not made)
        say(sys.stderr, f"varbo trace: cannot write into {out_dir}: {e}")
        return 1
    recording = recording.replace(
        staging=os.path.abspath(staging),
        run=f"{os.getpid()}-{os.urandom(6).hex()}",
        made_folder=made,
        earlier="" if earlier is None else os.path.abspath(earlier),
        startup="" if args.no_children else STARTUP,
    )
    if script:
        argv = command(recording, "script", script[0], program_args)
    else:
        argv = command(recording, "module", args.module or EXAMPLE, program_args)
    sys.stdout.flush()
    sys.stderr.flush()
    os.execv(argv[0], argv)

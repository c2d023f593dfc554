"""The output formats, one row each: its option, its help (the command
line's and the README's), its writer, its kind and whether `varbo trace`
writes it at the end of a run. `varbo show`'s and `varbo trace`'s format
options, the views show writes and the files trace writes all come from
`FORMATS`; a new format is a new row (and its writer).

Kinds: an aggregate view is written from the call trees once every file is
read; a timeline gets every interval as the files are read (a native sink,
`ChromeTrace` or `SpeedscopeTrace`, given to the reads in their list of
timelines); tree texts are written one per file read.

Nothing heavy is imported here: the commands read this table before they
know which writers they need (`writer_of` imports one)."""

from __future__ import annotations

TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Any

__all__ = [
    "AGGREGATE",
    "TIMELINE",
    "TREE_TEXTS",
    "OutputFormat",
    "FORMATS",
    "show_option",
    "trace_option",
    "written_views",
    "trace_exports",
    "writer_of",
]

AGGREGATE = "aggregate"
TIMELINE = "timeline"
TREE_TEXTS = "tree texts"


class OutputFormat:
    """One output format (a plain class: `typing` is not loaded for a
    command that reads this table)."""

    __slots__ = (
        "key",  # the option, --KEY, and its value's name in the parsed options
        "kind",  # AGGREGATE, TIMELINE or TREE_TEXTS
        "writer",  # "module:name" under varbo of what writes it
        "metavar",  # what show's option takes
        "help",  # show's help
        "readme",  # show's row in the README's option table
        "to_stdout",  # show may write it to standard output ('-')
        "trace_help",  # trace's help for --KEY FILE; "" when trace does not write it
        "trace_readme",  # trace's row in the README's option table
        # Its place among the outputs written once everything is read (show's
        # aggregate views, trace's files); 0 for those written as files are read.
        "written",
    )

    def __init__(
        self,
        key: str,
        kind: str,
        writer: str,
        metavar: str,
        help: str,
        readme: str,
        to_stdout: bool = False,
        trace_help: str = "",
        trace_readme: str = "",
        written: int = 0,
    ) -> None:
        self.key = key
        self.kind = kind
        self.writer = writer
        self.metavar = metavar
        self.help = help
        self.readme = readme
        self.to_stdout = to_stdout
        self.trace_help = trace_help
        self.trace_readme = trace_readme
        self.written = written

    def __repr__(self) -> str:
        return f"OutputFormat({self.key!r}, {self.kind!r})"


# In the order show's help lists them.
FORMATS: list[OutputFormat] = [
    OutputFormat(
        "html",
        AGGREGATE,
        "views.renderers:render_html",
        "OUT",
        "write the interactive flame graph page",
        "write the flame graph page",
        to_stdout=True,
        written=5,
    ),
    OutputFormat(
        "dot",
        AGGREGATE,
        "views.renderers:render_dot",
        "OUT",
        "write the call graph as Graphviz DOT",
        "write the call graph as Graphviz DOT",
        to_stdout=True,
        written=6,
    ),
    OutputFormat(
        "svg",
        AGGREGATE,
        "views.renderers:render_svg",
        "OUT",
        "draw the call graph as SVG with Graphviz",
        "draw the call graph as SVG with Graphviz",
        written=7,
    ),
    OutputFormat(
        "chrome",
        TIMELINE,
        "_recorder:ChromeTrace",
        "OUT",
        "write Chrome Trace Event JSON (for Perfetto or chrome://tracing)",
        "write Chrome Trace Event JSON, a process per directory and a thread per tree; "
        "open it in Perfetto or `chrome://tracing`",
        to_stdout=True,
    ),
    OutputFormat(
        "folded",
        AGGREGATE,
        "views.renderers:render_folded",
        "OUT",
        "write merged folded stacks (for flamegraph tools and speedscope)",
        "write merged folded stacks, for `flamegraph.pl`, speedscope and the like",
        to_stdout=True,
        written=3,
    ),
    OutputFormat(
        "pprof",
        AGGREGATE,
        "views.renderers:render_pprof",
        "OUT",
        "write the profile in pprof's profile.proto format (gzip-compressed)",
        "write the profile in pprof's format, for `go tool pprof` and continuous-profiling "
        "services",
        written=4,
    ),
    OutputFormat(
        "pstats",
        AGGREGATE,
        "views.renderers:render_pstats",
        "OUT",
        "write the profile as a pstats file (for pstats, snakeviz, gprof2dot and IDEs)",
        "write the profile as a pstats file, the format `python -m cProfile -o` writes, for "
        "`pstats`, snakeviz, tuna, gprof2dot and IDEs",
        trace_help="also write the profile as a pstats file (as python -m cProfile -o writes)",
        trace_readme="also write the profile as a pstats file, as `python -m cProfile -o` "
        "writes (see Opening a recording in other tools)",
        written=1,
    ),
    OutputFormat(
        "speedscope",
        TIMELINE,
        "_recorder:SpeedscopeTrace",
        "OUT",
        "write speedscope's JSON: a timeline per thread and the call paths of all",
        "write speedscope's JSON: per thread an evented profile (the tree's intervals as open "
        "and close events) and one sampled profile of every call path of all threads, "
        "weighted by self time",
        trace_help="also write speedscope's JSON: a timeline per thread and the call paths of all",
        trace_readme="also write speedscope's JSON: a timeline per thread and the call paths of "
        "all (as `show --speedscope` writes it)",
        written=8,
    ),
    OutputFormat(
        "callgrind",
        AGGREGATE,
        "views.renderers:render_callgrind",
        "OUT",
        "write the profile in callgrind's format (for KCachegrind, QCachegrind "
        "and callgrind_annotate)",
        "write the profile in callgrind's format (wall time in ns, files and lines, calls per "
        "caller), for KCachegrind, QCachegrind and `callgrind_annotate`",
        to_stdout=True,
        trace_help="also write the profile in callgrind's format (for KCachegrind)",
        trace_readme="also write the profile in callgrind's format, for KCachegrind and "
        "`callgrind_annotate`",
        written=2,
    ),
    OutputFormat(
        "vtree",
        TREE_TEXTS,
        "reports.sources:read_tree_files",
        "DIR",
        "write each thread's tree text into DIR (THREAD.vtree, a folder per "
        "other process), the format _varbo.deserialize_tree_ reads",
        "write each thread's tree text into `DIR` (`THREAD.vtree`, a folder per other "
        "process): from a record file, the text `trace --vtree` writes for it",
    ),
]


def show_option(fmt: OutputFormat) -> tuple[tuple[str, ...], dict[str, Any]]:
    """The format's row of show's option table."""
    return (f"--{fmt.key}",), dict(metavar=fmt.metavar, help=fmt.help)


def trace_option(fmt: OutputFormat) -> tuple[tuple[str, ...], dict[str, Any]]:
    """The format's row of trace's option table (it has a trace_help)."""
    return (f"--{fmt.key}",), dict(metavar="FILE", help=fmt.trace_help)


def written_views() -> list[OutputFormat]:
    """The aggregate views, in the order show writes them."""
    return sorted((f for f in FORMATS if f.kind == AGGREGATE), key=lambda f: f.written)


def trace_exports() -> list[OutputFormat]:
    """The formats trace writes at the end of a run, in that order."""
    return sorted((f for f in FORMATS if f.trace_help), key=lambda f: f.written)


def writer_of(fmt: OutputFormat) -> Any:
    """What writes the format (its row's `writer`), imported now."""
    import importlib

    module, _, name = fmt.writer.partition(":")
    return getattr(importlib.import_module(f"varbo.{module}"), name)

"""One entry for every view written from the aggregated call paths:
``render(trees, out, options)`` writes the view of `trees` (CallTrees) to
`out` (a path, or '-' for standard output where the view is text) and
returns a sentence for the user, or "" when there is nothing to say. Each is
the writer of its row of the output formats' table (`varbo.views.formats`),
from which the command line picks them by option name."""

from __future__ import annotations

from .callgraph import DEFAULT_CUTOFF, DEFAULT_MAX_NODES
from .stacks import DEFAULT_MAX_DEPTH

TYPE_CHECKING = False
if TYPE_CHECKING:
    from collections.abc import Mapping, Sequence

    from ..reports.calltree import CallTree

__all__ = [
    "RenderOptions",
    "render_pstats",
    "render_callgrind",
    "render_folded",
    "render_pprof",
    "render_html",
    "render_dot",
    "render_svg",
]


class RenderOptions:
    """What the views take besides the trees: where each function is
    defined (pstats, callgrind), the command that made the profile
    (callgrind), the stack cap (folded stacks, pprof), the call graph's
    cut-off share and node cap, and how the run ended (the page's header;
    "" when it is not known to have ended badly)."""

    def __init__(
        self,
        locations: Mapping[str, tuple[str, int, str]] | None = None,
        command: str = "",
        max_depth: int = DEFAULT_MAX_DEPTH,
        cutoff: float = DEFAULT_CUTOFF,
        max_nodes: int = DEFAULT_MAX_NODES,
        *,
        ending: str = "",
    ) -> None:
        self.locations, self.command = locations, command
        self.max_depth, self.cutoff, self.max_nodes = max_depth, cutoff, max_nodes
        self.ending = ending


def render_pstats(trees: Sequence[CallTree], out: str, options: RenderOptions) -> str:
    from .pstats import write_pstats

    write_pstats(trees, out, options.locations)
    return ""


def render_callgrind(trees: Sequence[CallTree], out: str, options: RenderOptions) -> str:
    from ..terminal import output
    from .callgrind import write_callgrind

    with output(out) as stream:
        write_callgrind(trees, stream, options.locations, options.command)
    return ""


def render_folded(trees: Sequence[CallTree], out: str, options: RenderOptions) -> str:
    from ..terminal import output
    from .folded import write_folded_merged

    with output(out) as stream:
        return write_folded_merged(trees, stream, max_depth=options.max_depth).message()


def render_pprof(trees: Sequence[CallTree], out: str, options: RenderOptions) -> str:
    from .pprof import write_pprof

    return write_pprof(trees, out, max_depth=options.max_depth)


def render_html(trees: Sequence[CallTree], out: str, options: RenderOptions) -> str:
    from .html import write_html

    if out != "-":
        return write_html(trees, out, ending=options.ending)
    # The page declares UTF-8, whatever standard output's encoding.
    import io
    import sys

    sys.stdout.flush()
    stream = io.TextIOWrapper(sys.stdout.buffer, encoding="utf-8", newline="\n")
    try:
        return write_html(trees, stream, ending=options.ending)
    finally:
        stream.flush()
        stream.detach()


def render_dot(trees: Sequence[CallTree], out: str, options: RenderOptions) -> str:
    from ..terminal import output
    from .callgraph import callgraph_profile, write_dot

    with output(out) as stream:
        write_dot(callgraph_profile(trees), stream, options.cutoff, options.max_nodes)
    return ""


def render_svg(trees: Sequence[CallTree], out: str, options: RenderOptions) -> str:
    import os
    import tempfile

    from .callgraph import callgraph_profile, write_callgraph

    profile = callgraph_profile(trees)
    with tempfile.TemporaryDirectory() as tmp:
        dot = os.path.join(tmp, "callgraph.dot")
        return write_callgraph(profile, dot, out, options.cutoff, options.max_nodes) or ""

"""The call graph of a profile as Graphviz DOT, and as SVG through ``dot``.

One node per function, labelled with its name, its cumulative share and its
self share of the profile's total, filled on a cool-to-hot scale of its
cumulative share: blue near 0 %, through cyan, green and yellow, to red at
100 % (the hue follows the square root of the share, so a 5 % function is
already visibly warmer than a 0.1 % one). Edges carry the calls and the
callee's share of time under that caller, and are drawn thicker as that share
grows. Functions and edges below a cut-off share are pruned and at most
`max_nodes` functions are kept, so the layout stays small and fast whatever
the program. The import machinery is folded as the flame graph page folds
it: one "[imports]" box stands for it and the modules' top-level code it
ran (`callgraph_profile`).

The SVG is made to fit the window it opens in (its width the window's, its
drawing scaled by its viewBox), so that it opens on the whole graph, the
root at the top, rather than on the top-left corner of a wide drawing."""

from __future__ import annotations

import re

TYPE_CHECKING = False
if TYPE_CHECKING:
    from collections.abc import Iterable
    from typing import TextIO

    from .._types import StrPath
    from ..reports.calltree import CallTree
    from ..reports.profile import Profile

__all__ = [
    "DEFAULT_CUTOFF",
    "DEFAULT_MAX_NODES",
    "callgraph_profile",
    "write_callgraph",
    "write_dot",
]

DEFAULT_CUTOFF = 0.005  # 0.5 %
DEFAULT_MAX_NODES = 80
DOT_TIMEOUT = 10.0  # seconds


def callgraph_profile(trees: Iterable[CallTree]) -> Profile:
    """The profile the call graph draws: that of `trees` with the import
    machinery folded, one "[imports]" function per run. Only its functions
    and edges are drawn: the folded trees keep their sums, not their paths."""
    from ..reports.imports import fold_import_sums
    from ..reports.profile import build_profile

    return build_profile([fold_import_sums(t) for t in trees])


def _quote(text: str) -> str:
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n") + '"'


def _colour(share: float, saturation: float, value: float) -> str:
    import colorsys

    t = min(max(share, 0.0), 1.0) ** 0.5
    r, g, b = colorsys.hsv_to_rgb((2 / 3) * (1 - t), saturation, value)
    return f"#{round(r * 255):02x}{round(g * 255):02x}{round(b * 255):02x}"


def _percent(share: float) -> str:
    return f"{share * 100:.2f}%" if share * 100 < 9.995 else f"{share * 100:.1f}%"


def write_dot(
    profile: Profile,
    out: TextIO,
    cutoff: float = DEFAULT_CUTOFF,
    max_nodes: int = DEFAULT_MAX_NODES,
) -> tuple[int, int]:
    """Writes the call graph of `profile` as DOT to the text stream `out`.
    Returns (functions drawn, functions pruned)."""
    from ..reports.tables import format_time

    kept = [r for r in profile.functions.values() if profile.share(r.cumulative) >= cutoff]
    kept.sort(key=lambda r: (-r.cumulative, r.name))
    kept = kept[: max(max_nodes, 0)]
    ids = {r.name: f"n{i}" for i, r in enumerate(kept)}
    out.write("digraph calls {\n")
    out.write(
        '  graph [rankdir=TB, ranksep=0.35, nodesep=0.3, fontname="Helvetica",'
        f" label={_quote(_caption(profile, cutoff, len(kept)))}, labelloc=t];\n"
    )
    out.write(
        '  node [shape=box, style="filled,rounded", fontname="Helvetica", fontsize=10,'
        " penwidth=1];\n"
    )
    out.write('  edge [fontname="Helvetica", fontsize=9, arrowsize=0.6];\n')
    for r in kept:
        cum, own = profile.share(r.cumulative), profile.share(r.self_time)
        label = (
            f"{r.name}\n{_percent(cum)} cumulative ({format_time(r.cumulative)})\n"
            f"{_percent(own)} self\n{r.calls:,} call{'' if r.calls == 1 else 's'}"
        )
        out.write(
            f"  {ids[r.name]} [label={_quote(label)}, fillcolor="
            f'"{_colour(cum, 0.45, 1.0)}", color="{_colour(cum, 0.9, 0.6)}"];\n'
        )
    edges = [
        (key, calls, seconds)
        for key, (calls, seconds) in profile.edges.items()
        if key[0] in ids and key[1] in ids and profile.share(seconds) >= cutoff
    ]
    edges.sort(key=lambda e: (-e[2], e[0]))
    for (caller, callee), calls, seconds in edges:
        share = profile.share(seconds)
        out.write(
            f"  {ids[caller]} -> {ids[callee]} [label={_quote(f'{calls:,}×  {_percent(share)}')},"
            f' color="{_colour(share, 0.9, 0.6)}", penwidth={1 + 4 * min(share, 1):.2f}];\n'
        )
    out.write("}\n")
    return len(kept), len(profile.functions) - len(kept)


def _caption(profile: Profile, cutoff: float, drawn: int) -> str:
    from ..reports.tables import format_time

    pruned = len(profile.functions) - drawn
    return (
        f"{format_time(profile.total)} in {len(profile.threads)} thread(s);"
        f" {drawn} functions drawn, {pruned} below {_percent(cutoff)} or past the cap left out"
    )


def write_callgraph(
    profile: Profile,
    dot_path: StrPath,
    svg_path: StrPath | None = None,
    cutoff: float = DEFAULT_CUTOFF,
    max_nodes: int = DEFAULT_MAX_NODES,
    timeout: float = DOT_TIMEOUT,
) -> str | None:
    """Writes the call graph to `dot_path`, then (when `svg_path` is given)
    lays it out with ``dot -Tsvg`` within `timeout` seconds. Returns None when
    all went well, else a sentence for the user saying what failed; the .dot
    file is kept either way."""
    with open(dot_path, "w", encoding="utf-8") as out:
        write_dot(profile, out, cutoff, max_nodes)
    if svg_path is None:
        return None
    from ..graphviz import run_dot

    failure = run_dot(dot_path, svg_path, timeout)
    if failure is None:
        _fit_window(svg_path)
        return None
    if failure.reason == "missing":
        return (
            f"call graph: Graphviz's `dot` is not installed, so there is no SVG; the graph"
            f" is in {dot_path} (after installing Graphviz: dot -Tsvg {dot_path} -o {svg_path})"
        )
    if failure.reason == "timeout":
        return (
            f"call graph: `dot` took more than {timeout:g} s and was stopped; the graph is in"
            f" {dot_path} (try fewer nodes)"
        )
    if failure.reason == "error":
        return f"call graph: could not run `dot` ({failure.detail}); the graph is in {dot_path}"
    why = failure.detail.splitlines()
    return (
        f"call graph: `dot` failed (exit {failure.status}"
        f"{': ' + why[-1] if why else ''}); the graph is in {dot_path}"
    )


# The size dot gives the picture, in points, on its root element.
_SIZE = re.compile(rb'<svg width="([0-9.]+)pt" height="([0-9.]+)pt"')


def _fit_window(svg_path: StrPath) -> None:
    """Makes the picture as wide as the window it opens in, and no wider
    than dot drew it: the viewBox scales the drawing, so the whole graph,
    its root at the top, is what a browser shows first."""
    with open(svg_path, "rb") as f:
        text = f.read()
    found = _SIZE.search(text, 0, 4096)
    if found is None:
        return
    width, height = found.group(1).decode(), found.group(2).decode()
    fitted = (
        f'<svg width="100%" height="100%" style="max-width:{width}pt;max-height:{height}pt"'
    ).encode()
    with open(svg_path, "wb") as f:
        f.write(text[: found.start()] + fitted + text[found.end() :])

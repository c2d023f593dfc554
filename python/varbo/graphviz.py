"""DOT text for files, and pictures from it with Graphviz's ``dot``."""

from __future__ import annotations

import collections
import contextlib
import os
import re
import shutil
import subprocess

TYPE_CHECKING = False
if TYPE_CHECKING:
    import _varbo

    from ._types import StrPath

__all__ = ["dot_text", "run_dot", "DotFailure"]

# An edge line: two quoted identifiers (backslash escapes inside) joined by "->".
_QUOTED = r'"(?:[^"\\]|\\.)*"'
_EDGE = re.compile(rf"\t{_QUOTED} -> {_QUOTED};$")


def dot_text(tree: _varbo.Tree, node_shape: str = "circle") -> str:
    """The tree's DOT text (``Tree.to_dot_string``) made ready for Graphviz.

    ``to_dot_string`` writes one edge line per child, so a function called
    10,000 times from one caller gives 10,000 identical edges, which Graphviz
    lays out slowly or not at all: identical edge lines are merged into the
    first of them, labelled with their number when it is above one.
    """
    counts = collections.Counter(tree.to_dot_string(node_shape).split("\n"))
    kept = []
    # Distinct lines in the order first met; the closing brace comes last.
    for line, n in counts.items():
        if n == 1:
            kept.append(line)
        elif _EDGE.match(line):
            kept.append(f'{line[:-1]} [label="{n}"];')
        else:  # a repeated node line ("+" for each name beginning with None)
            kept.extend([line] * n)
    return "\n".join(kept)


def _remove(path: StrPath) -> None:
    # Whatever dot wrote before it failed is no picture.
    with contextlib.suppress(OSError):
        os.remove(path)


class DotFailure:
    """Why ``dot`` made no picture: `reason` is "missing", "timeout",
    "error" (it could not be run) or "failed" (it ended with `status`);
    `detail` is what it or the system said."""

    def __init__(self, reason: str, detail: str = "", status: int = 0) -> None:
        self.reason, self.detail, self.status = reason, detail, status


def run_dot(dot_path: StrPath, svg_path: StrPath, timeout: float) -> DotFailure | None:
    """Lays out `dot_path` as an SVG picture with ``dot -Tsvg`` within
    `timeout` seconds; None when it did, else why not (a half-written
    picture is removed)."""
    exe = shutil.which("dot")
    if exe is None:
        return DotFailure("missing")
    try:
        done = subprocess.run(
            [exe, "-Tsvg", "-o", str(svg_path), str(dot_path)],
            capture_output=True,
            text=True,
            timeout=timeout,
        )
    except subprocess.TimeoutExpired:
        _remove(svg_path)
        return DotFailure("timeout")
    except OSError as e:
        return DotFailure("error", str(e))
    if done.returncode != 0:
        _remove(svg_path)
        return DotFailure("failed", (done.stderr or "").strip(), done.returncode)
    return None

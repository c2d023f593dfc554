"""The command line: ``python -m varbo trace ...`` and ``python -m varbo show ...``."""

from __future__ import annotations

import sys

from .output import say

TYPE_CHECKING = False
if TYPE_CHECKING:
    from collections.abc import Iterable

USAGE = """\
usage: python -m varbo trace [options] [script.py [args...] | -m module [args...]]
       python -m varbo show FILE.vtree [FILE.vtree ...] [--dot OUT] [--svg OUT] [--chrome OUT] [--folded OUT] [--top N]

Records what a Python program calls as interval trees, and shows or exports
recorded trees. `python -m varbo COMMAND --help` describes each command."""  # noqa: E501 (the usage lines as printed)


def main(argv: Iterable[str] | None = None) -> int:
    argv = sys.argv[1:] if argv is None else list(argv)
    if not argv or argv[0] in ("-h", "--help"):
        say(sys.stdout if argv else sys.stderr, USAGE)
        return 0 if argv else 2
    command, rest = argv[0], argv[1:]
    if command == "trace":
        from .trace import trace_main

        return trace_main(rest)
    if command == "show":
        from .show import show_main

        return show_main(rest)
    say(sys.stderr, USAGE)
    say(sys.stderr, f"\nvarbo: unknown command {command!r}")
    return 2

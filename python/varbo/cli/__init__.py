"""The command line: ``varbo trace ...``, ``show ...`` and ``diff ...`` (the
console command; ``python -m varbo ...`` is the same)."""

from __future__ import annotations

import sys

from ..terminal import say

TYPE_CHECKING = False
if TYPE_CHECKING:
    from collections.abc import Iterable

ABOUT = """\
Records what a Python program calls as interval trees, shows or exports
recorded trees, and compares two runs. `varbo COMMAND --help` describes
each command (`python -m varbo` is the same command)."""


def usage() -> str:
    """The synopsis of every command, from the tables their parsers use."""
    from .attach import ATTACH_USAGE
    from .diff import DIFF_USAGE
    from .option_table import PROG, wrap_synopsis
    from .show import SHOW_USAGE
    from .trace import TRACE_USAGE

    show = "\n".join(wrap_synopsis(SHOW_USAGE, indent=len(f"{PROG} show ")))
    diff = "\n".join(wrap_synopsis(DIFF_USAGE, indent=len(f"{PROG} diff ")))
    lines = f"{TRACE_USAGE}\n{ATTACH_USAGE}\n{show}\n{diff}".replace("\n", "\n       ")
    return f"usage: {lines}\n\n{ABOUT}"


def main(argv: Iterable[str] | None = None) -> int:
    argv = sys.argv[1:] if argv is None else list(argv)
    if not argv or argv[0] in ("-h", "--help"):
        say(sys.stdout if argv else sys.stderr, usage())
        return 0 if argv else 2
    command, rest = argv[0], argv[1:]
    if command == "trace":
        from .trace import trace_main

        return trace_main(rest)
    if command == "attach":
        from .attach import attach_main

        return attach_main(rest)
    if command == "show":
        from .show import show_main

        return show_main(rest)
    if command == "diff":
        from .diff import diff_main

        return diff_main(rest)
    say(sys.stderr, usage())
    say(sys.stderr, f"\nvarbo: unknown command {command!r}")
    return 2

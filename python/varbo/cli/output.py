"""Writing to the terminal."""

from __future__ import annotations

import contextlib
import sys

TYPE_CHECKING = False
if TYPE_CHECKING:
    from collections.abc import Iterator
    from typing import TextIO

__all__ = ["say", "output"]


def say(stream: TextIO, text: str) -> None:
    # Tree summaries hold emoji; never fail on a terminal that cannot show them.
    encoding = getattr(stream, "encoding", None) or "utf-8"
    stream.write(text.encode(encoding, "backslashreplace").decode(encoding) + "\n")


@contextlib.contextmanager
def output(path: str) -> Iterator[TextIO]:
    """A text stream for OUT: standard output for '-', else the file."""
    if path == "-":
        yield sys.stdout
        sys.stdout.flush()
    else:
        with open(path, "w", encoding="utf-8", newline="\n") as f:
            yield f

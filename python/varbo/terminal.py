"""Writing to the terminal."""

from __future__ import annotations

import sys

TYPE_CHECKING = False
if TYPE_CHECKING:
    from types import TracebackType
    from typing import TextIO

__all__ = ["say", "output", "shell_word"]


def say(stream: TextIO, text: str) -> None:
    # Tree summaries hold emoji; never fail on a terminal that cannot show them.
    encoding = getattr(stream, "encoding", None) or "utf-8"
    stream.write(text.encode(encoding, "backslashreplace").decode(encoding) + "\n")


def shell_word(word: str) -> str:
    """`word` quoted as a shell needs it, as shlex.quote does (without its
    imports, which a short run would pay for before its program starts)."""
    if word and all(c.isascii() and c.isalnum() or c in "@%+=:,./-_" for c in word):
        return word
    return "'" + word.replace("'", "'\"'\"'") + "'"


class _Output:
    # A context manager of its own: contextlib would cost the traced
    # process's report its imports.
    def __init__(self, path: str) -> None:
        self.path = path
        self.file: TextIO | None = None

    def __enter__(self) -> TextIO:
        if self.path == "-":
            return sys.stdout
        self.file = open(self.path, "w", encoding="utf-8", newline="\n")  # noqa: SIM115
        return self.file

    def __exit__(
        self,
        kind: type[BaseException] | None,
        exc: BaseException | None,
        tb: TracebackType | None,
    ) -> None:
        if self.file is None:
            if kind is None:
                sys.stdout.flush()
        else:
            self.file.close()


def output(path: str) -> _Output:
    """A text stream for OUT, used as ``with output(path) as out``: standard
    output for '-', else the file."""
    return _Output(path)

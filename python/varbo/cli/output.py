"""Writing to the terminal."""

import contextlib
import sys

__all__ = ["say", "output"]


def say(stream, text):
    # Tree summaries hold emoji; never fail on a terminal that cannot show them.
    encoding = getattr(stream, "encoding", None) or "utf-8"
    stream.write(text.encode(encoding, "backslashreplace").decode(encoding) + "\n")


@contextlib.contextmanager
def output(path):
    """A text stream for OUT: standard output for '-', else the file."""
    if path == "-":
        yield sys.stdout
        sys.stdout.flush()
    else:
        with open(path, "w", encoding="utf-8", newline="\n") as f:
            yield f

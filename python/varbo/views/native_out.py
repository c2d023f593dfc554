"""Where the native writers (the Chrome trace, speedscope's file) write a
Python text stream: straight into its file descriptor when it has one and
takes UTF-8, which is what they write; else into a temporary file, copied
into the stream once written (io.StringIO and other streams without a
descriptor)."""

from __future__ import annotations

import codecs
import os
import tempfile

TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import TextIO

__all__ = ["NativeOut", "descriptor_of"]

_BLOCK = 1 << 16


def descriptor_of(out: TextIO) -> int | None:
    """The file descriptor the writers' UTF-8 bytes can go to as they are,
    `out`'s buffer flushed first so that they land after what it holds;
    None when `out` has none or encodes otherwise."""
    encoding = getattr(out, "encoding", None)
    if not isinstance(encoding, str) or codecs.lookup(encoding).name != "utf-8":
        return None
    try:
        fd = out.fileno()
    except (OSError, ValueError):  # io.UnsupportedOperation is both; a closed file ValueError
        return None
    out.flush()
    return fd


class NativeOut:
    """`target` is what to give the writer (a descriptor or a temporary
    file's path); once the writer is closed, `finish` sends the temporary
    file, if any, to the stream. `discard` removes it unsent."""

    def __init__(self, out: TextIO) -> None:
        self._out = out
        self._copy: str | None = None
        fd = descriptor_of(out)
        if fd is None:
            handle, copy = tempfile.mkstemp(suffix=".json")
            os.close(handle)
            self._copy = copy
        self.target: str | int = copy if fd is None else fd

    def finish(self) -> None:
        if self._copy is not None:
            try:
                with open(self._copy, encoding="utf-8") as f:
                    for block in iter(lambda: f.read(_BLOCK), ""):
                        self._out.write(block)
            finally:
                self.discard()

    def discard(self) -> None:
        if self._copy is not None:
            os.remove(self._copy)
            self._copy = None

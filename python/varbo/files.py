"""Reading and writing the tree text files (``.vtree``)."""

from __future__ import annotations

import re

import _varbo

TYPE_CHECKING = False
if TYPE_CHECKING:
    from ._types import StrPath

__all__ = ["save_tree", "load_tree", "file_stem"]


def save_tree(tree: _varbo.Tree, path: StrPath) -> None:
    """Writes the tree's text (``serialize_tree_``) to `path` as UTF-8."""
    text = _varbo.serialize_tree_(tree)
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write(text)


def load_tree(path: StrPath) -> _varbo.Tree:
    """Reads a tree written by `save_tree` (or any tree text) back."""
    with open(path, encoding="utf-8", newline="") as f:
        text = f.read()
    if not text.startswith("t"):
        raise ValueError(f"{path}: not a varbo tree text (it should begin with 't1^')")
    return _varbo.deserialize_tree_(text)


def file_stem(tid: str, taken: set[str]) -> str:
    """A file name stem for a tree id: letters, digits, '.', '-' and '_'
    only, made unique against the set `taken` (which it updates)."""
    base = re.sub(r"[^\w.-]+", "_", tid, flags=re.ASCII).strip("._") or "tree"
    stem, number = base, 1
    while stem in taken:
        number += 1
        stem = f"{base}-{number}"
    taken.add(stem)
    return stem

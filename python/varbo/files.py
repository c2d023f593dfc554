"""Reading and writing the tree text files (``.vtree``), and reading the
trees of record files."""

from __future__ import annotations

import os

TYPE_CHECKING = False
if TYPE_CHECKING:
    import _varbo

    from ._types import StrPath

__all__ = ["save_tree", "load_tree"]


def save_tree(tree: _varbo.Tree, path: StrPath) -> None:
    """Writes the tree's text (``serialize_tree_``) to `path` as UTF-8."""
    import _varbo

    text = _varbo.serialize_tree_(tree)
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write(text)


def load_tree(path: StrPath) -> _varbo.Tree:
    """Reads a tree written by `save_tree` (or any tree text) back, or the
    tree of a record file (``.vrec``) that ``varbo trace`` wrote."""
    import _varbo

    from .file_names_and_units import RECORD_SUFFIX

    name = os.fspath(path)
    if name.endswith(RECORD_SUFFIX):
        from .reports.sources import record_tree_text

        return _varbo.deserialize_tree_(record_tree_text(name))
    with open(path, encoding="utf-8", newline="") as f:
        text = f.read()
    if not text.startswith("t"):
        raise ValueError(f"{path}: not a varbo tree text (it should begin with 't1^')")
    return _varbo.deserialize_tree_(text)

"""Iterative walks over trees (trees may be millions of levels deep, so
nothing here recurses per level). `iter_nodes` is the one pre-order walk;
every other walk over a tree's nodes is built on it."""

import math
from collections.abc import Iterator

import _varbo

__all__ = ["top_level", "iter_nodes", "total_span", "is_finite_interval"]


def top_level(tree: _varbo.Tree) -> list[_varbo.Node]:
    """The top-level intervals of a tree: the children of its virtual root,
    or the root itself when it is an ordinary node."""
    root = tree.root
    if root is None:
        return []
    if _varbo.is_virtual_node_(root):
        return root.nodes
    return [root]


def is_finite_interval(node: _varbo.Node) -> bool:
    return math.isfinite(node.start) and math.isfinite(node.end)


def iter_nodes(tree: _varbo.Tree) -> Iterator[tuple[_varbo.Node, int]]:
    """Yields (node, level) for every interval below the virtual root, in
    pre-order (a parent before its children, children in their order); the
    top-level intervals have level 1."""
    walk = [(node, 1) for node in reversed(top_level(tree))]
    while walk:
        node, level = walk.pop()
        yield node, level
        kids = node.nodes
        if kids:
            walk.extend((kid, level + 1) for kid in reversed(kids))


def total_span(tree: _varbo.Tree) -> float:
    """The summed span of the top-level intervals (those with finite values)."""
    return math.fsum(n.span() for n in top_level(tree) if is_finite_interval(n))

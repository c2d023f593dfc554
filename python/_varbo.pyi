"""
    Varbo (A Interval Tree Library for structural time series data)

    Varbo is a high performance nary Interval Tree library designed for structural time series data.

    """

import typing
from collections.abc import Sequence
from typing import Any, ClassVar

__version__: str
__author__: str
__date__: str
__credits__: str

_Float: typing.TypeAlias = typing.SupportsFloat | typing.SupportsIndex
_Int: typing.TypeAlias = typing.SupportsInt | typing.SupportsIndex

class _pybind11_type(type):
    """The metaclass that the binding layer gives its classes
    (``pybind11_builtins.pybind11_type`` at run time)."""

class ForestStats(metaclass=_pybind11_type):
    """
    ForestStats

    ForestStats contains many trees for system statistics collection.
    It is a map like data structure to store all the structural time series data and cache data.
    The mapping relation is defined as:
        id => key => interval tree

    """

    def __init__(self) -> None:
        """A new record: the counters and switches zero, an empty template, and
        `init_time_us` the wall-clock time of creation in microseconds."""
    def load_tpl(self, arg0: str, /) -> None:
        """Reads the whole file at the given path as the template `varbo_tpl`;
        a file that cannot be read leaves an empty template."""
    def get_dio_bytes_r(self) -> int:
        """The value of `dio_bytes_r`."""
    def get_dio_bytes_w(self) -> int:
        """The value of `dio_bytes_w`."""
    def get_sio_bytes_r(self) -> int:
        """The value of `sio_bytes_r`."""
    def get_sio_bytes_w(self) -> int:
        """The value of `sio_bytes_w`."""
    def get_nio_bytes_r(self) -> int:
        """The value of `nio_bytes_r`."""
    def get_nio_bytes_w(self) -> int:
        """The value of `nio_bytes_w`."""
    @property
    def dio_bytes_r(self) -> int:
        """Bytes read, first I/O category."""
    @dio_bytes_r.setter
    def dio_bytes_r(self, value: _Int, /) -> None: ...
    @property
    def dio_bytes_w(self) -> int:
        """Bytes written, first I/O category."""
    @dio_bytes_w.setter
    def dio_bytes_w(self, value: _Int, /) -> None: ...
    @property
    def sio_bytes_r(self) -> int:
        """Bytes read, second I/O category."""
    @sio_bytes_r.setter
    def sio_bytes_r(self, value: _Int, /) -> None: ...
    @property
    def sio_bytes_w(self) -> int:
        """Bytes written, second I/O category."""
    @sio_bytes_w.setter
    def sio_bytes_w(self, value: _Int, /) -> None: ...
    @property
    def nio_bytes_r(self) -> int:
        """Bytes read, third I/O category."""
    @nio_bytes_r.setter
    def nio_bytes_r(self, value: _Int, /) -> None: ...
    @property
    def nio_bytes_w(self) -> int:
        """Bytes written, third I/O category."""
    @nio_bytes_w.setter
    def nio_bytes_w(self, value: _Int, /) -> None: ...
    @property
    def overhead_us(self) -> int:
        """Overhead of the collection, in microseconds."""
    @overhead_us.setter
    def overhead_us(self, value: _Int, /) -> None: ...
    @property
    def enabled(self) -> bool:
        """Switch: collection enabled."""
    @enabled.setter
    def enabled(self, value: bool, /) -> None: ...
    @property
    def attach_timestamp(self) -> bool:
        """Switch: attach timestamps."""
    @attach_timestamp.setter
    def attach_timestamp(self, value: bool, /) -> None: ...
    @property
    def varbo_tpl(self) -> str:
        """The template text (see `load_tpl`)."""
    @varbo_tpl.setter
    def varbo_tpl(self, value: str, /) -> None: ...
    @property
    def fast_fail(self) -> bool:
        """Switch: fail fast."""
    @fast_fail.setter
    def fast_fail(self, value: bool, /) -> None: ...
    @property
    def init_time_us(self) -> int:
        """Wall-clock time of creation, in microseconds since the Unix epoch."""
    @init_time_us.setter
    def init_time_us(self, value: _Int, /) -> None: ...
    def __getstate__(self) -> str:
        """The forest text of this record (what `serialize_forest_` returns)."""
    def __setstate__(self, arg0: str, /) -> None:
        """Rebuilds the record from a forest text."""

class Tree(metaclass=_pybind11_type):
    """
    Tree

    In Varbo, tree is a nary interval tree, plus a stack and map. Different from the traditional BS, AVL, RB Tree or interval tree, tree in Varbo is a strictly insertion-time-ordered tree from top to bottom and from left to right. The values could be monotonic or not monotonic, which is marked by a `monotonic` member variable.

    """

    def __init__(
        self,
        tid: str = "",
        extra: dict[Any, Any] = ...,
        monotonic: bool = True,
        capacity: _Int = 1024,
        zin_threshold: _Float = 1e-07,
    ) -> None:
        """A tree with a virtual root (named "None", start and end +inf) alone on
        its stack. `extra` defaults to one dictionary shared by every tree made
        without it; `capacity` is the stack room reserved up front (negative:
        ValueError); `zin_threshold` is the zero-span threshold."""
    def is_valid(self) -> bool:
        """check if it is a valid varbo"""
    def get_root(self) -> Node | None:
        """The root node itself (not a copy); None when the root is empty."""
    def add_node(self, node: Node | None = None) -> bool:
        """add a new complete node into the tree, and return true if added or false is not"""
    def discover(self, arg0: str, arg1: _Float, arg2: dict[Any, Any], /) -> None:
        """Opens an interval (name, start value, extra) as the last child of the
        innermost open one. The dictionary becomes the node's own, uncopied.
        A name containing a comma raises RuntimeError."""
    def finish(self, arg0: str, arg1: _Float, arg2: dict[Any, Any], /) -> None:
        """Closes the innermost open interval, which must have this name (else
        RuntimeError): sets its end and merges the dictionary into its extra.
        In mode 0 a childless interval shorter than the zero-span threshold is
        dropped instead."""
    def __repr__(self) -> str:
        """The one-line summary "(🌳 id=...,c=count,x=extra entries,d=depth,m=mode,o=monotonic)"."""
    def __str__(self) -> str:
        """The same summary as repr()."""
    def __eq__(self, arg0: Tree | None, /) -> bool:  # type: ignore[override]
        """Equal by value: the scalar fields, the printed extra dictionaries and
        the serialized root subtrees. Anything but a Tree raises TypeError."""
    __hash__: ClassVar[None]  # type: ignore[assignment]
    def to_dot_string(self, node_shape: str = "circle") -> str:
        """The tree as Graphviz DOT text, one DOT node per distinct name, the
        virtual root drawn as "+" and the longest leaf highlighted."""
    def non_mono(self) -> None:
        """mark tree as non-monotonic"""
    def deserialize(self, arg0: str, /) -> None:
        """deserialize string to a Tree object itself"""
    @property
    def extra(self) -> dict[Any, Any]:
        """The tree's own extra dictionary."""
    @extra.setter
    def extra(self, value: dict[Any, Any], /) -> None: ...
    @property
    def tid(self) -> str:
        """The tree identifier."""
    @tid.setter
    def tid(self, value: str, /) -> None: ...
    @property
    def root(self) -> Node | None:
        """The root node (the virtual root of a new tree)."""
    @root.setter
    def root(self, value: Node | None, /) -> None: ...
    @property
    def stk(self) -> list[Node]:
        """A new list of the open nodes, bottom first; assigning replaces the stack."""
    @stk.setter
    def stk(self, value: Sequence[Node], /) -> None: ...
    @property
    def mode(self) -> int:
        """
        0 - concise mode. do not record zero-span node [default]
        1 - verbose mode. record zero-span node when extra is not empty
        2 - debug mode. always record zero span node
        """
    @mode.setter
    def mode(self, value: _Int, /) -> None: ...
    @property
    def count(self) -> int:
        """the total number of the childen not including the virtual root node"""
    @count.setter
    def count(self, value: _Int, /) -> None: ...
    @property
    def depth(self) -> int:
        """the max depth of the nary tree, where virtual root has depth 1"""
    @depth.setter
    def depth(self, value: _Int, /) -> None: ...
    def __getstate__(self) -> str:
        """The tree text of this tree (what `serialize_tree_` returns)."""
    def __setstate__(self, arg0: str, /) -> None:
        """Rebuilds the tree from a tree text."""

class Node(metaclass=_pybind11_type):
    """
    Node

    Node is a nary interval tree node with the following member variables:
        nid - node id, unique in a tree
        name - node name
        start - start value
        end - end value
        extra - a dictionary of extra information
        nodes - childen of the current node

    When value is time itself, the start and end are timestamps. When value is not time, for instance network traffic, the time stamp can be stored in the extra dictionary.
    """

    def __init__(
        self,
        name: str = "",
        start: _Float = 0.0,
        end: _Float = 0.0,
        extra: dict[Any, Any] = ...,
    ) -> None:
        """An interval without children and with nid 0. `extra` defaults to one
        dictionary shared by every node made without it. A name containing a
        comma raises RuntimeError."""
    def __str__(self) -> str:
        """The one-line summary: "[🔵 n=name]" for a zero span, else
        "[🍁 n=...,s=start,e=end,x=extra entries,c=children]" for a leaf and the
        same with 🟢 for a node with children."""
    def __repr__(self) -> str:
        """The same summary as str()."""
    @property
    def nid(self) -> int:
        """Node identifier (0 unless set)."""
    @nid.setter
    def nid(self, value: _Int, /) -> None: ...
    @property
    def extra(self) -> dict[Any, Any]:
        """The node's own extra dictionary."""
    @extra.setter
    def extra(self, value: dict[Any, Any], /) -> None: ...
    @property
    def start(self) -> float:
        """Start value."""
    @start.setter
    def start(self, value: _Float, /) -> None: ...
    @property
    def end(self) -> float:
        """End value."""
    @end.setter
    def end(self, value: _Float, /) -> None: ...
    @property
    def nodes(self) -> list[Node]:
        """A new list of the children, in the order attached; assigning replaces them."""
    @nodes.setter
    def nodes(self, value: Sequence[Node], /) -> None: ...
    @property
    def name(self) -> str:
        """Node name."""
    @name.setter
    def name(self, value: str, /) -> None: ...
    def span(self) -> float:
        """end - start, keeping its sign."""
    def append(self, arg0: Node | None, /) -> None:
        """append as current node's children by referencing"""
    def add_child(self, arg0: Node, /) -> None:
        """add as current node's children by shallow-copying"""
    def __getstate__(self) -> str:
        """The node text of this node (what `serialize_node_` returns)."""
    def __setstate__(self, arg0: str, /) -> None:
        """Rebuilds the node and its subtree from a node text."""

def zeph_transform(arg0: str | bytes, /) -> str:
    """Scrambles a text reversibly (Base64, rotation, case swap, substitution).
    This is obfuscation without a key, not encryption."""

def zeph_recover(arg0: str, /) -> str:
    """Undoes `zeph_transform`."""

def create_virtual_node_() -> Node:
    """A new virtual node: named "None", start and end +inf, empty extra."""

def create_tmp_node() -> Node:
    """A new blank node: empty name, start and end 0.0, empty extra."""

def create_tmp_tree() -> Tree:
    """A new tree with the constructor's defaults and an extra dictionary of its own."""

def is_virtual_node_(arg0: Node | None, /) -> bool:
    """check if the node is virtual or not"""

def consolidate(arg0: Node | None, /) -> Node | None:
    """
merge virtual nodes into one
"""

def time_s() -> int:
    """Wall-clock time in whole seconds since the Unix epoch."""

def time_ms() -> int:
    """Wall-clock time in whole milliseconds since the Unix epoch."""

def time_us() -> int:
    """Wall-clock time in whole microseconds since the Unix epoch."""

def serialize_node_(arg0: Node | None, /) -> str:
    """The node text of a node and its subtree ("n1*..."); "n1*" for None."""

def serialize_tree_(arg0: Tree, /) -> str:
    """The tree text of a tree ("t1^...")."""

def serialize_forest_(arg0: ForestStats, /) -> str:
    """The forest text of a ForestStats record ("f1^...")."""

def deserialize_node_(arg0: str, /) -> Node:
    """A new node read from a node text."""

def deserialize_tree_(arg0: str, /) -> Tree:
    """A new tree read from a tree text; a new default tree for ""."""

def deserialize_forest_(arg0: str, /) -> ForestStats:
    """A new ForestStats record read from a forest text."""

def mod(module_name: str = "", attr: str = "", verbose: bool = True) -> Any:
    """load python module with a string-type module_name, and optionally get its attribute(class/function...), without exception(None will be returned in case of exception)"""

def _exe(s: str = "", l: dict[str, Any] = ...) -> dict[str, Any]:
    """
execute python statement s with locals dictionary l, and return l
"""

def uuid() -> str:
    """
a fast uuid generator by caching.

call uuid() for the first time will pre-generate 10240 uuids in memory

call it before the business logic starts to run
"""

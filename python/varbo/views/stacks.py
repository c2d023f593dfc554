"""Call paths merged across trees into stacks cut at a depth, shared by the
folded-stack and pprof writers.

A stack deeper than `max_depth` frames keeps its first ``max_depth - 1``
frames and ends with a frame saying how many were cut; stacks that become
equal after cutting are merged. Stacks are interned in a trie of integers, so
memory grows with the number of distinct cut stacks, never with their depth
times their number."""

from __future__ import annotations

TYPE_CHECKING = False
if TYPE_CHECKING:
    from ..reports.calltree import CallTree

__all__ = ["CutStacks", "DEFAULT_MAX_DEPTH", "LEAST_MAX_DEPTH"]

# The frames a stack keeps: by default, and at least (one frame and the cut marker).
DEFAULT_MAX_DEPTH = 512
LEAST_MAX_DEPTH = 2
CUT = -1  # the frame id of a "[N frames cut]" marker


class CutStacks:
    """Interns every path node of the trees added as a key of a distinct cut
    stack. `up[k]`/`frame[k]` give key k's parent key (-1 at the top) and its
    frame (an index into `names`, or CUT); `cut_range[k]` the fewest and most
    frames cut for a marker key."""

    max_depth: int
    names: list[str]
    _name_ids: dict[str, int]
    up: list[int]
    frame: list[int]
    _keys: dict[tuple[int, int], int]
    cut_range: dict[int, list[int]]
    cut_paths: int
    deepest: int

    def __init__(self, max_depth: int = DEFAULT_MAX_DEPTH) -> None:
        if max_depth < LEAST_MAX_DEPTH:
            raise ValueError(f"max_depth must be at least {LEAST_MAX_DEPTH}")
        self.max_depth = max_depth
        self.names, self._name_ids = [], {}
        self.up, self.frame = [], []
        self._keys = {}  # (up key, frame) -> key
        self.cut_range = {}  # marker key -> [fewest, most] frames cut
        self.cut_paths = 0  # path nodes deeper than max_depth
        self.deepest = 0

    def _intern(self, up: int, frame: int) -> int:
        key = self._keys.get((up, frame))
        if key is None:
            key = self._keys[up, frame] = len(self.up)
            self.up.append(up)
            self.frame.append(frame)
        return key

    def keys(self, tree: CallTree) -> list[int]:
        """The cut-stack key of each path node of `tree`, in order."""
        ids: list[int] = []
        for name in tree.names:
            i = self._name_ids.get(name)
            if i is None:
                i = self._name_ids[name] = len(self.names)
                self.names.append(name)
            ids.append(i)
        limit = self.max_depth
        parent, func = tree.parent, tree.func
        n = len(parent)
        depth = [0] * n
        prefix = [0] * n  # the key of the longest kept prefix (at most limit - 1 frames)
        keys = [0] * n
        for i in range(n):
            p = parent[i]
            d = depth[i] = depth[p] + 1 if p >= 0 else 1
            up = prefix[p] if p >= 0 else -1
            if d <= limit:
                keys[i] = self._intern(up, ids[func[i]])
                prefix[i] = keys[i] if d < limit else up
            else:
                prefix[i] = up
                keys[i] = key = self._intern(up, CUT)
                cut = d - limit + 1
                seen = self.cut_range.get(key)
                if seen is None:
                    self.cut_range[key] = [cut, cut]
                else:
                    seen[0] = min(seen[0], cut)
                    seen[1] = max(seen[1], cut)
                self.cut_paths += 1
            if d > self.deepest:
                self.deepest = d
        return keys

    def label(self, key: int) -> str:
        """The frame text of key `key`."""
        f = self.frame[key]
        if f != CUT:
            return self.names[f]
        low, high = self.cut_range[key]
        return f"[{low} frames cut]" if low == high else f"[{low}-{high} frames cut]"

    def stack(self, key: int) -> list[int]:
        """The keys of a stack from the top-level frame down to `key`."""
        out: list[int] = []
        while key >= 0:
            out.append(key)
            key = self.up[key]
        out.reverse()
        return out

    def note(self) -> str:
        """A sentence about cutting, or "" when nothing was cut."""
        if not self.cut_paths:
            return ""
        return (
            f"{self.cut_paths:,} call paths deeper than {self.max_depth} frames (the deepest"
            f" {self.deepest:,}) were cut to {self.max_depth} frames; raise the cap to"
            " keep more"
        )

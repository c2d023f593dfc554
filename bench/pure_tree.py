"""A straightforward pure-Python tree with the same building rules as _varbo.Tree,
kept as a baseline for the benchmark."""
import math

DROPPED = "\t"
INF = math.inf


class PureNode:
    __slots__ = ("nid", "name", "start", "end", "extra", "nodes")

    def __init__(self, name="", start=0.0, end=0.0, extra=None):
        if "," in name:
            raise RuntimeError("name cannot contain comma")
        self.nid = 0
        self.name = name
        self.start = start
        self.end = end
        self.extra = {} if extra is None else extra
        self.nodes = []


class PureTree:
    __slots__ = ("tid", "tag", "root", "stk", "extra", "mode", "count", "depth",
                 "monotonic", "zin_threshold")

    def __init__(self, tid="", extra=None, monotonic=True, zin_threshold=1e-7):
        self.tid = tid
        self.tag = ""
        self.root = PureNode("None", INF, INF, {})
        self.stk = [self.root]
        self.extra = {} if extra is None else extra
        self.mode = 0
        self.count = 0
        self.depth = 1
        self.monotonic = monotonic
        self.zin_threshold = zin_threshold

    def discover(self, name, value, extra):
        node = PureNode(name, value, 0.0, extra)
        stk = self.stk
        if stk:
            stk[-1].nodes.append(node)
        else:
            self.root = node
        stk.append(node)
        self.count += 1

    def finish(self, name, value, extra):
        stk = self.stk
        if not stk or stk[-1].name != name:
            print("💀 debug info: %d, %s, %s" % (len(stk), stk[-1].name if stk else "", name))
            raise RuntimeError("stk should be non-empty and name should match!")
        top = stk[-1]
        if self.mode == 0 and self.zin_threshold > abs(value - top.start) and not top.nodes:
            top.name = DROPPED
            stk.pop()
            if stk:
                parent = stk[-1]
                parent.nodes = [n for n in parent.nodes if n.name != DROPPED]
            return
        top.end = value
        if extra:
            top.extra.update(extra)
        if self.depth < len(stk):
            self.depth = len(stk)
        stk.pop()

    def add_node(self, node=None):
        if node is None or self.zin_threshold > node.end - node.start:
            return False
        if self.stk:
            self.stk[-1].nodes.append(node)
        else:
            self.root = node
        self.count += 1
        return True

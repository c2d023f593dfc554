"""The node, tree and forest texts written and read in pure Python, over the
pure-Python tree of pure_tree.py: the baseline that the native serializers are
measured against. Fields are written with str.format, extra dictionaries with
str() and read back with ast.literal_eval."""
import ast
import re

import pure_tree

_DELIMS = re.compile(r"[\[\]$]")


def _extra_field(d):
    if not d:
        return "0#"
    text = str(d)
    return "{}#{}".format(len(text), text)


def serialize_node(node):
    if node is None:
        return "n1*"
    parts = ["n1*"]
    stack = [(node, 0)]
    parts.append("[{},{},{},{}${}".format(node.name, node.start, node.end, node.nid,
                                          _extra_field(node.extra)))
    while stack:
        current, i = stack[-1]
        if i < len(current.nodes):
            stack[-1] = (current, i + 1)
            child = current.nodes[i]
            parts.append("[{},{},{},{}${}".format(child.name, child.start, child.end, child.nid,
                                                  _extra_field(child.extra)))
            stack.append((child, 0))
        else:
            parts.append("]")
            stack.pop()
    return "".join(parts)


def serialize_tree(tree):
    header = "t1^{},{},{},{},{},{},{},{}".format(
        tree.tid, tree.tag, tree.mode, tree.count, tree.depth, int(tree.monotonic),
        tree.zin_threshold, _extra_field(tree.extra))
    return "{}%{}".format(header, serialize_node(tree.root))


def _read_extra(text):
    if not text:
        return {}
    try:
        value = ast.literal_eval(text)
        return value if isinstance(value, dict) else dict(value)
    except Exception as e:  # noqa: BLE001 - the format turns any failure into a warning
        print("warning: {}, error: {}: {}".format(text, type(e).__name__, e))
        return {}


def deserialize_node(text):
    star = text.index("*")
    if int(text[1:star]) != 1:
        raise ValueError("version == 1")
    holder = pure_tree.PureNode("None", pure_tree.INF, pure_tree.INF, {})
    stack = [holder]
    buffer = []
    pos = star + 1
    end = len(text)
    while pos < end:
        m = _DELIMS.search(text, pos)
        if m is None:
            buffer.append(text[pos:])
            break
        at = m.start()
        if at > pos:
            buffer.append(text[pos:at])
        c = text[at]
        if c == "[":
            node = pure_tree.PureNode()
            stack[-1].nodes.append(node)
            stack.append(node)
            pos = at + 1
        elif c == "]":
            if len(stack) > 1:
                stack.pop()
            pos = at + 1
        else:
            node = stack[-1]
            fields = "".join(buffer).split(",")
            buffer.clear()
            node.name = fields[0]
            node.start = float(fields[1])
            node.end = float(fields[2])
            node.nid = int(fields[3])
            hash_at = text.index("#", at + 1)
            run = int(text[at + 1:hash_at])
            if run > 0:
                node.extra = _read_extra(text[hash_at + 1:hash_at + 1 + run])
            pos = hash_at + 1 + run
    return holder.nodes[0] if holder.nodes else None


def deserialize_tree(text):
    fields = text.split(",", 7)
    head = fields[0].split("^")
    if int(head[0][1:]) != 1:
        raise ValueError("version == 1")
    tree = pure_tree.PureTree()
    tree.tid = head[1]
    tree.tag = fields[1]
    tree.mode = int(fields[2])
    tree.count = int(fields[3])
    tree.depth = int(fields[4])
    tree.monotonic = int(fields[5]) != 0
    tree.zin_threshold = float(fields[6])
    length, rest = fields[7].split("#", 1)
    run = int(length)
    tree.extra = _read_extra(rest[:run])
    if rest[run] != "%":
        raise ValueError("v2[1][run_len] == '%'")
    tree.root = deserialize_node(rest[run + 1:])
    return tree

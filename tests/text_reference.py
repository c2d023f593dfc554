"""Reference writers for the node and tree texts, built the plain way: every
field through str.format and str(), recursion only over small test trees.
Used by the tests as an oracle for the native writers."""


def extra_field(d):
    if len(d) == 0:
        return "0#"
    text = str(d)
    return "{}#{}".format(len(text), text)


def node_element(node):
    out = "[" + "{},{},{},{}${}".format(node.name, node.start, node.end, node.nid,
                                       extra_field(node.extra))
    for child in node.nodes:
        out += node_element(child)
    return out + "]"


def node_text(node):
    return "n1*" if node is None else "n1*" + node_element(node)


def tree_text(tree, tag="", monotonic=True, zin_threshold=1e-7):
    """The tree's properties do not expose tag, monotonic and zin_threshold:
    the caller passes what the tree was made with."""
    header = "t1^{},{},{},{},{},{},{},{}".format(tree.tid, tag, tree.mode, tree.count, tree.depth,
                                                 int(monotonic), zin_threshold,
                                                 extra_field(tree.extra))
    return "{}%{}".format(header, node_text(tree.root))

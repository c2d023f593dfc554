"""A straightforward pure-Python DOT export giving the same text as
_varbo.Tree.to_dot_string, kept as a baseline for the benchmark. Works on any
tree whose nodes have `name`, `start`, `end` and `nodes` (pure_tree.PureTree)."""

HEADER = ("digraph tree{\n"
          "\tnode [shape=%s margin=0 fontcolor=blue fontsize=9 width=0.5 style=filled]\n"
          "\tedge [fontsize=8]\n\trankdir=LR\n\n")
VIRTUAL_ROOT_LINE = ('\t"+" [shape="doublecircle" color="orange" style="filled" '
                     'fillcolor="green"];\n')
RECORD = '[shape=record color=green style=filled fillcolor=yellow label="%s | %.6f "]'

_ID_ESCAPES = str.maketrans({'"': '\\"', "\\": "\\\\"})
_RECORD_ESCAPES = str.maketrans({c: "\\" + c for c in '"\\{}|<>'})


def _cut(name):
    nul = name.find("\0")
    return name if nul < 0 else name[:nul]


def quoted(name):
    return '"' + _cut(name).translate(_ID_ESCAPES) + '"'


def to_dot_string(tree, node_shape="circle"):
    out = [HEADER % node_shape.split("\0")[0]]
    root = tree.root
    if root is None:
        out.append("}")
        return "".join(out)

    names = {}        # name -> None, in first-met order
    children = {}     # parent name -> child names, in the order met
    longest_name = root.name
    longest_span = -2147483648.0
    stack = []        # (parent name, iterator over its remaining children)
    node = root
    while True:
        # Visit `node` (pre-order), then take the next child still to visit.
        name = node.name
        names[name] = None
        kids = node.nodes
        if kids:
            stack.append((name, iter(kids)))
        else:
            span = node.end - node.start
            if span > longest_span:
                longest_name, longest_span = name, span
        node = None
        while stack:
            parent, rest = stack[-1]
            node = next(rest, None)
            if node is not None:
                children.setdefault(parent, []).append(node.name)
                break
            stack.pop()
        if node is None:
            break

    for name in names:
        if name.startswith("None"):
            out.append(VIRTUAL_ROOT_LINE)
            continue
        out.append("\t" + quoted(name))
        if name == longest_name:
            out.append(RECORD % (_cut(name).translate(_RECORD_ESCAPES), longest_span))
        out.append(";\n")

    for parent, kids in children.items():
        source = '"+"' if parent.startswith("None") else quoted(parent)
        for kid in kids:
            out.append("\t%s -> %s;\n" % (source, quoted(kid)))
    out.append("}")
    return "".join(out)

"""A tour of the _varbo API and the varbo package: the examples of the
README's API tour, run end to end. Writes tour-out/ (with request.svg when
Graphviz's dot is installed)."""
import copy
import io
import pathlib
import pickle
import shutil
import subprocess

import _varbo
import varbo

OUT = pathlib.Path("tour-out")


def events():
    tree = _varbo.Tree("request-42")
    tree.discover("request", 0.0, {"path": "/home"})  # opens under the innermost open interval
    tree.discover("db", 1.0, {})
    tree.finish("db", 4.0, {"rows": 10})               # closes it; the dict merges into its extra
    tree.discover("cache", 4.5, {})
    tree.finish("cache", 4.5, {})                      # zero span, no children: dropped in mode 0
    tree.add_node(_varbo.Node("render", 5.0, 7.5, {"template": "home.html"}))  # a complete one
    tree.finish("request", 8.0, {"status": 200})
    return tree


def main():
    OUT.mkdir(exist_ok=True)

    # Events and add_node.
    tree = events()
    print(tree)                        # summary: id, count, extra entries, depth, mode, monotonic
    request = tree.root.nodes[0]
    print(request, request.nodes)      # node summaries
    print(request.extra)               # the dict given to discover, with finish's entries merged

    # DOT, and a picture of it.
    dot = tree.to_dot_string()
    (OUT / "request.dot").write_text(dot, encoding="utf-8")
    if shutil.which("dot"):
        subprocess.run(["dot", "-Tsvg", "-o", str(OUT / "request.svg"), str(OUT / "request.dot")],
                       check=True)
        print("drew", OUT / "request.svg")
    else:
        print("Graphviz's dot is not installed: no picture")

    # Serialization, pickling and equality.
    text = _varbo.serialize_tree_(tree)
    print(text)
    again = _varbo.deserialize_tree_(text)
    assert again == tree and again is not tree
    assert pickle.loads(pickle.dumps(tree)) == tree
    assert copy.deepcopy(request).nodes[0].name == "db"
    again.non_mono()
    assert again != tree               # monotonic differs now

    # Virtual nodes and consolidate: fold a virtual node's interval from its children.
    group = _varbo.create_virtual_node_()
    group.append(_varbo.Node("a", 2.0, 5.0))
    group.append(_varbo.Node("b", 1.0, 3.0))
    merged = _varbo.consolidate(group)
    print(merged, merged is group)     # the same node, now spanning 1.0 .. 5.0

    # ForestStats: counters, switches and a template, serialized and pickled.
    stats = _varbo.ForestStats()
    stats.dio_bytes_r = 4096
    stats.enabled = True
    stats.varbo_tpl = "{tid}: {count}"
    assert pickle.loads(pickle.dumps(stats)).get_dio_bytes_r() == 4096
    print(_varbo.serialize_forest_(stats).split("🆃")[1:3])

    # Identifiers: a month-day prefix and 16 random characters.
    _varbo.uuid()                      # the first call fills the pool
    print(_varbo.uuid())

    # The varbo package: record a real function's calls and export them.
    def fib(n):
        return n if n < 2 else fib(n - 1) + fib(n - 2)

    with varbo.Tracer(mode=1) as tracer:
        fib(6)
    calls = tracer.trees[0]
    print(calls)
    for line in varbo.format_report(calls, 3):
        print(line)
    varbo.save_tree(calls, OUT / "fib.vtree")
    assert varbo.load_tree(OUT / "fib.vtree") == calls
    folded = io.StringIO()
    varbo.write_folded([calls], folded)
    print(folded.getvalue().splitlines()[0].rsplit(" ", 1)[0])
    with open(OUT / "fib.json", "w", encoding="utf-8") as f:
        varbo.write_chrome_trace([calls], f)


if __name__ == "__main__":
    main()

"""Builds a tree from discover/finish events the way a statistics collector
would, then prints what it recorded."""
import _varbo


def main():
    tree = _varbo.Tree("request-42")
    clock = iter(float(t) for t in range(100))

    # A request that reads a config, runs two queries and renders a page.
    tree.discover("request", next(clock), {"path": "/home"})
    tree.discover("read_config", next(clock), {})
    tree.finish("read_config", next(clock), {"bytes": 512})
    tree.discover("db", next(clock), {})
    for i in range(2):
        tree.discover("query", next(clock), {"sql": f"select {i}"})
        tree.finish("query", next(clock), {"rows": 10 * (i + 1)})
    tree.finish("db", next(clock), {})

    # An interval that closes where it opened is dropped in the default mode.
    t = next(clock)
    tree.discover("cache_hit", t, {})
    tree.finish("cache_hit", t, {})

    # A complete interval measured elsewhere is attached as it is.
    tree.add_node(_varbo.Node("render", 20.0, 23.5, {"template": "home.html"}))
    tree.finish("request", 30.0, {"status": 200})

    print("tree:  ", tree)
    print("root:  ", tree.get_root())
    print("stack: ", tree.stk)
    print("count: ", tree.count, "(the dropped interval is counted too)")
    print("depth: ", tree.depth)
    print()
    walk = [(tree.get_root(), 0)]
    while walk:
        node, level = walk.pop()
        print("  " * level + str(node), node.extra or "")
        walk.extend((child, level + 1) for child in reversed(node.nodes))


if __name__ == "__main__":
    main()

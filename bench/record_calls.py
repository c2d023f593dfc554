"""Records a Python callable into a CallTree with sys.setprofile: a small
stand-in for the recorder, so that the benchmark and the README picture show
the paths of a real program."""
import sys
import time

from varbo.reports.calltree import CallTree


def record(fn, thread="MainThread", process="", timeline_depth=3, timeline_cap=5000):
    names, name_ids = [], {}
    parent, func, calls, total = [], [], [], []
    child = {}    # (parent node, func) -> node
    stack = []    # (node, start)
    timeline = []
    clock = time.perf_counter

    def hook(frame, event, arg):
        if event == "call":
            code = frame.f_code
            name = f"{frame.f_globals.get('__name__', '?')}:{code.co_qualname}"
            f = name_ids.get(name)
            if f is None:
                f = name_ids[name] = len(names)
                names.append(name)
            up = stack[-1][0] if stack else -1
            node = child.get((up, f))
            if node is None:
                node = child[up, f] = len(parent)
                parent.append(up)
                func.append(f)
                calls.append(0)
                total.append(0.0)
            calls[node] += 1
            stack.append((node, clock()))
        elif event == "return" and stack:
            node, start = stack.pop()
            end = clock()
            total[node] += end - start
            if len(stack) < timeline_depth and len(timeline) < timeline_cap:
                timeline.append((len(stack) + 1, node, start, end))

    sys.setprofile(hook)
    try:
        fn()
    finally:
        sys.setprofile(None)
    # Nodes were numbered as first met, so parents come first: pre-order
    # needs each subtree contiguous, which renumbering in a walk gives.
    kids = [[] for _ in parent]
    roots = []
    for i, p in enumerate(parent):
        (kids[p] if p >= 0 else roots).append(i)
    order, todo = [], list(reversed(roots))
    while todo:
        i = todo.pop()
        order.append(i)
        todo.extend(reversed(kids[i]))
    new = {old: k for k, old in enumerate(order)}
    timeline.sort(key=lambda e: e[2])
    t0 = timeline[0][2] if timeline else 0.0
    return CallTree(thread, names, [new[parent[i]] if parent[i] >= 0 else -1 for i in order],
                    [func[i] for i in order], [calls[i] for i in order],
                    [total[i] for i in order], process=process, unit="s",
                    timeline=[(d, new[n], s - t0, e - t0) for d, n, s, e in timeline])

"""Streaming exporters: Chrome Trace Event JSON and folded stacks.

Both write while they walk the tree, one interval at a time, so a huge trace
is never held as one big object in memory."""
import json
import math

from .recording import PER_SECOND
from .walk import iter_paths, is_finite_interval

__all__ = ["unit_of", "write_chrome_trace", "write_folded"]


def unit_of(tree, default="s"):
    """The time unit a tree was recorded in (its ``extra["unit"]``, as the
    tracer stores it), or `default`."""
    unit = tree.extra.get("unit", default) if tree.extra is not None else default
    return unit if unit in PER_SECOND else default


def _microseconds_per(unit):
    return 1e6 / PER_SECOND[unit]


def _args_json(extra):
    try:
        return json.dumps(extra, ensure_ascii=False, allow_nan=False, default=repr)
    except (TypeError, ValueError):  # keys that JSON cannot hold, NaN, ...
        try:
            text = repr(extra)
        except Exception:  # a value whose repr fails: leave the extras out
            return None
        return json.dumps({"extra": text}, ensure_ascii=False)


def write_chrome_trace(trees, out, unit=None, pid=1):
    """Writes the trees to the text stream `out` as Chrome Trace Event JSON:
    one complete ("X") event per interval, with ``ts`` and ``dur`` in
    microseconds, ``tid`` numbered 1, 2, ... per tree and a thread_name
    metadata event giving each tree's ``tid``. Non-empty ``extra``
    dictionaries become the events' ``args``. Intervals without finite values
    (virtual nodes) or with a negative span are left out. Returns the number
    of interval events written.

    `unit` overrides the unit each tree records in its ``extra``."""
    names = {}  # name -> its JSON text; names repeat a great deal
    written = 0
    out.write('{"displayTimeUnit":"ms","traceEvents":[\n')
    out.write('{"name":"process_name","ph":"M","pid":%d,"tid":0,"args":{"name":"varbo"}}' % pid)
    for number, tree in enumerate(trees, 1):
        out.write(',\n{"name":"thread_name","ph":"M","pid":%d,"tid":%d,"args":{"name":%s}}'
                  % (pid, number, json.dumps(tree.tid, ensure_ascii=False)))
        scale = _microseconds_per(unit or unit_of(tree))
        tail = ',"pid":%d,"tid":%d' % (pid, number)
        for _, node, _ in iter_paths(tree):
            start, end = node.start, node.end
            if not (math.isfinite(start) and math.isfinite(end)) or end < start:
                continue
            name = node.name
            jname = names.get(name)
            if jname is None:
                jname = names[name] = json.dumps(name, ensure_ascii=False)
            ts = start * scale
            dur = (end - start) * scale
            if not (math.isfinite(ts) and math.isfinite(dur)):
                continue
            out.write(f',\n{{"name":{jname},"ph":"X","ts":{ts!r},"dur":{dur!r}{tail}')
            extra = node.extra
            args = _args_json(extra) if extra else None
            out.write(f',"args":{args}}}' if args else "}")
            written += 1
    out.write("\n]}\n")
    return written


def _frame(name):
    # Folded lines separate frames with ';' and end with ' <weight>'.
    return name.replace(";", ",").replace("\n", " ").replace("\r", " ")


def write_folded(trees, out, unit=None):
    """Writes the trees to the text stream `out` as folded stacks: one line
    ``top;...;leaf <weight>`` per interval with self time, the weight being
    the interval's self time (its span less its children's spans, never
    below zero) in whole microseconds. Weights are rounded so that their
    running total never drifts: for trees whose children lie within their
    parents, the weights add up to the total span of the top-level intervals
    (to within one microsecond). Returns the sum of the weights.

    `unit` overrides the unit each tree records in its ``extra``."""
    exact = 0.0
    emitted = 0
    for tree in trees:
        scale = _microseconds_per(unit or unit_of(tree))
        frames = {}
        for path, node, kids in iter_paths(tree):
            if not is_finite_interval(node):
                continue
            self_time = node.span() - math.fsum(k.span() for k in kids if is_finite_interval(k))
            if not self_time > 0.0:  # also false for NaN
                continue
            exact += self_time * scale
            weight = round(exact) - emitted
            if weight <= 0:
                continue
            emitted += weight
            line = ";".join([frames.get(n) or frames.setdefault(n, _frame(n)) for n in path])
            out.write(f"{line} {weight}\n")
    return emitted

"""What a Tracer records in this process, as the recording tests read it:
the names it gives functions, a tree's outline, a call recorded alone."""
from varbo import Tracer, iter_nodes


def namer(module):
    """The recorded names of `module`'s functions, by qualified name:
    namer("m")("f.<locals>.g") == "m:f.<locals>.g"."""
    return lambda qualname: f"{module}:{qualname}"


def outline(tree):
    """[(level, name)] in pre-order, top-level intervals at level 1."""
    return [(level, node.name) for node, level in iter_nodes(tree)]


def trace(fn, **options):
    """The Tracer that recorded `fn()`; mode 1 unless told otherwise, to
    keep even the shortest intervals."""
    options.setdefault("mode", 1)
    with Tracer(**options) as tracer:
        fn()
    return tracer

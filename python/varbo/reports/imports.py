"""Which functions are the import machinery: what runs between an import
statement (or `importlib.import_module`) and the imported module's own code.
The flame graph page folds these frames, and everything they run, into one
"[imports]" bar per caller, so that a program's own work is what shows first."""

from __future__ import annotations

TYPE_CHECKING = False
if TYPE_CHECKING:
    from .calltree import CallTree

__all__ = ["IMPORTS", "IMPORT_MODULES", "fold_import_sums", "fold_imports", "is_import_machinery"]

#: The name of the one path that stands for a caller's imports, folded.
IMPORTS = "[imports]"

#: Modules whose functions are the import machinery. The frozen copies are
#: reported under the importlib names, but older tree files hold the
#: frozen names. importlib.metadata and importlib.resources are left out:
#: they read files and import nothing.
IMPORT_MODULES = frozenset(
    {
        "importlib",
        "importlib._bootstrap",
        "importlib._bootstrap_external",
        "_frozen_importlib",
        "_frozen_importlib_external",
        "importlib.util",
        "importlib.machinery",
        "importlib.abc",
        "importlib._abc",
        "zipimport",
    }
)


def is_import_machinery(name: str) -> bool:
    """Whether `name` ("module:qualified_name") is a function of the import
    machinery."""
    return name.partition(":")[0] in IMPORT_MODULES


def _fold_in_python(
    tree: CallTree, machinery: list[bool]
) -> tuple[list[int], list[int], list[int], list[float], list[float], list[float]]:
    """`fold_imports`'s paths, the functions in the tree's numbering."""
    folded = len(tree.names)
    parent: list[int] = []
    func: list[int] = []
    calls: list[int] = []
    total: list[float] = []
    own: list[float] = []
    cpu_of = tree.cpu_total
    cpu: list[float] = []
    where = [-1] * len(tree.parent)  # old index -> new index; -1 when folded away
    imports_of: dict[int, int] = {}  # new caller index (-1 at the top) -> its folded path
    for i, p in enumerate(tree.parent):
        up = where[p] if p >= 0 else -1
        if p >= 0 and up < 0:
            continue  # inside a folded import
        if not machinery[tree.func[i]]:
            where[i] = len(parent)
            parent.append(up)
            func.append(tree.func[i])
            calls.append(tree.calls[i])
            total.append(tree.total[i])
            own.append(tree.self_time[i])
            cpu.append(cpu_of[i] if cpu_of is not None else 0.0)
            continue
        # A leaf made at the first import of its caller: the pre-order holds.
        k = imports_of.get(up)
        if k is None:
            k = imports_of[up] = len(parent)
            parent.append(up)
            func.append(folded)
            calls.append(0)
            total.append(0.0)
            own.append(0.0)
            cpu.append(0.0)
        calls[k] += tree.calls[i]
        total[k] += tree.total[i]
        own[k] += tree.total[i]
        if cpu_of is not None:
            cpu[k] += cpu_of[i]
    return parent, func, calls, total, own, cpu


def fold_imports(tree: CallTree) -> CallTree:
    """`tree` with each caller's import-machinery callees, and everything
    they ran (the imported modules' top-level code included), folded into
    one path of the caller named `IMPORTS`: its calls those of the
    machinery's first frames, its time theirs, all of it its own. The tree
    itself when nothing is to be folded."""
    from .. import _recorder
    from .calltree import CallTree

    machinery = [is_import_machinery(name) for name in tree.names]
    # A set test over the function column runs in C: no object per path.
    if {k for k, m in enumerate(machinery) if m}.isdisjoint(tree.func):
        return tree
    cpu_of = tree.cpu_total
    try:  # a million paths are folded natively
        found = _recorder.fold_import_paths(*tree.columns(), machinery)
    except TypeError:  # columns of other numbers (hand-made trees): folded below
        found = None
    if found is None:
        parent, old_func, calls, total, own, cpu = _fold_in_python(tree, machinery)
        # Only the names still used: a profile lists every name it is given.
        used: dict[int, int] = {}
        for f in old_func:
            used.setdefault(f, len(used))
        func = [used[f] for f in old_func]
    else:
        parent, func, calls, total, own, cpu, first_used = found
        used = {f: k for k, f in enumerate(first_used)}
    for f in tree.dropped_calls:  # counted apart from the paths: kept, the machinery's aside
        if not machinery[f]:
            used.setdefault(f, len(used))
    names = [*tree.names, IMPORTS]
    dropped = {used[f]: n for f, n in tree.dropped_calls.items() if f in used}
    return CallTree(
        tree.thread,
        [names[f] for f in used],
        parent,
        func,
        calls,
        total,
        own,
        process=tree.process,
        unit=tree.unit,
        dropped_calls=dropped,
        start=tree.start,
        span=tree.span,
        validate=False,
        cpu=tree.cpu,
        task=tree.task,
        cpu_total=cpu if cpu_of is not None else None,
    )


def fold_import_sums(tree: CallTree) -> CallTree:
    """What a profile of `fold_imports(tree)` sums, without its paths: a
    CallTree of the folded names, span and per-function sums (`sums`) that
    keeps no path (a million paths are not copied to sum a few thousand
    functions). `fold_imports(tree)` itself when its columns are not native
    numbers, the tree itself when nothing is to be folded."""
    from .. import _recorder
    from .calltree import CallTree, FunctionSums

    machinery = [is_import_machinery(name) for name in tree.names]
    table = tree.table
    if not any(machinery) or (
        table is None and {k for k, m in enumerate(machinery) if m}.isdisjoint(tree.func)
    ):
        return tree
    cpu_of = tree.cpu_total if table is None else None
    timed = cpu_of is not None or (table is not None and table.timed)
    try:
        if table is not None:
            found = _recorder.table_import_folded_sums(table, machinery)
        else:
            found = _recorder.import_folded_sums(*tree.columns(), machinery)
    except TypeError:
        found = None
    if found is None:
        return fold_imports(tree)
    first_used, calls, own, cumulative, edges, cpu_self, cpu_cumulative = found
    used = {f: k for k, f in enumerate(first_used)}
    for f in tree.dropped_calls:  # as fold_imports keeps them
        if not machinery[f]:
            used.setdefault(f, len(used))
    extra = len(used) - len(first_used)  # functions with dropped calls only: nothing summed
    sums = FunctionSums(
        calls + [0] * extra,
        own + [0.0] * extra,
        cumulative + [0.0] * extra,
        edges,
        cpu_self + [0.0] * extra if timed else None,
        cpu_cumulative + [0.0] * extra if timed else None,
    )
    names = [*tree.names, IMPORTS]
    return CallTree(
        tree.thread,
        [names[f] for f in used],
        [],
        [],
        [],
        [],
        [],
        process=tree.process,
        unit=tree.unit,
        dropped_calls={used[f]: n for f, n in tree.dropped_calls.items() if f in used},
        start=tree.start,
        span=tree.span,
        sums=sums,
        validate=False,
        cpu=tree.cpu,
        task=tree.task,
        cpu_total=[] if timed else None,
    )

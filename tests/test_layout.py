"""The source folders form a stack: an include never runs back up it; nor
does an import in the Python package, whose modules import no cycle."""
import ast
import pathlib
import re

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[1]
SRC = ROOT / "src"
PACKAGE = ROOT / "python" / "varbo"

# From the bottom up. A folder may include its own headers and those of any
# folder in a lower layer; folders in one layer stand side by side and do not
# include one another.
LAYERS = [
    {"capi"},                              # owned references, error kinds and texts
    {"core"},                              # Node, Tree, building, virtual nodes
    {"text"},                              # text codecs, tree equality
    {"recorder", "render", "standalone"},  # event log; summaries and DOT; clocks, uuid, zeph, mod/_exe
    {"stats"},                             # ForestStats and its text
    {"hook"},                              # the interpreter's profile hook
    {"binding", "recorder_binding"},       # the two extension modules' registrations
]
LAYER_OF = {folder: level for level, layer in enumerate(LAYERS) for folder in layer}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def includes():
    """(file, included path) for every quoted include under src/."""
    for path in sorted(SRC.rglob("*")):
        if path.suffix in (".h", ".cpp"):
            for target in INCLUDE.findall(path.read_text(encoding="utf-8")):
                yield path.relative_to(SRC), pathlib.PurePosixPath(target)


def test_every_folder_has_a_place_in_the_stack():
    folders = {p.name for p in SRC.iterdir() if p.is_dir()}
    assert folders - LAYER_OF.keys() == set(), "add the new folder to LAYERS"


def test_no_include_runs_back_up():
    upward = []
    for source, target in includes():
        assert (SRC / target).is_file(), f"{source} includes {target}, which is not under src/"
        here, there = source.parts[0], target.parts[0]
        if here != there and LAYER_OF[there] >= LAYER_OF[here]:
            upward.append(f"{source} -> {target}")
    assert upward == []


@pytest.mark.parametrize("line, target", [
    ('#include "core/node.h"', "core/node.h"),
    ('  #  include "text/fields.h"  // why', "text/fields.h"),
    ("#include <string>", None),
])
def test_include_lines_are_read(line, target):
    found = INCLUDE.findall(line)
    assert found == ([target] if target else [])


# The Python package's rooms, from the bottom up: a module imports modules of
# its own room and of lower ones. A module is in the room of the longest
# name below that names it or a package above it. The top package `varbo`
# itself only re-exports, on first use, and stands outside.
ROOMS = [
    {"varbo._types", "varbo._version", "varbo._recorder", "varbo.walk", "varbo.graphviz",
     "varbo.terminal", "varbo.example"},              # leaves
    {"varbo.recording"},                              # the recorder, names, the output folder
    {"varbo.reports", "varbo.files"},                 # call paths, profiles, tables; reading files
    {"varbo.views"},                                  # the files people open
    {"varbo.recording.tracer", "varbo.recording.launch",
     "varbo.recording.results", "varbo.recording.exports"},  # recordings that end in reports and views
    {"varbo.cli", "varbo.integrations"},              # the command line, pytest and notebooks
    {"varbo.__main__", "varbo._start", "varbo.recording.startup"},  # how interpreters start
]


def room_of(module):
    for prefix in (module.rsplit(".", n)[0] for n in range(module.count(".") + 1)):
        for level, room in enumerate(ROOMS):
            if prefix in room:
                return level
    return None


def package_modules(package=PACKAGE):
    """{module name: (path or None for a native module, whether a package)}."""
    found = {}
    for path in sorted(package.rglob("*.py*")):
        parts = list(path.relative_to(package.parent).with_suffix("").parts)
        is_package = parts[-1] == "__init__"
        name = ".".join(parts[:-1] if is_package else parts)
        if path.suffix == ".py":
            found[name] = (path, is_package)
        elif path.suffix == ".pyi":  # the native and generated modules' stubs
            found.setdefault(name, (None, False))
    return found


def imports_of(name, is_package, source, known):
    """The package's modules that `source` (the module `name`'s text)
    imports anywhere in it: at its top, in functions, for type checkers."""
    found = set()
    for node in ast.walk(ast.parse(source)):
        if isinstance(node, ast.Import):
            found.update(alias.name for alias in node.names)
        elif isinstance(node, ast.ImportFrom):
            if node.level:
                base = name.split(".")[: len(name.split(".")) - node.level + is_package]
                frm = ".".join(base + ([node.module] if node.module else []))
            else:
                frm = node.module
            for alias in node.names:
                found.add(f"{frm}.{alias.name}" if f"{frm}.{alias.name}" in known else frm)
    return {m for m in found if m.startswith("varbo.") and m != name}


@pytest.fixture(scope="module")
def import_graph():
    known = package_modules()
    return {name: imports_of(name, is_package, path.read_text(encoding="utf-8"), known)
            for name, (path, is_package) in known.items() if path is not None and name != "varbo"}


def test_every_module_has_a_room(import_graph):
    assert [m for m in import_graph if room_of(m) is None] == [], "add the module to ROOMS"


def test_no_import_runs_up_a_room(import_graph):
    upward = sorted(f"{m} -> {t}" for m, targets in import_graph.items() for t in targets
                    if room_of(t) > room_of(m))
    assert upward == []


def cycles(graph):
    """Every set of two or more modules that import each other, directly or
    round a longer cycle (the strongly connected components, found without
    recursion)."""
    order, low, on_stack, stack, found = {}, {}, set(), [], []
    for start in graph:
        if start in order:
            continue
        work = [(start, iter(sorted(graph.get(start, ()))))]
        order[start] = low[start] = len(order)
        stack.append(start)
        on_stack.add(start)
        while work:
            node, targets = work[-1]
            for target in targets:
                if target not in order:
                    order[target] = low[target] = len(order)
                    stack.append(target)
                    on_stack.add(target)
                    work.append((target, iter(sorted(graph.get(target, ())))))
                    break
                if target in on_stack:
                    low[node] = min(low[node], order[target])
            else:
                work.pop()
                if work:
                    low[work[-1][0]] = min(low[work[-1][0]], low[node])
                if low[node] == order[node]:
                    component = set()
                    while True:
                        member = stack.pop()
                        on_stack.discard(member)
                        component.add(member)
                        if member == node:
                            break
                    if len(component) > 1:
                        found.append(component)
    return found


def test_no_modules_import_each_other(import_graph):
    assert cycles(import_graph) == []


@pytest.mark.parametrize("graph, expected", [
    ({"a": {"b"}, "b": set()}, []),
    ({"a": {"b"}, "b": {"a"}}, [{"a", "b"}]),
    ({"a": {"b"}, "b": {"c"}, "c": {"a"}, "d": {"a"}}, [{"a", "b", "c"}]),
])
def test_cycles_are_found(graph, expected):
    assert cycles(graph) == expected


@pytest.mark.parametrize("name, is_package, line, expected", [
    ("varbo.cli.show", False, "from ..views.html import write_html", {"varbo.views.html"}),
    ("varbo.cli.show", False, "from .. import _recorder", {"varbo._recorder"}),
    ("varbo.recording", True, "from . import threads, call_name", {"varbo.recording.threads"}),
    ("varbo.recording.launch", False, "def f():\n    from .results import write_results",
     {"varbo.recording.results"}),
    ("varbo.files", False, "import varbo.walk, json", {"varbo.walk"}),
])
def test_imports_are_read(name, is_package, line, expected):
    known = {"varbo._recorder", "varbo.recording.threads"}
    assert imports_of(name, is_package, line, known) == expected

"""The source folders form two stacks over shared bottom layers: an include
never runs back up a stack nor across to the other one; nor does an import
in the Python package, whose modules import no cycle."""
import ast
import pathlib
import re

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[1]
SRC = ROOT / "src"
PACKAGE = ROOT / "python" / "varbo"

# Each list from the bottom up. A folder may include its own headers, those
# of a lower layer of its own stack and those of the shared layers; folders
# in one layer stand side by side and do not include one another. The two
# stacks never include each other: their only contract is the tree text,
# whose header and elements the shared bottom writes.
SHARED = [
    {"text"},                                # plain C++: numbers, UTF-8, the tree text's lines
    {"capi"},                                # owned references, error kinds and texts
]
PLAIN = {"text"}                             # knows nothing of the interpreter
STACKS = {
    "engine": [                              # the module _varbo
        {"core"},                            # Node, Tree, building, virtual nodes
        {"codec"},                           # node and tree texts read and written, equality
        {"render", "clock", "uuid", "zeph", "interpreter"},  # summaries and DOT; module functions
        {"stats"},                           # ForestStats and its text
        {"binding"},                         # _varbo's registrations
    ],
    "recorder": [                            # the module varbo._recorder
        {"calls", "process"},                # records, intervals, names; process helpers
        {"paths"},                           # aggregates by call path
        {"stream"},                          # writers and readers of the interval stream
        {"log"},                             # the thread log, its memory and spill file
        {"hook"},                            # the interpreter's profile hook
        {"recorder_binding"},                # varbo._recorder's registrations
    ],
}
# folder -> (its stack, or None for a shared one; its layer in that list)
PLACE = {folder: (None, level) for level, layer in enumerate(SHARED) for folder in layer}
PLACE.update({folder: (stack, level) for stack, layers in STACKS.items()
              for level, layer in enumerate(layers) for folder in layer})

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
SYSTEM_INCLUDE = re.compile(r"^\s*#\s*include\s+<([^>]+)>", re.MULTILINE)


def includes(pattern=INCLUDE):
    """(file, included path) for every include under src/ that `pattern`
    reads (the quoted ones by default)."""
    for path in sorted(SRC.rglob("*")):
        if path.suffix in (".h", ".cpp"):
            for target in pattern.findall(path.read_text(encoding="utf-8")):
                yield path.relative_to(SRC), pathlib.PurePosixPath(target)


def may_include(here, there):
    """Whether a file of folder `here` may include a header of folder `there`."""
    (here_stack, here_level), (there_stack, there_level) = PLACE[here], PLACE[there]
    if here == there:
        return True
    if there_stack is None:  # a shared layer: below every stack, and below higher shared ones
        return here_stack is not None or there_level < here_level
    return there_stack == here_stack and there_level < here_level


def test_every_folder_has_a_place_in_a_stack():
    folders = {p.name for p in SRC.iterdir() if p.is_dir()}
    assert folders - PLACE.keys() == set(), "add the new folder to SHARED or STACKS"
    assert PLACE.keys() - folders == set(), "remove the folder gone from SHARED or STACKS"
    named = [folder for layers in [SHARED, *STACKS.values()]
             for layer in layers for folder in layer]
    assert len(named) == len(set(named)), "a folder has one place"


def test_no_include_runs_back_up_or_across():
    wrong = []
    for source, target in includes():
        assert (SRC / target).is_file(), f"{source} includes {target}, which is not under src/"
        if not may_include(source.parts[0], target.parts[0]):
            wrong.append(f"{source} -> {target}")
    assert wrong == []


def test_the_text_primitives_are_plain_cpp():
    leaning = [f"{source} -> {target}" for source, target in includes(SYSTEM_INCLUDE)
               if source.parts[0] in PLAIN and target.parts[0] in ("Python.h", "pybind11")]
    assert leaning == []


@pytest.mark.parametrize("here, there, allowed", [
    ("core", "capi", True),
    ("hook", "capi", True),                # shared
    ("capi", "text", True),
    ("text", "capi", False),
    ("capi", "core", False),
    ("codec", "text", True),
    ("stream", "text", True),
    ("text", "codec", False),
    ("render", "zeph", False),             # side by side
    ("stream", "paths", True),
    ("paths", "stream", False),
    ("hook", "core", False),               # across
    ("binding", "stream", False),          # across
    ("recorder_binding", "binding", False),
])
def test_may_include(here, there, allowed):
    assert may_include(here, there) is allowed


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
    {"varbo.__main__", "varbo._start", "varbo.recording.startup",
     "varbo.attach"},                                 # how interpreters start, and windows opened in them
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

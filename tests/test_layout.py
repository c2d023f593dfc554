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

# src/shared, src/engine and src/recorder, each a list of its folders' layers
# from the bottom up. A folder may include its own headers, those of a lower
# layer of its own stack and those of the shared layers; folders in one layer
# stand side by side and do not include one another. The two stacks never
# include each other: their only contract is the tree text, whose header and
# elements the shared bottom writes. Each of the three is an include root
# (`#include "core/node.h"`): a stack's files see their own stack and shared/.
SHARED = "shared"
LAYERS = {
    SHARED: [
        {"text"},                            # plain C++: numbers, UTF-8, the tree text's lines
        {"capi"},                            # owned references, error kinds and texts
    ],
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
        {"session"},                         # what a recording holds: threads, names, tracks
        {"hook"},                            # the interpreter's hooks; start, stop, spans
        {"passes"},                          # passes over a finished log: exports, scans
        {"binding"},                         # varbo._recorder's registrations
    ],
}
PLAIN = {"shared/text"}                      # knows nothing of the interpreter
# "stack/folder" -> (its stack, its layer in that stack's list)
PLACE = {f"{stack}/{folder}": (stack, level) for stack, layers in LAYERS.items()
         for level, layer in enumerate(layers) for folder in layer}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
SYSTEM_INCLUDE = re.compile(r"^\s*#\s*include\s+<([^>]+)>", re.MULTILINE)


def includes(pattern=INCLUDE):
    """(file, included path) for every include under src/ that `pattern`
    reads (the quoted ones by default), the file relative to src/."""
    for path in sorted(SRC.rglob("*")):
        if path.suffix in (".h", ".cpp"):
            for target in pattern.findall(path.read_text(encoding="utf-8")):
                yield path.relative_to(SRC), pathlib.PurePosixPath(target)


def folder_of(path):
    """The "stack/folder" of a path relative to src/."""
    return "/".join(path.parts[:2])


def resolve(source, target):
    """The file (relative to src/) that `#include "target"` in `source` names,
    as the build's include roots find it: the source's own stack, then
    shared/; None when neither holds it."""
    roots = dict.fromkeys([source.parts[0], SHARED])
    found = [pathlib.PurePosixPath(root) / target for root in roots if (SRC / root / target).is_file()]
    assert len(found) <= 1, f"{source} includes {target}, found in both {found}"
    return found[0] if found else None


def may_include(here, there):
    """Whether a file of folder `here` may include a header of folder `there`
    (both "stack/folder")."""
    (here_stack, here_level), (there_stack, there_level) = PLACE[here], PLACE[there]
    if here == there:
        return True
    if there_stack == SHARED and here_stack != SHARED:  # below every stack
        return True
    return there_stack == here_stack and there_level < here_level


def test_every_folder_has_a_place_in_a_stack():
    assert {p.name for p in SRC.iterdir()} == LAYERS.keys(), "src/ holds the stacks and shared/"
    folders = {f"{p.parent.name}/{p.name}" for p in SRC.glob("*/*") if p.is_dir()}
    assert folders - PLACE.keys() == set(), "add the new folder to LAYERS"
    assert PLACE.keys() - folders == set(), "remove the folder gone from LAYERS"
    named = [f"{stack}/{folder}" for stack, layers in LAYERS.items()
             for layer in layers for folder in layer]
    assert len(named) == len(set(named)), "a folder has one place"
    shared = set().union(*LAYERS[SHARED])
    for stack, layers in LAYERS.items():
        for layer in layers if stack != SHARED else []:
            assert shared.isdisjoint(layer), "a stack's folder named like a shared one is ambiguous"


def test_no_include_runs_back_up_or_across():
    wrong = []
    for source, target in includes():
        found = resolve(source, target)
        assert found is not None, f"{source} includes {target}, in neither its stack nor shared/"
        if not may_include(folder_of(source), folder_of(found)):
            wrong.append(f"{source} -> {found}")
    assert wrong == []


def test_the_text_primitives_are_plain_cpp():
    leaning = [f"{source} -> {target}" for source, target in includes(SYSTEM_INCLUDE)
               if folder_of(source) in PLAIN and target.parts[0] in ("Python.h", "pybind11")]
    assert leaning == []


@pytest.mark.parametrize("here, there, allowed", [
    ("engine/core", "shared/capi", True),
    ("recorder/hook", "shared/capi", True),        # shared
    ("shared/capi", "shared/text", True),
    ("shared/text", "shared/capi", False),
    ("shared/capi", "engine/core", False),
    ("engine/codec", "shared/text", True),
    ("recorder/stream", "shared/text", True),
    ("shared/text", "engine/codec", False),
    ("engine/render", "engine/zeph", False),       # side by side
    ("recorder/stream", "recorder/paths", True),
    ("recorder/paths", "recorder/stream", False),
    ("recorder/hook", "recorder/session", True),   # the hooks write into the session
    ("recorder/session", "recorder/hook", False),
    ("recorder/passes", "recorder/hook", True),
    ("recorder/hook", "recorder/passes", False),
    ("recorder/hook", "engine/core", False),       # across
    ("engine/binding", "recorder/stream", False),  # across
    ("recorder/binding", "engine/binding", False),
])
def test_may_include(here, there, allowed):
    assert may_include(here, there) is allowed


@pytest.mark.parametrize("source, target, found", [
    ("engine/binding/init.cpp", "binding/registrations.h", "engine/binding/registrations.h"),
    ("recorder/binding/init.cpp", "binding/registrations.h", "recorder/binding/registrations.h"),
    ("engine/core/node.cpp", "text/number_text.h", "shared/text/number_text.h"),
    ("recorder/log/thread_log.cpp", "capi/py_ref.h", "shared/capi/py_ref.h"),
    ("engine/core/node.cpp", "stream/file_sink.h", None),  # the other stack is not seen
    ("shared/capi/error_text.cpp", "core/node.h", None),   # nor a stack from shared/
])
def test_includes_resolve_as_the_build_finds_them(source, target, found):
    assert resolve(pathlib.PurePosixPath(source), target) == (
        pathlib.PurePosixPath(found) if found else None)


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
     "varbo.terminal", "varbo.example", "varbo.file_names_and_units"},  # leaves
    {"varbo.recording"},                              # the recorder, names, the output folder
    {"varbo.reports", "varbo.files"},                 # call paths, profiles, tables; reading files
    {"varbo.views"},                                  # the files people open
    {"varbo.running"},                                # a program run and recorded, then written out
    {"varbo.cli", "varbo.integrations"},              # the command line, pytest and notebooks
    {"varbo.__main__", "varbo._start", "varbo.startup",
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


def test_each_room_is_named_once():
    # A package whose modules stood in two rooms would name a module inside
    # it on a room of its own: each room is a whole package or module.
    names = [name for room in ROOMS for name in room]
    inside = sorted(f"{inner} in {outer}" for inner in names for outer in names
                    if inner.startswith(outer + "."))
    assert inside == []
    assert len(names) == len(set(names))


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
    ("varbo.running.launch", False, "def f():\n    from .results import write_results",
     {"varbo.running.results"}),
    ("varbo.files", False, "import varbo.walk, json", {"varbo.walk"}),
])
def test_imports_are_read(name, is_package, line, expected):
    known = {"varbo._recorder", "varbo.recording.threads"}
    assert imports_of(name, is_package, line, known) == expected
